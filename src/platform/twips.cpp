/*
 * Turns text and doubles into numbers that stay in range whatever the input. leadingNumber copies
 * the numeric start of a text into a plain ASCII string and converts that; storedWholeNumber
 * passes the result through roundHalfEven, which integerDivide also uses on both its operands. No
 * function here keeps state between calls.
 */
#include "twips.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace platform {

namespace {

// The power of ten of the first significant digit of a number as leadingNumber
// spells it ("0.004" gives -3, "25e3" gives 4): whether a number too large or
// too small for a double is large or small.
long long powerOfTen(const std::string &number)
{
    constexpr long long limit = 1'000'000'000; // far beyond any double, and no overflow below
    std::size_t i = (number.front() == '+' || number.front() == '-') ? 1 : 0;
    long long integerDigits = 0;
    long long fractionZeros = 0;
    bool inFraction = false;
    bool significant = false;
    for (; i < number.size() && number[i] != 'e'; ++i) {
        if (number[i] == '.') {
            inFraction = true;
        } else if (!significant && number[i] == '0') {
            if (inFraction)
                ++fractionZeros;
        } else if (!inFraction) {
            significant = true;
            integerDigits = std::min(integerDigits + 1, limit);
        } else {
            significant = true;
        }
    }
    // For "250" three integer digits give 2; for "0.004" two zeros after the point give -3. The
    // exponent, if there is one, is added afterwards.
    long long power = integerDigits > 0 ? integerDigits - 1 : -fractionZeros - 1;
    if (i < number.size()) {
        const bool negative = i + 1 < number.size() && number[i + 1] == '-';
        long long exponent = 0;
        for (std::size_t j = i + 1; j < number.size(); ++j) {
            if (number[j] >= '0' && number[j] <= '9')
                exponent = std::min(exponent * 10 + (number[j] - '0'), limit);
        }
        power += negative ? -exponent : exponent;
    }
    return power;
}

} // namespace

std::int32_t roundHalfEven(double value)
{
    // NaN fails both range tests below and would reach the cast, which is undefined for it. The
    // same tests keep values outside 32 bits away from the cast.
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
    // With 7.5 and 2.5 this is 8 / 2 = 4, and -7 by 2 gives -3, not -4.
    return std::int32_t(std::int64_t(roundHalfEven(value)) / divisor);
}

std::int32_t storedWholeNumber(QStringView text)
{
    return roundHalfEven(leadingNumber(text));
}

double leadingNumber(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;

    std::string number;
    // Only ASCII digits pass, so narrowing them to char loses nothing; other scripts' digits end
    // the number.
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
    // A lone sign or point has no digits and ends here, so number is never empty below.
    if (digits == 0)
        return 0.0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        std::string exponent = "e";
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            exponent += char(text[j++].unicode());
        // The exponent joins only if it has a digit: "12e+" reads as 12. Its letter is stored as a
        // small 'e', the one powerOfTen looks for.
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
        // from_chars leaves value untouched when out of range and does not say in which direction.
        // "1e-400" has power -400 and gives 0; "-1e400" has power 400 and gives the lowest double.
        if (powerOfTen(number) < 0)
            return 0.0;
        return number.front() == '-' ? std::numeric_limits<double>::lowest()
                                     : std::numeric_limits<double>::max();
    }
    return value;
}

} // namespace platform
