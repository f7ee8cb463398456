// The shapes' records: their headers, their rectangles, the pixels they cover
// and the pictures drawn from them.
#include "assets/pictures.h"
#include "platform/region.h"
#include "rgn/mod_RGN_Data.h"
#include "rgn/mod_RGN_Proc.h"

#include <QImage>
#include <QMap>
#include <QRegion>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <optional>
#include <span>

using namespace Qt::StringLiterals;

namespace {

// The masks as they are drawn for the figure's poses and the basin: each row
// is its row number, then X for a pixel of the shape and a dot for one outside.
// Rows not listed are empty.

// The rest pose, frames 0 and 4 to 6.
constexpr char restPose[] = R"(
01 ..............XXXX..............
02 .............XXXXXX.............
03 .............XXXXXX.............
04 .............XXXXXX.............
05 ..............XXXX..............
06 ...............XX...............
07 .............XXXXXX.............
08 ...........XXXXXXXXXX...........
09 ..........XXXXXXXXXXXX..........
10 ........XXXX.XXXXXX.XXXX........
11 .......XXX...XXXXXX...XXX.......
12 .......XXXX...XXXX...XXXX.......
13 ........XXXXX.XXXX.XXXXX........
14 ...........XXXXXXXXXX...........
15 ............XXXXXXXX............
16 ...........XXXXXXXXXX...........
17 ...........XXXXXXXXXX...........
18 .............XXXXXX.............
19 .............XX..XX.............
20 .............XX..XX.............
21 ............XXX..XXX............
22 ............XX....XX............
23 ............XX....XX............
24 ............XX....XX............
25 ...........XX......XX...........
26 ...........XX......XX...........
27 ...........XX......XX...........
28 ..........XXX......XXX..........
29 ..........XX........XX..........
30 .......XXXXX........XXXXX.......
31 .......XXXXX........XXXXX.......
)";

// Frame 7.
constexpr char squashed[] = R"(
05 ..............XXXX..............
06 .............XXXXXX.............
07 .............XXXXXX.............
08 .............XXXXXX.............
09 .............XXXXXX.............
10 ..............XXXX..............
11 ...........XXXXXXXXXX...........
12 .........XXXXXXXXXXXXXX.........
13 .......XXXXX.XXXXXX.XXXXX.......
14 .......XXXX..XXXXXX..XXXX.......
15 .........XXXXXXXXXXXXXX.........
16 ...........XXXXXXXXXX...........
17 ..........XXXXXXXXXXXX..........
18 ..........XXXXXXXXXXXX..........
19 ............XXXXXXXX............
20 ............XXXXXXXX............
21 ............XXX..XXX............
22 ...........XXXX..XXX............
23 ...........XXX....XXX...........
24 ...........XXX....XXX...........
25 ...........XXX....XXX...........
26 ..........XXX......XXX..........
27 ..........XXX......XXX..........
28 ..........XX........XX..........
29 .......XXXXX........XXXXX.......
30 .......XXXXX........XXXXX.......
31 .........XXX........XXX.........
)";

// Frame 8.
constexpr char squashedFurther[] = R"(
06 ..............XXXX..............
07 .............XXXXXX.............
08 .............XXXXXX.............
09 .............XXXXXX.............
10 ..............XXXX..............
11 .............XXXXXX.............
12 ...........XXXXXXXXXX...........
13 ........XXXXXXXXXXXXXXXX........
14 .......XXXXXXXXXXXXXXXXXX.......
15 .......XXXX..XXXXXX..XXXX.......
16 ........XXXXXXXXXXXXXXXX........
17 ...........XXXXXXXXXX...........
18 ............XXXXXXXX............
19 ...........XXXXXXXXXX...........
20 ...........XXXXXXXXXX...........
21 ............XXXXXXXX............
22 ............XXX..XXX............
23 ............XXX..XXX............
24 ...........XXX....XXX...........
25 ...........XXX....XXX...........
26 ...........XX......XX...........
27 ..........XXX......XXX..........
28 .......XXXXXX......XXXXXX.......
29 .......XXXXX........XXXXX.......
30 .......XXXXX........XXXXX.......
31 .........XXX........XXX.........
)";

// Frame 9.
constexpr char crouched[] = R"(
10 ..............XXXX..............
11 .............XXXXXX.............
12 .............XXXXXX.............
13 ...........XXXXXXXXXX...........
14 ..........XXXXXXXXXXXX..........
15 ........XXXXXXXXXXXXXXXX........
16 .......XXXXXXXXXXXXXXXXXX.......
17 .......XXXXXXXXXXXXXXXXXX.......
18 ........XXXXXXXXXXXXXXXX........
19 ..........XXXXXXXXXXXX..........
20 ..........XXXXXXXXXXXX..........
21 ............XXXXXXXX............
22 ............XXXXXXXX............
23 ............XXXXXXXX............
24 ...........XXXX..XXXX...........
25 ...........XXX....XXX...........
26 ...........XXX....XXX...........
27 .......XX.XXX......XXX.XX.......
28 .......XXXXXX......XXXXXX.......
29 .......XXXXX........XXXXX.......
30 ........XXXX........XXXX........
31 .........XXX........XXX.........
)";

