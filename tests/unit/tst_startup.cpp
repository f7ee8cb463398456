// The scene as loading the figure window builds it: where the figure stands,
// where the basin starts, what the settings file gives, and the game at rest.
#include "scene.h"

#include "game/Form1.h"
#include "game/Form2.h"
#include "platform/region.h"
#include "rgn/Form4.h"
#include "rgn/mod_RGN_Proc.h"
#include "ui/frmMenu.h"

#include <QTest>

#include <cstdint>

using namespace Qt::StringLiterals;

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void basinStartsSoThatItLandsOnTheHead_data();
    void basinStartsSoThatItLandsOnTheHead();
    void settingsGiveColourAndBestTotal_data();
    void settingsGiveColourAndBestTotal();
    void gameWaitsWithTheBalloonParked_data();
    void gameWaitsWithTheBalloonParked();
};

void tst_Startup::basinStartsSoThatItLandsOnTheHead_data()
{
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
    QTest::newRow("300 pixels at 15: start 30 twips down")
        << 15.0 << 300 << 4020.0 << 268 << 3930.0 << 225 << 30 << 39;
    QTest::newRow("744 pixels at 12: cap 180 twips, start 168 twips down")
        << 12.0 << 744 << 8448.0 << 704 << 8358.0 << 180 << 168 << 63;
    // The speed passes the cap of 112 once (110 + 5) before it is held at 112.
    QTest::newRow("744 pixels at 7.5: cap 112 twips, start 46 twips down")
        << 7.5 << 744 << 5100.0 << 680 << 5010.0 << 112 << 46 << 55;
    // 5 + 10 twips reach the head line exactly: the replay stops there, one tick short of passing it.
    QTest::newRow("head line met exactly by the replayed fall: start 10 twips down")
        << 15.0 << 39 << 105.0 << 7 << 15.0 << 225 << 10 << 1;
    QTest::newRow("head line on the screen's top edge: start at 0") << 15.0 << 38 << 90.0 << 6 << 0.0 << 225 << 0 << 0;
    QTest::newRow("20 pixels: head line above the screen, start on it")
        << 15.0 << 20 << -180.0 << -12 << -270.0 << 225 << -270 << 0;
}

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
    QVERIFY(basin);

    QCOMPARE(figure.left(), 0.0f);
    QCOMPARE(double(figure.top()), figureTop);
    QCOMPARE(figure.pixelGeometry().top(), figureTopPixel);
    QCOMPARE(QSizeF(figure.width(), figure.height()), QSizeF(480, 480));
    QCOMPARE(platform::pixelCount(figure.windowRegion()), 220);
    QCOMPARE(QSizeF(basin->width(), basin->height()), QSizeF(480, 90));
    QCOMPARE(platform::pixelCount(basin->windowRegion()), 102);
    QCOMPARE(double(figure.top()) - double(basin->height()), headLine);

    QCOMPARE(figure.variables().StartTop, startTop);
    QCOMPARE(basin->left(), 0.0f);
    QCOMPARE(double(basin->top()), double(startTop));
    QVERIFY(basin->isVisible());

    // A fall from the start height, accelerating as a challenge does, meets
    // the head line exactly, and not a tick earlier.
    double top = startTop;
    std::int32_t speed = 0;
    for (int tick = 1; tick <= ticksToLand; ++tick) {
        QVERIFY2(top < headLine, qPrintable(u"at the head line after %1 ticks"_s.arg(tick - 1)));
        speed = speed < speedCap ? speed + 5 : speedCap;
        top += speed;
    }
    QCOMPARE(top, headLine);
    QVERIFY(scene.messages.isEmpty());
}

void tst_Startup::settingsGiveColourAndBestTotal_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no settings file
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<std::int32_t>("bestTotal");

    const QColor nearBlack(40, 40, 40);
    const QColor black(0, 0, 0);
    const QColor darkRed(128, 0, 0);
    const QColor lightGrey(200, 200, 200);

    QTest::newRow("no file: near-black, best 0") << QByteArray() << nearBlack << 0;
    QTest::newRow("an empty file: near-black, best 0") << QByteArray("") << nearBlack << 0;
    QTest::newRow("color 2: dark red") << QByteArray("[Data]\r\ncolor=2\r\nmaxpoint=120\r\n") << darkRed << 120;
    QTest::newRow("color 1: light grey") << QByteArray("[Data]\r\ncolor=1\r\n") << lightGrey << 0;
    QTest::newRow("color 0: near-black") << QByteArray("[Data]\r\ncolor=0\r\nmaxpoint=500\r\n") << nearBlack << 500;
    QTest::newRow("color 5: black") << QByteArray("[Data]\r\ncolor=5\r\n") << black << 0;
    QTest::newRow("color -1: black") << QByteArray("[Data]\r\ncolor=-1\r\n") << black << 0;
    QTest::newRow("color abc is index 0") << QByteArray("[Data]\r\ncolor=abc\r\n") << nearBlack << 0;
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
    Form1 &figure = scene.start();

    QCOMPARE(figure.backColor(), colour);
    // The figure shows its colour inside its outline: the middle of the chest.
    QCOMPARE(figure.canvas().pixel(15, 10), colour.rgb());
    QCOMPARE(figure.variables().BestTotal, bestTotal);
    QCOMPARE(frmMenu::get().mp()->text(), u"最高得点（%1点）"_s.arg(bestTotal));

    // Start-up writes nothing: the file is as it was, or still absent.
    const std::optional<QByteArray> after = scene.settings();
    if (file.isNull())
        QVERIFY(!after);
    else
        QCOMPARE(after.value_or("(gone)"), file);
    QVERIFY(scene.messages.isEmpty());
}

void tst_Startup::gameWaitsWithTheBalloonParked_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<int>("screenWidth"); // pixels
    QTest::addColumn<float>("balloonLeft");

    QTest::newRow("1024 pixels at 15: parked at 15360 twips") << 15.0 << 1024 << 15360.0f;
    QTest::newRow("1280 pixels at 12: parked at 15360 twips") << 12.0 << 1280 << 15360.0f;
    QTest::newRow("801 pixels at 7.5: parked at 6007.5 twips") << 7.5 << 801 << 6007.5f;
}

void tst_Startup::gameWaitsWithTheBalloonParked()
{
    QFETCH(double, factor);
    QFETCH(int, screenWidth);
    QFETCH(float, balloonLeft);

    Scene scene(factor, 744, screenWidth);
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
    QVERIFY(balloon->isVisible());
    QVERIFY(balloon->widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Parked wholly beyond the right edge of the screen.
    QVERIFY(balloon->pixelGeometry().left() >= screenWidth);
    QVERIFY(scene.messages.isEmpty());
}

QTEST_MAIN(tst_Startup)
#include "tst_startup.moc"
