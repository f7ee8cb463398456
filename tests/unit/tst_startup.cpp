// The scene as loading the figure window builds it: where the figure stands,
// where the basin starts, what the settings file gives, and the game at rest.
#include "scene.h"

#include "game/Form1.h"
#include "game/Form2.h"
#include "platform/region.h"
#include "platform/session.h"
#include "platform/surface.h"
#include "platform/struts.h"
#include "rgn/Form4.h"
#include "rgn/mod_RGN_Proc.h"
#include "rgn/mod_RGN_UserFunction.h"
#include "ui/frmMenu.h"

#include <QApplication>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <tuple>

using namespace Qt::StringLiterals;

// Checks the scene that loading Form1 builds, and the platform functions that decide where it may
// stand. The scene tests set the screen's factors, usable area and right edge, or the settings
// file, on a Scene before calling start(), because start() builds the forms from them; they then
// read positions from Form1, Form2 and Form4. Other tests pass plain values straight to platform
// functions and need no Scene. A slot ending in _data fills the table for the slot of the same
// name, which Qt Test then runs once per row. Lengths are in twips unless marked as pixels, and a
// row's factor gives the twips in one pixel.
Q_DECLARE_METATYPE(QList<platform::Strut>)

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void basinStartsSoThatItLandsOnTheHead_data();
    void basinStartsSoThatItLandsOnTheHead();
    void sceneStandsInTheUsableArea_data();
    void sceneStandsInTheUsableArea();
    void pixelArtStaysWholeBelowAHundredPercent_data();
    void pixelArtStaysWholeBelowAHundredPercent();
    void panelsTakeTheirStripFromTheirMonitor_data();
    void panelsTakeTheirStripFromTheirMonitor();
    void barsThatReserveNothingTakeTheirStrip_data();
    void barsThatReserveNothingTakeTheirStrip();
    void usableAreaIsTheWorkAreaOrTheScreenLessThePanels_data();
    void usableAreaIsTheWorkAreaOrTheScreenLessThePanels();
    void qtsWorkAreaServesWhenItLeavesSomeOfTheMonitor_data();
    void qtsWorkAreaServesWhenItLeavesSomeOfTheMonitor();
    void windowsShowInPlaceFigureFirst();
    void settingsGiveColourAndBestTotal_data();
    void settingsGiveColourAndBestTotal();
    void sessionsThatIgnoreShapesAreNamed_data();
    void sessionsThatIgnoreShapesAreNamed();
    void sessionCompositorIsThePeerOfTheDisplaySocket_data();
    void sessionCompositorIsThePeerOfTheDisplaySocket();
    void noSessionBusIsStartedForTheGame_data();
    void noSessionBusIsStartedForTheGame();
    void gameGoesThroughXWhateverTheSessionAsks_data();
    void gameGoesThroughXWhateverTheSessionAsks();
    void gameWaitsWithTheBalloonParked_data();
    void gameWaitsWithTheBalloonParked();
};

// Works out each row by replaying the fall backwards from the head line. With f as the factor, the
// figure's top is usableBottom * f - 480, and the head line is 90 above that, the basin's height.
// The longest fall that does not pass the head line is taken off it, and what is left is the start
// height.
void tst_Startup::basinStartsSoThatItLandsOnTheHead_data()
{
    // Each value streamed into a row must have exactly its column's type, or Qt Test stops the
    // run: 15.0 for a double column, 744 for an int one. The order of the values is the order of
    // these addColumn calls.
    QTest::addColumn<double>("factor");
    QTest::addColumn<int>("usableBottom"); // pixels
    QTest::addColumn<double>("figureTop");  // twips
    QTest::addColumn<int>("figureTopPixel");
    QTest::addColumn<double>("headLine"); // twips
    QTest::addColumn<std::int32_t>("speedCap"); // twips per tick
    QTest::addColumn<std::int32_t>("startTop");
    QTest::addColumn<int>("ticksToLand");

    // The speed reaches its cap of 225 twips after 45 ticks; 70 replayed ticks pass the head line.
    QTest::newRow("744 pixels at 15: figure at row 712, head line at row 706, start 15 twips down")
        << 15.0 << 744 << 10680.0 << 712 << 10590.0 << 225 << 15 << 69;
    // 300 * 15 - 480 = 4020, and the head line is 3930. The speed is still growing after 39 ticks,
    // which cover 5 * 39 * 40 / 2 = 3900 twips, so the start is 30; a 40th tick would add 200 and
    // pass the line.
    QTest::newRow("300 pixels at 15: start 30 twips down")
        << 15.0 << 300 << 4020.0 << 268 << 3930.0 << 225 << 30 << 39;
    // The cap of 180 is reached after 36 ticks and 3330 twips; 27 more ticks at 180 add 4860.
    // Together that is 8190 in 63 ticks, and 8358 - 8190 = 168.
    QTest::newRow("744 pixels at 12: cap 180 twips, start 168 twips down")
        << 12.0 << 744 << 8448.0 << 704 << 8358.0 << 180 << 168 << 63;
    // The speed passes the cap of 112 once (110 + 5) before it is held at 112.
    QTest::newRow("744 pixels at 7.5: cap 112 twips, start 46 twips down")
        << 7.5 << 744 << 5100.0 << 680 << 5010.0 << 112 << 46 << 55;
    // 5 + 10 twips reach the head line exactly: the replay stops there, one tick short of passing it.
    QTest::newRow("head line met exactly by the replayed fall: start 10 twips down")
        << 15.0 << 39 << 105.0 << 7 << 15.0 << 225 << 10 << 1;
    // 38 * 15 - 480 = 90, and 90 - 90 = 0: there is no height to fall through, so the start is the
    // head line itself and no tick is needed.
    QTest::newRow("head line on the screen's top edge: start at 0") << 15.0 << 38 << 90.0 << 6 << 0.0 << 225 << 0 << 0;
    QTest::newRow("20 pixels: head line above the screen, start on it")
        << 15.0 << 20 << -180.0 << -12 << -270.0 << 225 << -270 << 0;
}

