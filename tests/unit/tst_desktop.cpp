// The desktop changing under the game: the scene placed again as a fresh
// start would place it, a challenge under way played again when what it is
// measured by changed, the game waiting while the figure is away, and the
// basin shown only inside the usable area. Beneath them: the figure in sight
// or away as the window manager says, the watch that tells a change of the
// desktop once the window manager has caught up with it, and whether the
// window manager kept the figure as the game put it.
#include "scene.h"

#include "game/Form1.h"
#include "game/Form2.h"
#include "platform/desktopwatch.h"
#include "platform/form.h"
#include "platform/placement.h"
#include "platform/presence.h"
#include "rgn/Form4.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Where everything stands and what the game holds, in one line that shows what differs.
QString placement(Form1 &figure)
{
    const Form2 &basin = Form2::get();
    const Form4 &balloon = Form4::get();
    return QStringLiteral("figure %1,%2 basin %3,%4 start %5 balloon left %6 shown %7")
        .arg(figure.left())
        .arg(figure.top())
        .arg(basin.left())
        .arg(basin.top())
        .arg(figure.variables().StartTop)
        .arg(balloon.left())
        .arg(basin.isVisible());
}

void tick(Form1 &figure, int ticks)
{
    for (int i = 0; i < ticks; ++i)
        figure.Timer1_Timer();
}

} // namespace

namespace platform {

// A layout as QCOMPARE shows it.
char *toString(const Layout &layout)
{
    const QRect &u = layout.usable;
    return qstrdup(qPrintable(QStringLiteral("%1x%2 twips, usable %3,%4 %5x%6, right %7")
                                  .arg(layout.twipsPerPixelX)
                                  .arg(layout.twipsPerPixelY)
                                  .arg(u.x())
                                  .arg(u.y())
                                  .arg(u.width())
                                  .arg(u.height())
                                  .arg(layout.desktopRight)));
}

} // namespace platform

class tst_Desktop : public QObject
{
    Q_OBJECT

private slots:
    void sceneIsPlacedAsAFreshStartWould_data();
    void sceneIsPlacedAsAFreshStartWould();
    void challengeUnderWayIsPlayedAgainOnNewMeasures_data();
    void challengeUnderWayIsPlayedAgainOnNewMeasures();
    void hitEndsInFailureWhateverTheDesktopDoes_data();
    void hitEndsInFailureWhateverTheDesktopDoes();
    void scoredChallengeStaysShownThroughAChangeThatMovesNothing();
    void challengeWaitsWhileTheFigureIsAway();
    void figureBackFindsTheGameAsItLeftIt_data();
    void figureBackFindsTheGameAsItLeftIt();
    void figureIsInSightAsTheWindowManagerSays_data();
    void figureIsInSightAsTheWindowManagerSays();
    void windowManagerCatchesUpWithTheScreen_data();
    void windowManagerCatchesUpWithTheScreen();
    void theRootStandsForTheMonitorWhileNoOutputIsActive_data();
    void theRootStandsForTheMonitorWhileNoOutputIsActive();
    void desktopEventsThatMayChangeTheLayout_data();
    void desktopEventsThatMayChangeTheLayout();
    void figureIsLookedAtAgainOnItsOwnEvents_data();
    void figureIsLookedAtAgainOnItsOwnEvents();
    void watchTellsEachChangeOnceTheWindowManagerHasCaughtUp_data();
    void watchTellsEachChangeOnceTheWindowManagerHasCaughtUp();
    void basinShowsOnlyInsideTheUsableArea_data();
    void basinShowsOnlyInsideTheUsableArea();
    void basinTakesANewOutlineWhileInsideTheUsableArea();
    void windowManagerKeepsTheWindowAsPut_data();
    void windowManagerKeepsTheWindowAsPut();
    void windowTakenFromTheWindowManagerIsInSightWhileMapped_data();
    void windowTakenFromTheWindowManagerIsInSightWhileMapped();
    void desktopBeyondTheirNumberIsTheCurrentOne_data();
    void desktopBeyondTheirNumberIsTheCurrentOne();
};

void tst_Desktop::sceneIsPlacedAsAFreshStartWould_data()
{
    QTest::addColumn<QRect>("usable");
    QTest::addColumn<int>("desktopRight");
    QTest::addColumn<double>("factor");

    QTest::newRow("the screen grows to 1600x1200") << QRect(0, 0, 1600, 1200) << 1600 << 15.0;
    QTest::newRow("the screen shrinks to 800x600") << QRect(0, 0, 800, 600) << 800 << 15.0;
    QTest::newRow("a panel along the bottom") << QRect(0, 0, 1024, 704) << 1024 << 15.0;
    QTest::newRow("a panel along the left and the top") << QRect(60, 30, 964, 714) << 1024 << 15.0;
    QTest::newRow("the primary monitor on the right, 600 rows high")
        << QRect(1024, 0, 1024, 600) << 2048 << 15.0;
    QTest::newRow("a monitor added on the right: only the parked balloon moves")
        << QRect(0, 0, 1024, 744) << 2048 << 15.0;
    QTest::newRow("the scale: 120 DPI") << QRect(0, 0, 1024, 744) << 1024 << 12.0;
}

void tst_Desktop::sceneIsPlacedAsAFreshStartWould()
{
    QFETCH(QRect, usable);
    QFETCH(int, desktopRight);
    QFETCH(double, factor);

    QString fresh;
    {
        Scene scene(factor, usable.height(), usable.width());
        scene.screen.usable = usable;
        scene.screen.desktopRight = desktopRight;
        fresh = placement(scene.start());
    }
    Scene scene;
    Form1 &figure = scene.start();
    const QString before = placement(figure);
    scene.screen.usable = usable;
    scene.screen.desktopRight = desktopRight;
    scene.screen.tx = scene.screen.ty = factor;
    platform::desktopChanged();
    QCOMPARE(placement(figure), fresh);
    QVERIFY2(placement(figure) != before, qPrintable(before));
    QCOMPARE(figure.variables().GameState, GameState::Wait);
}

