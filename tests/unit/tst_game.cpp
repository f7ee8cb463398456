// The challenge cycle, driven click by click and tick by tick: the
// announcement's delay, the fall and where the basin hides, the scores of
// stops, the bounce after a hit, whole games with their totals and the best
// total, clicks that come at the wrong moment, and ticks that fall due while a
// balloon is being built.
#include "scene.h"

#include "game/Form1.h"
#include "game/Form2.h"
#include "platform/form.h"
#include "platform/process.h"
#include "platform/region.h"
#include "rgn/Form4.h"
#include "rgn/mod_RGN_Proc.h"
#include "rgn/mod_RGN_UserFunction.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <cstdint>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// At 15 twips per pixel on a 744-pixel usable screen: the figure's top at
// 10680 twips, the basin 90 twips high.
constexpr double HeadLine = 10590;
// In twips, one pixel at 15 twips per pixel. From here 45 speeding-up ticks add 5175 twips and 24
// ticks at 225 add 5400, so the 69th falling tick ends at 15 + 5175 + 5400 = 10590, exactly on
// HeadLine. The tables that name the 69th and 70th ticks depend on that.
constexpr int StartTop = 15;
// The game counts 30 ticks with the balloon up and moves on at the 31st. If the delay changes, the
// announcement table and the row of clicks made at the 30th tick change with it.
constexpr int AnnouncementTicks = 31;

// In a table, a settings file that is not there at all.
const QByteArray NoFile = QByteArrayLiteral("<no file>");

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// GameState gains a state. The "?" after it is for a value outside the enumeration.
QString stateName(GameState state)
{
    switch (state) {
    case GameState::Wait: return u"wait"_s;
    case GameState::Fall0: return u"fall0"_s;
    case GameState::Fall: return u"fall"_s;
    case GameState::Stop: return u"stop"_s;
    case GameState::Hit: return u"hit"_s;
    case GameState::Clear: return u"clear"_s;
    }
    return u"?"_s;
}

// Everything a click could change, in one line that shows what differs.
QString snapshot(Form1 &figure)
{
    // A reference to the figure's live values. The line has to be built at once into a string, so
    // that a later snapshot can differ from it.
    const Form1::Variables &v = figure.variables();
    const Form2 &basin = Form2::get();
    // The pointer may be null, so the balloon's part of the line is added only when there is a
    // balloon. A balloon that appears between two snapshots therefore makes the lines differ as
    // well.
    const Form4 *balloon = Form4::loaded();
    QString line = u"%1 speed %2 drop %3 frame %4 stop ticks %5 total %6 round %7 timer %8"_s.arg(stateName(v.GameState))
                       .arg(v.Speed)
                       .arg(v.DropY)
                       .arg(v.HitFrame)
                       .arg(v.StopTicks)
                       .arg(v.TotalScore)
                       .arg(v.Round)
                       .arg(figure.timer().isActive() ? u"on" : u"off");
    line += u" | basin %1,%2 %3"_s.arg(basin.left()).arg(basin.top()).arg(basin.isVisible() ? u"shown" : u"hidden");
    // Only the number of pixels in the figure's outline is recorded. Two frames of equal area
    // would look alike here, and the HitFrame value earlier in the line tells those apart.
    line += u" | figure %1 px"_s.arg(platform::pixelCount(figure.windowRegion()));
    if (balloon) {
        // The address shows a balloon that was replaced by a new object even when its place, width
        // and visibility are the same.
        line += u" | balloon %1 at %2,%3 width %4 %5"_s.arg(quintptr(balloon), 0, 16)
                    .arg(balloon->left())
                    .arg(balloon->top())
                    .arg(balloon->width())
                    .arg(balloon->isVisible() ? u"shown" : u"hidden");
    }
    return line;
}

// Calls the timer's handler directly, so a test passes through 31 or 70 ticks without waiting and
// decides exactly how many happen. The handler is called whether or not the timer is active, so
// tests check isActive() separately.
void ticks(Form1 &figure, int count)
{
    for (int i = 0; i < count; ++i)
        figure.Timer1_Timer();
}

// The start click and the announcement's 31 ticks: the next tick is the first falling one.
void startFalling(Form1 &figure)
{
    // Expects the figure in the wait state, where a click starts a challenge. In the fall state
    // the same click would be the stop click.
    figure.Form_Click();
    ticks(figure, AnnouncementTicks);
}

// Ticks in "stop" until the fall passes the head line (or gives up after far too many).
void ticksToClear(Form1 &figure)
{
    // The bound of 1000 keeps a fall that never passes the head line from hanging the test run.
    // The loop reports nothing itself, so the caller checks that the state is Clear afterwards.
    for (int count = 0; figure.variables().GameState == GameState::Stop && count < 1000; ++count)
        figure.Timer1_Timer();
}

// Checks that the balloon is up with text, its tail's tip on (x, y); the
// caller looks at QTest::currentTestFailed() afterwards.
void verifyBalloonSays(const QString &text, double x, double y)
{
    // A failing QVERIFY or QCOMPARE returns from this helper only, not from the test that called
    // it. Without the caller's look at currentTestFailed() the test would go on with a balloon
    // already known to be wrong.
    const Form4 *balloon = Form4::loaded();
    QVERIFY(balloon);
    QVERIFY(balloon->isVisible());
    QCOMPARE(balloon->caption(), u"MakeRGNTalkWindowTitle"_s);
    // The balloon is 225 twips wider than its text, which is 15 pixels at 15 twips per pixel. The
    // strip compared further down is narrower than the balloon by the same 15 pixels.
    QCOMPARE(double(balloon->width()), balloon->TextWidth(text) + 225);
    // The tail's tip is the balloon's bottom left corner: its left edge is on x, and its top plus
    // its height is on y.
    QCOMPARE(double(balloon->left()), x);
    QCOMPARE(double(balloon->top() + balloon->height()), y);

    // Inside the body, between the lines, the canvas holds the text as it
    // prints at (128, 52) twips on white, and nothing else.
    platform::Surface paper(new QWidget);
    // The sheet gets the balloon's own size and font before anything is printed, so both texts are
    // laid out under the same conditions and can be compared pixel by pixel.
    paper.setWidth(balloon->width());
    paper.setHeight(balloon->height());
    paper.setAutoRedraw(true);
    paper.setBackColor(Qt::white);
    paper.setFont(balloon->font());
    paper.currentX = 128;
    paper.currentY = 52;
    paper.Print(text);
    // In pixels: the strip starts 8 from the left, ends 7 before the right edge, and takes 13 rows
    // from row 2. It leaves out the outline, whose lines the blank sheet does not have.
    const QRect body(8, 2, balloon->pixelGeometry().width() - 15, 13);
    // Both copies are brought to one format first, since images of different formats could compare
    // unequal although they look the same.
    QCOMPARE(balloon->canvas().copy(body).convertToFormat(QImage::Format_RGB32),
             paper.canvas().copy(body).convertToFormat(QImage::Format_RGB32));
}

