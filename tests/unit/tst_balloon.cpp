// The speech balloon: its outline, border, lines and text around a measured
// line of text, the fresh window every later balloon starts from, the focus,
// and the topmost flag.
#include "scene.h"

#include "game/Form1.h"
#include "platform/form.h"
#include "platform/region.h"
#include "platform/twips.h"
#include "rgn/Form4.h"
#include "rgn/mod_RGN_Proc.h"
#include "rgn/mod_RGN_UserFunction.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPointer>
#include <QTest>

#include <span>

using namespace Qt::StringLiterals;
using mod_RGN_UserFunction::MakeRGNTalkWindow;
using platform::roundHalfEven;

namespace {

const QString BalloonCaption = u"MakeRGNTalkWindowTitle"_s;
const QString OutlineBoxName = u"MakeRGNTalkWindowWaku"_s;
constexpr int FirstTalkFrame = 10000;

// A plain window of its own size, to be made topmost.
class Plain : public platform::FormClass<Plain>
{
public:
    Plain()
        : FormClass(u"Plain"_s)
    {
        Move(1500, 1200);
        setWidth(900);
        setHeight(600);
    }
};

std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t index)
{
    const std::size_t at = index * 4;
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16
        | std::uint32_t(bytes[at + 3]) << 24;
}

// A balloon piece as its record in the table describes it, moved right by column pixels.
QRegion piece(int frame, int column)
{
    const std::span<const std::uint8_t> bytes(mod_RGN_Proc::TalkRegionTable.at(std::size_t(frame - FirstTalkFrame)).bytes);
    return platform::ExtCreateRegion(bytes.first(word(bytes, 0) + word(bytes, 3))).value_or(QRegion()).translated(column, 0);
}

bool covers(const QRegion &a, const QRegion &b)
{
    return (a ^ b).isEmpty();
}

QString describe(const QRegion &region)
{
    QStringList rects;
    for (const QRect &r : region)
        rects << u"(%1,%2 %3x%4)"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    return rects.join(u' ');
}

// Pixel columns first to last and rows top to bottom, all inclusive.
QRect columnsRows(int first, int last, int top, int bottom)
{
    return QRect(QPoint(first, top), QPoint(last, bottom));
}

// What a balloon should be, all of it derived from the text's measured width.
struct Expected
{
    double factor = 15;
    QRectF twips;              // left, top, width, height
    QRect pixels;              // the window on the screen
    QList<int> pieces;         // left end, right end, left border, right border
    int rightColumn = 0;       // where the right end and its border stand, in pixels
    QRect middle;              // the middle rectangle, pixels; may be empty
    double lineFrom = 0, lineTo = 0;      // the straight lines, twips
    double lineTop = 0, lineBottom = 0;
};

Expected expectedFor(double textWidth, int side, double x, double y, double factor)
{
    Expected e;
    e.factor = factor;
    const int tx = roundHalfEven(factor);
    const int ty = roundHalfEven(factor);
    const double width = textWidth + 120 + 105;
    const double left = side == 1 ? x - width : x;
    e.twips = QRectF(left, y - 270, width, 270);
    e.pixels = QRect(roundHalfEven(left / factor), roundHalfEven((y - 270) / factor), roundHalfEven(width / factor),
                     roundHalfEven(270 / factor));
    const double bodyStart = side == 1 ? 105 : 120;
    e.pieces = side == 1 ? QList<int>{10002, 10003, 10006, 10007} : QList<int>{10000, 10001, 10004, 10005};
    e.rightColumn = roundHalfEven(textWidth + (side == 1 ? 105 : 120)) / tx;
    const int middleLeft = roundHalfEven(bodyStart) / tx;
    const int middleRight = roundHalfEven(textWidth) / tx + 120 / tx; // exclusive
    e.middle = middleRight > middleLeft ? columnsRows(middleLeft, middleRight - 1, 1, 15) : QRect();
    e.lineFrom = bodyStart;
    e.lineTo = width - 105;
    e.lineTop = ty;
    e.lineBottom = 270 - 3 * ty;
    return e;
}