// Frame 10.
constexpr char kneeling[] = R"(
16 ..............XXXX..............
17 .............XXXXXX.............
18 ...........XXXXXXXXXX...........
19 .........XXXXXXXXXXXXXX.........
20 .......XXXXXXXXXXXXXXXXXX.......
21 .......XXXXXXXXXXXXXXXXXX.......
22 ........XXXXXXXXXXXXXXXX........
23 .........XXXXXXXXXXXXXX.........
24 ...........XXXXXXXXXX...........
25 ...........XXXX..XXXX...........
26 ..........XXXX....XXXX..........
27 .......XX.XXXX....XXXX.XX.......
28 .......XXXXXX......XXXXXX.......
29 .......XXXXX........XXXXX.......
30 ........XXXX........XXXX........
31 .........XXX........XXX.........
)";

// Frame 11.
constexpr char slumped[] = R"(
19 ..............XXXX..............
20 .............XXXXXX.............
21 ............XXXXXXXX............
22 ..........XXXXXXXXXXXX..........
23 ........XXXXXXXXXXXXXXXX........
24 ........XXXXXXXXXXXXXXXX........
25 ..........XXXXXXXXXXXX..........
26 .......XX..XXXXXXXXXX..XX.......
27 .......XXXXXXXXXXXXXXXXXX.......
28 .......XXXXXXX....XXXXXXX.......
29 ........XXXXX......XXXXX........
30 .........XXX........XXX.........
31 .........XXX........XXX.........
)";

// Frame 12.
constexpr char flattened[] = R"(
26 ......XX...............XX.......
27 ......XXX.....XXX.....XXX.......
28 ......XXXX.XXXXXXXXX.XXXX.......
29 .......XXXXXXXXXXXXXXXXX........
30 .......XXXXXXXXXXXXXXXXX........
31 ........XXX..XXXXX..XXX.........
)";

// The basin, frame 13.
constexpr char basin[] = R"(
00 ......XXXXXXXXXXXXXXXXXXX.......
01 .......XXXXXXXXXXXXXXXXX........
02 .......XXXXXXXXXXXXXXXXX........
03 .......XXXXXXXXXXXXXXXXX........
04 .......XXXXXXXXXXXXXXXXX........
05 ........XXXXXXXXXXXXXXX.........
)";

// Frames 1 to 3 press the head one row down onto the shoulders: these rows
// take the place of the rest pose's rows 1 to 6.
constexpr char headPressed[] = R"(
01 ................................
02 ..............XXXX..............
03 .............XXXXXX.............
04 .............XXXXXX.............
05 .............XXXXXX.............
06 ..............XXXX..............
)";

// The region of masks laid over one another: a row in a later mask replaces
// the same row of an earlier one. No region if a line is not a row of a mask.
std::optional<QRegion> maskRegion(const QStringList &masks)
{
    // Anchored at both ends, so a one-digit row number, a stray space or another letter makes the
    // whole mask fail. The width of a row is not checked: the column is simply the letter's
    // position after the space.
    static const QRegularExpression line(u"^(\\d\\d) ([X.]+)$"_s);
    // Keyed by row number, so a second insert for a row overwrites the first. A row of dots only
    // therefore counts too: row 01 of headPressed wipes out the four pixels of the rest pose's row
    // 1.
    QMap<int, QString> rows;
    for (const QString &mask : masks) {
        // The raw strings begin and end with a line break. Without skipping the empty parts these
        // would be matched as mask lines and no mask would ever give a region.
        for (const QString &text : mask.split(u'\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = line.match(text);
            if (!m.hasMatch())
                return std::nullopt;
            rows.insert(m.captured(1).toInt(), m.captured(2));
        }
    }
    QRegion region;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        for (qsizetype x = 0; x < it->size(); ++x) {
            if (it->at(x) == u'X')
                region += QRect(int(x), it.key(), 1, 1);
        }
    }
    return region;
}