// The tip belongs on the figure's top right corner. The challenge number counts from 1, so it is
// one more than the Round held while the balloon is up.
void verifyAnnouncement(Form1 &figure, int challenge)
{
    verifyBalloonSays(u"%1回目の挑戦"_s.arg(challenge), figure.left() + figure.width(), figure.top());
}

// The points balloon points at the basin, not at the figure: its tip is on the basin's top right
// corner, wherever the stop click left the basin. Call it before anything moves the basin again.
void verifyPoints(int points)
{
    const Form2 &basin = Form2::get();
    verifyBalloonSays(u"%1点"_s.arg(points), basin.left() + basin.width(), basin.top());
}

// The exclusive or keeps the pixels that lie in just one of the two regions, so an empty result
// means the same shape. Two empty regions count as equal too.
bool covers(const QRegion &a, const QRegion &b)
{
    return (a ^ b).isEmpty();
}

} // namespace

// Qt Test runs each private slot as a test and pairs a slot with its table by name: X_data fills
// the rows, and X runs once per row. Renaming one of a pair without the other cuts the test off
// from its data. The last two slots have no table and run once.
class tst_Game : public QObject
{
    Q_OBJECT

private slots:
    void announcementDelaysTheFall_data();
    void announcementDelaysTheFall();
    void fallingTicks_data();
    void fallingTicks();
    void fallHidesBelowTheUsableTop_data();
    void fallHidesBelowTheUsableTop();
    void speedIsCapped_data();
    void speedIsCapped();
    void stopScoresByTheTicksLeft_data();
    void stopScoresByTheTicksLeft();
    void basinBouncesOffTheHead_data();
    void basinBouncesOffTheHead();
    void bounceOutOfTheScreenEndsTheGame_data();
    void bounceOutOfTheScreenEndsTheGame();
    void wholeGames_data();
    void wholeGames();
    void clicksAtOtherMomentsChangeNothing_data();
    void clicksAtOtherMomentsChangeNothing();
    void tickDueDuringThePointsBalloonScoresOnce();
    void tickDueDuringTheAnnouncementOnlyCountsTheDelay();
};

void tst_Game::announcementDelaysTheFall_data()
{
    QTest::addColumn<int>("tickCount"); // after the start click
    QTest::addColumn<GameState>("state");
    // While the announcement is up, Speed does not move the basin but counts the ticks waited. It
    // reads 30 after the 30th tick and is back at 0 when the fall begins, so that the first
    // falling tick starts from 5.
    QTest::addColumn<std::int32_t>("speed");
    QTest::addColumn<std::int32_t>("dropY");
    QTest::addColumn<bool>("balloonShown");

    QTest::newRow("the start click announces the 1st challenge") << 0 << GameState::Fall0 << 0 << StartTop << true;
    QTest::newRow("1st tick counts 1") << 1 << GameState::Fall0 << 1 << StartTop << true;
    QTest::newRow("30th tick still waits") << 30 << GameState::Fall0 << 30 << StartTop << true;
    QTest::newRow("31st tick hides the balloon and lets the basin fall") << 31 << GameState::Fall << 0 << StartTop
                                                                         << false;
    QTest::newRow("32nd tick is the first falling tick") << 32 << GameState::Fall << 5 << StartTop + 5 << false;
}

void tst_Game::announcementDelaysTheFall()
{
    QFETCH(int, tickCount);
    QFETCH(GameState, state);
    QFETCH(std::int32_t, speed);
    QFETCH(std::int32_t, dropY);
    QFETCH(bool, balloonShown);

    Scene scene;
    Form1 &figure = scene.start();
    Form2 &basin = Form2::get();
    QCOMPARE(figure.variables().StartTop, StartTop);
    // Where an earlier challenge may have left the basin and the figure.
    basin.Move(3000, 9000);
    // Leaves the figure showing a frame from the middle of the bounce. The start click must bring
    // back frame 0, and a figure already standing would not show whether it does.
    mod_RGN_Proc::ChangeFrame(8, figure, false);

    figure.Form_Click();
    QVERIFY(figure.timer().isActive());
    QCOMPARE(basin.left(), 0.0f);
    QCOMPARE(basin.top(), float(StartTop));
    QVERIFY(basin.isVisible());
    QVERIFY(covers(figure.windowRegion(), mod_RGN_Proc::CreateFrameRegion(0, 0, 0)));
    QCOMPARE(figure.variables().HitFrame, 0);
    verifyAnnouncement(figure, 1);
    // The checks inside verifyAnnouncement() cannot end this function, so a failure there is
    // looked for here.
    if (QTest::currentTestFailed())
        return;

    ticks(figure, tickCount);
    const Form1::Variables &v = figure.variables();
    QCOMPARE(v.GameState, state);
    QCOMPARE(v.Speed, speed);
    QCOMPARE(v.DropY, dropY);
    // The window follows DropY, which stays at StartTop for the whole delay and is 5 twips lower
    // after the 32nd tick.
    QCOMPARE(basin.top(), float(dropY));
    QVERIFY(basin.isVisible());
    QCOMPARE(Form4::loaded()->isVisible(), balloonShown);
    QVERIFY(figure.timer().isActive());
    // A challenge is counted in Round when it is scored, not when it is announced.
    QCOMPARE(v.Round, 0);
    QVERIFY(scene.messages.isEmpty());
}