void tst_Desktop::challengeUnderWayIsPlayedAgainOnNewMeasures_data()
{
    QTest::addColumn<int>("ticks");   // after the start click
    QTest::addColumn<bool>("stopped"); // a stop click after them
    QTest::addColumn<QRect>("usable");
    QTest::addColumn<bool>("playedAgain");

    const QRect larger(0, 0, 1600, 1200);
    QTest::newRow("announced, on a larger screen") << 10 << false << larger << true;
    QTest::newRow("falling, above a new bottom panel") << 40 << false << QRect(0, 0, 1024, 700) << true;
    QTest::newRow("stopped, on a larger screen") << 60 << true << larger << true;
    QTest::newRow("falling, a monitor added to the right: it goes on") << 40 << false << QRect(0, 0, 1024, 744) << false;
}

void tst_Desktop::challengeUnderWayIsPlayedAgainOnNewMeasures()
{
    QFETCH(int, ticks);
    QFETCH(bool, stopped);
    QFETCH(QRect, usable);
    QFETCH(bool, playedAgain);

    QString fresh;
    {
        Scene scene(15, usable.height(), usable.width());
        scene.screen.usable = usable;
        scene.screen.desktopRight = 2048;
        fresh = placement(scene.start());
    }
    Scene scene;
    Form1 &figure = scene.start();
    figure.Form_Click();
    tick(figure, ticks);
    if (stopped)
        figure.Form_Click();
    const GameState state = figure.variables().GameState;
    QVERIFY(state != GameState::Wait);
    const std::int32_t dropY = figure.variables().DropY;

    scene.screen.usable = usable;
    scene.screen.desktopRight = 2048;
    platform::desktopChanged();
    QCOMPARE(figure.variables().Round, 0);
    QCOMPARE(figure.variables().TotalScore, 0);
    QVERIFY(scene.messages.isEmpty());
    if (!playedAgain) {
        QCOMPARE(figure.variables().GameState, state);
        QCOMPARE(figure.variables().DropY, dropY);
        QVERIFY(figure.timer().isActive());
        return;
    }
    QCOMPARE(figure.variables().GameState, GameState::Wait);
    QVERIFY(!figure.timer().isActive());
    QCOMPARE(figure.height(), 480.0f); // standing again, as at start-up
    QCOMPARE(placement(figure), fresh);

    // The challenge played again falls from the new start and lands on the new head line.
    figure.Form_Click();
    tick(figure, 31);
    QCOMPARE(figure.variables().GameState, GameState::Fall);
    int falling = 0;
    while (figure.variables().GameState == GameState::Fall && falling < 200) {
        figure.Timer1_Timer();
        ++falling;
    }
    QCOMPARE(figure.variables().GameState, GameState::Hit);
    QCOMPARE(double(Form2::get().top()), double(figure.top()) - double(Form2::get().height()));
}

void tst_Desktop::hitEndsInFailureWhateverTheDesktopDoes_data()
{
    QTest::addColumn<QRect>("usable");
    QTest::addColumn<int>("desktopRight");
    QTest::addColumn<bool>("atOnce"); // the failure is told at the change, not at the bounce's end

    QTest::newRow("a larger screen") << QRect(0, 0, 1600, 1200) << 1600 << true;
    QTest::newRow("a new bottom panel") << QRect(0, 0, 1024, 700) << 1024 << true;
    QTest::newRow("the scale's measures unchanged, a monitor added to the right")
        << QRect(0, 0, 1024, 744) << 2048 << false;
}

// Once the basin has hit the figure the challenge has failed: a desktop change
// during the bounce never plays it again, and the failure is told over the
// figure as the basin has crumpled it.
void tst_Desktop::hitEndsInFailureWhateverTheDesktopDoes()
{
    QFETCH(QRect, usable);
    QFETCH(int, desktopRight);
    QFETCH(bool, atOnce);

    // Three frames into the bounce.
    const auto crumple = [](Form1 &figure) {
        figure.Form_Click();
        tick(figure, 31 + 72);
        for (int ticks = 0; figure.variables().HitFrame < 3 && ticks < 20; ++ticks)
            figure.Timer1_Timer();
    };
    // The same bounce with the desktop as it was: its ticks to the failure and the figure then.
    int unchangedTicks = 0;
    QRegion unchangedLast;
    {
        Scene scene;
        Form1 &figure = scene.start();
        crumple(figure);
        while (!scene.endsProcess([&] { figure.Timer1_Timer(); }) && unchangedTicks < 200)
            ++unchangedTicks;
        unchangedLast = figure.windowRegion();
    }

    Scene scene;
    Form1 &figure = scene.start();
    const QRegion standing = figure.windowRegion();
    crumple(figure);
    QCOMPARE(figure.variables().GameState, GameState::Hit);
    QCOMPARE(figure.variables().HitFrame, 3);
    const QRegion crumpled = figure.windowRegion();
    QVERIFY(crumpled != standing);
    const QPointF hitAt(figure.left(), figure.top());

    scene.screen.usable = usable;
    scene.screen.desktopRight = desktopRight;
    std::optional<int> ended = scene.endsProcess([] { platform::desktopChanged(); });
    if (atOnce) {
        QCOMPARE(ended, std::optional<int>(0));
        // Where the basin hit it, as it left it.
        QCOMPARE(figure.variables().HitFrame, 3);
        QCOMPARE(figure.windowRegion(), crumpled);
        QCOMPARE(QPointF(figure.left(), figure.top()), hitAt);
    } else {
        QCOMPARE(ended, std::nullopt);
        QCOMPARE(figure.variables().GameState, GameState::Hit);
        QCOMPARE(figure.windowRegion(), crumpled);
        QVERIFY(scene.messages.isEmpty());
        // The bounce goes on as it would have without the change.
        int ticks = 0;
        while (!(ended = scene.endsProcess([&] { figure.Timer1_Timer(); })) && ticks < 200)
            ++ticks;
        QCOMPARE(ended, std::optional<int>(0));
        QCOMPARE(ticks, unchangedTicks);
        QCOMPARE(figure.windowRegion(), unchangedLast);
    }
    QCOMPARE(scene.messages, QStringList{QStringLiteral("チャレンジ失敗！！")});
    QCOMPARE(figure.variables().Round, 0);
    QVERIFY(!figure.timer().isActive());
}

