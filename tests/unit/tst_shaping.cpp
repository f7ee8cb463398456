// Giving windows the size, outline and picture of a frame, and what happens
// when a frame has no record to give.
#include "bareform.h"
#include "scene.h"

#include "assets/pictures.h"
#include "game/Form2.h"
#include "platform/form.h"
#include "platform/region.h"
#include "rgn/mod_RGN_Data.h"
#include "rgn/mod_RGN_Proc.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <optional>
#include <span>

using namespace Qt::StringLiterals;
using namespace mod_RGN_Proc;

namespace {

// Colours that none of the pictures uses either.
const QRgb Dirt = qRgb(0, 200, 0);
// Never an expected colour: canvasMismatch rejects it wherever it turns up, even if the basin
// picture itself held it.
const QRgb Magenta = qRgb(255, 0, 255);

// Frames from here on index TalkRegionTable after this number is subtracted, so 10003 is its
// record 3; lower numbers index SpriteRegionTable directly.
constexpr int FirstTalkFrame = 10000;

// Puts together the little-endian 32-bit word at position index, counted in words: index 3 starts
// at byte 12, and the bytes 32, 0, 0, 0 give 32. Going byte by byte frees it from alignment and
// host byte order. The span must hold all four bytes. Each byte is widened before the shift so
// that the top one cannot run into a sign bit.
std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t index)
{
    const std::size_t at = index * 4;
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16
        | std::uint32_t(bytes[at + 3]) << 24;
}

// The region that the record of frame describes, read straight from its table.
QRegion recordRegion(int frame)
{
    // The at calls throw for a frame outside its table, so a wrong number in a test row does not
    // read past the end.
    const std::span<const std::uint8_t> bytes = frame >= FirstTalkFrame
        ? std::span<const std::uint8_t>(TalkRegionTable.at(std::size_t(frame - FirstTalkFrame)).bytes)
        : std::span<const std::uint8_t>(SpriteRegionTable.at(std::size_t(frame)).bytes);
    // A record is a Windows RGNDATA block: word 0 is the size of the header and word 3 the size of
    // the rectangles after it. A header of 32 bytes with two rectangles of 16 bytes makes 64 in
    // all. What follows in the array is unused capacity and is cut off.
    const std::optional<QRegion> region = platform::ExtCreateRegion(bytes.first(word(bytes, 0) + word(bytes, 3)));
    // An unreadable record becomes an empty region, so callers check for a non-empty shape or a
    // pixel count as well.
    return region.value_or(QRegion());
}

// True when both regions hold exactly the same pixels, not merely when one contains the other: the
// exclusive or keeps each pixel that lies in just one of them. Two empty regions also count as
// equal.
bool covers(const QRegion &a, const QRegion &b)
{
    return (a ^ b).isEmpty();
}

// In RGB32 every pixel reads back as opaque, so it can be compared directly with a value from
// qRgb.
QImage picture(int n)
{
    return assets::picture(n).convertToFormat(QImage::Format_RGB32);
}

// A window with a distinct background and a canvas covered in dirt, so that
// a clear and a painting both show.
void prepare(platform::Surface &window)
{
    window.setBackColor(QColor(Back));
    // Has to be on before the painting, so that the dirt lands on the persistent canvas.
    window.setAutoRedraw(true);
    // Larger than the canvas in any row: 1200 by 600 twips are 160 by 80 pixels at 7.5 twips per
    // pixel, the finest scale used.
    QImage dirt(200, 200, QImage::Format_RGB32);
    dirt.fill(Dirt);
    window.PaintPicture(dirt, 0, 0);
}

// Every canvas pixel inside clip shows the basin picture moved by shift, every
// other pixel the background; without a picture, every pixel the background.
// Returns the first pixel that differs, described, or nothing.
std::optional<QString> canvasMismatch(const platform::Surface &window, const std::optional<QRegion> &clip,
                                      QPoint shift = {})
{
    const QImage &canvas = window.canvas();
    const QImage basin = picture(13);
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QPoint p(x, y);
            QRgb expected = Back;
            // The point moved back by shift must lie inside the picture before its pixel is asked
            // for. With shift (10, 2), canvas pixel (16, 2) is compared with picture pixel (6, 0).
            if (clip && clip->contains(p) && basin.rect().contains(p - shift))
                expected = basin.pixel(p - shift);
            if (canvas.pixel(p) != expected || canvas.pixel(p) == Magenta)
                return u"(%1, %2) is #%3, not #%4"_s.arg(x)
                    .arg(y)
                    .arg(canvas.pixel(p) & 0xffffff, 6, 16, QChar(u'0'))
                    .arg(expected & 0xffffff, 6, 16, QChar(u'0'));
        }
    }
    return std::nullopt;
}