// The canvas a balloon window should carry: white, the text printed at
// (128, 52) twips in the window's font, and the two lines, each ending one
// pixel short of its end point.
QImage expectedCanvas(const platform::Surface &balloon, const QString &text, const Expected &e)
{
    platform::Surface paper(new QWidget);
    paper.setWidth(balloon.width());
    paper.setHeight(balloon.height());
    paper.setAutoRedraw(true);
    paper.setBackColor(Qt::white);
    paper.setFont(balloon.font());
    paper.setForeColor(Qt::black);
    paper.currentX = 128;
    paper.currentY = 52;
    paper.Print(text);
    QImage image = paper.canvas().copy();
    const int from = roundHalfEven(e.lineFrom / e.factor);
    const int to = roundHalfEven(e.lineTo / e.factor);
    for (const double y : {e.lineTop, e.lineBottom}) {
        for (int column = from; column < to; ++column)
            image.setPixel(column, roundHalfEven(y / e.factor), qRgb(0, 0, 0));
    }
    return image;
}

const platform::PictureBox *outlineBox(const platform::Form &balloon)
{
    for (const auto &control : balloon.controls()) {
        if (control->name() == OutlineBoxName)
            return control.get();
    }
    return nullptr;
}

// What the balloon shows on the screen: its own canvas, and the outline box's
// canvas where the box's outline lets it through.
QImage seen(const platform::Form &balloon)
{
    QImage image = balloon.canvas().copy();
    if (const platform::PictureBox *box = outlineBox(balloon)) {
        const QRect place = box->pixelGeometry();
        for (const QRect &r : box->windowRegion()) {
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QPoint at = QPoint(x, y) + place.topLeft();
                    if (QRect(QPoint(0, 0), place.size()).contains(x, y) && image.rect().contains(at))
                        image.setPixel(at, box->canvas().pixel(x, y));
                }
            }
        }
    }
    return image;
}

// The balloon as rows of text: '.' outside the outline, '#' black, '-' white,
// '+' any other colour (the text's edges).
QStringList picture(const platform::Form &balloon)
{
    const QImage image = seen(balloon);
    const QRegion outline = balloon.windowRegion();
    QStringList rows;
    for (int y = 0; y < image.height(); ++y) {
        QString row;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y) & 0xffffff;
            row += !outline.contains(QPoint(x, y)) ? u'.' : pixel == 0 ? u'#' : pixel == 0xffffff ? u'-' : u'+';
        }
        rows << row;
    }
    return rows;
}

// A line of text that measures exactly twips in the balloon's font, or none.
QString textMeasuring(const platform::Surface &measure, double twips)
{
    const QString characters = u"|-.il0123456789aW点"_s;
    for (const QChar a : characters) {
        for (const QChar b : characters) {
            for (int n = 1; n <= 60; ++n) {
                for (int m = 0; m <= 3; ++m) {
                    const QString text = QString(n, a) + QString(m, b);
                    if (measure.TextWidth(text) == twips)
                        return text;
                }
            }
        }
    }
    return QString();
}