// After a scored challenge the stopped basin and its points stay where they
// are until the next click when the desktop changes beyond the scene (a
// monitor on the right), and the scene is placed anew when it changes under it.
void tst_Desktop::scoredChallengeStaysShownThroughAChangeThatMovesNothing()
{
    Scene scene;
    Form1 &figure = scene.start();
    figure.Form_Click();
    tick(figure, 40);
    figure.Form_Click();
    for (int ticks = 0; figure.variables().GameState != GameState::Wait && ticks < 200; ++ticks)
        figure.Timer1_Timer();
    QCOMPARE(figure.variables().GameState, GameState::Wait);
    QCOMPARE(figure.variables().Round, 1);
    QVERIFY(Form4::get().isVisible()); // the points
    const QString scored = placement(figure);
    const double balloonLeft = Form4::get().left();

    scene.screen.desktopRight = 2048;
    platform::desktopChanged();
    QCOMPARE(placement(figure), scored);
    QVERIFY(Form4::get().isVisible());
    QCOMPARE(Form4::get().left(), balloonLeft);
    QCOMPARE(figure.variables().Round, 1);

    scene.screen.usable = QRect(0, 0, 1024, 700);
    platform::desktopChanged();
    QVERIFY(placement(figure) != scored);
    QCOMPARE(double(Form2::get().top()), double(figure.variables().StartTop));
    QCOMPARE(figure.variables().Round, 1);
}

void tst_Desktop::challengeWaitsWhileTheFigureIsAway()
{
    Scene scene;
    Form1 &figure = scene.start();
    figure.Form_Click();
    tick(figure, 40);
    const QString before = placement(figure);
    const std::int32_t dropY = figure.variables().DropY;

    // As the figure's window presence says it is away.
    figure.sceneSightChanged(false);
    QVERIFY(!figure.timer().isActive());
    QVERIFY(!Form2::get().widget()->isVisible());
    QVERIFY(!Form4::get().widget()->isVisible());
    figure.Timer1_Timer(); // a tick already due does nothing
    QCOMPARE(figure.variables().DropY, dropY);
    // What the game shows meanwhile waits for the figure.
    Form2::get().setVisible(true);
    QVERIFY(Form2::get().isVisible());
    QVERIFY(!Form2::get().widget()->isVisible());

    figure.sceneSightChanged(true);
    QVERIFY(figure.timer().isActive());
    QVERIFY(Form2::get().widget()->isVisible());
    QCOMPARE(placement(figure), before);
    figure.Timer1_Timer();
    QVERIFY(figure.variables().DropY > dropY);
}

void tst_Desktop::figureBackFindsTheGameAsItLeftIt_data()
{
    QTest::addColumn<QString>("phase");   // waiting, announced, falling, stopped or scored
    QTest::addColumn<int>("away");        // times the figure is told away before it is back
    QTest::addColumn<QRect>("meanwhile"); // the usable area after a change while away; null: none
    QTest::addColumn<bool>("running");    // the timer once the figure is back

    const QRect none, lower(0, 0, 1024, 700), beside(0, 0, 1024, 744);
    QTest::newRow("waiting: the timer stays off") << u"waiting"_s << 1 << none << false;
    QTest::newRow("waiting, back without having been away") << u"waiting"_s << 0 << none << false;
    QTest::newRow("announced: it goes on") << u"announced"_s << 1 << none << true;
    QTest::newRow("falling: it goes on") << u"falling"_s << 1 << none << true;
    QTest::newRow("falling, told away twice: it goes on") << u"falling"_s << 2 << none << true;
    QTest::newRow("stopped: it goes on") << u"stopped"_s << 1 << none << true;
    QTest::newRow("scored, waiting for the next click: off") << u"scored"_s << 1 << none << false;
    QTest::newRow("falling, the scene moved meanwhile: played again, off") << u"falling"_s << 1 << lower << false;
    QTest::newRow("falling, a change beside the scene meanwhile: it goes on")
        << u"falling"_s << 1 << beside << true;
    QTest::newRow("waiting, the scene moved meanwhile: off") << u"waiting"_s << 1 << lower << false;
}

// The figure back from another desktop (or from being minimised) finds the
// game as it left it: a challenge under way goes on, a game between
// challenges waits for the next click with its timer off.
void tst_Desktop::figureBackFindsTheGameAsItLeftIt()
{
    QFETCH(QString, phase);
    QFETCH(int, away);
    QFETCH(QRect, meanwhile);
    QFETCH(bool, running);

    Scene scene;
    Form1 &figure = scene.start();
    if (phase != u"waiting"_s) {
        figure.Form_Click();
        tick(figure, phase == u"announced"_s ? 10 : 40);
    }
    if (phase == u"stopped"_s || phase == u"scored"_s)
        figure.Form_Click();
    if (phase == u"scored"_s) {
        for (int ticks = 0; figure.variables().GameState != GameState::Wait && ticks < 200; ++ticks)
            figure.Timer1_Timer();
        QCOMPARE(figure.variables().Round, 1);
    }
    const GameState state = figure.variables().GameState;
    QCOMPARE(figure.timer().isActive(), state != GameState::Wait);

    for (int i = 0; i < away; ++i)
        figure.sceneSightChanged(false);
    QVERIFY(!figure.timer().isActive());
    if (!meanwhile.isNull()) {
        scene.screen.usable = meanwhile;
        scene.screen.desktopRight = 2048;
        platform::desktopChanged();
    }
    figure.sceneSightChanged(true);
    QCOMPARE(figure.timer().isActive(), running);
    QCOMPARE(figure.variables().GameState, running ? state : GameState::Wait);
    QVERIFY(scene.messages.isEmpty());
}