// One call of SetFrameWindowShape.
struct ShapeStep
{
    int frame;
    // x and y are in twips, as the call takes them, while the shift in Piece is in pixels.
    double x;
    double y;
    // True joins the shape to the outline the window has; false puts it in the outline's place.
    bool unite;
};

// A frame's record region moved by shift pixels.
struct Piece
{
    int frame;
    QPoint shift;
};

// The region table that is emptied before the operation, to make its records unreadable.
enum class Setup { Nothing, ZeroTalkTable, ZeroSpriteTable };
enum class Operation { ChangeFrameShape, ChangeFrameWithPicture, ApplyFrameShape, CreateRegion, PaintPicture };

} // namespace

// Qt Test needs these types registered to hold them in columns and fetch them again. The macro
// specialises a Qt template and therefore has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<ShapeStep>)
Q_DECLARE_METATYPE(QList<Piece>)
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Operation)

class tst_Shaping : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each row, not just once per test function.
    void init();
    void cleanup();

    void changeFrame_data();
    void changeFrame();
    void framesSharingAShape_data();
    void framesSharingAShape();
    void regionOffset_data();
    void regionOffset();
    void windowShape_data();
    void windowShape();
    void windowSize_data();
    void windowSize();
    void pictureFollowsTheOffset_data();
    void pictureFollowsTheOffset();
    void applyFrameTurnsOnThePersistentCanvasFirst_data();
    void applyFrameTurnsOnThePersistentCanvasFirst();
    void firstApplyFrameFillsTheSpriteTableOnce_data();
    void firstApplyFrameFillsTheSpriteTableOnce();
    void failureEndsTheProcess_data();
    void failureEndsTheProcess();
};

// Every test starts from the tables as a running program has them.
void tst_Shaping::init()
{
    // The tables and their flags are global, so both are set together: a full table with a false
    // flag, or the reverse, would change what the next ApplyFrame does.
    mod_RGN_Data::FillSpriteRegionTable();
    mod_RGN_Data::FillTalkRegionTable();
    SpriteRegionTableFilled = true;
    TalkRegionTableFilled = true;
}

void tst_Shaping::cleanup()
{
    // Filling again afterwards undoes the tests that empty the tables, even when a check made them
    // return early.
    init();
}

// twips is the size asked of the window, pixelSize that size divided by factor. pixels and bound
// describe the outline, which is not scaled and so is the same for one frame at each factor.
void tst_Shaping::changeFrame_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<int>("frame");
    QTest::addColumn<bool>("withPicture");
    QTest::addColumn<QSizeF>("twips");
    QTest::addColumn<QSize>("pixelSize");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QRect>("bound");

    QTest::newRow("rest pose: 480 by 480 twips, 220 pixels, nothing painted")
        << 15.0 << 0 << false << QSizeF(480, 480) << QSize(32, 32) << 220 << ltrb(7, 1, 25, 32);
    QTest::newRow("head pressed down, frame 1") << 15.0 << 1 << false << QSizeF(480, 480) << QSize(32, 32) << 218
                                                << ltrb(7, 2, 25, 32);
    QTest::newRow("squashed, frame 7") << 15.0 << 7 << false << QSizeF(480, 480) << QSize(32, 32) << 223
                                       << ltrb(7, 5, 25, 32);
    QTest::newRow("flattened, frame 12") << 15.0 << 12 << false << QSizeF(480, 480) << QSize(32, 32) << 75
                                         << ltrb(6, 26, 25, 32);
    QTest::newRow("basin: 480 by 90 twips, 102 pixels, picture inside")
        << 15.0 << 13 << true << QSizeF(480, 90) << QSize(32, 6) << 102 << ltrb(6, 0, 25, 6);
    QTest::newRow("basin without its picture") << 15.0 << 13 << false << QSizeF(480, 90) << QSize(32, 6) << 102
                                               << ltrb(6, 0, 25, 6);
    QTest::newRow("a figure with a picture asked for shows the figure's picture clipped")
        << 15.0 << 0 << true << QSizeF(480, 480) << QSize(32, 32) << 220 << ltrb(7, 1, 25, 32);
    QTest::newRow("at 12 twips per pixel the figure is 40 by 40, the shape at the top left")
        << 12.0 << 0 << false << QSizeF(480, 480) << QSize(40, 40) << 220 << ltrb(7, 1, 25, 32);
    // 90 / 12 is 7.5, which becomes 8. The outline is still 6 pixels high, so the last two rows of
    // the window lie outside it.
    QTest::newRow("at 12 twips per pixel the basin is 40 by 8 (7.5 to even)")
        << 12.0 << 13 << true << QSizeF(480, 90) << QSize(40, 8) << 102 << ltrb(6, 0, 25, 6);
    // Size uses the unrounded factor: 480 / 7.5 is 64, where a factor of 8 would give 60. Offsets
    // differ in this, as the last row of regionOffset_data shows.
    QTest::newRow("at 7.5 twips per pixel the figure is 64 by 64")
        << 7.5 << 0 << false << QSizeF(480, 480) << QSize(64, 64) << 220 << ltrb(7, 1, 25, 32);
}