// Checks everything that makes the balloon, against e. The caller looks at
// QTest::currentTestFailed() afterwards.
void verifyBalloon(const Form4 &balloon, const QString &text, const Expected &e)
{
    QCOMPARE(balloon.caption(), BalloonCaption);
    // The balloon's own family where it is installed, else the stand-in with its metrics.
    QCOMPARE(balloon.font().families().value(0),
             QFontDatabase::hasFamily(u"ＭＳ Ｐゴシック"_s) ? u"ＭＳ Ｐゴシック"_s : u"IPAPGothic"_s);
    // and the text is drawn in that family, not in a stand-in Qt found for a name it lacks.
    QCOMPARE(QFontInfo(balloon.font()).family(), balloon.font().families().value(0));
    QCOMPARE(balloon.font().pointSizeF(), 8.25);
    QCOMPARE(QRectF(balloon.left(), balloon.top(), balloon.width(), balloon.height()), e.twips);
    QCOMPARE(balloon.pixelGeometry(), e.pixels);
    QVERIFY(balloon.isVisible());
    QVERIFY(balloon.widget()->isVisible());
    QVERIFY(balloon.widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(balloon.backColor(), QColor(Qt::white));
    QVERIFY(balloon.autoRedraw());

    const QRegion outline = piece(e.pieces[0], 0) | piece(e.pieces[1], e.rightColumn) | QRegion(e.middle);
    QVERIFY2(covers(balloon.windowRegion(), outline),
             qPrintable(u"outline %1, expected %2"_s.arg(describe(balloon.windowRegion()), describe(outline))));

    QCOMPARE(balloon.controls().size(), std::size_t(1));
    const platform::PictureBox *box = outlineBox(balloon);
    QVERIFY(box);
    QCOMPARE(box->widget()->parentWidget(), balloon.widget());
    QCOMPARE(QPointF(box->left(), box->top()), QPointF(0, 0));
    QCOMPARE(box->width(), float(e.twips.width()));
    QCOMPARE(box->pixelGeometry().width(), e.pixels.width());
    QVERIFY2(box->pixelGeometry().height() >= e.pixels.height(), "the outline box stops above the tail");
    QCOMPARE(box->backColor(), QColor(Qt::black));
    QVERIFY(box->autoRedraw());
    QVERIFY(box->isVisible());
    const QRegion border = piece(e.pieces[2], 0) | piece(e.pieces[3], e.rightColumn);
    QVERIFY2(covers(box->windowRegion(), border),
             qPrintable(u"outline box %1, expected %2"_s.arg(describe(box->windowRegion()), describe(border))));

    const QImage canvas = balloon.canvas().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(canvas, expectedCanvas(balloon, text, e).convertToFormat(QImage::Format_RGB32));
}

} // namespace

class tst_Balloon : public QObject
{
    Q_OBJECT

private slots:
    void balloonStandsOnItsTip_data();
    void balloonStandsOnItsTip();
    void balloonFollowsTheMeasuredText_data();
    void balloonFollowsTheMeasuredText();
    void borderClosesTheBody_data();
    void borderClosesTheBody();
    void laterBuildStartsFromAFreshWindow_data();
    void laterBuildStartsFromAFreshWindow();
    void firstBuildMovesTheParkedWindow_data();
    void firstBuildMovesTheParkedWindow();
    void preparingLeavesWindowsAndLooksAlone();
    void keepFocusDecidesTheForegroundWindow_data();
    void keepFocusDecidesTheForegroundWindow();
    void setTopMostShowsOnlyWhenAsked_data();
    void setTopMostShowsOnlyWhenAsked();
};