// A falling tick adds 5 to the speed until 225, then the speed to the position. After 24 ticks
// that is 15 + 5 x 300 = 1515 twips, or 101 pixels; after 45 it is 15 + 5 x 1035 = 5190. The basin
// is shown or hidden by where it stood before the tick moved it, so the 25th tick hides it for the
// 101 pixels that the 24th reached.
void tst_Game::fallingTicks_data()
{
    QTest::addColumn<int>("fallingTicks");
    QTest::addColumn<GameState>("state");
    QTest::addColumn<std::int32_t>("speed");
    QTest::addColumn<std::int32_t>("dropY");
    QTest::addColumn<int>("basinTopPixel");

    QTest::newRow("1st falling tick: 5 twips down") << 1 << GameState::Fall << 5 << 20 << 1;
    QTest::newRow("24th: still seen, 101 pixels down") << 24 << GameState::Fall << 120 << 1515 << 101;
    QTest::newRow("25th: hidden, its top was 101 pixels down") << 25 << GameState::Fall << 125 << 1640 << 109;
    QTest::newRow("45th: the speed reaches its cap") << 45 << GameState::Fall << 225 << 5190 << 346;
    QTest::newRow("65th: still hidden, 646 pixels down") << 65 << GameState::Fall << 225 << 9690 << 646;
    QTest::newRow("66th: shown, its top had passed the showing line at 644") << 66 << GameState::Fall << 225
                                                                             << 9915 << 661;
    QTest::newRow("69th: exactly on the head line, not a hit") << 69 << GameState::Fall << 225 << 10590 << 706;
    // The 70th tick would reach 10590 + 225 = 10815, past the head line. The basin is set back on
    // the line instead, and the speed changes its sign to start the bounce.
    QTest::newRow("70th: the hit, the basin set on the head line") << 70 << GameState::Hit << -225 << 10590 << 706;
}

void tst_Game::fallingTicks()
{
    QFETCH(int, fallingTicks);
    QFETCH(GameState, state);
    QFETCH(std::int32_t, speed);
    QFETCH(std::int32_t, dropY);
    QFETCH(int, basinTopPixel);

    Scene scene;
    Form1 &figure = scene.start();
    Form2 &basin = Form2::get();
    // Checks the constant against the real windows first. If their sizes or places change, the
    // test fails here rather than at a tick number that is hard to explain.
    QCOMPARE(double(figure.top()) - double(basin.height()), HeadLine);
    startFalling(figure);

    for (int tick = 1; tick <= fallingTicks; ++tick) {
        figure.Timer1_Timer();
        // Seen near the top for 24 ticks, hidden from the 25th, seen again from the 66th.
        const bool shown = tick <= 24 || tick >= 66;
        QVERIFY2(basin.isVisible() == shown,
                 qPrintable(u"falling tick %1: the basin is %2"_s.arg(tick).arg(basin.isVisible() ? "shown" : "hidden")));
        QCOMPARE(basin.top(), float(figure.variables().DropY));
        if (tick < 70)
            QCOMPARE(figure.variables().GameState, GameState::Fall);
    }
    const Form1::Variables &v = figure.variables();
    QCOMPARE(v.GameState, state);
    QCOMPARE(v.Speed, speed);
    QCOMPARE(v.DropY, dropY);
    QCOMPARE(basin.pixelGeometry().top(), basinTopPixel);
    QCOMPARE(basin.left(), 0.0f);
    // The tick that hits still shows the standing figure. The animation begins with frame 1 on the
    // tick after it.
    QCOMPARE(v.HitFrame, 0);
    QVERIFY(covers(figure.windowRegion(), mod_RGN_Proc::CreateFrameRegion(0, 0, 0)));
    QVERIFY(figure.timer().isActive());
    QVERIFY(scene.messages.isEmpty());
}

void tst_Game::fallHidesBelowTheUsableTop_data()
{
    QTest::addColumn<double>("tx");
    QTest::addColumn<double>("ty");
    QTest::addColumn<QRect>("usable"); // pixels of the whole desktop
    // The first falling tick that leaves the basin hidden. Counting starts after the announcement,
    // so 1 is the tick that moves the basin for the first time.
    QTest::addColumn<int>("hiddenFrom"); // falling ticks
    QTest::addColumn<int>("shownFrom");
    QTest::addColumn<int>("hitOn");

    QTest::newRow("no panel, 744 pixels: hidden on the 25th, shown on the 66th, hit on the 70th")
        << 15.0 << 15.0 << QRect(0, 0, 1024, 744) << 25 << 66 << 70;
    QTest::newRow("a 60-pixel left panel: the same ticks in the figure's column")
        << 15.0 << 15.0 << QRect(60, 0, 964, 744) << 25 << 66 << 70;
    // The band lies 100 to 200 pixels below the panel: measured from the
    // screen's top the basin would hide 30 pixels early, on the 20th.
    QTest::newRow("a 30-pixel top panel: hidden 100 pixels below it, on the 24th")
        << 15.0 << 15.0 << QRect(0, 30, 1024, 738) << 24 << 65 << 69;
    QTest::newRow("the primary monitor at 1280, 200: the band below its top")
        << 15.0 << 15.0 << QRect(1280, 200, 1024, 568) << 25 << 54 << 58;
    // The band in the vertical factor, the speed cap in the horizontal one.
    QTest::newRow("15 across, 12 down, left and top panels")
        << 15.0 << 12.0 << QRect(60, 30, 964, 738) << 21 << 57 << 59;
    QTest::newRow("12 across, 15 down, left and top panels")
        << 12.0 << 15.0 << QRect(60, 30, 964, 738) << 24 << 71 << 76;
    QTest::newRow("7.5, 747 pixels with 75-pixel left and 45-pixel top panels")
        << 7.5 << 7.5 << QRect(75, 45, 949, 702) << 18 << 52 << 53;
}