// Soils the window first, changes its frame, then checks size, outline and canvas in turn.
void tst_Shaping::changeFrame()
{
    QFETCH(double, factor);
    QFETCH(int, frame);
    QFETCH(bool, withPicture);
    QFETCH(QSizeF, twips);
    QFETCH(QSize, pixelSize);
    QFETCH(int, pixels);
    QFETCH(QRect, bound);

    Scene scene(factor);
    Bare &window = Bare::get();
    // Without the dirt, a canvas that was never cleared could look the same as a cleared one.
    prepare(window);

    ChangeFrame(frame, window, withPicture);

    QCOMPARE(QSizeF(window.width(), window.height()), twips);
    QCOMPARE(window.pixelGeometry().size(), pixelSize);
    QCOMPARE(window.canvas().size(), pixelSize);
    QVERIFY(window.hasWindowRegion());
    const QRegion outline = window.windowRegion();
    QVERIFY(covers(outline, recordRegion(frame)));
    // recordRegion relies on platform::ExtCreateRegion, so a mistake there could slip into the
    // comparison above. The count and the bounds written out in the row do not depend on it.
    QCOMPARE(platform::pixelCount(outline), pixels);
    QCOMPARE(outline.boundingRect(), bound);

    // canvasMismatch compares with the basin picture and so suits frame 13 alone; a pose is
    // checked pixel by pixel in the next branch.
    if (withPicture && frame == 13) {
        const std::optional<QString> mismatch = canvasMismatch(window, outline);
        QVERIFY2(!mismatch, qPrintable(mismatch.value_or(QString())));
    } else if (withPicture) {
        // A pose's picture is black on white; clipped to the pose, only black shows.
        for (int y = 0; y < pixelSize.height(); ++y) {
            for (int x = 0; x < pixelSize.width(); ++x) {
                const QRgb expected = outline.contains(QPoint(x, y)) ? qRgb(0, 0, 0) : Back;
                QCOMPARE(window.canvas().pixel(x, y), expected);
            }
        }
    } else {
        // No clip means that each pixel must be background, which shows both that the dirt is gone
        // and that nothing was painted.
        const std::optional<QString> mismatch = canvasMismatch(window, std::nullopt);
        QVERIFY2(!mismatch, qPrintable(mismatch.value_or(QString())));
    }
    QVERIFY(scene.messages.isEmpty());
}

void tst_Shaping::framesSharingAShape_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<bool>("headPressed");

    for (int frame : {1, 2, 3})
        QTest::addRow("frame %d is the rest pose with the head pressed down", frame) << frame << true;
    for (int frame : {4, 5, 6})
        QTest::addRow("frame %d is the rest pose", frame) << frame << false;
}

