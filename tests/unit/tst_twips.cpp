// Whole numbers from twips, pixels and settings text: rounding, the pixel
// division of offsets, the twip conversions, the usable screen's edges in
// twips and the number a text begins with.
#include "fakescreen.h"
#include "platform/twips.h"
#include "rgn/mod_RGN_Proc.h"
#include "rgn/mod_RGN_UserFunction.h"

#include <QTest>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// These bounds are std::int32_t because a value streamed into a row must have exactly the type of
// its column.
constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
constexpr double Infinity = std::numeric_limits<double>::infinity();

} // namespace

// Qt Test runs each slot ending in _data before the slot of the same name without the suffix, then
// calls that slot once per row. A renamed test therefore needs its _data slot renamed too, or it
// loses its rows.
class tst_Twips : public QObject
{
    Q_OBJECT

private slots:
    void roundHalfEven_data();
    void roundHalfEven();
    void integerDivide_data();
    void integerDivide();
    void pixelsToTwips_data();
    void pixelsToTwips();
    void workAreaEdges_data();
    void workAreaEdges();
    void leadingNumber_data();
    void leadingNumber();
};

// Ties go to the even neighbour, so both signs and both directions have rows. Out-of-range input
// must end at a bound, never wrap.
void tst_Twips::roundHalfEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<std::int32_t>("expected");

    QTest::newRow("2.5 goes down to the even 2") << 2.5 << 2;
    QTest::newRow("3.5 goes up to the even 4") << 3.5 << 4;
    QTest::newRow("0.5 goes down to 0") << 0.5 << 0;
    QTest::newRow("1.5 goes up to 2") << 1.5 << 2;
    QTest::newRow("-2.5 goes to -2") << -2.5 << -2;
    QTest::newRow("-3.5 goes to -4") << -3.5 << -4;
    QTest::newRow("112.5 goes to 112") << 112.5 << 112;
    // This is the largest double below 0.5. Adding 0.5 and taking the floor would give 1, because
    // that sum rounds to 1.0.
    QTest::newRow("just below a half goes down") << 0.49999999999999994 << 0;
    QTest::newRow("just above a half goes up") << 2.5000000001 << 3;
    QTest::newRow("-0.4 is 0") << -0.4 << 0;
    QTest::newRow("the largest 32-bit value stays") << 2147483647.0 << Max;
    QTest::newRow("the smallest 32-bit value stays") << -2147483648.0 << Min;
    // The even neighbour of this tie is 2147483648, one more than 32 bits hold, so the bound is
    // the answer.
    QTest::newRow("half past the largest saturates") << 2147483647.5 << Max;
    // Here the even neighbour is -2147483648 itself, so plain rounding already lands in range.
    QTest::newRow("half below the smallest rounds to it") << -2147483648.5 << Min;
    QTest::newRow("1e20 saturates at the top") << 1e20 << Max;
    QTest::newRow("-1e20 saturates at the bottom") << -1e20 << Min;
    QTest::newRow("infinity saturates at the top") << Infinity << Max;
    QTest::newRow("minus infinity saturates at the bottom") << -Infinity << Min;
    // NaN compares false with both bounds, so range checks alone would let it through to the
    // integer conversion.
    QTest::newRow("NaN gives 0") << std::numeric_limits<double>::quiet_NaN() << 0;
}

void tst_Twips::roundHalfEven()
{
    QFETCH(double, value);
    QFETCH(std::int32_t, expected);
    QCOMPARE(platform::roundHalfEven(value), expected);
}