void tst_Game::fallHidesBelowTheUsableTop()
{
    QFETCH(double, tx);
    QFETCH(double, ty);
    QFETCH(QRect, usable);
    QFETCH(int, hiddenFrom);
    QFETCH(int, shownFrom);
    QFETCH(int, hitOn);

    Scene scene;
    // The factors and the usable area have to be set before start(), which places the windows by
    // them.
    scene.screen.tx = tx;
    scene.screen.ty = ty;
    scene.screen.usable = usable;
    scene.screen.desktopRight = usable.x() + usable.width();
    Form1 &figure = scene.start();
    Form2 &basin = Form2::get();
    // A basin moved by an earlier game goes back to the figure's column at the start click.
    basin.setLeft(0);
    startFalling(figure);
    QCOMPARE(basin.left(), figure.left());

    int tick = 0;
    // The bound ends the loop if the hit never comes; the comparison of tick with hitOn then
    // fails.
    while (figure.variables().GameState == GameState::Fall && tick < 1000) {
        figure.Timer1_Timer();
        ++tick;
        const bool shown = tick < hiddenFrom || tick >= shownFrom;
        QVERIFY2(basin.isVisible() == shown,
                 qPrintable(u"falling tick %1: the basin is %2"_s.arg(tick).arg(basin.isVisible() ? "shown" : "hidden")));
        QCOMPARE(basin.left(), figure.left());
    }
    // The tick that hits is counted, because the counter goes up after the handler has run. The
    // first row therefore expects 70, not 69.
    QCOMPARE(tick, hitOn);
    QCOMPARE(figure.variables().GameState, GameState::Hit);
    QCOMPARE(double(basin.top()), double(figure.top()) - double(basin.height()));
}

void tst_Game::speedIsCapped_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("factorY");
    // Holds what Speed reads after each falling tick, not the cap itself. The lists end with a few
    // repeats of the cap to show that the speed stays there.
    QTest::addColumn<QList<int>>("speeds"); // after each falling tick, from the first

    QList<int> at15;
    for (int speed = 5; speed <= 225; speed += 5)
        at15 << speed;
    at15 << 225 << 225;
    QTest::newRow("at 15 the cap is 225: 45 ticks of 5 more, then held") << 15.0 << 15.0 << at15;

    QList<int> at12;
    for (int speed = 5; speed <= 180; speed += 5)
        at12 << speed;
    at12 << 180 << 180;
    QTest::newRow("at 12 the cap is 180") << 12.0 << 12.0 << at12;

    // 112.5 rounds to 112, which 110 + 5 overshoots for one tick.
    QList<int> at7_5;
    // The speed gains 5 as long as it is below the cap, so 110 still becomes 115. Only the tick
    // after that brings it down to 112, which is why 115 is in the list.
    for (int speed = 5; speed <= 115; speed += 5)
        at7_5 << speed;
    at7_5 << 112 << 112 << 112;
    QTest::newRow("at 7.5 the cap is 112: 105, 110, 115, then 112") << 7.5 << 7.5 << at7_5;
    // The cap is 15 pixels across, whatever a pixel is down.
    QTest::newRow("7.5 across and 15 down: the cap is 112") << 7.5 << 15.0 << at7_5;
}

void tst_Game::speedIsCapped()
{
    QFETCH(double, factor);
    QFETCH(double, factorY);
    QFETCH(QList<int>, speeds);

    Scene scene(factor);
    // Replaces the vertical factor alone, before start() reads it. In the last row this separates
    // the two directions: the expected speeds stay those of 7.5 across.
    scene.screen.ty = factorY;
    Form1 &figure = scene.start();
    startFalling(figure);
    // Adds up the expected speeds separately from the game, so the test also proves that a tick
    // moves the basin by the new speed and not by the one before it.
    std::int32_t drop = figure.variables().StartTop;
    for (int tick = 0; tick < speeds.size(); ++tick) {
        figure.Timer1_Timer();
        drop += speeds[tick];
        QCOMPARE(figure.variables().Speed, speeds[tick]);
        QCOMPARE(figure.variables().DropY, drop);
        QCOMPARE(figure.variables().GameState, GameState::Fall);
    }
}

// The ticks from the stop click until the fall passes the head line are 70 less the falling ticks
// before it. One such tick scores 100 and each further one takes off 5: 70 - 66 = 4 ticks give 100
// - 3 x 5 = 85, and 19 give 10. From 20 on the score is 0, although the same sum would still give
// 5 there.
void tst_Game::stopScoresByTheTicksLeft_data()
{
    QTest::addColumn<int>("stopAfter"); // falling ticks before the stop click
    QTest::addColumn<bool>("hiddenAtStop");
    QTest::addColumn<int>("stopTicks");
    QTest::addColumn<int>("points");

    QTest::newRow("stop after 69th falling tick counts 1 and scores 100") << 69 << false << 1 << 100;
    QTest::newRow("stop after 68th falling tick scores 95") << 68 << false << 2 << 95;
    QTest::newRow("stop after 66th, just shown, scores 85") << 66 << false << 4 << 85;
    QTest::newRow("stop after 65th while hidden shows the basin and scores 80") << 65 << true << 5 << 80;
    QTest::newRow("stop after 51st counts 19 and scores 10") << 51 << true << 19 << 10;
    QTest::newRow("stop after 50th counts 20 and scores 0, not 5") << 50 << true << 20 << 0;
    QTest::newRow("stop after 24th, near the top, scores 0") << 24 << false << 46 << 0;
    QTest::newRow("stop after the 1st falling tick scores 0") << 1 << false << 69 << 0;
}