// Takes right and bottom as the first column and row outside the rectangle, as the records store
// them. QRect counts its own edges as inside, so ltrb(7, 1, 25, 32) has right() 24 and bottom()
// 31.
QRect ltrb(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

// Frame numbers from here on index the talk table, the smaller ones the sprite table: frame 10003
// is talk entry 3.
constexpr int FirstTalkFrame = 10000;

// Gives a view into the shared table rather than a snapshot, so it shows whatever the last fill or
// reset left there. A frame number past the end of its table is stopped by at().
std::span<const std::uint8_t> record(int frame)
{
    if (frame >= FirstTalkFrame)
        return mod_RGN_Proc::TalkRegionTable.at(std::size_t(frame - FirstTalkFrame)).bytes;
    return mod_RGN_Proc::SpriteRegionTable.at(std::size_t(frame)).bytes;
}

// Reads the index-th 32-bit word, lowest byte first: the bytes 0x50, 0x02, 0, 0 give 0x250, or
// 592, the size of 37 rectangles of 16 bytes. Each byte is widened to unsigned before the shift,
// so a high top byte does not run into a sign bit. The caller must keep the index inside the
// record.
std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t index)
{
    const std::size_t at = index * 4;
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8
        | std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

// Four words in a row are left, top, right and bottom. They go through a signed type so that a
// negative coordinate would come out negative rather than huge.
QRect rectAt(std::span<const std::uint8_t> bytes, std::size_t firstWord)
{
    return ltrb(std::int32_t(word(bytes, firstWord)), std::int32_t(word(bytes, firstWord + 1)),
                std::int32_t(word(bytes, firstWord + 2)), std::int32_t(word(bytes, firstWord + 3)));
}

// Words 0 to 3 are the header size, the type, the count and the byte size of the rectangles; the
// bounding rectangle follows in words 4 to 7.
QRect boundOf(std::span<const std::uint8_t> bytes)
{
    return rectAt(bytes, 4);
}

// The count the header claims, held down to what the record has room for, so that a wrong count
// fails a comparison instead of reading past the end. A record of 640 bytes has room for (640 -
// 32) / 16 = 38 rectangles, one of 272 bytes for 15. The record must be at least 32 bytes long, or
// the unsigned subtraction wraps round.
std::size_t countOf(std::span<const std::uint8_t> bytes)
{
    return std::min<std::size_t>(word(bytes, 2), (bytes.size() - 32) / 16);
}

QList<QRect> rectanglesOf(std::span<const std::uint8_t> bytes)
{
    QList<QRect> rects;
    // The header fills words 0 to 7, so rectangle i starts at word 8 + 4i: rectangle 2 at word 16,
    // which is byte 64.
    for (std::size_t i = 0; i < countOf(bytes); ++i)
        rects.append(rectAt(bytes, 8 + i * 4));
    return rects;
}

// As the record's rectangles are listed: "(left,top,right,bottom) ..."
QString rectanglesText(std::span<const std::uint8_t> bytes)
{
    QStringList parts;
    // Adding one turns QRect's inclusive edges back into the exclusive ones the record holds, so
    // the text can be compared with the stored numbers.
    for (const QRect &r : rectanglesOf(bytes))
        parts.append(u"(%1,%2,%3,%4)"_s.arg(r.left()).arg(r.top()).arg(r.right() + 1).arg(r.bottom() + 1));
    return parts.join(u' ');
}

// The region made from the header and the rectangles in use, as the shaping does.
std::optional<QRegion> regionOf(int frame)
{
    const std::span<const std::uint8_t> bytes = record(frame);
    // Header size plus rectangle bytes: for the basin 32 + 3 * 16 = 80 of its 640 bytes. The sum
    // comes from the record itself, so it is capped at the record's length, because first() must
    // not be asked for more than there is.
    const std::size_t used = std::size_t(word(bytes, 0)) + word(bytes, 3);
    return platform::ExtCreateRegion(bytes.first(std::min(used, bytes.size())));
}

// The symmetric difference holds the pixels that are in just one of the two, so this is equality
// both ways: neither region may have a pixel the other lacks.
bool covers(const QRegion &a, const QRegion &b)
{
    return (a ^ b).isEmpty();
}

// Column x becomes width - 1 - x, so a rectangle's right edge turns into its new left edge. With
// width 8, (5,2,8,3) has right() 7 and lands at column 0 with its width of 3 kept, as (0,2,3,3).
QRegion mirrored(const QRegion &region, int width)
{
    QRegion result;
    for (const QRect &r : region)
        result += QRect(width - 1 - r.right(), r.top(), r.width(), r.height());
    return result;
}

// The pixels of the region with a neighbour to the left, right, top or bottom outside it.
QRegion edgeOf(const QRegion &region)
{
    QRegion edge;
    // Only pixels in the bounding box can belong to the region, while their neighbours may lie
    // outside it and then count as outside. Diagonal neighbours are not looked at. An empty region
    // has an empty box, so the loops do not run and the edge is empty too.
    const QRect box = region.boundingRect();
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QPoint p(x, y);
            if (region.contains(p)
                && (!region.contains(p + QPoint(1, 0)) || !region.contains(p - QPoint(1, 0))
                    || !region.contains(p + QPoint(0, 1)) || !region.contains(p - QPoint(0, 1))))
                edge += QRect(p, QSize(1, 1));
        }
    }
    return edge;
}

// With equal true this collects the pixels of the given colour, with false all the others. The
// pose pictures are read the first way, by their black, and the basin the second way, by what is
// not its background.
QRegion pixelsWhere(const QImage &image, QRgb colour, bool equal)
{
    QRegion region;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) == colour) == equal)
                region += QRect(x, y, 1, 1);
        }
    }
    return region;
}

QSet<QRgb> coloursOf(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    }
    return colours;
}

// In RGB32 every pixel reads back fully opaque, so it can be compared directly with a qRgb() value
// whatever format the picture was loaded in. A null picture stays null, and the tests catch it by
// isNull() or by its size.
QImage picture(int n)
{
    return assets::picture(n).convertToFormat(QImage::Format_RGB32);
}

// Compares entry by entry through the bytes member, so one function serves both tables although
// their records differ in size.
template<typename Table>
bool sameBytes(const Table &a, const Table &b)
{
    return std::ranges::equal(a, b, [](const auto &x, const auto &y) { return x.bytes == y.bytes; });
}

void fillBoth()
{
    mod_RGN_Data::FillSpriteRegionTable();
    mod_RGN_Data::FillTalkRegionTable();
}