// Takes frame 0 on a second window as the pattern and derives the other shapes from it, so the
// record of the frame under test has no part in its own expected value.
void tst_Shaping::framesSharingAShape()
{
    QFETCH(int, frame);
    QFETCH(bool, headPressed);

    Scene scene;
    Bare &window = Bare::get();
    Form2 &rest = Form2::get();
    ChangeFrame(0, rest, false);
    ChangeFrame(frame, window, false);

    QRegion expected = rest.windowRegion();
    if (headPressed) {
        // Clears rows 1 to 6 over the full width, as QRect takes a width and a height. The three
        // rectangles then draw the head one row lower, from row 2 on, with 4 + 18 + 4 = 26 pixels.
        // The count drops from 220 to 218, so the cleared strip held 28.
        expected -= QRect(0, 1, 32, 6);
        expected += ltrb(14, 2, 18, 3);
        expected += ltrb(13, 3, 19, 6);
        expected += ltrb(14, 6, 18, 7);
    }
    QVERIFY(covers(window.windowRegion(), expected));
    QCOMPARE(platform::pixelCount(window.windowRegion()), headPressed ? 218 : 220);
}

// The rows pin down one rule: the offset is rounded to whole twips, halves to even, then divided
// by the factor rounded to a whole number, and the fraction of the quotient is dropped.
void tst_Shaping::regionOffset_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<int>("frame");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<QPoint>("shift");

    QTest::newRow("1800 twips at 15 are 120 pixels right") << 15.0 << 0 << 1800.0 << 0.0 << QPoint(120, 0);
    QTest::newRow("14 twips move nothing") << 15.0 << 0 << 14.0 << 14.0 << QPoint(0, 0);
    QTest::newRow("1800 twips at 12 are 150 pixels right") << 12.0 << 0 << 1800.0 << 0.0 << QPoint(150, 0);
    QTest::newRow("135 twips down are 9 pixels") << 15.0 << 13 << 0.0 << 135.0 << QPoint(0, 9);
    // 127.5 becomes 128 and 134.5 becomes 134, their even neighbours; 128 / 15 is 8.53 and 134 /
    // 15 is 8.93, and both are cut to 8. Rounding halves up would turn 134.5 into 135 and give 9.
    QTest::newRow("127.5 and 134.5 twips are both 8 pixels") << 15.0 << 13 << 127.5 << 134.5 << QPoint(8, 8);
    // Dividing without rounding first would give 134.6 / 15 = 8.97 and so 8.
    QTest::newRow("134.6 twips are rounded to 135 before the division: 9 pixels")
        << 15.0 << 13 << 134.6 << 134.6 << QPoint(9, 9);
    // The quotient -1.33 is cut toward zero to -1; rounding down would give -2.
    QTest::newRow("-20 twips are 1 pixel left") << 15.0 << 13 << -20.0 << 0.0 << QPoint(-1, 0);
    QTest::newRow("a balloon piece moves the same way") << 15.0 << 10003 << 1500.0 << 30.0 << QPoint(100, 2);
    // 800 / 8 is 100, while the true factor would give 106.
    QTest::newRow("at 7.5 twips per pixel the factor is taken as 8") << 7.5 << 10000 << 800.0 << 0.0
                                                                      << QPoint(100, 0);
}

void tst_Shaping::regionOffset()
{
    QFETCH(double, factor);
    QFETCH(int, frame);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(QPoint, shift);

    Scene scene(factor);
    const QRegion moved = CreateFrameRegion(frame, x, y);
    const QRegion home = CreateFrameRegion(frame, 0, 0);
    // Two empty regions would pass both comparisons below, so an unreadable record has to be
    // caught here.
    QVERIFY(!home.isEmpty());
    QVERIFY(covers(home, recordRegion(frame)));
    QVERIFY(covers(moved, home.translated(shift)));
}