void tst_Desktop::figureIsInSightAsTheWindowManagerSays_data()
{
    using States = QList<std::uint32_t>;
    QTest::addColumn<bool>("viewable");
    QTest::addColumn<States>("wmState");     // WM_STATE: 1 normal, 3 iconic; empty: not taken yet
    QTest::addColumn<States>("netWmState");  // atoms: Hidden, SkipTaskbar, SkipPager below
    QTest::addColumn<States>("desktop");     // the window's _NET_WM_DESKTOP
    QTest::addColumn<States>("current");     // the root's _NET_CURRENT_DESKTOP
    QTest::addColumn<bool>("managed");       // the window manager was seen to take it before
    QTest::addColumn<int>("inSight");        // 1 shown, 0 away, -1 no answer yet

    const std::uint32_t Hidden = 401, SkipTaskbar = 402, SkipPager = 403, All = 0xFFFFFFFF;
    const States normal{1}, iconic{3}, none, first{0}, second{1};
    const States skipped{SkipTaskbar, SkipPager};

    QTest::newRow("mapped and normal on the current desktop: shown")
        << true << normal << skipped << first << first << true << 1;
    QTest::newRow("unmapped on another desktop, as most window managers do: away")
        << false << normal << skipped << second << first << true << 0;
    QTest::newRow("kwin: mapped and normal on another desktop: away")
        << true << normal << skipped << second << first << true << 0;
    QTest::newRow("on every desktop: shown on any") << true << normal << skipped << States{All} << second << true << 1;
    QTest::newRow("on every desktop, just taken: shown")
        << true << normal << skipped << States{All} << second << false << 1;
    QTest::newRow("mutter: mapped and iconic: away") << true << iconic << skipped << first << first << true << 0;
    QTest::newRow("mutter: mapped, hidden after the program's own states: away")
        << true << normal << States{SkipTaskbar, SkipPager, Hidden} << first << first << true << 0;
    QTest::newRow("hidden alone: away") << true << normal << States{Hidden} << first << first << true << 0;
    QTest::newRow("no desktops: mapped is shown") << true << normal << none << none << none << true << 1;
    QTest::newRow("the current desktop unknown: mapped is shown") << true << normal << none << second << none << true << 1;
    QTest::newRow("unmapped once taken: away") << false << normal << skipped << first << first << true << 0;
    QTest::newRow("not taken yet, unmapped: on its way") << false << none << skipped << none << none << false << -1;
    QTest::newRow("not taken yet, though mapped: on its way") << true << none << skipped << first << first << false << -1;
    QTest::newRow("taken, not mapped yet: on its way") << false << normal << skipped << first << first << false << -1;
    QTest::newRow("taken onto another desktop before it was mapped: away")
        << false << normal << skipped << second << first << false << 0;
    QTest::newRow("taken iconic, never mapped: away") << false << iconic << skipped << first << first << false << 0;
    QTest::newRow("taken and mapped: shown") << true << normal << skipped << first << first << false << 1;
}

void tst_Desktop::figureIsInSightAsTheWindowManagerSays()
{
    using States = QList<std::uint32_t>;
    QFETCH(bool, viewable);
    QFETCH(States, wmState);
    QFETCH(States, netWmState);
    QFETCH(States, desktop);
    QFETCH(States, current);
    QFETCH(bool, managed);
    QFETCH(int, inSight);

    const platform::WindowFacts facts{viewable, wmState, netWmState, desktop, current};
    const std::optional<bool> answer = platform::windowInSight(facts, 401, managed);
    QCOMPARE(answer ? int(*answer) : -1, inSight);
}

void tst_Desktop::windowManagerCatchesUpWithTheScreen_data()
{
    using Cardinals = QList<std::uint32_t>;
    QTest::addColumn<QRect>("monitor"); // the primary monitor, in the server's pixels
    QTest::addColumn<QSize>("root");
    QTest::addColumn<Cardinals>("desktopGeometry"); // as published; empty: none
    QTest::addColumn<Cardinals>("workArea");
    QTest::addColumn<bool>("caughtUp");

    // A 1024x768 screen given a 1280x1024 mode, and back.
    const QRect large(0, 0, 1280, 1024), small(0, 0, 1024, 768);
    const Cardinals none;
    QTest::newRow("the root, the desktop and the work area all the new mode's")
        << large << QSize(1280, 1024) << Cardinals{1280, 1024} << Cardinals{0, 0, 1280, 994} << true;
    QTest::newRow("the root not yet grown to the new monitor")
        << large << QSize(1024, 768) << Cardinals{1024, 768} << Cardinals{0, 0, 1024, 738} << false;
    QTest::newRow("the desktop geometry still the old root's")
        << large << QSize(1280, 1024) << Cardinals{1024, 768} << Cardinals{0, 0, 1024, 738} << false;
    QTest::newRow("back to 1024x768: the work area still the larger desktop's")
        << small << QSize(1024, 768) << Cardinals{1024, 768} << Cardinals{0, 0, 1280, 994} << false;
    QTest::newRow("back to 1024x768: the desktop geometry still the larger one")
        << small << QSize(1024, 768) << Cardinals{1280, 1024} << Cardinals{0, 0, 1024, 738} << false;
    QTest::newRow("neither published (i3): the root alone") << large << QSize(1280, 1024) << none << none << true;
    QTest::newRow("a second monitor on the right, inside the wider root")
        << QRect(1280, 0, 1024, 768) << QSize(2304, 1024) << Cardinals{2304, 1024} << Cardinals{0, 0, 2304, 994}
        << true;
    QTest::newRow("a second monitor on the right, beyond the old root")
        << QRect(1280, 0, 1024, 768) << QSize(1280, 1024) << Cardinals{1280, 1024} << Cardinals{0, 0, 1280, 994}
        << false;
}

void tst_Desktop::windowManagerCatchesUpWithTheScreen()
{
    using Cardinals = QList<std::uint32_t>;
    QFETCH(QRect, monitor);
    QFETCH(QSize, root);
    QFETCH(Cardinals, desktopGeometry);
    QFETCH(Cardinals, workArea);
    QFETCH(bool, caughtUp);

    QCOMPARE(platform::windowManagerCaughtUp(monitor, root, desktopGeometry, workArea), caughtUp);
}