// Both operands are rounded half to even first, then divided as integers with truncation toward
// zero. For 134.5 at 15 that is 134 / 15 = 8, and for 134.6 it is 135 / 15 = 9.
void tst_Twips::integerDivide_data()
{
    QTest::addColumn<double>("twips");
    QTest::addColumn<double>("factor");
    QTest::addColumn<std::int32_t>("expected");

    QTest::newRow("120 twips at 15 are 8 pixels") << 120.0 << 15.0 << 8;
    QTest::newRow("127.5 is taken as 128: 8 pixels") << 127.5 << 15.0 << 8;
    QTest::newRow("134.5 is taken as 134: still 8 pixels") << 134.5 << 15.0 << 8;
    QTest::newRow("135 twips are 9 pixels") << 135.0 << 15.0 << 9;
    QTest::newRow("134.6 is taken as 135, not cut to 134: 9 pixels") << 134.6 << 15.0 << 9;
    QTest::newRow("-134.6 is taken as -135: -9 pixels") << -134.6 << 15.0 << -9;
    QTest::newRow("7.5 twips at 7.5 are taken as 8 at 8: 1 pixel") << 7.5 << 7.5 << 1;
    // Rounding the quotient down instead would give -2.
    QTest::newRow("-20 truncates toward zero to -1") << -20.0 << 15.0 << -1;
    QTest::newRow("-134.5 truncates toward zero to -8") << -134.5 << 15.0 << -8;
    QTest::newRow("14 twips move nothing") << 14.0 << 15.0 << 0;
    QTest::newRow("1800 twips at 15 are 120 pixels") << 1800.0 << 15.0 << 120;
    QTest::newRow("1800 twips at 12 are 150 pixels") << 1800.0 << 12.0 << 150;
    // Dividing by the unrounded 7.5 would give 240; 1800 / 8 is 225.
    QTest::newRow("a factor of 7.5 is taken as 8") << 1800.0 << 7.5 << 225;
    QTest::newRow("a factor of 12.5 is taken as 12") << 1800.0 << 12.5 << 150;
    // The order shows here: 1e12 is first held to Max, and Max / 15 is 143165576.
    QTest::newRow("a huge offset saturates before dividing") << 1e12 << 15.0 << Max / 15;
    // The factor 0.4 rounds to 0, which would be a division by zero, so 1 takes its place.
    QTest::newRow("a factor that rounds to 0 counts as 1") << 37.0 << 0.4 << 37;
}

void tst_Twips::integerDivide()
{
    QFETCH(double, twips);
    QFETCH(double, factor);
    QFETCH(std::int32_t, expected);
    QCOMPARE(platform::integerDivide(twips, factor), expected);
}

void tst_Twips::pixelsToTwips_data()
{
    QTest::addColumn<double>("factorX");
    QTest::addColumn<double>("factorY");
    QTest::addColumn<double>("pixels");
    QTest::addColumn<std::int32_t>("twipsX");
    QTest::addColumn<std::int32_t>("twipsY");

    QTest::newRow("15 pixels at 15 are 225 twips") << 15.0 << 15.0 << 15.0 << 225 << 225;
    QTest::newRow("15 pixels at 7.5: 112.5 goes to 112") << 7.5 << 7.5 << 15.0 << 112 << 112;
    QTest::newRow("5 pixels at 7.5: 37.5 goes to 38") << 7.5 << 7.5 << 5.0 << 38 << 38;
    QTest::newRow("100 pixels at 12 are 1200 twips") << 12.0 << 12.0 << 100.0 << 1200 << 1200;
    QTest::newRow("each axis has its own factor") << 15.0 << 12.0 << 200.0 << 3000 << 2400;
    // 7.5 + 1e-9 is 7.5 in single precision, so the product is exactly a half.
    QTest::newRow("the product is held in single precision") << 7.5 + 1e-9 << 7.5 + 1e-9 << 15.0 << 112 << 112;
    QTest::newRow("0 pixels are 0 twips") << 15.0 << 15.0 << 0.0 << 0 << 0;
}

void tst_Twips::pixelsToTwips()
{
    QFETCH(double, factorX);
    QFETCH(double, factorY);
    QFETCH(double, pixels);
    QFETCH(std::int32_t, twipsX);
    QFETCH(std::int32_t, twipsY);

    // The conversions take only the pixel count, so the factors have to be in place on the fake
    // screen before the calls. Setting ty separately lets a row catch an axis that uses the other
    // one's factor.
    FakeScreen screen(factorX);
    screen.ty = factorY;
    QCOMPARE(mod_RGN_UserFunction::PixelsToTwipsX(pixels), twipsX);
    QCOMPARE(mod_RGN_UserFunction::PixelsToTwipsY(pixels), twipsY);
}