// Builds the scene for one factor and screen height, checks sizes and places, then runs the fall
// forwards from StartTop as a counterpart to the backward calculation in the table.
void tst_Startup::basinStartsSoThatItLandsOnTheHead()
{
    QFETCH(double, factor);
    QFETCH(int, usableBottom);
    QFETCH(double, figureTop);
    QFETCH(int, figureTopPixel);
    QFETCH(double, headLine);
    QFETCH(std::int32_t, speedCap);
    QFETCH(std::int32_t, startTop);
    QFETCH(int, ticksToLand);

    Scene scene(factor, usableBottom);
    Form1 &figure = scene.start();
    Form2 *basin = Form2::loaded();
    // A failing QVERIFY returns from the slot, so the lines below never dereference a null form.
    QVERIFY(basin);

    QCOMPARE(figure.left(), 0.0f);
    QCOMPARE(double(figure.top()), figureTop);
    QCOMPARE(figure.pixelGeometry().top(), figureTopPixel);
    QCOMPARE(QSizeF(figure.width(), figure.height()), QSizeF(480, 480));
    // The window is 480 twips in every row, so its pixel box changes with the factor: 32 pixels at
    // 15, 40 at 12, 64 at 7.5. The region that shapes it does not scale and keeps its 220 pixels,
    // as the basin's keeps its 102.
    QCOMPARE(platform::pixelCount(figure.windowRegion()), 220);
    QCOMPARE(QSizeF(basin->width(), basin->height()), QSizeF(480, 90));
    QCOMPARE(platform::pixelCount(basin->windowRegion()), 102);
    // The basin lands when its top is one basin height above the figure's top, so that its lower
    // edge touches the figure: 10680 - 90 = 10590 in the first row.
    QCOMPARE(double(figure.top()) - double(basin->height()), headLine);

    QCOMPARE(figure.variables().StartTop, startTop);
    QCOMPARE(basin->left(), 0.0f);
    QCOMPARE(double(basin->top()), double(startTop));
    QVERIFY(basin->isVisible());

    // A fall from the start height, accelerating as a challenge does, meets
    // the head line exactly, and not a tick earlier.
    double top = startTop;
    std::int32_t speed = 0;
    // The check before each step proves that the line is not reached early, and the comparison
    // after the loop proves that it is met exactly. Where ticksToLand is 0 the loop is skipped and
    // the start must already equal the head line, even at -270.
    for (int tick = 1; tick <= ticksToLand; ++tick) {
        QVERIFY2(top < headLine, qPrintable(u"at the head line after %1 ticks"_s.arg(tick - 1)));
        // The comparison is made before the 5 is added, so a cap that is not a multiple of 5 is
        // overshot for one tick. At 112 the speeds run 105, 110, 115, 112, and the start height of
        // 46 depends on that extra 3.
        speed = speed < speedCap ? speed + 5 : speedCap;
        top += speed;
    }
    QCOMPARE(top, headLine);
    QVERIFY(scene.messages.isEmpty());
}

void tst_Startup::sceneStandsInTheUsableArea_data()
{
    QTest::addColumn<double>("tx");
    QTest::addColumn<double>("ty");
    QTest::addColumn<QRect>("usable"); // pixels of the whole desktop
    QTest::addColumn<float>("figureLeft"); // twips
    QTest::addColumn<float>("figureTop");
    QTest::addColumn<QPoint>("figurePixel");
    QTest::addColumn<std::int32_t>("startTop"); // twips
    QTest::addColumn<int>("startPixel");

    // Without a panel at the top or the left every number is the one a plain screen gives.
    QTest::newRow("no panel, 768 pixels: the corner at 0, 736")
        << 15.0 << 15.0 << QRect(0, 0, 1024, 768) << 0.0f << 11040.0f << QPoint(0, 736) << 150 << 10;
    QTest::newRow("a 40-pixel bottom panel: the figure stands on it")
        << 15.0 << 15.0 << QRect(0, 0, 1024, 728) << 0.0f << 10440.0f << QPoint(0, 696) << 225 << 15;
    QTest::newRow("a 60-pixel left panel: figure and basin right of it, at 900 twips")
        << 15.0 << 15.0 << QRect(60, 0, 964, 768) << 900.0f << 11040.0f << QPoint(60, 736) << 150 << 10;
    // The fall is replayed from the panel's lower edge: the waiting basin shows 10 pixels below it.
    QTest::newRow("a 30-pixel top panel: the basin waits 40 pixels down, below it")
        << 15.0 << 15.0 << QRect(0, 30, 1024, 738) << 0.0f << 11040.0f << QPoint(0, 736) << 600 << 40;
    QTest::newRow("the primary monitor right of another, 1024x600 at 1024, 0")
        << 15.0 << 15.0 << QRect(1024, 0, 1024, 600) << 15360.0f << 8520.0f << QPoint(1024, 568) << 105 << 7;
    QTest::newRow("the primary monitor at 1280, 200: its corner and its top, not the desktop's")
        << 15.0 << 15.0 << QRect(1280, 200, 1024, 568) << 19200.0f << 11040.0f << QPoint(1280, 736) << 3075 << 205;
    // Left in the horizontal factor, top and bottom in the vertical one; the speed cap in the horizontal one.
    QTest::newRow("15 across, 12 down, left and top panels: 900 across, 360 and 9216 down")
        << 15.0 << 12.0 << QRect(60, 30, 964, 738) << 900.0f << 8736.0f << QPoint(60, 728) << 546 << 46;
    QTest::newRow("12 across, 15 down, left and top panels: 720 across, 450 and 11520 down")
        << 12.0 << 15.0 << QRect(60, 30, 964, 738) << 720.0f << 11040.0f << QPoint(60, 736) << 600 << 40;
    // 747 x 7.5 = 5602.5, 75 x 7.5 = 562.5 and 45 x 7.5 = 337.5: each rounds to the even neighbour.
    QTest::newRow("747 pixels at 7.5: the bottom at 5602, not 5603")
        << 7.5 << 7.5 << QRect(0, 0, 1024, 747) << 0.0f << 5122.0f << QPoint(0, 683) << 68 << 9;
    // Each edge is rounded to whole twips before the fall is replayed: 562 across, 338 for the
    // top, 5602 for the bottom. The head line is 5032, 52 ticks cover 4628 of the 4694 twips, and
    // 338 + 66 = 404. Dividing by 7.5 and rounding brings back the pixels: 562 gives 75 and 404
    // gives 54.
    QTest::newRow("at 7.5 with a 75-pixel left and a 45-pixel top panel: 562 across, 338 down")
        << 7.5 << 7.5 << QRect(75, 45, 949, 702) << 562.0f << 5122.0f << QPoint(75, 683) << 404 << 54;
}

void tst_Startup::sceneStandsInTheUsableArea()
{
    QFETCH(double, tx);
    QFETCH(double, ty);
    QFETCH(QRect, usable);
    QFETCH(float, figureLeft);
    QFETCH(float, figureTop);
    QFETCH(QPoint, figurePixel);
    QFETCH(std::int32_t, startTop);
    QFETCH(int, startPixel);

    Scene scene;
    scene.screen.tx = tx;
    scene.screen.ty = ty;
    scene.screen.usable = usable;
    // The first column to the right of the desktop, so it has to follow the usable area when a row
    // moves it: 60 + 964 = 1024 for the left panel. These rows have nothing to the right of the
    // usable area.
    scene.screen.desktopRight = usable.x() + usable.width();
    Form1 &figure = scene.start();
    Form2 *basin = Form2::loaded();
    QVERIFY(basin);

    QCOMPARE(figure.left(), figureLeft);
    QCOMPARE(figure.top(), figureTop);
    QCOMPARE(figure.pixelGeometry().topLeft(), figurePixel);
    // The figure's box ends on the usable area's bottom edge.
    QCOMPARE(figure.pixelGeometry().y() + figure.pixelGeometry().height(), usable.y() + usable.height());

    // The basin waits straight above the figure, inside the usable area.
    QCOMPARE(figure.variables().StartTop, startTop);
    QCOMPARE(basin->left(), figureLeft);
    QCOMPARE(basin->pixelGeometry().topLeft(), QPoint(figurePixel.x(), startPixel));
    QVERIFY(basin->pixelGeometry().top() >= usable.top());
    QVERIFY(basin->isVisible());

    // From there the fall, at the horizontal factor's cap, meets the head line exactly.
    const double head = double(figure.top()) - double(basin->height());
    // Fifteen pixels in the horizontal factor, whatever the vertical one is: 225 at 15, 180 at 12,
    // and 112 at 7.5, where 112.5 rounds to the even number.
    const std::int32_t cap = mod_RGN_UserFunction::PixelsToTwipsX(15);
    double top = startTop;
    std::int32_t speed = 0;
    // The loop leaves at the first height that is not above the head line. A start that is off by
    // a single twip therefore stops past the line, and the comparison below fails.
    while (top < head) {
        speed = speed < cap ? speed + 5 : cap;
        top += speed;
    }
    QCOMPARE(top, head);
    QVERIFY(scene.messages.isEmpty());
}