// Offsets are in twips at 15 per pixel: 600, 150, 30 and 1500 become the shifts 40, 10, 2 and 100.
void tst_Shaping::windowShape_data()
{
    QTest::addColumn<QList<ShapeStep>>("steps");
    QTest::addColumn<QList<Piece>>("expected");

    QTest::newRow("a second shape united at 600 twips right joins the first")
        << QList<ShapeStep>{{0, 0, 0, false}, {0, 600, 0, true}}
        << QList<Piece>{{0, {0, 0}}, {0, {40, 0}}};
    QTest::newRow("united on a window with no outline, the new shape stands alone")
        << QList<ShapeStep>{{13, 150, 0, true}} << QList<Piece>{{13, {10, 0}}};
    // The last step does not unite, so the figure and the basin set before it must be gone from
    // the outline.
    QTest::newRow("without union the new shape replaces everything before")
        << QList<ShapeStep>{{0, 0, 0, false}, {13, 0, 90, true}, {12, 30, 0, false}}
        << QList<Piece>{{12, {2, 0}}};
    QTest::newRow("a balloon from its pieces")
        << QList<ShapeStep>{{10002, 0, 0, false}, {10001, 1500, 0, true}, {10006, 0, 0, true}}
        << QList<Piece>{{10002, {0, 0}}, {10001, {100, 0}}, {10006, {0, 0}}};
}

void tst_Shaping::windowShape()
{
    QFETCH(QList<ShapeStep>, steps);
    QFETCH(QList<Piece>, expected);

    Scene scene;
    Bare &window = Bare::get();
    // The row that unites its very first shape means something only if no outline is left over
    // from an earlier row.
    QVERIFY(!window.hasWindowRegion());
    for (const ShapeStep &step : steps)
        SetFrameWindowShape(step.frame, window, step.x, step.y, step.unite);

    // Expected outline, joined piece by piece from the raw records without using
    // SetFrameWindowShape.
    QRegion outline;
    for (const Piece &piece : expected)
        outline += recordRegion(piece.frame).translated(piece.shift);
    QVERIFY(covers(window.windowRegion(), outline));
    // Shaping leaves the size alone.
    QCOMPARE(QSizeF(window.width(), window.height()), QSizeF(1200, 600));
}

// Sizing passes over frames that it has no size for, without a report, whereas shaping a frame
// such as 14 or -1 ends the process. The 1200 by 600 in these rows is the size the window starts
// with.
void tst_Shaping::windowSize_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<QSizeF>("expected");

    QTest::newRow("rest pose: 480 by 480") << 0 << QSizeF(480, 480);
    QTest::newRow("squashed: 480 by 480") << 7 << QSizeF(480, 480);
    QTest::newRow("flattened: 480 by 480") << 12 << QSizeF(480, 480);
    QTest::newRow("basin: 480 by 90") << 13 << QSizeF(480, 90);
    QTest::newRow("balloon piece 10000 leaves the size") << 10000 << QSizeF(1200, 600);
    QTest::newRow("balloon piece 10007 leaves the size") << 10007 << QSizeF(1200, 600);
    QTest::newRow("frame 14 leaves the size") << 14 << QSizeF(1200, 600);
    QTest::newRow("frame -1 leaves the size") << -1 << QSizeF(1200, 600);
}

void tst_Shaping::windowSize()
{
    QFETCH(int, frame);
    QFETCH(QSizeF, expected);

    Scene scene;
    Bare &window = Bare::get();
    SetFrameWindowSize(frame, window);
    QCOMPARE(QSizeF(window.width(), window.height()), expected);
    QVERIFY(scene.messages.isEmpty());
}

void tst_Shaping::pictureFollowsTheOffset_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<QPoint>("shift");

    QTest::newRow("at the top left") << 15.0 << 0.0 << 0.0 << QPoint(0, 0);
    QTest::newRow("150 twips right, 30 down: 10 and 2 pixels") << 15.0 << 150.0 << 30.0 << QPoint(10, 2);
    // 240 / 12 and 120 / 12 give 20 and 10 pixels.
    QTest::newRow("at 12 twips per pixel, 240 right and 120 down") << 12.0 << 240.0 << 120.0 << QPoint(20, 10);
}

void tst_Shaping::pictureFollowsTheOffset()
{
    QFETCH(double, factor);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(QPoint, shift);

    Scene scene(factor);
    Bare &window = Bare::get();
    prepare(window);
    // Without RGN_SIZE the window keeps its 1200 by 600 twips. At the basin's own size of 480 by
    // 90, a shifted picture would be cut off at the edge.
    ApplyFrame(13, window, RGN_SHAPE | RGN_PICTURE, x, y);

    const QRegion expected = recordRegion(13).translated(shift);
    QVERIFY(covers(window.windowRegion(), expected));
    // Outline and picture must move together: the clip is already shifted, and shift says which
    // picture pixel belongs at each place.
    const std::optional<QString> mismatch = canvasMismatch(window, expected, shift);
    QVERIFY2(!mismatch, qPrintable(mismatch.value_or(QString())));
}