// Gives 22 rows, 14 sprite frames and 8 talk pieces, to tests that hold for every record alike and
// need no expected values per frame.
void addEveryRecord()
{
    QTest::addColumn<int>("frame");
    for (int frame = 0; frame <= 13; ++frame)
        QTest::addRow("frame %d", frame) << frame;
    for (int frame = FirstTalkFrame; frame <= FirstTalkFrame + 7; ++frame)
        QTest::addRow("frame %d", frame) << frame;
}

} // namespace

// Checks the region records from several sides: header fields against listed numbers, coverage
// against the drawn masks, mirrored and border pieces against their partners, and pictures against
// the regions. The tests share the two global tables of mod_RGN_Proc, which init fills again
// before every test row, so a test may overwrite them and the order of the tests does not matter.
// The functions that supply the rows run before init and must not read the tables.
class tst_RegionData : public QObject
{
    Q_OBJECT

private slots:
    void init();

    // Qt Test finds the rows of a test by its name with _data added, so the two names have to be
    // changed together.
    void spriteHeader_data();
    void spriteHeader();
    void basinIsThreeBands();
    void spriteShape_data();
    void spriteShape();
    void framesSharingAShapeHaveTheSameRecord_data();
    void framesSharingAShapeHaveTheSameRecord();

    void talkPiece_data();
    void talkPiece();
    void mirroredPieces_data();
    void mirroredPieces();
    void borderIsTheEdgeOfItsEnd_data();
    void borderIsTheEdgeOfItsEnd();

    void rectanglesAreYXBanded_data();
    void rectanglesAreYXBanded();
    void wordsBehindTheRectanglesStayZero_data();
    void wordsBehindTheRectanglesStayZero();
    void fillingAgainWritesTheSameBytes();
    void eachFillWritesOnlyItsOwnTable();

    void posePicture_data();
    void posePicture();
    void basinPicture();
    void icon();
};

// Runs before each data row, not once per program. It is needed after
// eachFillWritesOnlyItsOwnTable, which leaves the sprite table zero: the picture tests that follow
// would otherwise compare with blank records.
void tst_RegionData::init()
{
    fillBoth();
}

// The numbers can be worked out by hand from the masks. The basin has 19 + 4 * 17 + 15 = 102
// pixels in three bands. Right and bottom of the bounds are exclusive, so 32 means that row 31 is
// the last one covered.
void tst_RegionData::spriteHeader_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("count");
    QTest::addColumn<QRect>("bound");
    QTest::addColumn<int>("pixels");

    QTest::newRow("0 rest pose") << 0 << 37 << ltrb(7, 1, 25, 32) << 220;
    // One rectangle and two pixels less than the rest pose. Rows 1 to 6 there hold 28 pixels in
    // four bands; with the head pressed they hold 26 in three, as rows 3 to 5 are alike and row 1
    // is empty.
    QTest::newRow("1 head pressed down") << 1 << 36 << ltrb(7, 2, 25, 32) << 218;
    QTest::newRow("2 head pressed down") << 2 << 36 << ltrb(7, 2, 25, 32) << 218;
    QTest::newRow("3 head pressed down") << 3 << 36 << ltrb(7, 2, 25, 32) << 218;
    QTest::newRow("4 rest pose again") << 4 << 37 << ltrb(7, 1, 25, 32) << 220;
    QTest::newRow("5 rest pose again") << 5 << 37 << ltrb(7, 1, 25, 32) << 220;
    QTest::newRow("6 rest pose again") << 6 << 37 << ltrb(7, 1, 25, 32) << 220;
    QTest::newRow("7 squashed, head at row 5") << 7 << 29 << ltrb(7, 5, 25, 32) << 223;
    QTest::newRow("8 squashed further, head at row 6") << 8 << 29 << ltrb(7, 6, 25, 32) << 224;
    QTest::newRow("9 head at row 10") << 9 << 25 << ltrb(7, 10, 25, 32) << 220;
    QTest::newRow("10 head at row 16") << 10 << 24 << ltrb(7, 16, 25, 32) << 174;
    QTest::newRow("11 head at row 19") << 11 << 16 << ltrb(7, 19, 25, 32) << 142;
    // Rows 29 and 30 are alike and share a rectangle, so rows 26 to 31 need 2 + 3 + 3 + 1 + 3 =
    // 12.
    QTest::newRow("12 flattened into six rows") << 12 << 12 << ltrb(6, 26, 25, 32) << 75;
    QTest::newRow("13 basin") << 13 << 3 << ltrb(6, 0, 25, 6) << 102;
}

void tst_RegionData::spriteHeader()
{
    QFETCH(int, frame);
    QFETCH(int, count);
    QFETCH(QRect, bound);
    QFETCH(int, pixels);

    const std::span<const std::uint8_t> bytes = record(frame);
    // A header of 32 bytes and room for 38 rectangles, one more than the 37 of the longest sprite
    // shape.
    QCOMPARE(bytes.size(), std::size_t(640));
    QCOMPARE(word(bytes, 0), 32u); // dwSize
    QCOMPARE(word(bytes, 1), 1u);  // iType, RDH_RECTANGLES
    QCOMPARE(word(bytes, 2), std::uint32_t(count));
    QCOMPARE(word(bytes, 3), std::uint32_t(count * 16));
    // This reads the bounds as stored; the comparison at the end uses the bounds computed from the
    // region. Both are needed, since a record could hold the right rectangles under a wrong header
    // or the other way round.
    QCOMPARE(boundOf(bytes), bound);

    const std::optional<QRegion> region = regionOf(frame);
    QVERIFY(region);
    QCOMPARE(platform::pixelCount(*region), std::int64_t(pixels));
    QCOMPARE(region->boundingRect(), bound);
}