void tst_Game::stopScoresByTheTicksLeft()
{
    QFETCH(int, stopAfter);
    QFETCH(bool, hiddenAtStop);
    QFETCH(int, stopTicks);
    QFETCH(int, points);

    Scene scene;
    Form1 &figure = scene.start();
    Form2 &basin = Form2::get();
    startFalling(figure);
    ticks(figure, stopAfter);
    QCOMPARE(basin.isVisible(), !hiddenAtStop);
    // Taken before the click, so the comparisons below show that neither the click nor the ticks
    // after it move the window.
    const float stoppedAt = basin.top();

    figure.Form_Click();
    // The basin shows at once, where the fall had put it.
    QCOMPARE(figure.variables().GameState, GameState::Stop);
    QCOMPARE(figure.variables().StopTicks, 0);
    QVERIFY(basin.isVisible());
    QVERIFY(basin.widget()->isVisible());

    // The fall goes on alone; the window stays where it was stopped.
    for (int tick = 1; tick < stopTicks; ++tick) {
        figure.Timer1_Timer();
        QCOMPARE(figure.variables().GameState, GameState::Stop);
        QCOMPARE(basin.top(), stoppedAt);
        QVERIFY(basin.isVisible());
    }
    // The loop above stops one tick short, so this is the tick that carries the hidden fall past
    // the head line and ends the stop state.
    figure.Timer1_Timer();
    QCOMPARE(figure.variables().GameState, GameState::Clear);
    QCOMPARE(figure.variables().StopTicks, stopTicks);
    // Past the line, not on it. After 69 falling ticks DropY is exactly 10590, and one more tick
    // is still needed, which is why the best stop counts 1 and not 0.
    QVERIFY(figure.variables().DropY > HeadLine);
    // Reaching Clear adds nothing to the total. The score is given by the next tick, which also
    // turns the timer off and returns the game to Wait.
    QCOMPARE(figure.variables().TotalScore, 0);

    figure.Timer1_Timer();
    const Form1::Variables &v = figure.variables();
    QCOMPARE(v.GameState, GameState::Wait);
    QVERIFY(!figure.timer().isActive());
    QCOMPARE(v.TotalScore, points);
    QCOMPARE(v.Round, 1);
    QCOMPARE(basin.top(), stoppedAt);
    QCOMPARE(basin.left(), 0.0f);
    QVERIFY(basin.isVisible());
    verifyPoints(points);
    QVERIFY(scene.messages.isEmpty());
    // The settings file does not exist, and one scored challenge must not create it. A best total
    // is a matter for the end of the whole game.
    QVERIFY(!scene.settings());
}

// The hit leaves the speed at -225. A bounce tick adds 30 to it, then moves the basin by it and 30
// twips to the right. The first 7 speeds, -195 up to -15, add up to -735, the highest point; the
// 8th is 15, which gives -720. After 16 ticks the sum is 480 below the head line and the basin is
// 16 x 30 = 480 to the right.
void tst_Game::basinBouncesOffTheHead_data()
{
    QTest::addColumn<int>("bounceTicks");
    QTest::addColumn<std::int32_t>("speed");
    QTest::addColumn<double>("basinTop");
    QTest::addColumn<double>("basinLeft");

    QTest::newRow("1st bounce tick: rising at 195, frame 1") << 1 << -195 << HeadLine - 195 << 30.0;
    QTest::newRow("7th: 735 twips (49 pixels) above the head line") << 7 << -15 << HeadLine - 735 << 210.0;
    QTest::newRow("8th: turned, falling again") << 8 << 15 << HeadLine - 720 << 240.0;
    QTest::newRow("12th: the last frame of the animation") << 12 << 135 << HeadLine - 360 << 360.0;
    QTest::newRow("13th: frame 12 kept") << 13 << 165 << HeadLine - 195 << 390.0;
    QTest::newRow("16th: past the head line, still above the screen's bottom") << 16 << 255 << HeadLine + 480
                                                                             << 480.0;
}

void tst_Game::basinBouncesOffTheHead()
{
    QFETCH(int, bounceTicks);
    QFETCH(std::int32_t, speed);
    QFETCH(double, basinTop);
    QFETCH(double, basinLeft);

    Scene scene;
    Form1 &figure = scene.start();
    Form2 &basin = Form2::get();
    startFalling(figure);
    ticks(figure, 70);
    QCOMPARE(figure.variables().GameState, GameState::Hit);

    for (int tick = 1; tick <= bounceTicks; ++tick) {
        figure.Timer1_Timer();
        // Frames 1 to 12, one a tick, then frame 12 stays.
        const int frame = std::min(tick, 12);
        QCOMPARE(figure.variables().HitFrame, frame);
        QVERIFY2(covers(figure.windowRegion(), mod_RGN_Proc::CreateFrameRegion(frame, 0, 0)),
                 qPrintable(u"bounce tick %1: the figure does not show frame %2"_s.arg(tick).arg(frame)));
        // The frames differ in outline only. The window keeps its 480 by 480 twips, so the head
        // line measured from the figure's top does not move during the animation.
        QCOMPARE(QSizeF(figure.width(), figure.height()), QSizeF(480, 480));
        QCOMPARE(figure.variables().GameState, GameState::Hit);
    }
    QCOMPARE(figure.variables().Speed, speed);
    QCOMPARE(double(basin.top()), basinTop);
    QCOMPARE(double(basin.left()), basinLeft);
    QVERIFY(basin.isVisible());
    QVERIFY(figure.timer().isActive());
    QVERIFY(scene.messages.isEmpty());
}

// The game ends on the first bounce tick that puts the basin's top below the usable bottom. At 15
// that bottom is 744 x 15 = 11160 twips: the 16th tick reaches 10590 + 480 = 11070, the 17th adds
// 285 and reaches 11355, or 757 pixels.
void tst_Game::bounceOutOfTheScreenEndsTheGame_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("factorY");
    QTest::addColumn<int>("usableBottom"); // pixels
    QTest::addColumn<int>("bounceTicks"); // the last one ends the game
    QTest::addColumn<int>("basinTopPixel");
    QTest::addColumn<float>("basinLeft"); // twips right of where it hit
    QTest::addColumn<int>("hitFrame");

    QTest::newRow("at 15 the 17th bounce tick, 757 pixels down and 510 twips right, ends the game")
        << 15.0 << 15.0 << 744 << 17 << 757 << 510.0f << 12;
    // At 7.5 the bounce is shorter than the animation: the tick that ends the game shows no new frame.
    QTest::newRow("at 7.5 the 11th bounce tick ends the game, frame 10 the last shown")
        << 7.5 << 7.5 << 744 << 11 << 768 << 165.0f << 10;
    // The drift and the speed cap go by the horizontal factor, the fall-out by the vertical one.
    QTest::newRow("15 across, 12 down: the 17th tick, 760 pixels down, 510 twips right")
        << 15.0 << 12.0 << 744 << 17 << 760 << 510.0f << 12;
    // The cap of 180 across makes the bounce start at -180. After 13 ticks the basin is 390 twips
    // below the head line, at 10980 of 11160, and the 14th adds 240 and reaches 11220, or 748
    // pixels. The drift is 2 pixels across a tick: 14 x 24 = 336 twips.
    QTest::newRow("12 across, 15 down: 24 twips a tick, the 14th tick, 748 pixels down")
        << 12.0 << 15.0 << 744 << 14 << 748 << 336.0f << 12;
    // 747 x 7.5 = 5602.5: the usable bottom is 5602 twips.
    QTest::newRow("747 pixels at 7.5: the 11th tick, 771 pixels down")
        << 7.5 << 7.5 << 747 << 11 << 771 << 165.0f << 10;
}