void tst_Twips::workAreaEdges_data()
{
    QTest::addColumn<double>("factorX");
    QTest::addColumn<double>("factorY");
    QTest::addColumn<QRect>("usable"); // pixels
    QTest::addColumn<int>("desktopRight");
    QTest::addColumn<std::int32_t>("left"); // twips
    QTest::addColumn<std::int32_t>("top");
    // Measured from the top of the screen, not from the top of the usable area: a usable top of 30
    // and height of 738 at 12 give 768 * 12 = 9216, not 738 * 12 = 8856.
    QTest::addColumn<std::int32_t>("height"); // down to the usable bottom
    // The expected values equal (desktopRight + 100) * factorX, for example 1124 * 15 = 16860. The
    // column is double because this edge is not rounded.
    QTest::addColumn<double>("outOfSight");

    QTest::newRow("no panel at 15") << 15.0 << 15.0 << QRect(0, 0, 1024, 768) << 1024 << 0 << 0 << 11520 << 16860.0;
    QTest::newRow("15 across, 12 down: the left edge across, top and bottom down")
        << 15.0 << 12.0 << QRect(60, 30, 964, 738) << 1024 << 900 << 360 << 9216 << 16860.0;
    QTest::newRow("12 across, 15 down") << 12.0 << 15.0 << QRect(60, 30, 964, 738) << 1024 << 720 << 450 << 11520
                                        << 13488.0;
    QTest::newRow("747 pixels at 7.5: 5602.5 goes to the even 5602")
        << 7.5 << 7.5 << QRect(0, 0, 1024, 747) << 1024 << 0 << 0 << 5602 << 8430.0;
    QTest::newRow("749 pixels at 7.5: 5617.5 goes to the even 5618")
        << 7.5 << 7.5 << QRect(0, 0, 1024, 749) << 1024 << 0 << 0 << 5618 << 8430.0;
    // The bottom is summed in pixels before it is rounded: 45 + 702 = 747, and 747 * 7.5 = 5602.5
    // goes to 5602. Adding the rounded top 338 to 702 * 7.5 = 5265 would give 5603.
    QTest::newRow("panels of 75 and 45 pixels at 7.5: 562.5 goes to 562, 337.5 to 338")
        << 7.5 << 7.5 << QRect(75, 45, 949, 702) << 1024 << 562 << 338 << 5602 << 8430.0;
    // 901 * 7.5 is 6757.5; a result rounded to whole twips would fail this row.
    QTest::newRow("a desktop 801 wide at 7.5: 6757.5, kept as it is")
        << 7.5 << 7.5 << QRect(0, 0, 801, 600) << 801 << 0 << 0 << 4500 << 6757.5;
    // The out of sight position follows the right edge of the whole desktop, (2304 + 100) * 15 =
    // 36060, while the other edges follow the usable rectangle.
    QTest::newRow("the primary monitor at 1280, 200 of a desktop 2304 wide")
        << 15.0 << 15.0 << QRect(1280, 200, 1024, 568) << 2304 << 19200 << 3000 << 11520 << 36060.0;
}

void tst_Twips::workAreaEdges()
{
    QFETCH(double, factorX);
    QFETCH(double, factorY);
    QFETCH(QRect, usable);
    QFETCH(int, desktopRight);
    QFETCH(std::int32_t, left);
    QFETCH(std::int32_t, top);
    QFETCH(std::int32_t, height);
    QFETCH(double, outOfSight);

    FakeScreen screen(factorX);
    screen.ty = factorY;
    screen.usable = usable;
    screen.desktopRight = desktopRight;
    QCOMPARE(mod_RGN_Proc::GetWorkAreaLeft(), left);
    QCOMPARE(mod_RGN_Proc::GetWorkAreaTop(), top);
    QCOMPARE(mod_RGN_Proc::GetWorkAreaHeight(), height);
    QCOMPARE(mod_RGN_Proc::GetOutOfSightLeft(), outOfSight);
}