void tst_Startup::pixelArtStaysWholeBelowAHundredPercent_data()
{
    QTest::addColumn<double>("factor"); // twips per pixel as the desktop's dots per inch give it
    QTest::addColumn<int>("box");       // the figure's window, pixels square
    QTest::addColumn<int>("basinHeight");

    // 1440 twips an inch: 80 dpi gives 18 twips, 75 dpi 19.2; the windows stay 32 pixels wide.
    QTest::newRow("80 dpi: at 100 %, the figure 32 pixels square") << 18.0 << 32 << 6;
    QTest::newRow("75 dpi: at 100 %, the figure 32 pixels square") << 19.2 << 32 << 6;
    QTest::newRow("96 dpi") << 15.0 << 32 << 6;
    // Above 96 dpi unscaled, the windows grow round the pictures, which keep their size.
    QTest::newRow("120 dpi unscaled: 12 twips, the figure in a 40-pixel box") << 12.0 << 40 << 8;
}

void tst_Startup::pixelArtStaysWholeBelowAHundredPercent()
{
    QFETCH(double, factor);
    QFETCH(int, box);
    QFETCH(int, basinHeight);

    Scene scene(factor, 768);
    platform::PixelArtScreen whole(scene.screen);
    platform::setScreen(&whole);
    const auto back = qScopeGuard([&] { platform::setScreen(&scene.screen); });
    Form1 &figure = scene.start();
    Form2 *basin = Form2::loaded();
    QVERIFY(basin);

    // Every pixel of the outlines lies inside its window, the figure's feet on the usable bottom.
    QCOMPARE(figure.pixelGeometry(), QRect(0, 768 - box, box, box));
    QCOMPARE(basin->pixelGeometry().size(), QSize(box, basinHeight));
    QCOMPARE(platform::pixelCount(figure.windowRegion() & QRect(0, 0, box, box)), 220);
    QCOMPARE(platform::pixelCount(basin->windowRegion() & QRect(0, 0, box, basinHeight)), 102);
    QVERIFY(scene.messages.isEmpty());
}

// A strut's first four numbers are the depths it takes from the left, right, top and bottom edges
// of the whole desktop. Four pairs follow, the first and last row or column that each strip runs
// along, with the last one included. A monitor loses only the part of a strip that reaches into
// it, and only if the pair touches it.
void tst_Startup::panelsTakeTheirStripFromTheirMonitor_data()
{
    using platform::Strut;
    QTest::addColumn<QRect>("monitor");
    // The list type is declared to Qt's meta-type system near the top of the file, so that it can
    // be a column here.
    QTest::addColumn<QList<Strut>>("struts");
    QTest::addColumn<QRect>("usable");

    const QRect left(0, 0, 1024, 768);
    const QRect right(1024, 0, 1024, 600); // on a 2048x768 desktop
    // Sixty columns along rows 0 to 767. They end at column 59, so a monitor that begins at 1024
    // keeps its full width.
    const Strut leftPanel{60, 0, 0, 0, 0, 767, 0, 0, 0, 0, 0, 0};
    // A strip along the right monitor's bottom edge, counted from the desktop's: 768 - 570.
    const Strut rightBottomPanel{0, 0, 0, 198, 0, 0, 0, 0, 0, 0, 1024, 2047};
    const Strut topPanelOnBoth{0, 0, 30, 0, 0, 0, 0, 0, 0, 2047, 0, 0};

    QTest::newRow("no panel: the whole monitor") << left << QList<Strut>{} << left;
    QTest::newRow("a left panel on the left monitor") << left << QList<Strut>{leftPanel} << QRect(60, 0, 964, 768);
    QTest::newRow("the left monitor's panel takes nothing from the right one")
        << right << QList<Strut>{leftPanel} << right;
    // The strip covers desktop rows 570 to 767. The right monitor ends at row 599, so it loses 30
    // rows and not 198.
    QTest::newRow("a bottom panel on the shorter right monitor")
        << right << QList<Strut>{rightBottomPanel} << QRect(1024, 0, 1024, 570);
    QTest::newRow("the right monitor's bottom panel takes nothing from the left one")
        << left << QList<Strut>{rightBottomPanel} << left;
    QTest::newRow("a top panel across both, and a left one")
        << left << QList<Strut>{topPanelOnBoth, leftPanel} << QRect(60, 30, 964, 738);
    // This row and the next differ by one column, 1023 against 1024. They hold the rule that a
    // strip's last column is part of it, which an exclusive end would break.
    QTest::newRow("a top strip over columns 0 to 1023 ends where the right monitor begins")
        << right << QList<Strut>{Strut{0, 0, 30, 0, 0, 0, 0, 0, 0, 1023, 0, 0}} << right;
    QTest::newRow("a top strip over columns 0 to 1024 takes its rows from the right monitor too")
        << right << QList<Strut>{Strut{0, 0, 30, 0, 0, 0, 0, 0, 0, 1024, 0, 0}} << QRect(1024, 30, 1024, 570);
    QTest::newRow("a bottom strip over columns 0 to 1024 takes its rows from the right monitor too")
        << right << QList<Strut>{Strut{0, 0, 0, 198, 0, 0, 0, 0, 0, 0, 0, 1024}} << QRect(1024, 0, 1024, 570);
    // The strip begins at column 2048 - 48 = 2000, which leaves 2000 - 1024 = 976 columns. Its
    // rows 599 to 767 share only row 599 with the monitor, and that is enough for it to count.
    QTest::newRow("a right strip down to row 599 reaches the right monitor's last row")
        << right << QList<Strut>{Strut{0, 48, 0, 0, 0, 0, 599, 767, 0, 0, 0, 0}} << QRect(1024, 0, 976, 600);
    QTest::newRow("a right panel on the right monitor")
        << right << QList<Strut>{Strut{0, 48, 0, 0, 0, 0, 0, 599, 0, 0, 0, 0}} << QRect(1024, 0, 976, 600);
    // 800 rows are more than the monitor's 768, so taking them would leave an empty rectangle with
    // no room for the scene; the whole monitor is used.
    QTest::newRow("a panel that would leave nothing is not believed")
        << left << QList<Strut>{Strut{0, 0, 0, 800, 0, 0, 0, 0, 0, 0, 0, 1023}} << left;
}

void tst_Startup::panelsTakeTheirStripFromTheirMonitor()
{
    QFETCH(QRect, monitor);
    QFETCH(QList<platform::Strut>, struts);
    QFETCH(QRect, usable);

    // The desktop size is needed because right and bottom depths count from its far edges, not
    // from the monitor's. It is 2048x768 in all rows, both monitors side by side.
    QCOMPARE(platform::monitorLessStruts(monitor, QSize(2048, 768), struts), usable);
}

