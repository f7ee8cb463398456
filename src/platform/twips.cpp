#include "twips.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace platform {

std::int32_t roundHalfEven(double value)
{
    if (std::isnan(value))
        return 0;
    const double r = std::nearbyint(value); // the default rounding mode: to nearest, ties to even
    if (r >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (r <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(r);
}

std::int32_t integerDivide(double value, double factor)
{
    std::int32_t divisor = roundHalfEven(factor);
    if (divisor == 0)
        divisor = 1;
    return std::int32_t(std::int64_t(roundHalfEven(value)) / divisor);
}

double leadingNumber(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;

    std::string number;
    auto isDigit = [&](qsizetype at) { return at < n && text[at] >= u'0' && text[at] <= u'9'; };
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        number += char(text[i++].unicode());
    int digits = 0;
    while (isDigit(i)) {
        number += char(text[i++].unicode());
        ++digits;
    }
    if (i < n && text[i] == u'.') {
        number += '.';
        ++i;
        while (isDigit(i)) {
            number += char(text[i++].unicode());
            ++digits;
        }
    }
    if (digits == 0)
        return 0.0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        std::string exponent = "e";
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            exponent += char(text[j++].unicode());
        if (isDigit(j)) {
            while (isDigit(j))
                exponent += char(text[j++].unicode());
            number += exponent;
        }
    }
    // from_chars, unlike strtod, ignores the user's locale and takes no leading '+'.
    double value = 0.0;
    const char *first = number.data() + (number.front() == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(first, number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        if (number.find("e-") != std::string::npos)
            return 0.0;
        return number.front() == '-' ? std::numeric_limits<double>::lowest()
                                     : std::numeric_limits<double>::max();
    }
    return value;
}

} // namespace platform