void tst_Balloon::balloonStandsOnItsTip_data()
{
    QTest::addColumn<double>("textWidth"); // twips
    QTest::addColumn<int>("side");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<QRectF>("window"); // twips
    QTest::addColumn<QRect>("pixels");
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<int>("rightColumn");
    QTest::addColumn<QRect>("middle");
    QTest::addColumn<double>("lineFrom");
    QTest::addColumn<double>("lineTo");
    QTest::addColumn<QStringList>("rows"); // 't': where the text may draw

    // 40 pixels of text between ends of 8 and 7 pixels.
    QTest::newRow("side 0, 600 twips of text, tip at (480, 900): 55 by 18 pixels from (480, 630)")
        << 600.0 << 0 << 480.0 << 900.0 << QRectF(480, 630, 825, 270) << QRect(32, 42, 55, 18)
        << QList<int>{10000, 10001, 10004, 10005} << 48 << columnsRows(8, 47, 1, 15) << 120.0 << 720.0
        << QStringList{
               ".......................................................",
               ".......##########################################......",
               ".....##------------------------------------------##....",
               "...##----tttttttttttttttttttttttttttttttttttttttt--##..",
               "...#-----tttttttttttttttttttttttttttttttttttttttt---#..",
               "..#------tttttttttttttttttttttttttttttttttttttttt----#.",
               ".#-------tttttttttttttttttttttttttttttttttttttttt-----#",
               ".#-------tttttttttttttttttttttttttttttttttttttttt-----#",
               ".#-------tttttttttttttttttttttttttttttttttttttttt-----#",
               ".#-------tttttttttttttttttttttttttttttttttttttttt-----#",
               ".#-------tttttttttttttttttttttttttttttttttttttttt-----#",
               "..#------tttttttttttttttttttttttttttttttttttttttt----#.",
               "..##-----tttttttttttttttttttttttttttttttttttttttt---#..",
               "..#------tttttttttttttttttttttttttttttttttttttttt--##..",
               ".#-------tttttttttttttttttttttttttttttttttttttttt##....",
               ".#---############################################......",
               "#--##..................................................",
               "###....................................................",
           };
    QTest::newRow("side 1, 600 twips of text, tip at (900, 900): left edge 75, tail end at column 47")
        << 600.0 << 1 << 900.0 << 900.0 << QRectF(75, 630, 825, 270) << QRect(5, 42, 55, 18)
        << QList<int>{10002, 10003, 10006, 10007} << 47 << columnsRows(7, 47, 1, 15) << 105.0 << 720.0
        << QStringList{
               ".......................................................",
               "......##########################################.......",
               "....##------------------------------------------##.....",
               "..##-----tttttttttttttttttttttttttttttttttttttttt-##...",
               "..#------tttttttttttttttttttttttttttttttttttttttt--#...",
               ".#-------tttttttttttttttttttttttttttttttttttttttt---#..",
               "#--------tttttttttttttttttttttttttttttttttttttttt----#.",
               "#--------tttttttttttttttttttttttttttttttttttttttt----#.",
               "#--------tttttttttttttttttttttttttttttttttttttttt----#.",
               "#--------tttttttttttttttttttttttttttttttttttttttt----#.",
               "#--------tttttttttttttttttttttttttttttttttttttttt----#.",
               ".#-------tttttttttttttttttttttttttttttttttttttttt---#..",
               "..#------tttttttttttttttttttttttttttttttttttttttt--##..",
               "..##-----tttttttttttttttttttttttttttttttttttttttt---#..",
               "....##---tttttttttttttttttttttttttttttttttttttttt----#.",
               "......############################################---#.",
               "..................................................##--#",
               "....................................................###",
           };
    // No middle and lines without length: the two ends side by side.
    QTest::newRow("empty text, side 0: 15 pixels, the ends side by side")
        << 0.0 << 0 << 480.0 << 900.0 << QRectF(480, 630, 225, 270) << QRect(32, 42, 15, 18)
        << QList<int>{10000, 10001, 10004, 10005} << 8 << QRect() << 120.0 << 120.0
        << QStringList{
               "...............",
               ".......##......",
               ".....##--##....",
               "...##------##..",
               "...#--------#..",
               "..#----------#.",
               ".#------------#",
               ".#------------#",
               ".#------------#",
               ".#------------#",
               ".#------------#",
               "..#----------#.",
               "..##--------#..",
               "..#--------##..",
               ".#-------##....",
               ".#---####......",
               "#--##..........",
               "###............",
           };
    // The end with the tail is a column wider than the middle's start: a
    // middle of one column, under the tail end, and lines of one pixel.
    QTest::newRow("empty text, side 1, tip at (900, 900): middle and lines one column wide")
        << 0.0 << 1 << 900.0 << 900.0 << QRectF(675, 630, 225, 270) << QRect(45, 42, 15, 18)
        << QList<int>{10002, 10003, 10006, 10007} << 7 << columnsRows(7, 7, 1, 15) << 105.0 << 120.0
        << QStringList{
               "...............",
               "......##.......",
               "....##--##.....",
               "..##------##...",
               "..#--------#...",
               ".#----------#..",
               "#------------#.",
               "#------------#.",
               "#------------#.",
               "#------------#.",
               "#------------#.",
               ".#----------#..",
               "..#--------##..",
               "..##--------#..",
               "....##-------#.",
               "......####---#.",
               "..........##--#",
               "............###",
           };
}