void tst_Startup::barsThatReserveNothingTakeTheirStrip_data()
{
    QTest::addColumn<QRect>("window"); // a shown child of the root that sets no strut, its border included
    QTest::addColumn<bool>("drawn");   // false: an InputOnly window
    QTest::addColumn<QRect>("monitor");
    QTest::addColumn<QSize>("desktop");
    QTest::addColumn<QRect>("usable"); // what the window leaves of the monitor

    const QRect screen(0, 0, 1024, 768);
    const QSize size(1024, 768);
    // As dwm 6.4 and spectrwm 3.4 draw their bars on a 1024x768 screen.
    QTest::newRow("dwm's bar at the top") << QRect(0, 0, 1024, 19) << true << screen << size
                                          << QRect(0, 19, 1024, 749);
    QTest::newRow("dwm's bar at the bottom") << QRect(0, 749, 1024, 19) << true << screen << size
                                             << QRect(0, 0, 1024, 749);
    QTest::newRow("spectrwm's bar, 1022x14 within its border of 1") << QRect(0, 0, 1024, 16) << true << screen
                                                                    << size << QRect(0, 16, 1024, 752);
    QTest::newRow("dwm's bar hidden above the monitor") << QRect(0, -19, 1024, 19) << true << screen << size
                                                        << screen;
    QTest::newRow("spectrwm's window under everything, the monitor whole") << screen << true << screen << size
                                                                           << screen;
    QTest::newRow("a maximized window's frame below a bar") << QRect(0, 19, 1024, 749) << true << screen << size
                                                            << screen;
    QTest::newRow("a dialog") << QRect(312, 284, 400, 200) << true << screen << size << screen;
    QTest::newRow("a notification at the top right") << QRect(724, 0, 300, 60) << true << screen << size << screen;
    QTest::newRow("a full-width window at the top, taller than a tenth of the monitor")
        << QRect(0, 0, 1024, 77) << true << screen << size << screen;
    QTest::newRow("a full-width window at the top, a tenth of the monitor high")
        << QRect(0, 0, 1024, 76) << true << screen << size << QRect(0, 76, 1024, 692);
    QTest::newRow("afterstep's bar, from the left edge short of the right one") << QRect(0, 0, 954, 28) << true
                                                                                  << screen << size
                                                                                  << QRect(0, 28, 1024, 740);
    QTest::newRow("a strip from the right edge across nine tenths of the monitor")
        << QRect(102, 0, 922, 20) << true << screen << size << QRect(0, 20, 1024, 748);
    QTest::newRow("ratpoison's message, from the right edge across half the monitor")
        << QRect(465, 0, 559, 19) << true << screen << size << screen;
    QTest::newRow("a strip from the left edge just short of nine tenths of the monitor")
        << QRect(0, 0, 921, 20) << true << screen << size << screen;
    QTest::newRow("a strip along the top touching neither side") << QRect(1, 0, 1022, 19) << true << screen << size
                                                                 << screen;
    QTest::newRow("the figure") << QRect(0, 736, 32, 32) << true << screen << size << screen;
    QTest::newRow("an InputOnly strip along the top") << QRect(0, 0, 1024, 2) << false << screen << size << screen;

    // Two monitors side by side on a 2048x768 desktop, and two stacked on a 1024x1536 one.
    const QRect left(0, 0, 1024, 768), right(1024, 0, 1024, 600);
    const QSize wide(2048, 768);
    QTest::newRow("a bar at the top of the right monitor") << QRect(1024, 0, 1024, 16) << true << right << wide
                                                           << QRect(1024, 16, 1024, 584);
    QTest::newRow("the right monitor's bar takes nothing from the left one")
        << QRect(1024, 0, 1024, 16) << true << left << wide << left;
    QTest::newRow("a bar across both monitors") << QRect(0, 0, 2048, 20) << true << left << wide
                                                << QRect(0, 20, 1024, 748);
    QTest::newRow("a bar at the bottom of the shorter right monitor")
        << QRect(1024, 584, 1024, 16) << true << right << wide << QRect(1024, 0, 1024, 584);
    QTest::newRow("a bar at the top of the lower of two stacked monitors")
        << QRect(0, 768, 1024, 19) << true << QRect(0, 768, 1024, 768) << QSize(1024, 1536)
        << QRect(0, 787, 1024, 749);
    QTest::newRow("the upper stacked monitor's bottom bar takes nothing from the lower one")
        << QRect(0, 749, 1024, 19) << true << QRect(0, 768, 1024, 768) << QSize(1024, 1536)
        << QRect(0, 768, 1024, 768);
}

void tst_Startup::barsThatReserveNothingTakeTheirStrip()
{
    QFETCH(QRect, window);
    QFETCH(bool, drawn);
    QFETCH(QRect, monitor);
    QFETCH(QSize, desktop);
    QFETCH(QRect, usable);

    const std::optional<platform::Strut> strut = platform::barStrut({window, drawn}, monitor, desktop);
    QCOMPARE(strut.has_value(), usable != monitor);
    QCOMPARE(platform::monitorLessStruts(monitor, desktop, strut ? QList{*strut} : QList<platform::Strut>{}), usable);
}

