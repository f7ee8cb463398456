// Drawing on a scaled screen: where logical pixels fall in device pixels, and
// a canvas that agrees with the outline Qt hands to the X server. The
// program runs with QT_SCALE_FACTOR set (see CMakeLists.txt); the first tests
// take the ratio as a parameter, the last use the process's own.
#include "bareform.h"
#include "scene.h"

#include "assets/pictures.h"
#include "platform/form.h"
#include "platform/region.h"
#include "platform/surface.h"
#include "rgn/mod_RGN_Proc.h"

#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <QTransform>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

QRegion region(const QList<QRect> &rects)
{
    QRegion r;
    for (const QRect &rect : rects)
        r += rect;
    return r;
}

QString describe(const QRegion &region)
{
    QStringList parts;
    for (const QRect &r : region)
        parts << u"[%1,%2)x[%3,%4)"_s.arg(r.left()).arg(r.right() + 1).arg(r.top()).arg(r.bottom() + 1);
    return parts.join(u' ');
}

// How Qt places a window's mask on the screen: the region mapped by a scaling
// transform, every edge rounded on its own.
QRegion qtMask(const QRegion &region, qreal ratio)
{
    return QTransform::fromScale(ratio, ratio).map(region);
}

// The logical pixel whose device pixels, as Qt maps a one-pixel mask, hold device pixel d.
int coveringPixel(int d, qreal ratio)
{
    for (int k = int(d / ratio) - 2; k <= int(d / ratio) + 2; ++k) {
        if (qtMask(QRegion(k, 0, 1, 1), ratio).contains(QPoint(d, 0)))
            return k;
    }
    return -1;
}

} // namespace

class tst_Scales : public QObject
{
    Q_OBJECT

private slots:
    void deviceRegionPlacesEveryEdge_data();
    void deviceRegionPlacesEveryEdge();
    void deviceRegionIsTheMaskQtGivesTheServer_data();
    void deviceRegionIsTheMaskQtGivesTheServer();
    void pixelArtCoversEachPixelsDevicePixels_data();
    void pixelArtCoversEachPixelsDevicePixels();
    void canvasFollowsTheOutlineOnThisScreen_data();
    void canvasFollowsTheOutlineOnThisScreen();
    void textIsDrawnAtTheScreensResolution();
};

void tst_Scales::deviceRegionPlacesEveryEdge_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QRegion>("logical");
    QTest::addColumn<QRegion>("device");

    QTest::newRow("at 100 % a region is left as it is")
        << 1.0 << region({ltrb(3, 4, 8, 10), ltrb(0, 10, 2, 11)}) << region({ltrb(3, 4, 8, 10), ltrb(0, 10, 2, 11)});
    QTest::newRow("at 200 % every pixel is a 2 x 2 block")
        << 2.0 << region({ltrb(1, 0, 4, 1), ltrb(0, 1, 5, 3)}) << region({ltrb(2, 0, 8, 2), ltrb(0, 2, 10, 6)});
    QTest::newRow("at 150 % rows 0, 1 and 2 cover two, one and two device rows")
        << 1.5 << region({ltrb(0, 0, 3, 1), ltrb(0, 1, 2, 2), ltrb(0, 2, 1, 3)})
        << region({ltrb(0, 0, 5, 2), ltrb(0, 2, 3, 3), ltrb(0, 3, 2, 5)});
    // As the X server showed it for Qt's own mask: rows [0,2), [2,8) and [8,9) of a 9-row window.
    QTest::newRow("at 150 % the basin keeps its bottom row, the ninth")
        << 1.5 << region({ltrb(6, 0, 25, 1), ltrb(7, 1, 24, 5), ltrb(8, 5, 23, 6)})
        << region({ltrb(9, 0, 38, 2), ltrb(11, 2, 36, 8), ltrb(12, 8, 35, 9)});
    QTest::newRow("at 150 % pixels side by side stay side by side, no gap, no overlap")
        << 1.5 << region({ltrb(0, 0, 1, 1), ltrb(1, 1, 2, 2), ltrb(2, 0, 3, 1)})
        << region({ltrb(0, 0, 2, 2), ltrb(2, 2, 3, 3), ltrb(3, 0, 5, 2)});
    QTest::newRow("at 125 % the edge 2 falls on 3, halves rounded up")
        << 1.25 << region({ltrb(2, 2, 6, 3)}) << region({ltrb(3, 3, 8, 4)});
    QTest::newRow("at 50 % a pixel that falls between two edges covers nothing")
        << 0.5 << region({ltrb(1, 1, 2, 2), ltrb(4, 4, 8, 6)}) << region({ltrb(2, 2, 4, 3)});
}