void tst_Balloon::balloonStandsOnItsTip()
{
    QFETCH(double, textWidth);
    QFETCH(int, side);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(QRectF, window);
    QFETCH(QRect, pixels);
    QFETCH(QList<int>, pieces);
    QFETCH(int, rightColumn);
    QFETCH(QRect, middle);
    QFETCH(double, lineFrom);
    QFETCH(double, lineTo);
    QFETCH(QStringList, rows);

    Scene scene;
    // A first balloon gives the window the balloon's font to measure in.
    MakeRGNTalkWindow(Form4::get(), QString(), 0, 900, 0, false);
    QString text;
    if (textWidth != 0) {
        text = textMeasuring(*Form4::loaded(), textWidth);
        if (text.isNull())
            QSKIP("no line of text measures exactly this wide in the balloon's font");
    }

    MakeRGNTalkWindow(Form4::get(), text, x, y, side, false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Form4 *balloon = Form4::loaded();
    QVERIFY(balloon);
    QCOMPARE(balloon->TextWidth(text), textWidth);

    Expected e;
    e.twips = window;
    e.pixels = pixels;
    e.pieces = pieces;
    e.rightColumn = rightColumn;
    e.middle = middle;
    e.lineFrom = lineFrom;
    e.lineTo = lineTo;
    e.lineTop = 15;
    e.lineBottom = 225;
    verifyBalloon(*balloon, text, e);
    if (QTest::currentTestFailed())
        return;

    // The tail's tip is the anchor, the window's bottom corner on the tail's side.
    QCOMPARE(double(side == 1 ? balloon->left() + balloon->width() : balloon->left()), x);
    QCOMPARE(double(balloon->top() + balloon->height()), y);
    QStringList shown = picture(*balloon);
    for (int row = 0; row < rows.size() && row < shown.size(); ++row) {
        for (int column = 0; column < rows[row].size() && column < shown[row].size(); ++column) {
            if (rows[row][column] == u't')
                shown[row][column] = u't';
        }
    }
    QCOMPARE(shown, rows);
    QVERIFY(scene.messages.isEmpty());
}

void tst_Balloon::balloonFollowsTheMeasuredText_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("side");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");

    QTest::newRow("announcement beside the figure at 15") << 15.0 << u"1回目の挑戦"_s << 0 << 480.0 << 10680.0;
    QTest::newRow("points beside the basin at 15") << 15.0 << u"95点"_s << 0 << 480.0 << 9000.0;
    QTest::newRow("100 points, tail on the right, at 15") << 15.0 << u"100点"_s << 1 << 6000.0 << 3000.0;
    // The pieces keep their twip offsets: at 12 the ends stand 10 pixels apart from the middle's start.
    QTest::newRow("announcement at 12") << 12.0 << u"5回目の挑戦"_s << 0 << 384.0 << 8448.0;
    QTest::newRow("points, tail on the right, at 12") << 12.0 << u"0点"_s << 1 << 5000.0 << 4000.0;
    // Widths of half twips: the text's width is rounded before it is divided by 8.
    QTest::newRow("announcement at 7.5") << 7.5 << u"3回目の挑戦"_s << 0 << 240.0 << 5100.0;
    QTest::newRow("points, tail on the right, at 7.5") << 7.5 << u"85点"_s << 1 << 3000.0 << 2500.0;
}