// The longest valid number at the start counts and the rest is ignored; with no number there the
// result is 0. Values beyond the range of a double end at its largest finite value, not at
// infinity.
void tst_Twips::leadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");

    QTest::newRow("blanks around 7") << u"  7 "_s << 7.0;
    QTest::newRow("a tab before 4") << u"\t4"_s << 4.0;
    QTest::newRow("2.5") << u"2.5"_s << 2.5;
    QTest::newRow("1.6") << u"1.6"_s << 1.6;
    QTest::newRow("-20") << u"-20"_s << -20.0;
    QTest::newRow("a plus sign: +3") << u"+3"_s << 3.0;
    QTest::newRow("no digit before the point: .5") << u".5"_s << 0.5;
    QTest::newRow("-.5") << u"-.5"_s << -0.5;
    QTest::newRow("no digit after the point: 1.") << u"1."_s << 1.0;
    QTest::newRow("an exponent: 1e3") << u"1e3"_s << 1000.0;
    QTest::newRow("a capital exponent with a sign: 25E-1") << u"25E-1"_s << 2.5;
    // The e belongs to the number only when digits follow it, so reading falls back to the 1
    // before it.
    QTest::newRow("an exponent without digits is not read: 1e") << u"1e"_s << 1.0;
    QTest::newRow("a signed exponent without digits: 1e+x") << u"1e+x"_s << 1.0;
    QTest::newRow("text after the number: 2abc") << u"2abc"_s << 2.0;
    QTest::newRow("hexadecimal is 0 and text: 0x10") << u"0x10"_s << 0.0;
    QTest::newRow("nan is not a number") << u"nan"_s << 0.0;
    QTest::newRow("inf is not a number") << u"inf"_s << 0.0;
    QTest::newRow("empty text") << QString() << 0.0;
    QTest::newRow("blanks only") << u"   "_s << 0.0;
    QTest::newRow("abc") << u"abc"_s << 0.0;
    QTest::newRow("a sign alone") << u"-"_s << 0.0;
    QTest::newRow("a point alone") << u"."_s << 0.0;
    QTest::newRow("two signs") << u"+-3"_s << 0.0;
    QTest::newRow("a blank inside ends the number: 1 2") << u"1 2"_s << 1.0;
    // QChar::isDigit accepts this character, so a parser relying on it would treat it as a digit.
    QTest::newRow("full-width digits are not digits") << u"２"_s << 0.0;
    QTest::newRow("twenty nines") << u"99999999999999999999"_s << 1e20;
    QTest::newRow("too large for a double saturates") << u"1e400"_s << std::numeric_limits<double>::max();
    QTest::newRow("too large and negative saturates")
        << u"-1e400"_s << std::numeric_limits<double>::lowest();
    QTest::newRow("too small for a double is 0") << u"1e-400"_s << 0.0;
    // The value is 1e-401, below the smallest double, although the text has no exponent.
    QTest::newRow("a long fraction too small for a double is 0")
        << u"0."_s + QString(400, u'0') + u"1"_s << 0.0;
    // The value is 1e399. The sign of the exponent alone cannot tell too large from too small; the
    // count of digits matters as well.
    QTest::newRow("a long integer too large for a double saturates, though its exponent is negative")
        << u"1"_s + QString(400, u'0') + u"e-1"_s << std::numeric_limits<double>::max();
    // The exponent has twenty digits and would overflow even a 64-bit integer while being
    // accumulated.
    QTest::newRow("an exponent too long for any counter") << u"1e99999999999999999999"_s
                                                          << std::numeric_limits<double>::max();
}

void tst_Twips::leadingNumber()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    // QCOMPARE tolerates a small relative difference between doubles, so the check below uses a
    // plain ==. Its message prints 17 significant digits, enough to tell neighbouring doubles
    // apart, and cuts the text to 40 characters because two rows are over 400 long.
    const double actual = platform::leadingNumber(text);
    // Exact: 1.6 must be the double nearest to 1.6, not a neighbour of it.
    QVERIFY2(actual == expected,
             qPrintable(u"%1 read as %2, not %3"_s.arg(text.left(40)).arg(actual, 0, 'g', 17).arg(expected, 0, 'g', 17)));
}

// No GUI application is created. The class is declared in a .cpp file, so the moc output has to be
// included after it.
QTEST_GUILESS_MAIN(tst_Twips)
#include "tst_twips.moc"