void tst_Game::bounceOutOfTheScreenEndsTheGame()
{
    QFETCH(double, factor);
    QFETCH(double, factorY);
    QFETCH(int, usableBottom);
    QFETCH(int, bounceTicks);
    QFETCH(int, basinTopPixel);
    QFETCH(float, basinLeft);
    QFETCH(int, hitFrame);

    Scene scene(factor, usableBottom);
    scene.screen.ty = factorY;
    const QByteArray stored = QByteArrayLiteral("[Data]\r\ncolor=1\r\nmaxpoint=0\r\n");
    scene.writeSettings(stored);
    Form1 &figure = scene.start();
    Form2 &basin = Form2::get();
    // Empty until a message shows, so the comparison with false below also fails when no message
    // came at all.
    std::optional<bool> timerOnAtMessage;
    // This handler has to add the text to scene.messages itself, since the checks below read the
    // messages from there.
    platform::setMsgBoxHandler([&](const QString &text) {
        scene.messages << text;
        timerOnAtMessage = figure.timer().isActive();
    });

    startFalling(figure);
    while (figure.variables().GameState == GameState::Fall)
        figure.Timer1_Timer();
    QCOMPARE(figure.variables().GameState, GameState::Hit);
    // The drift is measured from where the basin hit, so the expected values do not depend on the
    // figure's column.
    const float hitLeft = basin.left();
    // Stops one tick before the end. Together with the checks below it this proves that the game
    // ends on exactly the tick named in the row, and not sooner.
    ticks(figure, bounceTicks - 1);
    QVERIFY(scene.messages.isEmpty());
    QVERIFY(basin.top() <= mod_RGN_Proc::GetWorkAreaHeight());
    QCOMPARE(figure.variables().HitFrame, hitFrame);

    // The last tick ends the program, so it runs inside endsProcess(), which hands back the exit
    // code. An empty result would mean that the game went on.
    QCOMPARE(scene.endsProcess([&] { figure.Timer1_Timer(); }), std::optional<int>(0));
    QCOMPARE(scene.messages, QStringList{u"チャレンジ失敗！！"_s});
    QCOMPARE(timerOnAtMessage, std::optional<bool>(false));
    QCOMPARE(basin.pixelGeometry().top(), basinTopPixel);
    QCOMPARE(basin.left() - hitLeft, basinLeft);
    QCOMPARE(figure.variables().GameState, GameState::Wait);
    // The tick that ends the game does not advance the animation. At 7.5 it is the 11th bounce
    // tick, and the figure is left on frame 10.
    QCOMPARE(figure.variables().HitFrame, hitFrame);
    QVERIFY(covers(figure.windowRegion(), mod_RGN_Proc::CreateFrameRegion(hitFrame, 0, 0)));
    // A failed game leaves the settings byte for byte as they were, line ends and colour included.
    QCOMPARE(scene.settings().value_or(NoFile), stored);
}

void tst_Game::wholeGames_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QList<int>>("stops"); // falling ticks before each stop click; 0: no stop, the hit
    QTest::addColumn<QList<int>>("totals"); // after each scored challenge
    QTest::addColumn<QString>("message");
    // A null string, not merely an empty one, means that nothing is written; the test asks
    // isNull().
    QTest::addColumn<QString>("written"); // the best total written, or null: the file stays as it was
    QTest::addColumn<QByteArray>("during"); // what another copy of the game saves while this one plays
    QTest::addColumn<bool>("blocked"); // a folder takes the name of the save's new file: no save can happen

    const QList<int> lastTick{69, 69, 69, 69, 69};
    QTest::newRow("five stops on the last tick: 500, a new best written") << NoFile << lastTick
                                                                       << QList<int>{100, 200, 300, 400, 500}
                                                                       << u"最高総得点更新！500点でした"_s << u"500"_s << NoFile << false;
    // The stops count 1, 2, 3, 4 and 5 ticks and score 100, 95, 90, 85 and 80, which makes 450.
    // The rows around this total put the stored best at 450, 449 and 460 to try both sides of the
    // limit.
    const QList<int> falling{69, 68, 67, 66, 65};
    const QList<int> to450{100, 195, 285, 370, 450};
    QTest::newRow("a total equal to the best is no record: file untouched")
        << QByteArray("[Data]\r\nmaxpoint=450\r\n") << falling << to450 << u"総得点は450点でした"_s << QString() << NoFile << false;
    QTest::newRow("a total one above the best is a record; the colour stays")
        << QByteArray("[Data]\r\ncolor=2\r\nmaxpoint=449\r\n") << falling << to450 << u"最高総得点更新！450点でした"_s
        << u"450"_s << NoFile << false;
    // The five stops score 100, 55, 0, 0 and 100: the stop after 60 falling ticks counts 10, and
    // 100 - 9 x 5 = 55.
    QTest::newRow("a total below the best: file untouched")
        << QByteArray("[Data]\r\nmaxpoint=500\r\n") << QList<int>{69, 60, 50, 1, 69}
        << QList<int>{100, 155, 155, 155, 255} << u"総得点は255点でした"_s << QString() << NoFile << false;
    QTest::newRow("nothing scored against no file: 0 is no record") << NoFile << QList<int>{1, 1, 1, 1, 1}
                                                                   << QList<int>{0, 0, 0, 0, 0}
                                                                   << u"総得点は0点でした"_s << QString() << NoFile << false;
    // The 400 points already collected are above the stored 0, yet a failure saves no best total.
    QTest::newRow("failure on the fifth challenge: only the failure message")
        << QByteArray("[Data]\r\nmaxpoint=0\r\n") << QList<int>{69, 69, 69, 69, 0}
        << QList<int>{100, 200, 300, 400} << u"チャレンジ失敗！！"_s << QString() << NoFile << false;
    QTest::newRow("failure on the first challenge") << NoFile << QList<int>{0} << QList<int>{}
                                                    << u"チャレンジ失敗！！"_s << QString() << NoFile << false;
    // The best read at start-up is not the last word: the file's at the moment of the save is.
    QTest::newRow("a better best saved meanwhile by another copy stays, and is no record here")
        << NoFile << falling << to450 << u"総得点は450点でした"_s << QString()
        << QByteArray("[Data]\r\ncolor=1\r\nmaxpoint=460\r\n") << false;
    QTest::newRow("a best saved meanwhile that this total still beats is replaced")
        << QByteArray("[Data]\r\nmaxpoint=100\r\n") << falling << to450 << u"最高総得点更新！450点でした"_s
        << u"450"_s << QByteArray("[Data]\r\ncolor=2\r\nmaxpoint=300\r\n") << false;
    // Without a save the best known is the one read at start-up, or the one the file holds at the end.
    QTest::newRow("a save that cannot happen: a total above the best read at start is still a record")
        << QByteArray("[Data]\r\nmaxpoint=100\r\n") << falling << to450 << u"最高総得点更新！450点でした"_s << QString()
        << NoFile << true;
    QTest::newRow("a save that cannot happen: a better best saved meanwhile is no record here")
        << QByteArray("[Data]\r\nmaxpoint=100\r\n") << falling << to450 << u"総得点は450点でした"_s << QString()
        << QByteArray("[Data]\r\nmaxpoint=460\r\n") << true;
}