// The one sprite whose rectangles are listed: rows 1 to 4 are one band.
void tst_RegionData::basinIsThreeBands()
{
    QCOMPARE(rectanglesText(record(13)), u"(6,0,25,1) (7,1,24,5) (8,5,23,6)"_s);
}

void tst_RegionData::spriteShape_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<QStringList>("masks");

    const QStringList rest{QString::fromLatin1(restPose)};
    // The order matters: the pressed head has to come last, because the later mask wins row by
    // row. Rows 7 to 31 still come from the rest pose.
    const QStringList pressed{QString::fromLatin1(restPose), QString::fromLatin1(headPressed)};
    QTest::newRow("0 rest pose") << 0 << rest;
    QTest::newRow("1 rest pose with the head pressed down") << 1 << pressed;
    QTest::newRow("2 rest pose with the head pressed down") << 2 << pressed;
    QTest::newRow("3 rest pose with the head pressed down") << 3 << pressed;
    QTest::newRow("4 rest pose") << 4 << rest;
    QTest::newRow("5 rest pose") << 5 << rest;
    QTest::newRow("6 rest pose") << 6 << rest;
    QTest::newRow("7 squashed") << 7 << QStringList{QString::fromLatin1(squashed)};
    QTest::newRow("8 squashed further") << 8 << QStringList{QString::fromLatin1(squashedFurther)};
    QTest::newRow("9 crouched") << 9 << QStringList{QString::fromLatin1(crouched)};
    QTest::newRow("10 kneeling") << 10 << QStringList{QString::fromLatin1(kneeling)};
    QTest::newRow("11 slumped") << 11 << QStringList{QString::fromLatin1(slumped)};
    QTest::newRow("12 flattened") << 12 << QStringList{QString::fromLatin1(flattened)};
    QTest::newRow("13 basin") << 13 << QStringList{QString::fromLatin1(basin)};
}

void tst_RegionData::spriteShape()
{
    QFETCH(int, frame);
    QFETCH(QStringList, masks);

    const std::optional<QRegion> expected = maskRegion(masks);
    // A mistake in a mask is reported as such here, so it is not taken for a wrong record.
    QVERIFY2(expected, "a mask line is not a row number and X and dots");
    const std::optional<QRegion> region = regionOf(frame);
    QVERIFY(region);
    // The number in the message counts missing and surplus pixels together, so a single pixel in
    // the wrong place is reported as 2.
    QVERIFY2(covers(*region, *expected),
             qPrintable(u"pixels off the mask: %1"_s.arg(platform::pixelCount(*region ^ *expected))));
}

void tst_RegionData::framesSharingAShapeHaveTheSameRecord_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("sameAs");

    QTest::newRow("2 is 1") << 2 << 1;
    QTest::newRow("3 is 1") << 3 << 1;
    QTest::newRow("4 is 0") << 4 << 0;
    QTest::newRow("5 is 0") << 5 << 0;
    QTest::newRow("6 is 0") << 6 << 0;
}

void tst_RegionData::framesSharingAShapeHaveTheSameRecord()
{
    QFETCH(int, frame);
    QFETCH(int, sameAs);

    // Compares the full records, with the header and the bytes behind the last rectangle, which is
    // stricter than covering the same pixels.
    QVERIFY(std::ranges::equal(record(frame), record(sameAs)));
}