void tst_Desktop::theRootStandsForTheMonitorWhileNoOutputIsActive_data()
{
    QTest::addColumn<QRect>("monitor"); // Qt's primary screen, in the server's pixels
    QTest::addColumn<QSize>("root");
    QTest::addColumn<QRect>("shown");

    // With every output off, Qt 6.4 stands in a screen of 0x0 at 0, 0 for the
    // root, which keeps its size.
    QTest::newRow("no output active: the root whole") << QRect(0, 0, 0, 0) << QSize(1024, 768)
                                                       << QRect(0, 0, 1024, 768);
    QTest::newRow("no output active, a null screen: the root whole") << QRect() << QSize(1280, 1024)
                                                                     << QRect(0, 0, 1280, 1024);
    QTest::newRow("an output: its monitor") << QRect(0, 0, 1024, 768) << QSize(1024, 768) << QRect(0, 0, 1024, 768);
    QTest::newRow("the right one of two monitors: itself, not the root")
        << QRect(1024, 0, 1024, 600) << QSize(2048, 768) << QRect(1024, 0, 1024, 600);
}

void tst_Desktop::theRootStandsForTheMonitorWhileNoOutputIsActive()
{
    QFETCH(QRect, monitor);
    QFETCH(QSize, root);
    QFETCH(QRect, shown);

    QCOMPARE(platform::shownMonitor(monitor, root), shown);
}

namespace {

constexpr xcb_window_t Root = 0x5a5a;
constexpr xcb_atom_t WorkArea = 301, Strut = 302;

// An X event as the server sends it: a window's map, unmap or destroy notice to
// its parent, a property change of one of its windows, or a window's new place.
union XEvent {
    xcb_generic_event_t generic;
    xcb_map_notify_event_t map;
    xcb_unmap_notify_event_t unmap;
    xcb_destroy_notify_event_t destroy;
    xcb_property_notify_event_t property;
    xcb_configure_notify_event_t configure;
};

XEvent xEvent(std::uint8_t type, xcb_window_t to, xcb_window_t window, xcb_atom_t atom = XCB_ATOM_NONE)
{
    XEvent e{};
    e.generic.response_type = type;
    switch (type & 0x7f) {
    case XCB_MAP_NOTIFY: e.map.event = to, e.map.window = window; break;
    case XCB_UNMAP_NOTIFY: e.unmap.event = to, e.unmap.window = window; break;
    case XCB_DESTROY_NOTIFY: e.destroy.event = to, e.destroy.window = window; break;
    case XCB_CONFIGURE_NOTIFY: e.configure.event = to, e.configure.window = window; break;
    case XCB_PROPERTY_NOTIFY: e.property.window = window, e.property.atom = atom; break;
    }
    return e;
}

} // namespace

void tst_Desktop::desktopEventsThatMayChangeTheLayout_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("to");     // the window the event is reported to (a parent)
    QTest::addColumn<uint>("window"); // the window it is about
    QTest::addColumn<uint>("atom");
    QTest::addColumn<uint>("followed"); // the root whose windows are followed; 0: none
    QTest::addColumn<bool>("mayChange");

    const uint panel = 0x77, frame = 0x99, none = 0;
    QTest::newRow("the work area changes") << int(XCB_PROPERTY_NOTIFY) << none << uint(Root) << uint(WorkArea) << none << true;
    QTest::newRow("a panel's strut changes") << int(XCB_PROPERTY_NOTIFY) << none << panel << uint(Strut) << none << true;
    QTest::newRow("another property of the root") << int(XCB_PROPERTY_NOTIFY) << none << uint(Root) << 399u << none << false;
    QTest::newRow("an unlisted panel mapped on the followed root")
        << int(XCB_MAP_NOTIFY) << uint(Root) << panel << 0u << uint(Root) << true;
    QTest::newRow("an unlisted panel unmapped from the followed root")
        << int(XCB_UNMAP_NOTIFY) << uint(Root) << panel << 0u << uint(Root) << true;
    QTest::newRow("an unlisted panel destroyed on the followed root")
        << int(XCB_DESTROY_NOTIFY) << uint(Root) << panel << 0u << uint(Root) << true;
    QTest::newRow("a map notice sent by another client, on the followed root")
        << int(XCB_MAP_NOTIFY | 0x80) << uint(Root) << panel << 0u << uint(Root) << true;
    QTest::newRow("a window mapped on the root while its windows are not followed")
        << int(XCB_MAP_NOTIFY) << uint(Root) << panel << 0u << none << false;
    QTest::newRow("a window mapped inside a frame") << int(XCB_MAP_NOTIFY) << frame << panel << 0u << uint(Root) << false;
    QTest::newRow("a window unmapped inside a frame")
        << int(XCB_UNMAP_NOTIFY) << frame << panel << 0u << uint(Root) << false;
    QTest::newRow("a window of the root's moved") << int(XCB_CONFIGURE_NOTIFY) << uint(Root) << panel << 0u << uint(Root)
                                                  << false;
}

void tst_Desktop::desktopEventsThatMayChangeTheLayout()
{
    QFETCH(int, type);
    QFETCH(uint, to);
    QFETCH(uint, window);
    QFETCH(uint, atom);
    QFETCH(uint, followed);
    QFETCH(bool, mayChange);

    const XEvent event = xEvent(std::uint8_t(type), to, window, atom);
    QCOMPARE(platform::layoutEvent(event.generic, {WorkArea, Strut}, followed), mayChange);
}

