// Whole numbers the way the game makes them: to the nearest, halves to even.
#pragma once

#include <QStringView>

#include <cstdint>

namespace platform {

// Rounds to the nearest whole number, halves to the even one. Values outside
// the 32-bit range saturate and NaN gives 0, so no text read from a file can
// overflow a counter.
std::int32_t roundHalfEven(double value);

// x \ factor: both rounded first, then the quotient truncated toward zero.
// A factor that rounds to 0 counts as 1.
std::int32_t integerDivide(double value, double factor);

// The number a text begins with, read as a double after leading blanks and
// tabs: an optional sign, digits with an optional decimal point, an optional
// exponent. Text that does not begin with a number gives 0 ("nan", "x1", "").
double leadingNumber(QStringView text);

// The whole number a stored setting stands for: the number its text begins
// with, rounded halves to even (so "2.5" is 2, "3.5" is 4, "x" is 0).
std::int32_t storedWholeNumber(QStringView text);

} // namespace platform