void tst_Balloon::balloonFollowsTheMeasuredText()
{
    QFETCH(double, factor);
    QFETCH(QString, text);
    QFETCH(int, side);
    QFETCH(double, x);
    QFETCH(double, y);

    Scene scene(factor);
    MakeRGNTalkWindow(Form4::get(), text, x, y, side, false);
    Form4 *balloon = Form4::loaded();
    QVERIFY(balloon);
    const double textWidth = balloon->TextWidth(text);
    QVERIFY(textWidth > 0);

    verifyBalloon(*balloon, text, expectedFor(textWidth, side, x, y, factor));
    QVERIFY(scene.messages.isEmpty());
}

void tst_Balloon::borderClosesTheBody_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("side");

    QTest::newRow("announcement, tail on the left") << u"1回目の挑戦"_s << 0;
    QTest::newRow("announcement, tail on the right") << u"2回目の挑戦"_s << 1;
    QTest::newRow("points, tail on the left") << u"100点"_s << 0;
    QTest::newRow("one narrow letter, tail on the right") << u"i"_s << 1;
}

// Every pixel of the outline next to a pixel outside it is black, so the
// outline box and the two lines together leave no gap; the inside is white
// apart from the text.
void tst_Balloon::borderClosesTheBody()
{
    QFETCH(QString, text);
    QFETCH(int, side);

    Scene scene;
    MakeRGNTalkWindow(Form4::get(), text, 3000, 6000, side, false);
    const Form4 *balloon = Form4::loaded();
    QVERIFY(balloon);
    const platform::PictureBox *box = outlineBox(*balloon);
    QVERIFY(box);
    const QImage image = seen(*balloon);
    const QRegion outline = balloon->windowRegion();
    QVERIFY(!outline.isEmpty());
    const int textColumns = roundHalfEven(balloon->TextWidth(text) / 15);
    int edgePixels = 0;
    for (const QRect &r : outline) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const bool edge = !outline.contains(QPoint(x - 1, y)) || !outline.contains(QPoint(x + 1, y))
                    || !outline.contains(QPoint(x, y - 1)) || !outline.contains(QPoint(x, y + 1));
                const QRgb pixel = image.pixel(x, y) & 0xffffff;
                if (edge) {
                    ++edgePixels;
                    QVERIFY2(pixel == 0, qPrintable(u"gap in the border at (%1, %2)"_s.arg(x).arg(y)));
                } else if (y == 2 || x < 9 || x >= 9 + textColumns) {
                    // Above the text and beside it.
                    if (!box->windowRegion().contains(QPoint(x, y)))
                        QVERIFY2(pixel == 0xffffff, qPrintable(u"not white inside at (%1, %2)"_s.arg(x).arg(y)));
                }
            }
        }
    }
    // The body's rim: 2 × the width along top and bottom rows at least.
    QVERIFY(edgePixels >= 2 * (textColumns + 10));

    // The text is drawn inside, dark on the white.
    bool inked = false;
    for (int y = 3; y < 15; ++y) {
        for (int x = 9; x < 9 + textColumns; ++x)
            inked = inked || qGray(image.pixel(x, y)) < 128;
    }
    QVERIFY(inked);
}

void tst_Balloon::laterBuildStartsFromAFreshWindow_data()
{
    QTest::addColumn<QString>("firstText");
    QTest::addColumn<int>("firstSide");
    QTest::addColumn<bool>("hideBetween");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("side");

    QTest::newRow("a wide shown balloon, then a narrow one") << u"5回目の挑戦"_s << 1 << false << u"95点"_s << 0;
    QTest::newRow("a hidden balloon, as the delay leaves it, then the points") << u"1回目の挑戦"_s << 0 << true
                                                                               << u"100点"_s << 0;
    QTest::newRow("the same text again") << u"0点"_s << 0 << false << u"0点"_s << 0;
    QTest::newRow("a narrow balloon, then a wide one with the tail on the right")
        << u"5点"_s << 0 << false << u"4回目の挑戦"_s << 1;
}