void tst_Desktop::figureIsLookedAtAgainOnItsOwnEvents_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("to");     // the window the event is reported to
    QTest::addColumn<uint>("window"); // the window it is about
    QTest::addColumn<uint>("atom");
    QTest::addColumn<bool>("managed"); // the window manager was seen to take the figure
    QTest::addColumn<bool>("lookAgain");

    const uint figure = 0x41, frame = 0x40, other = 0x77, root = Root;
    const uint currentDesktop = 310, netWmState = 311;
    QTest::newRow("the figure mapped") << int(XCB_MAP_NOTIFY) << frame << figure << 0u << true << true;
    QTest::newRow("the figure unmapped") << int(XCB_UNMAP_NOTIFY) << frame << figure << 0u << true << true;
    QTest::newRow("the figure unmapped, before it is taken") << int(XCB_UNMAP_NOTIFY) << figure << figure << 0u << false
                                                             << true;
    QTest::newRow("another window mapped") << int(XCB_MAP_NOTIFY) << root << other << 0u << true << false;
    QTest::newRow("the figure's _NET_WM_STATE changes: hidden, say")
        << int(XCB_PROPERTY_NOTIFY) << 0u << figure << netWmState << true << true;
    QTest::newRow("the figure's state changes before it is taken")
        << int(XCB_PROPERTY_NOTIFY) << 0u << figure << netWmState << false << true;
    QTest::newRow("another window's state changes") << int(XCB_PROPERTY_NOTIFY) << 0u << other << netWmState << true
                                                    << false;
    QTest::newRow("the current desktop changes") << int(XCB_PROPERTY_NOTIFY) << 0u << root << currentDesktop << true
                                                 << true;
    QTest::newRow("the figure moved") << int(XCB_CONFIGURE_NOTIFY) << figure << figure << 0u << true << false;
}

void tst_Desktop::figureIsLookedAtAgainOnItsOwnEvents()
{
    QFETCH(int, type);
    QFETCH(uint, to);
    QFETCH(uint, window);
    QFETCH(uint, atom);
    QFETCH(bool, managed);
    QFETCH(bool, lookAgain);

    const XEvent event = xEvent(std::uint8_t(type), to, window, atom);
    QCOMPARE(platform::presenceEvent(&event.generic, 0x41, 310, managed), lookAgain);
}

void tst_Desktop::watchTellsEachChangeOnceTheWindowManagerHasCaughtUp_data()
{
    QTest::addColumn<QString>("notice");    // what tells the watch of the change
    QTest::addColumn<bool>("noWorkArea");   // as the readings find it
    QTest::addColumn<QString>("change");    // what differs in the new layout: usable, right, scale, ratio or nothing
    QTest::addColumn<int>("staleReadings"); // before the window manager has caught up
    QTest::addColumn<bool>("readAgain");
    QTest::addColumn<bool>("told");

    QTest::newRow("a new mode") << u"geometry"_s << false << u"usable"_s << 0 << true << true;
    QTest::newRow("a new mode, the work area published 3 readings later")
        << u"geometry"_s << false << u"usable"_s << 3 << true << true;
    QTest::newRow("a new work area") << u"available"_s << false << u"usable"_s << 0 << true << true;
    QTest::newRow("a monitor added on the right") << u"virtual"_s << false << u"right"_s << 0 << true << true;
    QTest::newRow("the primary monitor changes, nothing else") << u"primary"_s << false << u"usable"_s << 0 << true << true;
    QTest::newRow("a new primary monitor, its work area 2 readings later")
        << u"primary"_s << false << u"usable"_s << 2 << true << true;
    QTest::newRow("the scale changes, nothing else") << u"scale"_s << false << u"scale"_s << 0 << true << true;
    QTest::newRow("the device pixel ratio alone: twice the mode at twice the dots per inch")
        << u"scale"_s << false << u"ratio"_s << 0 << true << true;
    QTest::newRow("a monitor added") << u"added"_s << false << u"right"_s << 0 << true << true;
    QTest::newRow("a monitor removed") << u"removed"_s << false << u"right"_s << 0 << true << true;
    QTest::newRow("a notice that changes nothing is not told") << u"geometry"_s << false << u"nothing"_s << 0 << true
                                                               << false;
    QTest::newRow("no work area: an unlisted panel mapped on the root")
        << u"mapped"_s << true << u"usable"_s << 0 << true << true;
    QTest::newRow("no work area: an unlisted panel unmapped from the root")
        << u"unmapped"_s << true << u"usable"_s << 0 << true << true;
    QTest::newRow("a work area: the root's windows are not followed")
        << u"mapped"_s << false << u"usable"_s << 0 << false << false;
    QTest::newRow("a window manager that never catches up: told what there is after a while")
        << u"geometry"_s << false << u"usable"_s << 1000 << true << true;
}