void tst_Game::wholeGames()
{
    QFETCH(QByteArray, stored);
    QFETCH(QList<int>, stops);
    QFETCH(QList<int>, totals);
    QFETCH(QString, message);
    QFETCH(QString, written);
    QFETCH(QByteArray, during);
    QFETCH(bool, blocked);

    Scene scene;
    const QFileInfo settingsFile(Scene::settingsPath());
    // The name a save first writes to: the settings file's own name with a dot before it and
    // ".new" after it, in the same folder. A folder of that name makes the save fail while the
    // settings file itself stays readable.
    const QString newFile = settingsFile.dir().filePath(u'.' + settingsFile.fileName() + u".new"_s);
    // Removes the folder on every way out, including a failed check, so that it cannot block the
    // saves of later rows. In rows that made no folder the call finds nothing to remove.
    const auto unblock = qScopeGuard([&] { QDir().rmdir(newFile); });
    if (blocked)
        QVERIFY(QDir().mkdir(newFile));
    // Said when the save is tried; a better best in the file is no save to try.
    if (blocked && during == NoFile) {
        // Qt Test fails a test whose announced message does not come. The warning is therefore
        // expected only in the row where a save is really tried.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^basindrop: the settings were not saved to .*is a folder"_s));
    }
    if (stored != NoFile)
        scene.writeSettings(stored);
    Form1 &figure = scene.start();
    if (during != NoFile) {
        scene.writeSettings(during);
        // From here on "unchanged" means the content of the other copy. It is written after
        // start(), so the figure has already read the older best.
        stored = during;
    }
    // What the settings file holds and whether the timer runs while the message is up.
    QByteArray fileAtMessage;
    std::optional<bool> timerOnAtMessage;
    platform::setMsgBoxHandler([&](const QString &text) {
        scene.messages << text;
        fileAtMessage = scene.settings().value_or(NoFile);
        timerOnAtMessage = figure.timer().isActive();
    });

    // Stays empty as long as the game goes on, and the loop stops as soon as it holds an exit
    // code. Comparing endedIn with the number of stops afterwards catches a game that ended too
    // early.
    std::optional<int> ended;
    int endedIn = 0;
    for (int challenge = 1; challenge <= stops.size() && !ended; ++challenge) {
        QCOMPARE(figure.variables().GameState, GameState::Wait);
        QCOMPARE(figure.variables().Round, challenge - 1);
        figure.Form_Click();
        verifyAnnouncement(figure, challenge);
        if (QTest::currentTestFailed())
            return;
        ticks(figure, AnnouncementTicks);
        QCOMPARE(figure.variables().GameState, GameState::Fall);
        endedIn = challenge;

        const int stopAfter = stops[challenge - 1];
        if (stopAfter == 0) {
            // 70 falling ticks with no stop click bring the hit, and 17 bounce ticks carry the
            // basin out of the screen. These are the same numbers as in the bounce tests at 15
            // twips per pixel.
            ticks(figure, 70);
            QCOMPARE(figure.variables().GameState, GameState::Hit);
            ended = scene.endsProcess([&] { ticks(figure, 17); });
            break;
        }
        ticks(figure, stopAfter);
        figure.Form_Click();
        ticksToClear(figure);
        QCOMPARE(figure.variables().GameState, GameState::Clear);
        // The tick that scores. After the fifth challenge it also shows the message and ends the
        // program, and after the others endsProcess() gives back an empty result.
        ended = scene.endsProcess([&] { figure.Timer1_Timer(); });
        const int total = totals[challenge - 1];
        QCOMPARE(figure.variables().TotalScore, total);
        QCOMPARE(figure.variables().Round, challenge);
        QVERIFY(!figure.timer().isActive());
        // The balloon tells the points of this challenge alone, so the total before it is taken
        // off. In the 450 game the second balloon says 195 - 100 = 95.
        verifyPoints(total - (challenge > 1 ? totals[challenge - 2] : 0));
        if (QTest::currentTestFailed())
            return;
        if (!ended) {
            QCOMPARE(figure.variables().GameState, GameState::Wait);
            QVERIFY(scene.messages.isEmpty());
        }
    }
    // Only the last challenge ends the game.
    QCOMPARE(endedIn, int(stops.size()));
    QVERIFY(ended);
    QCOMPARE(*ended, 0);
    QCOMPARE(scene.messages, QStringList{message});
    QCOMPARE(timerOnAtMessage, std::optional<bool>(false));

    const QByteArray after = scene.settings().value_or(NoFile);
    if (written.isNull()) {
        QCOMPARE(after, stored);
        QCOMPARE(fileAtMessage, stored);
    } else {
        // Written before the message shows.
        QVERIFY2(fileAtMessage.contains("maxpoint=" + written.toLatin1()), fileAtMessage.constData());
        // Nothing may be written once the message is up: the file at the end is the one that was
        // there while it showed.
        QCOMPARE(after, fileAtMessage);
        QCOMPARE(mod_RGN_UserFunction::GetIniString(u"Data"_s, u"maxpoint"_s), written);
        // Saving the best total must replace that one value and keep the colour stored beside it.
        if (stored.contains("color=2"))
            QCOMPARE(mod_RGN_UserFunction::GetIniString(u"Data"_s, u"color"_s), u"2"_s);
    }
}