void tst_Startup::usableAreaIsTheWorkAreaOrTheScreenLessThePanels_data()
{
    using platform::Strut;
    QTest::addColumn<QRect>("monitor");
    QTest::addColumn<QSize>("desktop");
    QTest::addColumn<bool>("onlyMonitor");
    QTest::addColumn<QList<std::uint32_t>>("workArea"); // as published, empty without one
    QTest::addColumn<QList<Strut>>("struts");
    QTest::addColumn<QRect>("usable");

    const QRect screen(0, 0, 1024, 768);
    const QSize size(1024, 768);
    // As i3 4.22's bar and awesome 4.3's top bar set them: neither manager publishes a work area.
    const Strut i3Bar{0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 1024};
    const Strut awesomeBar{0, 0, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Strut leftPanel{60, 0, 0, 0, 0, 767, 0, 0, 0, 0, 0, 0};
    const QList<std::uint32_t> none;

    QTest::newRow("a published work area is what is left")
        << screen << size << true << QList<std::uint32_t>{0, 0, 1024, 740} << QList<Strut>{} << QRect(0, 0, 1024, 740);
    QTest::newRow("a published work area is believed over a panel's strut")
        << screen << size << true << QList<std::uint32_t>{0, 0, 1024, 768} << QList<Strut>{i3Bar} << screen;
    QTest::newRow("no work area, no panel: the whole screen") << screen << size << true << none << QList<Strut>{}
                                                             << screen;
    QTest::newRow("no work area: the screen less i3's bottom bar")
        << screen << size << true << none << QList<Strut>{i3Bar} << QRect(0, 0, 1024, 748);
    QTest::newRow("no work area: the screen less awesome's top bar")
        << screen << size << true << none << QList<Strut>{awesomeBar} << QRect(0, 21, 1024, 747);
    QTest::newRow("no work area: the screen less every panel")
        << screen << size << true << none << QList<Strut>{awesomeBar, leftPanel} << QRect(60, 21, 964, 747);
    QTest::newRow("a work area beyond the desktop is an old one: the whole monitor until the new one")
        << screen << size << true << QList<std::uint32_t>{0, 0, 1280, 1000} << QList<Strut>{i3Bar} << screen;
    QTest::newRow("several monitors: the struts, though a work area spans them")
        << QRect(1024, 0, 1024, 768) << QSize(2048, 768) << false << QList<std::uint32_t>{60, 0, 1988, 768}
        << QList<Strut>{leftPanel, Strut{0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 1024, 2047}} << QRect(1024, 0, 1024, 748);
    // The window manager's old work area, until it publishes the one of a
    // desktop that has just shrunk from 1280x1024: never believed.
    QTest::newRow("an old work area beyond the desktop, its left panel's strip inside it: the whole monitor")
        << screen << size << true << QList<std::uint32_t>{60, 0, 1220, 1024} << QList<Strut>{} << screen;
    QTest::newRow("an old work area 2 rows beyond the desktop, below a top panel: the whole monitor")
        << screen << size << true << QList<std::uint32_t>{0, 30, 1024, 740} << QList<Strut>{} << screen;
    // Work areas no window manager means: the monitor stands whole.
    QTest::newRow("a work area of no size: the whole monitor")
        << screen << size << true << QList<std::uint32_t>{0, 0, 0, 0} << QList<Strut>{} << screen;
    QTest::newRow("a work area of negative width and height, though its corners lie within: the whole monitor")
        << screen << size << true << QList<std::uint32_t>{100, 100, std::uint32_t(-50), std::uint32_t(-50)}
        << QList<Strut>{} << screen;
    QTest::newRow("a work area of negative height from the top row: the whole monitor")
        << screen << size << true << QList<std::uint32_t>{0, 0, 1024, std::uint32_t(-40)} << QList<Strut>{}
        << screen;
    QTest::newRow("a work area wholly right of the desktop: the whole monitor")
        << screen << size << true << QList<std::uint32_t>{2000, 0, 100, 768} << QList<Strut>{} << screen;

    // A strip along the right edge is measured from the desktop's right edge,
    // wherever the monitor it lies on stands: 680 columns from the right of
    // 1920 are 40 of a 1280-pixel monitor. Each panel here is 40 pixels wide.
    const QRect wide(0, 0, 1280, 1024);
    const QRect shortRight(1280, 0, 640, 480); // its bottom row 479: the strip below it lies beside it
    QTest::newRow("a right panel on the left one of two monitors: its right 40 columns")
        << wide << QSize(1920, 1024) << false << none
        << QList<Strut>{Strut{0, 680, 0, 0, 0, 0, 480, 1023, 0, 0, 0, 0}} << QRect(0, 0, 1240, 1024);
    QTest::newRow("the left monitor's right panel, below the shorter right one, takes nothing from it")
        << shortRight << QSize(1920, 1024) << false << none
        << QList<Strut>{Strut{0, 680, 0, 0, 0, 0, 480, 1023, 0, 0, 0, 0}} << shortRight;
    const QRect top(0, 0, 1280, 1024), bottom(0, 1024, 1920, 1080); // stacked: a 1920x2104 desktop
    const Strut topRightPanel{0, 680, 0, 0, 0, 0, 0, 1023, 0, 0, 0, 0};
    QTest::newRow("stacked monitors: a right panel on the narrower top one")
        << top << QSize(1920, 2104) << false << none << QList<Strut>{topRightPanel} << QRect(0, 0, 1240, 1024);
    QTest::newRow("stacked monitors: the top one's right panel takes nothing from the bottom one")
        << bottom << QSize(1920, 2104) << false << none << QList<Strut>{topRightPanel} << bottom;
    QTest::newRow("stacked monitors: a right panel on the narrower bottom one")
        << QRect(0, 1080, 1280, 1024) << QSize(1920, 2104) << false << none
        << QList<Strut>{Strut{0, 680, 0, 0, 0, 0, 1080, 2103, 0, 0, 0, 0}} << QRect(0, 1080, 1240, 1024);
}

void tst_Startup::usableAreaIsTheWorkAreaOrTheScreenLessThePanels()
{
    QFETCH(QRect, monitor);
    QFETCH(QSize, desktop);
    QFETCH(bool, onlyMonitor);
    QFETCH(QList<std::uint32_t>, workArea);
    QFETCH(QList<platform::Strut>, struts);
    QFETCH(QRect, usable);

    QCOMPARE(platform::usableOfMonitor(monitor, desktop, onlyMonitor, workArea, struts), usable);
}

void tst_Startup::qtsWorkAreaServesWhenItLeavesSomeOfTheMonitor_data()
{
    QTest::addColumn<QRect>("available"); // Qt's availableGeometry() of a 1024x768 monitor
    QTest::addColumn<bool>("serves");

    // What Qt 6.4 reads from each _NET_WORKAREA: the monitor's part within it.
    QTest::newRow("a bottom panel's work area (0,0 1024x740)") << QRect(0, 0, 1024, 740) << true;
    QTest::newRow("a left panel's work area (60,0 964x768)") << QRect(60, 0, 964, 768) << true;
    QTest::newRow("no work area: the whole monitor, which the panels' windows may cut")
        << QRect(0, 0, 1024, 768) << false;
    QTest::newRow("a work area of 0,0 0x0, a negative or an off-screen one: nothing") << QRect() << false;
    QTest::newRow("a part of no height at the top") << QRect(0, 0, 1024, 0) << false;
    QTest::newRow("a rectangle reaching beyond the monitor") << QRect(0, 30, 1024, 768) << false;
}

void tst_Startup::qtsWorkAreaServesWhenItLeavesSomeOfTheMonitor()
{
    QFETCH(QRect, available);
    QFETCH(bool, serves);

    QCOMPARE(platform::qtWorkAreaServes(QRect(0, 0, 1024, 768), available), serves);
}

// What a window manager would see: each top-level window as it is shown, and where.
class ShowRecorder : public QObject
{
public:
    struct Shown
    {
        QString name;
        // Copied at the moment of showing, so a window that is shown elsewhere and moved
        // afterwards is caught.
        QRect geometry;
    };
    QList<Shown> shown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The order of the conditions matters: the cast to QWidget is valid only after
        // isWidgetType(), since the filter also sees events of objects that are not widgets.
        // isWindow() leaves out child widgets, which get show events of their own.
        if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
            shown.append({watched->objectName(), static_cast<QWidget *>(watched)->geometry()});
        // False passes the event on; true would swallow it and change the very thing being
        // recorded.
        return false;
    }
};

void tst_Startup::windowsShowInPlaceFigureFirst()
{
    Scene scene;
    ShowRecorder recorder;
    qApp->installEventFilter(&recorder);
    Form1 &figure = scene.start();
    // Loading builds the scene; nothing is shown before the figure is.
    QCOMPARE(recorder.shown.size(), 0);
    // The form already says it is visible while the recorder has seen no window shown. Visible is
    // here the form's own state, which takes effect on the screen only once the figure is shown.
    QVERIFY(Form2::loaded() && Form2::loaded()->isVisible());
    figure.Show();
    qApp->removeEventFilter(&recorder);

    QStringList order;
    for (const ShowRecorder::Shown &s : recorder.shown)
        order << s.name;
    // Comes before the geometry checks because it also proves that there are exactly three
    // entries, so indexes 0 to 2 below exist.
    QCOMPARE(order, (QStringList{u"Form1"_s, u"Form2"_s, u"Form4"_s}));
    // Each in its place and at its size when it is first shown.
    QCOMPARE(recorder.shown[0].geometry, figure.pixelGeometry());
    QCOMPARE(recorder.shown[1].geometry, Form2::loaded()->pixelGeometry());
    QCOMPARE(recorder.shown[2].geometry, Form4::loaded()->pixelGeometry());
    QVERIFY(recorder.shown[2].geometry.left() >= scene.screen.desktopRight);
}