// The rectangles are written out in full and the pixel counts follow from them. For 10001 the
// areas are 1 + 3 + 10 + 6 + 35 + 6 + 10 + 3 + 1 = 75.
void tst_RegionData::talkPiece_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("count");
    QTest::addColumn<QRect>("bound");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QString>("rectangles");

    QTest::newRow("10000 left end with the tail") << 10000 << 9 << ltrb(0, 1, 8, 18) << 95
        << u"(7,1,8,2) (5,2,8,3) (3,3,8,5) (2,5,8,6) (1,6,8,11) (2,11,8,14) (1,14,8,16) (0,16,5,17) (0,17,3,18)"_s;
    QTest::newRow("10001 right end") << 10001 << 9 << ltrb(0, 1, 7, 16) << 75
        << u"(0,1,1,2) (0,2,3,3) (0,3,5,5) (0,5,6,6) (0,6,7,11) (0,11,6,12) (0,12,5,14) (0,14,3,15) (0,15,1,16)"_s;
    QTest::newRow("10002 left end") << 10002 << 9 << ltrb(0, 1, 7, 16) << 75
        << u"(6,1,7,2) (4,2,7,3) (2,3,7,5) (1,5,7,6) (0,6,7,11) (1,11,7,12) (2,12,7,14) (4,14,7,15) (6,15,7,16)"_s;
    QTest::newRow("10003 right end with the tail") << 10003 << 9 << ltrb(0, 1, 8, 18) << 95
        << u"(0,1,1,2) (0,2,3,3) (0,3,5,5) (0,5,6,6) (0,6,7,11) (0,11,6,14) (0,14,7,16) (3,16,8,17) (5,17,8,18)"_s;
    QTest::newRow("10004 border of the left end with the tail") << 10004 << 15 << ltrb(0, 1, 8, 18) << 27
        << u"(7,1,8,2) (5,2,7,3) (3,3,5,4) (3,4,4,5) (2,5,3,6) (1,6,2,11) (2,11,3,12) (2,12,4,13) (2,13,3,14) "
           "(1,14,2,15) (1,15,2,16) (5,15,8,16) (0,16,1,17) (3,16,5,17) (0,17,3,18)"_s;
    QTest::newRow("10005 border of the right end") << 10005 << 11 << ltrb(0, 1, 7, 16) << 19
        << u"(0,1,1,2) (1,2,3,3) (3,3,5,4) (4,4,5,5) (5,5,6,6) (6,6,7,11) (5,11,6,12) (4,12,5,13) (3,13,5,14) "
           "(1,14,3,15) (0,15,1,16)"_s;
    QTest::newRow("10006 border of the left end") << 10006 << 11 << ltrb(0, 1, 7, 16) << 19
        << u"(6,1,7,2) (4,2,6,3) (2,3,4,4) (2,4,3,5) (1,5,2,6) (0,6,1,11) (1,11,2,12) (2,12,3,13) (2,13,4,14) "
           "(4,14,6,15) (6,15,7,16)"_s;
    QTest::newRow("10007 border of the right end with the tail") << 10007 << 15 << ltrb(0, 1, 8, 18) << 27
        << u"(0,1,1,2) (1,2,3,3) (3,3,5,4) (4,4,5,5) (5,5,6,6) (6,6,7,11) (5,11,6,12) (4,12,6,13) (5,13,6,14) "
           "(6,14,7,15) (0,15,3,16) (6,15,7,16) (3,16,5,17) (7,16,8,17) (5,17,8,18)"_s;
}

void tst_RegionData::talkPiece()
{
    QFETCH(int, frame);
    QFETCH(int, count);
    QFETCH(QRect, bound);
    QFETCH(int, pixels);
    QFETCH(QString, rectangles);

    const std::span<const std::uint8_t> bytes = record(frame);
    // A header of 32 bytes and room for 15 rectangles, which is just what the borders with the
    // tail, 10004 and 10007, use.
    QCOMPARE(bytes.size(), std::size_t(272));
    QCOMPARE(word(bytes, 0), 32u);
    QCOMPARE(word(bytes, 1), 1u);
    QCOMPARE(word(bytes, 2), std::uint32_t(count));
    QCOMPARE(word(bytes, 3), std::uint32_t(count * 16));
    QCOMPARE(boundOf(bytes), bound);
    // Compared as text, so the order of the rectangles counts as well as their numbers.
    QCOMPARE(rectanglesText(bytes), rectangles);

    const std::optional<QRegion> region = regionOf(frame);
    QVERIFY(region);
    QCOMPARE(platform::pixelCount(*region), std::int64_t(pixels));
}

// The width is the number of columns of the piece, 8 with the tail and 7 without. It must match
// the bounds in talkPiece_data, or the mirrored piece lands in shifted columns.
void tst_RegionData::mirroredPieces_data()
{
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("mirror");
    QTest::addColumn<int>("width");

    QTest::newRow("10003 is 10000 with x becoming 7 - x") << 10000 << 10003 << 8;
    QTest::newRow("10002 is 10001 with x becoming 6 - x") << 10001 << 10002 << 7;
    QTest::newRow("10007 is 10004 with x becoming 7 - x") << 10004 << 10007 << 8;
    QTest::newRow("10006 is 10005 with x becoming 6 - x") << 10005 << 10006 << 7;
}

void tst_RegionData::mirroredPieces()
{
    QFETCH(int, piece);
    QFETCH(int, mirror);
    QFETCH(int, width);

    const std::optional<QRegion> a = regionOf(piece);
    const std::optional<QRegion> b = regionOf(mirror);
    QVERIFY(a && b);
    // Two empty regions would cover each other, so without this line a pair of blank records would
    // pass.
    QVERIFY(!a->isEmpty());
    QVERIFY(covers(mirrored(*a, width), *b));
}

void tst_RegionData::borderIsTheEdgeOfItsEnd_data()
{
    QTest::addColumn<int>("border");
    QTest::addColumn<int>("filled");
    QTest::addColumn<int>("innerColumn");
    QTest::addColumn<QRegion>("extra");

    // The borders without the tail have no extra pixel. On 10000 the pixel (3, 12) has all four
    // neighbours inside the shape, so edgeOf does not find it, yet the border draws it in its
    // rectangle (2,12,4,13). The pixel (4, 12) is its mirror image, 7 - 3 = 4.
    const QRegion none;
    QTest::newRow("10004 edges 10000 but column 7, with (3, 12)") << 10004 << 10000 << 7 << QRegion(3, 12, 1, 1);
    QTest::newRow("10005 edges 10001 but column 0") << 10005 << 10001 << 0 << none;
    QTest::newRow("10006 edges 10002 but column 6") << 10006 << 10002 << 6 << none;
    QTest::newRow("10007 edges 10003 but column 0, with (4, 12)") << 10007 << 10003 << 0 << QRegion(4, 12, 1, 1);
}