void tst_Shaping::applyFrameTurnsOnThePersistentCanvasFirst_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("shaped");
    QTest::addColumn<bool>("painted");

    // With no step asked for, the persistent canvas is still turned on and the window cleared.
    QTest::newRow("no steps: still cleared") << 0 << false << false;
    QTest::newRow("shape only: cleared") << int(RGN_SHAPE) << true << false;
    QTest::newRow("size, shape and picture: the picture is kept")
        << int(RGN_SIZE | RGN_SHAPE | RGN_PICTURE) << true << true;
    QTest::newRow("picture alone: kept, clipped to the shape though the window has no outline")
        << int(RGN_PICTURE) << false << true;
}

void tst_Shaping::applyFrameTurnsOnThePersistentCanvasFirst()
{
    QFETCH(int, mode);
    QFETCH(bool, shaped);
    QFETCH(bool, painted);

    Scene scene;
    Bare &window = Bare::get();
    // The dirt is on the canvas; with the persistent canvas off, a clear would not touch it.
    prepare(window);
    window.setAutoRedraw(false);

    // Offsets are left out and count as zero, so outline and picture are expected at the top left.
    ApplyFrame(13, window, mode);

    QVERIFY(window.autoRedraw());
    QCOMPARE(window.hasWindowRegion(), shaped);
    // If the clear ran before the persistent canvas was turned on, the dirt would still be there
    // and show up as a mismatch.
    const std::optional<QString> mismatch
        = canvasMismatch(window, painted ? std::optional<QRegion>(recordRegion(13)) : std::nullopt);
    QVERIFY2(!mismatch, qPrintable(mismatch.value_or(QString())));
}

void tst_Shaping::firstApplyFrameFillsTheSpriteTableOnce_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("mode");

    QTest::newRow("the figure, sized and shaped") << 0 << int(RGN_SIZE | RGN_SHAPE);
    QTest::newRow("the basin with everything") << 13 << int(RGN_SIZE | RGN_SHAPE | RGN_PICTURE);
    // Filling hangs on the flag, not on the frame or the steps: even a balloon frame with mode 0
    // fills the sprite table.
    QTest::newRow("a balloon piece with no steps") << 10000 << 0;
}

void tst_Shaping::firstApplyFrameFillsTheSpriteTableOnce()
{
    QFETCH(int, frame);
    QFETCH(int, mode);

    Scene scene;
    // A copy by value of what init filled in, taken before the table is emptied, to compare the
    // refilled one with.
    const mod_RGN_Data::SpriteTable filled = SpriteRegionTable;
    SpriteRegionTable = {};
    SpriteRegionTableFilled = false;
    TalkRegionTable = {};
    TalkRegionTableFilled = false;

    ApplyFrame(frame, Bare::get(), mode);

    QVERIFY(SpriteRegionTableFilled);
    // Compares the whole arrays, unused capacity included, not just the part a record declares as
    // its length.
    QVERIFY(std::ranges::equal(SpriteRegionTable, filled, [](const auto &a, const auto &b) { return a.bytes == b.bytes; }));
    // The balloon table is the balloon builder's to fill.
    QVERIFY(!TalkRegionTableFilled);
    QVERIFY(std::ranges::all_of(TalkRegionTable, [](const auto &r) {
        return std::ranges::all_of(r.bytes, [](std::uint8_t b) { return b == 0; });
    }));

    // A mark in the unused capacity of a record survives later calls.
    SpriteRegionTable[12].bytes.back() = 0x5a;
    // Both calls find the flag already true, so neither may fill the table again; they use another
    // window to show that the flag is shared.
    ChangeFrame(12, Form2::get(), false);
    ChangeFrame(13, Form2::get(), true);
    QCOMPARE(SpriteRegionTable[12].bytes.back(), std::uint8_t(0x5a));
    QVERIFY(scene.messages.isEmpty());
}