void tst_Balloon::laterBuildStartsFromAFreshWindow()
{
    QFETCH(QString, firstText);
    QFETCH(int, firstSide);
    QFETCH(bool, hideBetween);
    QFETCH(QString, text);
    QFETCH(int, side);

    Scene scene;
    MakeRGNTalkWindow(Form4::get(), firstText, 6000, 7000, firstSide, false);
    QPointer<Form4> first = Form4::loaded();
    QVERIFY(first);
    QCOMPARE(first->caption(), BalloonCaption);
    if (hideBetween)
        first->setVisible(false);

    MakeRGNTalkWindow(*first, text, 480, 9000, side, false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The earlier window is gone, outline box and all, and a new one was loaded in its place.
    QVERIFY(!first);
    Form4 *balloon = Form4::loaded();
    QVERIFY(balloon);
    int balloons = 0;
    for (platform::Form *form : platform::Form::loadedForms())
        balloons += form->name() == u"Form4"_s ? 1 : 0;
    QCOMPARE(balloons, 1);
    QVERIFY(platform::Form::loadedForms().contains(balloon));
    int boxes = 0;
    for (QWidget *window : QApplication::topLevelWidgets())
        boxes += int(window->findChildren<QWidget *>(OutlineBoxName).size());
    QCOMPARE(boxes, 1);

    // Only its own outline and text: no pixel of the earlier balloon.
    verifyBalloon(*balloon, text, expectedFor(balloon->TextWidth(text), side, 480, 9000, 15));
    QVERIFY(scene.messages.isEmpty());
}

void tst_Balloon::firstBuildMovesTheParkedWindow_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("parked as start-up leaves it") << false << QColor(Qt::white);
    // Neither the window's visibility nor its colour comes from the parking.
    QTest::newRow("parked, hidden and grey: the build shows it, white") << true << QColor(Qt::lightGray);
}