// A border is its end's outermost pixels, without the column where the end
// meets the balloon's middle (rows 2 to 14), and on the tail one pixel more.
void tst_RegionData::borderIsTheEdgeOfItsEnd()
{
    QFETCH(int, border);
    QFETCH(int, filled);
    QFETCH(int, innerColumn);
    QFETCH(QRegion, extra);

    const std::optional<QRegion> end = regionOf(filled);
    const std::optional<QRegion> region = regionOf(border);
    QVERIFY(end && region);
    // The edge lies inside the end by definition, so together with the comparison below this also
    // makes sure that the extra pixel is one of the end's own.
    QVERIFY((*region - *end).isEmpty());
    // The edge is taken of the end alone, so the whole inner column counts as edge and has to be
    // removed again. The rectangle is one column wide and 13 rows high from row 2. The inner
    // column's pixels above and below it stay: 10005 keeps (0, 1) and (0, 15).
    const QRegion expected = (edgeOf(*end) - QRegion(innerColumn, 2, 1, 13)) | extra;
    QVERIFY(covers(*region, expected));
}

void tst_RegionData::rectanglesAreYXBanded_data()
{
    addEveryRecord();
}

// Bands from the top, rectangles from the left, no two touching bands alike:
// with the coverage checked against the masks this pins the rectangles down.
void tst_RegionData::rectanglesAreYXBanded()
{
    QFETCH(int, frame);

    // One band of rows with its runs of columns. All the numbers come from QRect and are
    // inclusive: a rectangle (7,1,24,5) gives top 1, bottom 4 and the run 7 to 23.
    struct Band
    {
        int top;
        int bottom;
        QList<std::pair<int, int>> runs;
    };
    const std::span<const std::uint8_t> bytes = record(frame);
    QList<Band> bands;
    QRect box;
    for (const QRect &r : rectanglesOf(bytes)) {
        // An empty or reversed rectangle is not valid: one with left equal to right has a width of
        // 0.
        QVERIFY(r.isValid());
        // A new top opens a new band. Should a later rectangle return to an earlier top, that
        // opens a band as well, and the order check below then rejects it.
        if (bands.isEmpty() || r.top() != bands.last().top) {
            bands.append({r.top(), r.bottom(), {}});
        } else {
            QCOMPARE(r.bottom(), bands.last().bottom);
            // At least one free column must lie between two runs, since touching ones should be a
            // single rectangle. In row 10 of the rest pose the first run ends at column 11 and the
            // next starts at 13, which is more than 12.
            QVERIFY2(r.left() > bands.last().runs.last().second + 1,
                     qPrintable(u"a rectangle of row %1 touches or precedes the one before"_s.arg(r.top())));
        }
        // Every band gets its first run here right after it is opened, which is what lets the
        // check above ask for the last run without looking for an empty list.
        bands.last().runs.append({r.left(), r.right()});
        box |= r;
    }
    QVERIFY(!bands.isEmpty());
    for (qsizetype i = 1; i < bands.size(); ++i) {
        QVERIFY2(bands[i].top > bands[i - 1].bottom,
                 qPrintable(u"the band of row %1 is not below the one before"_s.arg(bands[i].top)));
        // Two bands may have the same runs only if an empty row separates them. If they touch they
        // must differ: rows 1 to 4 of the basin have to be one rectangle and could not be listed
        // as two.
        if (bands[i].top == bands[i - 1].bottom + 1)
            QVERIFY2(bands[i].runs != bands[i - 1].runs,
                     qPrintable(u"the band of row %1 goes on the one above"_s.arg(bands[i].top)));
    }
    // The stored bounds must be the smallest box around the rectangles, not merely one that
    // contains them.
    QCOMPARE(boundOf(bytes), box);
}

void tst_RegionData::wordsBehindTheRectanglesStayZero_data()
{
    QTest::addColumn<int>("frame");
    for (int frame = 0; frame <= 13; ++frame)
        QTest::addRow("frame %d", frame) << frame;
    // 10004 and 10007 use the whole of their records.
    for (int frame : {10000, 10001, 10002, 10003, 10005, 10006})
        QTest::addRow("frame %d", frame) << frame;
}

void tst_RegionData::wordsBehindTheRectanglesStayZero()
{
    QFETCH(int, frame);

    const std::span<const std::uint8_t> bytes = record(frame);
    // For the rest pose this starts at 32 + 37 * 16 = 624 and leaves 16 bytes, for the basin at 80
    // and leaves 560.
    const std::span<const std::uint8_t> rest = bytes.subspan(32 + countOf(bytes) * 16);
    // A test over no bytes at all would pass without checking anything, which is why the records
    // in full use are left out of the rows.
    QVERIFY(!rest.empty());
    QVERIFY(std::ranges::all_of(rest, [](std::uint8_t b) { return b == 0; }));
}

void tst_RegionData::fillingAgainWritesTheSameBytes()
{
    // Kept from the fill in init. The second fill then runs over tables that are already filled,
    // so one that added to the old contents instead of replacing them would show up.
    const mod_RGN_Data::SpriteTable sprites = mod_RGN_Proc::SpriteRegionTable;
    const mod_RGN_Data::TalkTable talk = mod_RGN_Proc::TalkRegionTable;
    fillBoth();
    QVERIFY(sameBytes(mod_RGN_Proc::SpriteRegionTable, sprites));
    QVERIFY(sameBytes(mod_RGN_Proc::TalkRegionTable, talk));
}