// Two kinds of failure: a zeroed record is found but cannot be read and gives one fixed message,
// while a frame outside the known ranges, or one without a picture, is reported by its number.
void tst_Shaping::failureEndsTheProcess_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("frame");
    QTest::addColumn<QString>("message"); // empty: any report that names the frame

    const QString unreadable = u"It failed in reading of region data."_s;
    QTest::newRow("a balloon piece before its table is filled")
        << Setup::ZeroTalkTable << Operation::ApplyFrameShape << 10000 << unreadable;
    QTest::newRow("the last balloon piece before its table is filled")
        << Setup::ZeroTalkTable << Operation::CreateRegion << 10007 << unreadable;
    QTest::newRow("a zeroed figure record")
        << Setup::ZeroSpriteTable << Operation::ChangeFrameShape << 0 << unreadable;
    QTest::newRow("a zeroed basin record, picture asked for")
        << Setup::ZeroSpriteTable << Operation::ChangeFrameWithPicture << 13 << unreadable;
    QTest::newRow("frame 14 names no shape") << Setup::Nothing << Operation::ChangeFrameShape << 14 << QString();
    QTest::newRow("frame 14 with a picture") << Setup::Nothing << Operation::ChangeFrameWithPicture << 14 << QString();
    QTest::newRow("frame -1") << Setup::Nothing << Operation::ChangeFrameShape << -1 << QString();
    QTest::newRow("frame 9999") << Setup::Nothing << Operation::CreateRegion << 9999 << QString();
    // One past the last balloon piece, 10007.
    QTest::newRow("frame 10008") << Setup::Nothing << Operation::ApplyFrameShape << 10008 << QString();
    QTest::newRow("the largest frame number") << Setup::Nothing << Operation::CreateRegion << 2147483647 << QString();
    // Subtracting 10000 from this value would overflow an int, so the range has to be checked
    // first. It is written as a difference because 2147483648 does not fit an int, and the literal
    // would give the cell a type other than the column's.
    QTest::newRow("the smallest frame number") << Setup::Nothing << Operation::CreateRegion << (-2147483647 - 1)
                                               << QString();
    QTest::newRow("a balloon piece has no picture") << Setup::Nothing << Operation::PaintPicture << 10000 << QString();
    QTest::newRow("frame 14 has no picture") << Setup::Nothing << Operation::PaintPicture << 14 << QString();
}

void tst_Shaping::failureEndsTheProcess()
{
    QFETCH(Setup, setup);
    QFETCH(Operation, operation);
    QFETCH(int, frame);
    QFETCH(QString, message);

    Scene scene;
    if (setup == Setup::ZeroTalkTable) {
        TalkRegionTable = {};
        TalkRegionTableFilled = false;
    } else if (setup == Setup::ZeroSpriteTable) {
        // SpriteRegionTableFilled stays true from init, so the table is not filled again and the
        // operation meets the zeroed records.
        SpriteRegionTable = {};
    }
    Bare &window = Bare::get();

    // The test asks only that ended holds a value, not which one.
    const std::optional<int> ended = scene.endsProcess([&] {
        switch (operation) {
        case Operation::ChangeFrameShape: ChangeFrame(frame, window, false); break;
        case Operation::ChangeFrameWithPicture: ChangeFrame(frame, window, true); break;
        // RGN_SHAPE alone, so that neither sizing nor painting can be the source of the report.
        case Operation::ApplyFrameShape: ApplyFrame(frame, window, RGN_SHAPE); break;
        case Operation::CreateRegion: CreateFrameRegion(frame, 0, 0); break;
        case Operation::PaintPicture: PaintFramePicture(frame, window, 0, 0); break;
        }
    });

    QVERIFY(ended);
    // One report and no more: a failure must not be followed by a second one from a later step.
    QCOMPARE(scene.messages.size(), 1);
    if (message.isEmpty()) {
        QVERIFY2(scene.messages.first().contains(QString::number(frame)), qPrintable(scene.messages.first()));
        // The fixed text is for records that exist but cannot be read; an unknown frame must not
        // be passed off as one of those.
        QVERIFY(scene.messages.first() != u"It failed in reading of region data."_s);
    } else {
        QCOMPARE(scene.messages.first(), message);
    }
}

QTEST_MAIN(tst_Shaping)
#include "tst_shaping.moc"