// The rows cover the states in which a click has no meaning: fall0, stop, hit and clear. Wait and
// fall are left out because a click acts there.
void tst_Game::clicksAtOtherMomentsChangeNothing_data()
{
    QTest::addColumn<int>("announcementTicks"); // after the start click
    QTest::addColumn<int>("fallingTicks");
    QTest::addColumn<bool>("stopClick");
    QTest::addColumn<int>("ticksAfterStop");
    QTest::addColumn<GameState>("state");

    QTest::newRow("fall0: 10 ticks into the announcement") << 10 << 0 << false << 0 << GameState::Fall0;
    QTest::newRow("fall0: after the 30th tick, one before the fall") << 30 << 0 << false << 0 << GameState::Fall0;
    QTest::newRow("stop: 5 ticks after the stop click") << 31 << 40 << true << 5 << GameState::Stop;
    // 73 falling ticks are the 70 up to the hit and 3 of the bounce.
    QTest::newRow("hit: 3 bounce ticks in") << 31 << 73 << false << 0 << GameState::Hit;
    QTest::newRow("clear: the score due at the next tick") << 31 << 69 << true << 1 << GameState::Clear;
}

void tst_Game::clicksAtOtherMomentsChangeNothing()
{
    QFETCH(int, announcementTicks);
    QFETCH(int, fallingTicks);
    QFETCH(bool, stopClick);
    QFETCH(int, ticksAfterStop);
    QFETCH(GameState, state);

    Scene scene;
    Form1 &figure = scene.start();
    figure.Form_Click();
    ticks(figure, announcementTicks);
    ticks(figure, fallingTicks);
    if (stopClick) {
        figure.Form_Click();
        ticks(figure, ticksAfterStop);
    }
    QCOMPARE(figure.variables().GameState, state);

    const QString before = snapshot(figure);
    figure.Form_Click();
    QCOMPARE(snapshot(figure), before);
    // A second click shows that the first left nothing behind that would let the next one act.
    figure.Form_Click();
    QCOMPARE(snapshot(figure), before);
    QVERIFY(scene.messages.isEmpty());
}

void tst_Game::tickDueDuringThePointsBalloonScoresOnce()
{
    Scene scene;
    Form1 &figure = scene.start();
    startFalling(figure);
    ticks(figure, 69);
    figure.Form_Click();
    figure.Timer1_Timer();
    QCOMPARE(figure.variables().GameState, GameState::Clear);

    // A timer event falls due at once, so the builder's yield delivers it.
    QObject listener;
    int delivered = 0;
    // The connection belongs to listener and ends with it, so the lambda and its reference to a
    // local variable are not used after the test is over.
    QObject::connect(&figure.timer(), &QTimer::timeout, &listener, [&] { ++delivered; });
    // With an interval of 0 the running timer is due whenever events are handled. The handler
    // called next builds the points balloon, and a tick arriving then must not score a second
    // time.
    figure.timer().setInterval(0);
    figure.Timer1_Timer();
    // Without a delivered tick the checks below would pass and prove nothing.
    QVERIFY2(delivered > 0, "no tick fell due while the points balloon was built");

    const Form1::Variables &v = figure.variables();
    QCOMPARE(v.TotalScore, 100);
    QCOMPARE(v.Round, 1);
    QCOMPARE(v.GameState, GameState::Wait);
    QVERIFY(!figure.timer().isActive());
    // Lets a timer event that may still be waiting arrive after the scoring. The total and the
    // round are then compared once more.
    QCoreApplication::processEvents();
    QCOMPARE(v.TotalScore, 100);
    QCOMPARE(v.Round, 1);
    verifyPoints(100);
    QVERIFY(scene.messages.isEmpty());
}

void tst_Game::tickDueDuringTheAnnouncementOnlyCountsTheDelay()
{
    Scene scene;
    Form1 &figure = scene.start();
    QObject listener;
    int delivered = 0;
    QObject::connect(&figure.timer(), &QTimer::timeout, &listener, [&] { ++delivered; });
    // The start click turns the timer on before it builds the balloon, which yields.
    figure.timer().setInterval(0);
    QVERIFY(!figure.timer().isActive());
    figure.Form_Click();
    // Puts the next real tick a day away before anything is checked, so Speed can be compared with
    // the number of ticks delivered so far.
    figure.timer().setInterval(24 * 60 * 60 * 1000);
    QVERIFY2(delivered > 0, "no tick fell due while the announcement was built");

    const Form1::Variables &v = figure.variables();
    QCOMPARE(v.GameState, GameState::Fall0);
    // Each tick delivered during the building counts one step of the delay and does nothing else.
    // The state can remain Fall0 only if fewer than 31 ticks arrive, as the 31st would start the
    // fall.
    QCOMPARE(v.Speed, delivered);
    QCOMPARE(v.DropY, StartTop);
    QVERIFY(figure.timer().isActive());
    verifyAnnouncement(figure, 1);
}

// Creates the application object and runs the slots. The class is defined in a .cpp file, so the
// generated moc code has to be included after it, or the program would not link.
QTEST_MAIN(tst_Game)

#include "tst_game.moc"