// The colour follows the index: 0 near-black, 1 light grey, 2 dark red, and black for any other
// number. A missing key or text without a number counts as 0. The best total is rounded to a whole
// number, halves going to the even one, and is held within the 32-bit range.
void tst_Startup::settingsGiveColourAndBestTotal_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no settings file
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<std::int32_t>("bestTotal");

    const QColor nearBlack(40, 40, 40);
    const QColor black(0, 0, 0);
    const QColor darkRed(128, 0, 0);
    const QColor lightGrey(200, 200, 200);

    // QByteArray() is null and stands for no file, while QByteArray("") in the next row is empty
    // but not null and is written as a file of no bytes. Swapping them would test the wrong case
    // without failing.
    QTest::newRow("no file: near-black, best 0") << QByteArray() << nearBlack << 0;
    QTest::newRow("an empty file: near-black, best 0") << QByteArray("") << nearBlack << 0;
    QTest::newRow("color 2: dark red") << QByteArray("[Data]\r\ncolor=2\r\nmaxpoint=120\r\n") << darkRed << 120;
    QTest::newRow("color 1: light grey") << QByteArray("[Data]\r\ncolor=1\r\n") << lightGrey << 0;
    QTest::newRow("color 0: near-black") << QByteArray("[Data]\r\ncolor=0\r\nmaxpoint=500\r\n") << nearBlack << 500;
    QTest::newRow("color 5: black") << QByteArray("[Data]\r\ncolor=5\r\n") << black << 0;
    QTest::newRow("color -1: black") << QByteArray("[Data]\r\ncolor=-1\r\n") << black << 0;
    QTest::newRow("color abc is index 0") << QByteArray("[Data]\r\ncolor=abc\r\n") << nearBlack << 0;
    // Unlike maxpoint, the colour index is not rounded: 1.5 rounded would be 2 and give dark red.
    QTest::newRow("color 1.5 matches no index: black") << QByteArray("[Data]\r\ncolor=1.5\r\n") << black << 0;
    QTest::newRow("color 2.0 is 2") << QByteArray("[Data]\r\ncolor=2.0\r\n") << darkRed << 0;
    QTest::newRow("color 2 with text after it") << QByteArray("[Data]\r\ncolor=2 red\r\n") << darkRed << 0;
    QTest::newRow("blanks around color 1") << QByteArray("[Data]\r\ncolor=  1  \r\n") << lightGrey << 0;
    QTest::newRow("keys of another section are not read")
        << QByteArray("[Other]\r\ncolor=2\r\nmaxpoint=300\r\n") << nearBlack << 0;
    QTest::newRow("maxpoint 2.5 rounds to 2") << QByteArray("[Data]\r\nmaxpoint=2.5\r\n") << nearBlack << 2;
    QTest::newRow("maxpoint 3.5 rounds to 4") << QByteArray("[Data]\r\nmaxpoint=3.5\r\n") << nearBlack << 4;
    QTest::newRow("maxpoint -20") << QByteArray("[Data]\r\nmaxpoint=-20\r\n") << nearBlack << -20;
    QTest::newRow("maxpoint with blanks: 7") << QByteArray("[Data]\r\nmaxpoint=  7 \r\n") << nearBlack << 7;
    QTest::newRow("maxpoint 1e3") << QByteArray("[Data]\r\nmaxpoint=1e3\r\n") << nearBlack << 1000;
    QTest::newRow("maxpoint abc is 0") << QByteArray("[Data]\r\nmaxpoint=abc\r\n") << nearBlack << 0;
    QTest::newRow("twenty nines saturate at the largest total")
        << QByteArray("[Data]\r\nmaxpoint=99999999999999999999\r\n") << nearBlack << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would have
    // a wider type than the column.
    QTest::newRow("minus twenty nines saturate at the smallest total")
        << QByteArray("[Data]\r\nmaxpoint=-99999999999999999999\r\n") << nearBlack << (-2147483647 - 1);
}

void tst_Startup::settingsGiveColourAndBestTotal()
{
    QFETCH(QByteArray, file);
    QFETCH(QColor, colour);
    QFETCH(std::int32_t, bestTotal);

    Scene scene;
    if (!file.isNull())
        scene.writeSettings(file);
    // Called after the settings are written, since start-up reads them.
    Form1 &figure = scene.start();

    QCOMPARE(figure.backColor(), colour);
    // The figure shows its colour inside its outline: the middle of the chest.
    QCOMPARE(figure.canvas().pixel(15, 10), colour.rgb());
    QCOMPARE(figure.variables().BestTotal, bestTotal);
    // The menu entry repeats the best total, so the label and the variable have to agree, also for
    // a negative total.
    QCOMPARE(frmMenu::get().mp()->text(), u"最高得点（%1点）"_s.arg(bestTotal));

    // Start-up writes nothing: the file is as it was, or still absent.
    const std::optional<QByteArray> after = scene.settings();
    if (file.isNull())
        QVERIFY(!after);
    else
        QCOMPARE(after.value_or("(gone)"), file);
    QVERIFY(scene.messages.isEmpty());
}

// The parking place is desktopRight plus 100 pixels, times the horizontal factor: (1024 + 100) *
// 15 = 16860. It starts from the whole desktop's edge and not the primary monitor's, or the
// balloon would show up on a second monitor to the right.
void tst_Startup::gameWaitsWithTheBalloonParked_data()
{
    QTest::addColumn<double>("tx");
    QTest::addColumn<double>("ty");
    QTest::addColumn<QRect>("usable"); // the primary monitor's usable area
    QTest::addColumn<int>("desktopRight"); // pixels: the first column right of every monitor
    QTest::addColumn<float>("balloonLeft"); // twips
    QTest::addColumn<int>("balloonPixelLeft");

    // 100 pixels beyond the desktop's right edge, where no compositor's shadow reaches.
    QTest::newRow("one 1024-pixel monitor at 15: 1124 pixels, 16860 twips")
        << 15.0 << 15.0 << QRect(0, 0, 1024, 744) << 1024 << 16860.0f << 1124;
    QTest::newRow("one 1280-pixel monitor at 12: 1380 pixels, 16560 twips")
        << 12.0 << 12.0 << QRect(0, 0, 1280, 744) << 1280 << 16560.0f << 1380;
    // 901 * 7.5 = 6757.5 stays a fraction, unlike the usable area's edges, which are rounded to
    // whole twips.
    QTest::newRow("801 pixels at 7.5: 6757.5 twips, not rounded")
        << 7.5 << 7.5 << QRect(0, 0, 801, 744) << 801 << 6757.5f << 901;
    QTest::newRow("15 across and 12 down: the horizontal factor")
        << 15.0 << 12.0 << QRect(0, 0, 1024, 744) << 1024 << 16860.0f << 1124;
    QTest::newRow("two monitors, the primary on the left: beyond the second one")
        << 15.0 << 15.0 << QRect(0, 0, 1024, 768) << 2048 << 32220.0f << 2148;
    QTest::newRow("two monitors, the primary on the right: beyond it")
        << 15.0 << 15.0 << QRect(1024, 0, 1024, 600) << 2048 << 32220.0f << 2148;
    QTest::newRow("the primary monitor left of a wider one, at 12: beyond the wider one")
        << 12.0 << 12.0 << QRect(0, 0, 1280, 1024) << 3200 << 39600.0f << 3300;
}