// The tables start out zero, and each fill's caller sets its flag.
void tst_RegionData::eachFillWritesOnlyItsOwnTable()
{
    const auto allZero = [](const auto &table) {
        return std::ranges::all_of(table, [](const auto &r) {
            return std::ranges::all_of(r.bytes, [](std::uint8_t b) { return b == 0; });
        });
    };
    // Cleared beforehand, so that finding them still false at the end shows that neither fill sets
    // them.
    mod_RGN_Proc::SpriteRegionTableFilled = false;
    mod_RGN_Proc::TalkRegionTableFilled = false;

    mod_RGN_Proc::SpriteRegionTable = {};
    mod_RGN_Proc::TalkRegionTable = {};
    mod_RGN_Data::FillSpriteRegionTable();
    QVERIFY(!allZero(mod_RGN_Proc::SpriteRegionTable));
    QVERIFY(allZero(mod_RGN_Proc::TalkRegionTable));

    // The sprite table is emptied again so that anything the talk fill wrote there would be seen.
    // The talk table has just been found to be zero and needs no reset.
    mod_RGN_Proc::SpriteRegionTable = {};
    mod_RGN_Data::FillTalkRegionTable();
    QVERIFY(allZero(mod_RGN_Proc::SpriteRegionTable));
    QVERIFY(!allZero(mod_RGN_Proc::TalkRegionTable));

    QVERIFY(!mod_RGN_Proc::SpriteRegionTableFilled);
    QVERIFY(!mod_RGN_Proc::TalkRegionTableFilled);
}

// Picture n belongs to frame n. The basin, number 13, is left out because it is drawn in more
// colours and has a size of its own.
void tst_RegionData::posePicture_data()
{
    QTest::addColumn<int>("frame");
    for (int frame = 0; frame <= 12; ++frame)
        QTest::addRow("picture %d", frame) << frame;
}

// The pose in black on white, black exactly where the frame's pixels are.
void tst_RegionData::posePicture()
{
    QFETCH(int, frame);

    const QImage image = picture(frame);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(32, 32));
    const QSet<QRgb> colours = coloursOf(image);
    QVERIFY(colours.size() <= 2);
    QVERIFY(colours.contains(qRgb(0, 0, 0)));
    // Taking black and white away must leave nothing, so a single grey pixel from a smoothed or
    // badly converted picture fails here.
    QVERIFY((colours - QSet<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}).isEmpty());

    const std::optional<QRegion> region = regionOf(frame);
    QVERIFY(region);
    // Equality both ways: a black pixel outside the region fails just as a white one inside it
    // does.
    QVERIFY(covers(pixelsWhere(image, qRgb(0, 0, 0), true), *region));
}

void tst_RegionData::basinPicture()
{
    // The six literals join into one string without separators, so each must be exactly 32 letters
    // long. Pixel (x, y) is at y * 32 + x: (7, 1) is letter 39, a g.
    constexpr char expected[] =
        "mmmmmmgggggggggggggggggggmmmmmmm"
        "mmmmmmmgwwsssssssssssgsgmmmmmmmm"
        "mmmmmmmgwwssssssssssssggmmmmmmmm"
        "mmmmmmmgwssssssssssssgsgmmmmmmmm"
        "mmmmmmmgwwssssssssssssggmmmmmmmm"
        "mmmmmmmmgggggggggggggggmmmmmmmmm";
    // A letter that is not listed would look up as 0, whose alpha is 0 too. No pixel of an RGB32
    // image equals that, so a slip in the drawing fails instead of passing.
    const QMap<char, QRgb> colours{
        {'m', qRgb(255, 0, 255)}, {'g', qRgb(128, 128, 128)}, {'s', qRgb(192, 192, 192)}, {'w', qRgb(255, 255, 255)}};

    const QImage image = picture(13);
    // Comes before the loops so that they read only pixels the image has; a picture that failed to
    // load has another size and stops here too.
    QCOMPARE(image.size(), QSize(32, 6));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 32; ++x) {
            const char letter = expected[y * 32 + x];
            QVERIFY2(image.pixel(x, y) == colours.value(letter),
                     qPrintable(u"(%1, %2) is #%3, not %4"_s.arg(x).arg(y).arg(image.pixel(x, y) & 0xffffff, 6, 16, QChar(u'0')).arg(letter)));
        }
    }

    const std::optional<QRegion> region = regionOf(13);
    QVERIFY(region);
    // The shape is whatever is not magenta, so the grey rim, the silver and the white must
    // together fill the frame's region exactly.
    QVERIFY(covers(pixelsWhere(image, qRgb(255, 0, 255), false), *region));
}

void tst_RegionData::icon()
{
    const QImage image = assets::icon();
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(32, 32));
    // Converted with alpha, unlike the pictures above, so transparent pixels count towards the 16
    // colours as well.
    QVERIFY(coloursOf(image.convertToFormat(QImage::Format_ARGB32)).size() <= 16);
}

// Runs without a GUI application and so needs no display. That holds as long as the tests keep to
// QImage and QRegion; a QPixmap or a window would need QTEST_MAIN.
QTEST_GUILESS_MAIN(tst_RegionData)
#include "tst_regiondata.moc"