void tst_Balloon::firstBuildMovesTheParkedWindow()
{
    QFETCH(bool, hidden);
    QFETCH(QColor, colour);

    Scene scene;
    Form1 &figure = scene.start();
    QPointer<Form4> parked = Form4::loaded();
    QVERIFY(parked);
    QCOMPARE(parked->caption(), u"Form4"_s);
    QVERIFY(parked->pixelGeometry().left() >= 1024);
    QVERIFY(!parked->hasWindowRegion());
    QVERIFY(parked->controls().empty());
    if (hidden)
        parked->setVisible(false);
    parked->setBackColor(colour);

    const QString text = u"1回目の挑戦"_s;
    const double x = figure.left() + figure.width();
    const double y = figure.top();
    MakeRGNTalkWindow(*parked, text, x, y, 0, false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY(mod_RGN_Proc::TalkRegionTableFilled);
    // No reset: the same window, built where it was parked, now at its anchor.
    QVERIFY(parked);
    QCOMPARE(Form4::loaded(), parked.data());
    verifyBalloon(*parked, text, expectedFor(parked->TextWidth(text), 0, x, y, 15));
    QCOMPARE(parked->pixelGeometry().topLeft(), QPoint(32, 694));
    QVERIFY(scene.messages.isEmpty());
}

// Preparing the first balloon ahead touches no window, and the balloon built
// afterwards is the one built without it, pixel for pixel.
void tst_Balloon::preparingLeavesWindowsAndLooksAlone()
{
    const QString text = u"1回目の挑戦"_s;
    QImage unprepared;
    {
        Scene scene;
        Form1 &figure = scene.start();
        MakeRGNTalkWindow(*Form4::loaded(), text, figure.left() + figure.width(), figure.top(), 0, false);
        unprepared = seen(*Form4::loaded());
    }
    Scene scene;
    Form1 &figure = scene.start();
    QPointer<Form4> parked = Form4::loaded();
    QVERIFY(parked);
    const QRect parkedAt = parked->pixelGeometry();
    mod_RGN_Proc::PrepareTalkWindow();
    QVERIFY(mod_RGN_Proc::TalkRegionTableFilled);
    QCOMPARE(parked->caption(), u"Form4"_s);
    QCOMPARE(parked->pixelGeometry(), parkedAt);
    QVERIFY(parked->controls().empty());

    MakeRGNTalkWindow(*parked, text, figure.left() + figure.width(), figure.top(), 0, false);
    QVERIFY(parked);
    verifyBalloon(*parked, text, expectedFor(parked->TextWidth(text), 0, figure.left() + figure.width(), figure.top(), 15));
    QCOMPARE(seen(*parked), unprepared);
    QVERIFY(scene.messages.isEmpty());
}

void tst_Balloon::keepFocusDecidesTheForegroundWindow_data()
{
    QTest::addColumn<bool>("rebuild"); // a balloon is up already, so the build resets the window
    QTest::addColumn<bool>("keepFocus");

    QTest::newRow("keep focus, first balloon: the other window stays in front") << false << true;
    QTest::newRow("keep focus, a later balloon: the other window stays in front") << true << true;
    QTest::newRow("no keep focus, first balloon: the balloon comes to the front") << false << false;
    QTest::newRow("no keep focus, a later balloon: the balloon comes to the front") << true << false;
}

void tst_Balloon::keepFocusDecidesTheForegroundWindow()
{
    QFETCH(bool, rebuild);
    QFETCH(bool, keepFocus);

    Scene scene;
    Form4::get();
    if (rebuild)
        MakeRGNTalkWindow(Form4::get(), u"1回目の挑戦"_s, 480, 900, 0, false);
    QCoreApplication::processEvents();

    QWidget other;
    other.setWindowTitle(u"another window"_s);
    other.setGeometry(300, 300, 200, 100);
    other.show();
    other.activateWindow();
    if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }))
        QSKIP("this platform does not let a test bring a window to the front");

    MakeRGNTalkWindow(Form4::get(), u"95点"_s, 480, 9000, 0, keepFocus);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Form4 *balloon = Form4::loaded();
    QVERIFY(balloon);
    QVERIFY(balloon->widget()->isVisible());

    QWidget *const front = keepFocus ? &other : balloon->widget();
    QTRY_COMPARE(QApplication::activeWindow(), front);
    // Nothing still queued takes the front away again.
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::activeWindow(), front);
}

void tst_Balloon::setTopMostShowsOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<bool>("shownAfter");

    QTest::newRow("flag true leaves a hidden window hidden") << false << true << false;
    QTest::newRow("flag false shows a hidden window") << false << false << true;
    QTest::newRow("flag true keeps a shown window shown") << true << true << true;
    QTest::newRow("flag false keeps a shown window shown") << true << false << true;
}

void tst_Balloon::setTopMostShowsOnlyWhenAsked()
{
    QFETCH(bool, shown);
    QFETCH(bool, flag);
    QFETCH(bool, shownAfter);

    Scene scene;
    Plain &window = Plain::get();
    window.setVisible(shown);
    QVERIFY(!window.widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const QRectF twips(window.left(), window.top(), window.width(), window.height());
    const QRect pixels = window.pixelGeometry();

    mod_RGN_UserFunction::SetTopMost(window, flag);

    QVERIFY(window.widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(window.isVisible(), shownAfter);
    QCOMPARE(window.widget()->isVisible(), shownAfter);
    // Neither moved nor resized.
    QCOMPARE(QRectF(window.left(), window.top(), window.width(), window.height()), twips);
    QCOMPARE(window.pixelGeometry(), pixels);
    QCOMPARE(window.widget()->geometry(), pixels);
}

QTEST_MAIN(tst_Balloon)

#include "tst_balloon.moc"