void tst_Startup::gameWaitsWithTheBalloonParked()
{
    QFETCH(double, tx);
    QFETCH(double, ty);
    QFETCH(QRect, usable);
    QFETCH(int, desktopRight);
    QFETCH(float, balloonLeft);
    QFETCH(int, balloonPixelLeft);

    Scene scene;
    scene.screen.tx = tx;
    scene.screen.ty = ty;
    scene.screen.usable = usable;
    scene.screen.desktopRight = desktopRight;
    Form1 &figure = scene.start();

    const Form1::Variables &v = figure.variables();
    QCOMPARE(v.GameState, GameState::Wait);
    QCOMPARE(v.Round, 0);
    QCOMPARE(v.TotalScore, 0);
    QVERIFY(!figure.timer().isActive());
    QVERIFY(mod_RGN_Proc::SpriteRegionTableFilled);

    Form4 *balloon = Form4::loaded();
    QVERIFY(balloon);
    QCOMPARE(balloon->left(), balloonLeft);
    QCOMPARE(balloon->pixelGeometry().left(), balloonPixelLeft);
    QVERIFY(balloon->isVisible());
    QVERIFY(balloon->widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Wholly beyond the right edge of every monitor, its shadow's reach too.
    QVERIFY(balloon->pixelGeometry().left() >= desktopRight + platform::Screen::OutOfSightMargin);
    QVERIFY(scene.messages.isEmpty());
}

// The compositor is recognised from the environment or from the name of the process behind the
// display. Names must match whole, though capitals do not matter, and XDG_CURRENT_DESKTOP is a
// list split at colons, so "Unity:sway" contains sway while "swayfx-like" does not.
void tst_Startup::sessionsThatIgnoreShapesAreNamed_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QString>("running");         // the process behind the display, as sessionCompositor names it
    QTest::addColumn<QString>("compositor");      // empty: no note

    QTest::newRow("an X session: no note") << QStringList{u"DISPLAY=:0"_s} << QString() << QString();
    QTest::newRow("GNOME on Wayland: no note")
        << QStringList{u"XDG_CURRENT_DESKTOP=GNOME"_s, u"XDG_SESSION_DESKTOP=gnome"_s, u"WAYLAND_DISPLAY=wayland-0"_s}
        << QString() << QString();
    QTest::newRow("KDE: no note") << QStringList{u"XDG_CURRENT_DESKTOP=KDE"_s} << QString() << QString();
    QTest::newRow("sway's socket alone") << QStringList{u"SWAYSOCK=/run/user/1000/sway-ipc.sock"_s} << QString() << u"sway"_s;
    QTest::newRow("an empty SWAYSOCK is no sway") << QStringList{u"SWAYSOCK="_s} << QString() << QString();
    QTest::newRow("sway last in the desktop list")
        << QStringList{u"XDG_CURRENT_DESKTOP=Unity:sway"_s} << QString() << u"sway"_s;
    QTest::newRow("weston as the session's desktop, in capitals")
        << QStringList{u"XDG_SESSION_DESKTOP=Weston"_s} << QString() << u"weston"_s;
    QTest::newRow("a desktop that only contains the word is not it")
        << QStringList{u"XDG_CURRENT_DESKTOP=swayfx-like"_s} << QString() << QString();
    QTest::newRow("weston's socket, no variables") << QStringList{u"WAYLAND_DISPLAY=wayland-1"_s} << u"weston"_s
                                                   << u"weston"_s;
    QTest::newRow("sway behind XWayland, no variables") << QStringList{u"DISPLAY=:1"_s} << u"sway"_s << u"sway"_s;
    QTest::newRow("kwin_wayland's socket: no note")
        << QStringList{u"WAYLAND_DISPLAY=wayland-0"_s} << u"kwin_wayland"_s << QString();
    QTest::newRow("a process that only starts with the name is not it")
        << QStringList{u"DISPLAY=:1"_s} << u"swayidle"_s << QString();
}

void tst_Startup::sessionsThatIgnoreShapesAreNamed()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, compositor);

    QProcessEnvironment env;
    // Splits at the first '=' only: the second section runs to the end, so a value may contain
    // further '=' signs. "SWAYSOCK=" gives a variable that is set but empty, which is not the same
    // as one left out.
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    QFETCH(QString, running);
    const QString note = platform::sessionNote(env, running);
    if (compositor.isEmpty()) {
        QCOMPARE(note, QString());
        return;
    }
    // The space after the name makes sure that the note names exactly this compositor and not a
    // longer word beginning with it.
    QVERIFY2(note.startsWith(u"basindrop: "_s + compositor + u' '), qPrintable(note));
    QVERIFY(!note.contains(u'\n'));
}

namespace {

// A Unix socket that this process listens on, at path ('@' first: abstract).
class Listening
{
public:
    explicit Listening(const QByteArray &path)
        : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        // The length tells the kernel where the name ends. In an abstract name every byte counts,
        // so a closing NUL would make a different name; a path gets one more byte for its NUL,
        // which the zeroed structure already holds. "@/tmp/.X11-unix/X912345" has 23 bytes, the
        // '@' being replaced by the leading NUL.
        socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(path.size()));
        if (path.startsWith('@'))
            address.sun_path[0] = '\0';
        else
            length += 1;
        // Listening comes only after a successful bind. A failed socket() also ends here as not
        // ok, because bind refuses the descriptor -1.
        m_ok = ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 && ::listen(m_fd, 4) == 0;
    }
    ~Listening() { ::close(m_fd); }
    bool ok() const { return m_ok; }

private:
    int m_fd;
    bool m_ok = false;
};

QString ownProcessName()
{
    // The kernel's short name for this process, at most 15 bytes and followed by a newline, which
    // trimmed() removes.
    QFile comm(u"/proc/self/comm"_s);
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

} // namespace

// Whenever a compositor is expected it is this very process, either because it listens itself or
// because it started the listening Xwayland. A flag is therefore enough, and the name is looked up
// when the row runs.
void tst_Startup::sessionCompositorIsThePeerOfTheDisplaySocket_data()
{
    QTest::addColumn<QString>("wayland");  // WAYLAND_DISPLAY; {dir} is the runtime folder
    QTest::addColumn<QString>("display");  // DISPLAY
    QTest::addColumn<bool>("named");       // whether this process is named as the compositor

    // This process listens on "wayland-test" in the runtime folder and on X display 9xx's abstract socket.
    QTest::newRow("WAYLAND_DISPLAY in the runtime folder") << u"wayland-test"_s << QString() << true;
    QTest::newRow("WAYLAND_DISPLAY as a whole path") << u"{dir}/wayland-test"_s << QString() << true;
    QTest::newRow("nothing listens on the Wayland socket") << u"wayland-none"_s << QString() << false;
    // weston and sway listen on the X sockets themselves and hand them to their Xwayland.
    QTest::newRow("the program listening on the X socket is named") << QString() << u":{x}"_s << true;
    // A child of this process, named Xwayland, listens on display {xwayland}.
    QTest::newRow("an Xwayland listening on its own is named after the program that started it")
        << QString() << u":{xwayland}"_s << true;
    QTest::newRow("no display at all") << QString() << QString() << false;
}