// The watch reads the desktop through a stand-in for the server: the layout
// the test sets, stale for a number of readings after the change.
void tst_Desktop::watchTellsEachChangeOnceTheWindowManagerHasCaughtUp()
{
    QFETCH(QString, notice);
    QFETCH(bool, noWorkArea);
    QFETCH(QString, change);
    QFETCH(int, staleReadings);
    QFETCH(bool, readAgain);
    QFETCH(bool, told);

    using platform::Layout;
    const Layout before{15, 15, QRect(0, 0, 1024, 744), 1024};
    Layout after = before;
    if (change == u"usable"_s)
        after.usable = QRect(1024, 0, 1024, 570);
    else if (change == u"right"_s)
        after.desktopRight = 2048;
    else if (change == u"scale"_s)
        after.twipsPerPixelX = after.twipsPerPixelY = 12;
    else if (change == u"ratio"_s)
        after.devicePixelRatio = 2;
    // What a reading finds until the window manager has caught up: the new
    // monitor less the old work area.
    const Layout stale{after.twipsPerPixelX, after.twipsPerPixelY, QRect(1024, 0, 1024, 744), after.desktopRight};

    Layout current = before;
    Layout next = before;
    int readings = 0, stale_ = 0, followed = 0;
    platform::DesktopWatch watch(
        current,
        [&] {
            ++readings;
            if (stale_ > 0) {
                --stale_;
                return platform::LayoutReading{stale, false, noWorkArea};
            }
            return platform::LayoutReading{next, true, noWorkArea};
        },
        [&] {
            ++followed;
            return Root;
        },
        nullptr);
    QList<Layout> seen; // the layout as each tell found it
    QObject context;
    platform::onDesktopChange(&context, [&] { seen.append(current); });
    // The watch reads as it begins, for what changed before it (once more
    // when it has just begun following the root's windows).
    QTRY_VERIFY(readings >= 1);
    QTest::qWait(platform::DesktopWatch::SettleMs * 4);
    QVERIFY(seen.isEmpty());
    QCOMPARE(followed, noWorkArea ? 1 : 0);
    readings = 0;

    next = after;
    stale_ = staleReadings;
    QElapsedTimer clock;
    clock.start();
    QScreen *screen = QGuiApplication::primaryScreen();
    auto *app = static_cast<QGuiApplication *>(QCoreApplication::instance());
    const auto send = [&](XEvent event) {
        watch.nativeEventFilter("xcb_generic_event_t", &event.generic, nullptr);
    };
    if (notice == u"geometry"_s)
        Q_EMIT screen->geometryChanged(screen->geometry());
    else if (notice == u"available"_s)
        Q_EMIT screen->availableGeometryChanged(screen->availableGeometry());
    else if (notice == u"virtual"_s)
        Q_EMIT screen->virtualGeometryChanged(screen->virtualGeometry());
    else if (notice == u"primary"_s)
        Q_EMIT app->primaryScreenChanged(screen);
    else if (notice == u"scale"_s)
        Q_EMIT screen->logicalDotsPerInchChanged(120);
    else if (notice == u"added"_s)
        Q_EMIT app->screenAdded(screen);
    else if (notice == u"removed"_s)
        Q_EMIT app->screenRemoved(screen);
    else if (notice == u"mapped"_s)
        send(xEvent(XCB_MAP_NOTIFY, Root, 0x77));
    else if (notice == u"unmapped"_s)
        send(xEvent(XCB_UNMAP_NOTIFY, Root, 0x77));

    const int waitMs = staleReadings > 100 ? 3 * platform::DesktopWatch::CatchUpMs : 1000;
    if (readAgain)
        QTRY_VERIFY_WITH_TIMEOUT(readings > 0, waitMs);
    if (told)
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, waitMs);
    QTest::qWait(platform::DesktopWatch::SettleMs * 4); // and nothing more comes
    QCOMPARE(readings > 0, readAgain);
    if (!told) {
        QCOMPARE(seen.size(), 0);
        QCOMPARE(current, before);
        return;
    }
    // Told once, with the layout the window manager has caught up with; one
    // that never does is waited for a while, then believed.
    QCOMPARE(seen.size(), 1);
    const Layout expected = staleReadings > 100 ? stale : after;
    QCOMPARE(seen.first(), expected);
    QCOMPARE(current, expected);
    if (staleReadings > 100) {
        QVERIFY(clock.elapsed() >= platform::DesktopWatch::CatchUpMs);
    } else {
        // Each stale reading waits a little more; the first caught-up one is the last.
        QCOMPARE(readings, staleReadings + 1);
    }
}

void tst_Desktop::basinShowsOnlyInsideTheUsableArea_data()
{
    QTest::addColumn<int>("top");  // the basin's top, pixels, on a 744-pixel usable screen
    QTest::addColumn<int>("rows"); // rows of its outline that show
    QTest::addColumn<int>("then"); // where it moves next, -1: nowhere
    QTest::addColumn<int>("rowsThen");

    QTest::newRow("waiting near the top") << 1 << 6 << -1 << 0;
    QTest::newRow("its bottom on the usable bottom") << 738 << 6 << -1 << 0;
    QTest::newRow("two rows past the usable bottom") << 740 << 4 << -1 << 0;
    QTest::newRow("its top on the usable bottom") << 744 << 0 << -1 << 0;
    QTest::newRow("past the usable bottom, as the failure is told") << 757 << 0 << -1 << 0;
    QTest::newRow("two rows hidden, then up again: whole again") << 740 << 4 << 1 << 6;
    QTest::newRow("out of sight, then up again: whole again") << 757 << 0 << 1 << 6;
    QTest::newRow("out of sight, then two rows back in sight") << 757 << 0 << 740 << 4;
    QTest::newRow("whole, then moved inside: whole") << 1 << 6 << 300 << 6;
    QTest::newRow("whole, then two rows past the usable bottom") << 300 << 6 << 740 << 4;
}

void tst_Desktop::basinShowsOnlyInsideTheUsableArea()
{
    QFETCH(int, top);
    QFETCH(int, rows);
    QFETCH(int, then);
    QFETCH(int, rowsThen);

    Scene scene;
    scene.start();
    Form2 &basin = Form2::get();
    const QRegion outline = basin.windowRegion();
    // The pixels of the window that its mask lets show; an empty mask would be none at all.
    const auto masked = [&] {
        const QRegion mask = basin.widget()->mask();
        return mask.isEmpty() ? QRegion(basin.widget()->rect()) : mask & basin.widget()->rect();
    };
    basin.setTop(top * 15);
    QCOMPARE(basin.shownRegion(), outline & QRegion(0, 0, 32, rows));
    QCOMPARE(masked(), outline & QRegion(0, 0, 32, rows));
    QCOMPARE(basin.windowRegion(), outline); // the outline itself stays as it is
    if (then < 0)
        return;
    basin.setTop(then * 15);
    QCOMPARE(basin.shownRegion(), outline & QRegion(0, 0, 32, rowsThen));
    QCOMPARE(masked(), outline & QRegion(0, 0, 32, rowsThen));
    QCOMPARE(basin.windowRegion(), outline);
}

// A basin that moves inside the usable area keeps its mask as it is, until
// its outline changes: then the new one shows, and keeps showing as it moves.
void tst_Desktop::basinTakesANewOutlineWhileInsideTheUsableArea()
{
    Scene scene;
    scene.start();
    Form2 &basin = Form2::get();
    basin.setTop(15);
    basin.setTop(30);
    const QRegion rim(0, 0, 32, 2);
    basin.setWindowRegion(rim, false);
    QCOMPARE(basin.widget()->mask(), rim);
    basin.setTop(45);
    QCOMPARE(basin.widget()->mask(), rim);
    basin.setTop(743 * 15);
    QCOMPARE(basin.widget()->mask(), QRegion(0, 0, 32, 1));
    basin.setTop(60);
    QCOMPARE(basin.widget()->mask(), rim);
}