void tst_Scales::deviceRegionPlacesEveryEdge()
{
    QFETCH(qreal, ratio);
    QFETCH(QRegion, logical);
    QFETCH(QRegion, device);

    const QRegion mapped = platform::deviceRegion(logical, ratio);
    QVERIFY2((mapped ^ device).isEmpty(), qPrintable(u"%1, expected %2"_s.arg(describe(mapped), describe(device))));
}

void tst_Scales::deviceRegionIsTheMaskQtGivesTheServer_data()
{
    QTest::addColumn<qreal>("ratio");
    for (const qreal ratio : {1.1, 1.25, 1.5, 1.75, 2.0, 2.25, 3.0})
        QTest::addRow("every frame's outline at %g %%", ratio * 100) << ratio;
}

void tst_Scales::deviceRegionIsTheMaskQtGivesTheServer()
{
    QFETCH(qreal, ratio);

    mod_RGN_Data::FillSpriteRegionTable();
    mod_RGN_Data::FillTalkRegionTable();
    QList<int> frames;
    for (int frame = 0; frame <= 13; ++frame)
        frames << frame;
    for (int frame = 10000; frame <= 10007; ++frame)
        frames << frame;
    for (const int frame : frames) {
        // Moved by an odd number of pixels, where rounding tells edges and sizes apart.
        const QRegion outline = mod_RGN_Proc::CreateFrameRegion(frame, 0, 0).translated(3, 5);
        const QRegion mine = platform::deviceRegion(outline, ratio);
        const QRegion qts = qtMask(outline, ratio);
        QVERIFY2((mine ^ qts).isEmpty(),
                 qPrintable(u"frame %1: %2, Qt %3"_s.arg(frame).arg(describe(mine), describe(qts))));
    }
}

void tst_Scales::pixelArtCoversEachPixelsDevicePixels_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // Each device column (row) as the source column (row) it shows.
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QString>("rows");

    QTest::newRow("at 100 % the picture is left as it is") << 1.0 << QPoint(3, 1) << 3 << 2 << u"012"_s << u"01"_s;
    QTest::newRow("at 200 % every pixel is doubled") << 2.0 << QPoint(1, 1) << 3 << 2 << u"001122"_s << u"0011"_s;
    QTest::newRow("at 150 % from 0: two, one and two device pixels")
        << 1.5 << QPoint(0, 0) << 3 << 3 << u"00122"_s << u"00122"_s;
    QTest::newRow("at 150 % from 1: one, two and one device pixels")
        << 1.5 << QPoint(1, 1) << 3 << 3 << u"0112"_s << u"0112"_s;
    // Qt's own scaled drawing leaves the last device pixel, 7, to the background here.
    QTest::newRow("at 125 % five pixels from 1 reach the edge 8 their mask ends on")
        << 1.25 << QPoint(1, 0) << 5 << 1 << u"0012344"_s << u"0"_s;
}

void tst_Scales::pixelArtCoversEachPixelsDevicePixels()
{
    QFETCH(qreal, ratio);
    QFETCH(QPoint, at);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, columns);
    QFETCH(QString, rows);

    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x, y, 7));
    }
    const QImage device = platform::devicePixelArt(picture, at, ratio);
    QCOMPARE(device.size(), QSize(int(columns.size()), int(rows.size())));
    for (int y = 0; y < device.height(); ++y) {
        for (int x = 0; x < device.width(); ++x) {
            const QRgb expected = qRgb(columns[x].digitValue(), rows[y].digitValue(), 7);
            if (device.pixel(x, y) != expected)
                QFAIL(qPrintable(u"device pixel (%1, %2) shows source (%3, %4), not (%5, %6)"_s.arg(x).arg(y)
                                     .arg(qRed(device.pixel(x, y))).arg(qGreen(device.pixel(x, y)))
                                     .arg(columns[x]).arg(rows[y])));
        }
    }
}

void tst_Scales::canvasFollowsTheOutlineOnThisScreen_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("clipped"); // through an outline that leaves out its top-left pixel

    QTest::newRow("a basin-sized picture at the window's corner, clipped") << QSize(32, 6) << QPoint(0, 0) << true;
    QTest::newRow("a basin-sized picture one pixel right and down, clipped") << QSize(32, 6) << QPoint(1, 1) << true;
    QTest::newRow("a 7 x 5 picture five pixels right and three down, clipped") << QSize(7, 5) << QPoint(5, 3) << true;
    // At 125 % Qt's own scaled drawing leaves device column 7 to the background here.
    QTest::newRow("a 5 x 3 picture one pixel right, not clipped") << QSize(5, 3) << QPoint(1, 0) << false;
}