void tst_Startup::sessionCompositorIsThePeerOfTheDisplaySocket()
{
    QFETCH(QString, wayland);
    QFETCH(QString, display);
    QFETCH(bool, named);

    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // Declared after the temporary folder, so it is destroyed first and the socket is closed
    // before its folder is removed.
    const Listening compositor(QFile::encodeName(runtime.filePath(u"wayland-test"_s)));
    QVERIFY(compositor.ok());
    // A display number of this process alone: an abstract X socket named after its pid.
    const QString x = QString::number(900000 + ::getpid() % 90000);
    const Listening server("@/tmp/.X11-unix/X" + x.toLatin1());
    QVERIFY(server.ok());

    // An Xwayland of this process's own: a child that takes the name and listens.
    const QString y = QString::number(990000 + ::getpid() % 9000);
    const QByteArray ySocket = "@/tmp/.X11-unix/X" + y.toLatin1();
    // Two pipes keep parent and child in step: up carries the child's report that it listens, and
    // done tells it to end by being closed.
    int up[2], done[2];
    QVERIFY(::pipe2(up, O_CLOEXEC) == 0 && ::pipe2(done, O_CLOEXEC) == 0);
    const pid_t xwayland = ::fork();
    QVERIFY(xwayland >= 0);
    // The child takes its new name before it listens, so it is never seen listening under the old
    // one. It must close its copy of done's writing end, or its read would never see the end of
    // the pipe. It leaves through _exit, which runs no destructors, so the parent's temporary
    // folder is not deleted by the child.
    if (xwayland == 0) {
        ::close(up[0]);
        ::close(done[1]);
        ::prctl(PR_SET_NAME, "Xwayland");
        const Listening listening(ySocket);
        char c = listening.ok() ? 'y' : 'n';
        std::ignore = ::write(up[1], &c, 1);
        std::ignore = ::read(done[0], &c, 1); // until the parent closes its end
        ::_exit(0);
    }
    ::close(up[1]);
    ::close(done[0]);
    // Closing the pipe's last writing end wakes the child, and only then can waitpid return; the
    // other order would wait forever. As a scope guard it also runs when a check below fails and
    // returns early, so no child is left behind.
    const auto reap = qScopeGuard([&] {
        ::close(done[1]);
        ::waitpid(xwayland, nullptr, 0);
    });
    char listening = 0;
    // Waits until the child listens, so the lookup cannot come too early. The parent has closed
    // its own writing end, so a child that dies without reporting gives 0 bytes and a failed check
    // instead of a hang.
    QVERIFY(::read(up[0], &listening, 1) == 1);
    ::close(up[0]);
    QCOMPARE(listening, 'y');

    QProcessEnvironment env;
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    // An empty column leaves the variable unset instead of setting it to nothing. The replacement
    // is made on a copy of the fetched text.
    if (!wayland.isEmpty())
        env.insert(u"WAYLAND_DISPLAY"_s, QString(wayland).replace(u"{dir}"_s, runtime.path()));
    // "{x}" does not occur inside "{xwayland}", because its closing brace must follow directly, so
    // the order of the two replacements does not matter.
    if (!display.isEmpty())
        env.insert(u"DISPLAY"_s, QString(display).replace(u"{x}"_s, x).replace(u"{xwayland}"_s, y));
    // For the child's display the expected name is still this process and not "Xwayland": the
    // lookup has to go on from an Xwayland to its parent.
    QCOMPARE(platform::sessionCompositor(env), named ? ownProcessName() : QString());
}

void tst_Startup::gameGoesThroughXWhateverTheSessionAsks_data()
{
    QTest::addColumn<QString>("asked"); // QT_QPA_PLATFORM; null: unset
    QTest::addColumn<QByteArray>("used");

    QTest::newRow("nothing asked: X") << QString() << QByteArray("xcb");
    QTest::newRow("an empty value: X") << u""_s << QByteArray("xcb");
    QTest::newRow("Wayland: X") << u"wayland"_s << QByteArray("xcb");
    QTest::newRow("Wayland's EGL plugin: X") << u"wayland-egl"_s << QByteArray("xcb");
    QTest::newRow("Wayland, else X: X") << u"wayland;xcb"_s << QByteArray("xcb");
    QTest::newRow("Wayland with options, else X: X") << u"wayland:nodecorations;xcb"_s << QByteArray("xcb");
    QTest::newRow("X asked for: kept") << u"xcb"_s << QByteArray("xcb");
    QTest::newRow("X with options: kept") << u"xcb:nograb"_s << QByteArray("xcb:nograb");
    QTest::newRow("offscreen: kept") << u"offscreen"_s << QByteArray("offscreen");
    QTest::newRow("Wayland, else offscreen: offscreen") << u"wayland; offscreen"_s << QByteArray("offscreen");
    QTest::newRow("X, else Wayland: X alone") << u"xcb;wayland"_s << QByteArray("xcb");
}

void tst_Startup::gameGoesThroughXWhateverTheSessionAsks()
{
    QFETCH(QString, asked);
    QFETCH(QByteArray, used);
    QProcessEnvironment environment;
    environment.insert(u"DISPLAY"_s, u":0"_s);
    if (!asked.isNull())
        environment.insert(u"QT_QPA_PLATFORM"_s, asked);
    QCOMPARE(platform::qtPlatform(environment), used);
}

// The fallback is an address only when DBUS_SESSION_BUS_ADDRESS is unset or empty. It is the
// socket named bus in XDG_RUNTIME_DIR, or in /run/user/ followed by the user's number when that is
// unset too.
void tst_Startup::noSessionBusIsStartedForTheGame_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QString>("address");         // empty: the environment's own is kept

    // Asked at run time, so the last row holds for whichever user runs the tests.
    const QString uid = QString::number(::getuid());
    QTest::newRow("a session that names its bus keeps it")
        << QStringList{u"DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/session-bus"_s, u"XDG_RUNTIME_DIR=/run/user/7"_s}
        << QString();
    QTest::newRow("no bus named: the user's bus in the runtime folder")
        << QStringList{u"XDG_RUNTIME_DIR=/tmp/runtime-7"_s} << u"unix:path=/tmp/runtime-7/bus"_s;
    QTest::newRow("an empty address names no bus")
        << QStringList{u"DBUS_SESSION_BUS_ADDRESS="_s, u"XDG_RUNTIME_DIR=/tmp/runtime-7"_s}
        << u"unix:path=/tmp/runtime-7/bus"_s;
    QTest::newRow("no runtime folder either: the user's usual one")
        << QStringList{u"DISPLAY=:0"_s} << u"unix:path=/run/user/"_s + uid + u"/bus"_s;
}

// Without an address libdbus would run dbus-launch for a bus of the game's own.
void tst_Startup::noSessionBusIsStartedForTheGame()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, address);

    QProcessEnvironment env;
    // The first row depends on splitting at the first '=' only: its value,
    // unix:path=/tmp/session-bus, contains another one.
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    QCOMPARE(platform::sessionBusFallback(env), address);
}

// Supplies main() with a QApplication, which must exist before any widget is made. The include
// below it brings in moc's output, needed here because a class with Q_OBJECT is defined in a
// source file and not in a header.
QTEST_MAIN(tst_Startup)
#include "tst_startup.moc"