// Whether the window manager kept a window as the program put it, as window
// managers really show a 32x32 figure asked for at the bottom-left corner of
// a 1024x768 screen; a window taken from the window manager counts as in
// sight while it is mapped, whatever the window manager left on it, and one
// the window manager puts on a desktop beyond their number is on the current one.
void tst_Desktop::windowManagerKeepsTheWindowAsPut_data()
{
    QTest::addColumn<QRect>("window"); // relative to the root
    QTest::addColumn<QRect>("frame");  // the top-level ancestor, its border included
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<bool>("place"); // whether the place is compared
    QTest::addColumn<bool>("kept");

    const QRect asked(0, 736, 32, 32);
    QTest::newRow("unmanaged or left alone") << asked << asked << 0 << true << true;
    QTest::newRow("reparented into a frame as large as the window") << asked << asked << 0 << true << true;
    QTest::newRow("tiled over the screen (bspwm)")
        << QRect(6, 6, 1010, 754) << QRect(6, 6, 1010, 754) << 0 << true << false;
    QTest::newRow("tiled below a bar, with a border of its own (dwm)")
        << QRect(0, 19, 1022, 747) << QRect(0, 19, 1024, 749) << 0 << true << false;
    QTest::newRow("a title bar above it (fvwm3)") << QRect(0, 745, 32, 32) << QRect(0, 727, 32, 50) << 0 << true
                                                  << false;
    QTest::newRow("a title bar in a frame just as wide (twm)")
        << QRect(0, 736, 32, 32) << QRect(-2, 707, 32, 59) << 0 << true << false;
    QTest::newRow("a border of a frame round it (9wm)")
        << QRect(0, 736, 32, 32) << QRect(-3, 733, 38, 38) << 0 << true << false;
    QTest::newRow("put higher up than asked") << QRect(0, 703, 32, 32) << QRect(0, 703, 32, 32) << 0 << true
                                              << false;
    QTest::newRow("put elsewhere while the program moved it: not compared")
        << QRect(0, 703, 32, 32) << QRect(0, 703, 32, 32) << 0 << false << true;
    QTest::newRow("resized while the program moved it") << QRect(0, 703, 100, 100) << QRect(0, 703, 100, 100) << 0
                                                       << false << false;
    QTest::newRow("a device pixel off on a scaled screen")
        << QRect(1, 735, 33, 31) << QRect(1, 735, 33, 31) << 1 << true << true;
    QTest::newRow("two device pixels off on a scaled screen")
        << QRect(0, 734, 32, 32) << QRect(0, 734, 32, 32) << 1 << true << false;
}

void tst_Desktop::windowManagerKeepsTheWindowAsPut()
{
    QFETCH(QRect, window);
    QFETCH(QRect, frame);
    QFETCH(int, tolerance);
    QFETCH(bool, place);
    QFETCH(bool, kept);
    const QRect asked(0, 736, 32, 32);
    QCOMPARE(platform::keptAsPut(asked, platform::Placement{window, frame}, tolerance, place), kept);
}

void tst_Desktop::windowTakenFromTheWindowManagerIsInSightWhileMapped_data()
{
    using States = QList<std::uint32_t>;
    QTest::addColumn<bool>("viewable");
    QTest::addColumn<States>("wmState");
    QTest::addColumn<States>("desktop");
    QTest::addColumn<States>("current");
    QTest::addColumn<int>("inSight"); // 1, 0, or -1 for no answer

    constexpr std::uint32_t Withdrawn = 0, Normal = 1;
    QTest::newRow("mapped, nothing left on it") << true << States{} << States{} << States{0} << 1;
    QTest::newRow("mapped, withdrawn and its old desktop another") << true << States{Withdrawn} << States{1}
                                                                    << States{0} << 1;
    QTest::newRow("mapped, still said normal on another desktop") << true << States{Normal} << States{1}
                                                                   << States{0} << 1;
    QTest::newRow("unmapped by the program") << false << States{Withdrawn} << States{0} << States{0} << 0;
}

void tst_Desktop::windowTakenFromTheWindowManagerIsInSightWhileMapped()
{
    using States = QList<std::uint32_t>;
    QFETCH(bool, viewable);
    QFETCH(States, wmState);
    QFETCH(States, desktop);
    QFETCH(States, current);
    QFETCH(int, inSight);
    const platform::WindowFacts facts{viewable, wmState, {}, desktop, current, true};
    // Also before any window manager was seen to take it.
    for (const bool managed : {false, true}) {
        const std::optional<bool> answer = platform::windowInSight(facts, 401, managed);
        QCOMPARE(answer ? int(*answer) : -1, inSight);
    }
}

void tst_Desktop::desktopBeyondTheirNumberIsTheCurrentOne_data()
{
    using States = QList<std::uint32_t>;
    QTest::addColumn<States>("desktop");
    QTest::addColumn<States>("desktops"); // the root's number of desktops; empty: none published
    QTest::addColumn<bool>("inSight");

    QTest::newRow("desktop 1 of 1 (matchbox): the current one") << States{1} << States{1} << true;
    QTest::newRow("desktop 1 of 2, the current 0: away") << States{1} << States{2} << false;
    QTest::newRow("desktop 1, no number published: away") << States{1} << States{} << false;
    QTest::newRow("desktop 0 of 1: the current one") << States{0} << States{1} << true;
}

void tst_Desktop::desktopBeyondTheirNumberIsTheCurrentOne()
{
    using States = QList<std::uint32_t>;
    QFETCH(States, desktop);
    QFETCH(States, desktops);
    QFETCH(bool, inSight);
    constexpr std::uint32_t Normal = 1;
    const platform::WindowFacts facts{true, {Normal}, {}, desktop, {0}, false, desktops};
    const std::optional<bool> answer = platform::windowInSight(facts, 401, true);
    QVERIFY(answer);
    QCOMPARE(*answer, inSight);
}

QTEST_MAIN(tst_Desktop)
#include "tst_desktop.moc"