void tst_Scales::canvasFollowsTheOutlineOnThisScreen()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, at);
    QFETCH(bool, clipped);

    Scene scene(15);
    Bare &window = Bare::get();
    const qreal ratio = window.widget()->devicePixelRatioF();
    QVERIFY2(ratio != 1, "run with QT_SCALE_FACTOR set to a ratio other than 1");
    QCOMPARE(window.devicePixelRatio(), ratio);

    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb(40 + x, 40 + y, 7));
    }
    const QRegion clip = QRegion(QRect(at, size)) - (clipped ? QRegion(at.x(), at.y(), 1, 1) : QRegion());
    window.setAutoRedraw(true);
    window.setBackColor(QColor(Back));
    if (clipped)
        window.selectClipRegion(clip);
    window.PaintPicture(picture, at.x() * 15, at.y() * 15);
    window.selectClipRegion(std::nullopt);
    const int lineRow = at.y() + size.height() + 1;
    window.Line(15 * at.x(), 15 * lineRow, 15 * (at.x() + 5), 15 * lineRow, Qt::black);

    // The canvas is as large as Qt makes the native window: 80 x 40 pixels scaled.
    const QImage &canvas = window.canvas();
    QCOMPARE(canvas.size(), window.pixelGeometry().size() * ratio);

    const QRegion inside = qtMask(clip, ratio);
    const QRegion line = qtMask(QRegion(at.x(), lineRow, 5, 1), ratio); // one pixel short of its end
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            QRgb expected = Back;
            if (line.contains(QPoint(x, y)))
                expected = qRgb(0, 0, 0);
            else if (inside.contains(QPoint(x, y)))
                expected = picture.pixel(coveringPixel(x, ratio) - at.x(), coveringPixel(y, ratio) - at.y());
            if (canvas.pixel(x, y) != expected)
                QFAIL(qPrintable(u"device pixel (%1, %2) is #%3, not #%4"_s.arg(x).arg(y)
                                     .arg(canvas.pixel(x, y) & 0xffffff, 6, 16, QChar(u'0'))
                                     .arg(expected & 0xffffff, 6, 16, QChar(u'0'))));
        }
    }
}

void tst_Scales::textIsDrawnAtTheScreensResolution()
{
    Scene scene(15);
    Bare &window = Bare::get();
    const qreal ratio = window.devicePixelRatio();
    QVERIFY2(ratio != 1, "run with QT_SCALE_FACTOR set to a ratio other than 1");
    window.setAutoRedraw(true);
    window.setBackColor(Qt::white);
    QFont font;
    font.setFamilies({u"IPAPGothic"_s, u"IPAGothic"_s});
    font.setPointSizeF(8.25);
    window.setFont(font);
    window.currentX = 15 * 10;
    window.currentY = 15 * 10;
    const QString text = u"1回目の挑戦"_s;
    window.Print(text);

    // A logical pixel scaled up shows one colour on all its device pixels;
    // text drawn for the screen shades many of them in two or more.
    const QImage &canvas = window.canvas();
    const QSize size = window.pixelGeometry().size();
    int inked = 0, shaded = 0;
    int left = size.width(), right = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRegion block = qtMask(QRegion(x, y, 1, 1), ratio);
            QSet<QRgb> colours;
            for (const QRect &r : block) {
                for (int dy = r.top(); dy <= r.bottom(); ++dy) {
                    for (int dx = r.left(); dx <= r.right(); ++dx)
                        colours.insert(canvas.pixel(dx, dy));
                }
            }
            if (colours == QSet<QRgb>{qRgb(255, 255, 255)} || block.boundingRect().size() == QSize(1, 1))
                continue;
            ++inked;
            shaded += colours.size() > 1;
            left = std::min(left, x);
            right = std::max(right, x + 1);
        }
    }
    QVERIFY2(inked >= 40, qPrintable(u"only %1 logical pixels of ink"_s.arg(inked)));
    // As wide as the text measures in logical pixels, from where it was printed.
    const double measured = window.TextWidth(text) / 15;
    QVERIFY2(left >= 10 && right - left >= measured * 3 / 4 && right <= 10 + measured + 2,
             qPrintable(u"ink from %1 to %2, the text measures %3 from 10"_s.arg(left).arg(right).arg(measured)));
    QVERIFY2(shaded * 2 >= inked, qPrintable(u"%1 of %2 inked logical pixels shaded finer"_s.arg(shaded).arg(inked)));
}

QTEST_MAIN(tst_Scales)
#include "tst_scales.moc"
