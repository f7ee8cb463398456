// Whether the window manager kept a window as the program put it, as window
// managers really show a 32x32 figure asked for at the bottom-left corner of
// a 1024x768 screen; and a window taken from the window manager counts as in
// sight while it is mapped, whatever the window manager left on it, and one
// the window manager puts on a desktop beyond their number is on the current one.
#include "platform/placement.h"
#include "platform/presence.h"

#include <QTest>

// No display is opened here: the rows hand literal rectangles and property values to keptAsPut and
// windowInSight, and compare the answers. A new case needs just a row in the table of the test it
// belongs to.
class tst_Placement : public QObject
{
    Q_OBJECT

private slots:
    void windowManagerKeepsTheWindowAsPut_data();
    void windowManagerKeepsTheWindowAsPut();
    void windowTakenFromTheWindowManagerIsInSightWhileMapped_data();
    void windowTakenFromTheWindowManagerIsInSightWhileMapped();
    void desktopBeyondTheirNumberIsTheCurrentOne_data();
    void desktopBeyondTheirNumberIsTheCurrentOne();
};

void tst_Placement::windowManagerKeepsTheWindowAsPut_data()
{
    QTest::addColumn<QRect>("window"); // relative to the root
    QTest::addColumn<QRect>("frame");  // the top-level ancestor, its border included
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<bool>("place"); // whether the place is compared
    QTest::addColumn<bool>("kept");

    // The bottom-left corner worked out: 768 - 32 = 736 from the top. The test function spells the
    // same rectangle again, so the two must change together.
    const QRect asked(0, 736, 32, 32);
    QTest::newRow("unmanaged or left alone") << asked << asked << 0 << true << true;
    QTest::newRow("reparented into a frame as large as the window") << asked << asked << 0 << true << true;
    QTest::newRow("tiled over the screen (bspwm)")
        << QRect(6, 6, 1010, 754) << QRect(6, 6, 1010, 754) << 0 << true << false;
    QTest::newRow("tiled below a bar, with a border of its own (dwm)")
        << QRect(0, 19, 1022, 747) << QRect(0, 19, 1024, 749) << 0 << true << false;
    // The window sits 18 pixels below the top of its frame (727 + 18 = 745), and 18 + 32 gives the
    // frame's height of 50.
    QTest::newRow("a title bar above it (fvwm3)") << QRect(0, 745, 32, 32) << QRect(0, 727, 32, 50) << 0 << true
                                                  << false;
    // The window itself is exactly where it was asked for, so the refusal can come from the frame
    // alone: 59 high around a window of 32.
    QTest::newRow("a title bar in a frame just as wide (twm)")
        << QRect(0, 736, 32, 32) << QRect(-2, 707, 32, 59) << 0 << true << false;
    QTest::newRow("a border of a frame round it (9wm)")
        << QRect(0, 736, 32, 32) << QRect(-3, 733, 38, 38) << 0 << true << false;
    QTest::newRow("put higher up than asked") << QRect(0, 703, 32, 32) << QRect(0, 703, 32, 32) << 0 << true
                                              << false;
    // The same rectangles as in the row above, 33 pixels too high. Without the comparison of the
    // place they pass.
    QTest::newRow("put elsewhere while the program moved it: not compared")
        << QRect(0, 703, 32, 32) << QRect(0, 703, 32, 32) << 0 << false << true;
    // Leaving out the place does not leave out the size: 100x100 against 32x32 is still refused.
    QTest::newRow("resized while the program moved it") << QRect(0, 703, 100, 100) << QRect(0, 703, 100, 100) << 0
                                                       << false << false;
    // Each of the four numbers is one away from 0, 736, 32, 32, which a tolerance of 1 still
    // allows. In the next row 734 is two away.
    QTest::newRow("a device pixel off on a scaled screen")
        << QRect(1, 735, 33, 31) << QRect(1, 735, 33, 31) << 1 << true << true;
    QTest::newRow("two device pixels off on a scaled screen")
        << QRect(0, 734, 32, 32) << QRect(0, 734, 32, 32) << 1 << true << false;
}

void tst_Placement::windowManagerKeepsTheWindowAsPut()
{
    QFETCH(QRect, window);
    QFETCH(QRect, frame);
    QFETCH(int, tolerance);
    QFETCH(bool, place);
    QFETCH(bool, kept);
    const QRect asked(0, 736, 32, 32);
    QCOMPARE(platform::keptAsPut(asked, platform::Placement{window, frame}, tolerance, place), kept);
}

void tst_Placement::windowTakenFromTheWindowManagerIsInSightWhileMapped_data()
{
    using States = QList<std::uint32_t>;
    QTest::addColumn<bool>("viewable");
    QTest::addColumn<States>("wmState");
    QTest::addColumn<States>("desktop");
    QTest::addColumn<States>("current");
    // A number instead of a bool, so that an empty optional fails as -1 and is not mistaken for
    // "not in sight".
    QTest::addColumn<int>("inSight"); // 1, 0, or -1 for no answer

    // The values ICCCM gives to WithdrawnState and NormalState in WM_STATE.
    constexpr std::uint32_t Withdrawn = 0, Normal = 1;
    QTest::newRow("mapped, nothing left on it") << true << States{} << States{} << States{0} << 1;
    QTest::newRow("mapped, withdrawn and its old desktop another") << true << States{Withdrawn} << States{1}
                                                                    << States{0} << 1;
    QTest::newRow("mapped, still said normal on another desktop") << true << States{Normal} << States{1}
                                                                   << States{0} << 1;
    // Its desktop is the current one, so being unmapped is what puts it out of sight.
    QTest::newRow("unmapped by the program") << false << States{Withdrawn} << States{0} << States{0} << 0;
}

void tst_Placement::windowTakenFromTheWindowManagerIsInSightWhileMapped()
{
    using States = QList<std::uint32_t>;
    QFETCH(bool, viewable);
    QFETCH(States, wmState);
    QFETCH(States, desktop);
    QFETCH(States, current);
    QFETCH(int, inSight);
    // The true at the end sets these facts apart: with false there, a normal window on desktop 1
    // while 0 is current is expected to be away, as the next table shows.
    const platform::WindowFacts facts{viewable, wmState, {}, desktop, current, true};
    // Also before any window manager was seen to take it.
    for (const bool managed : {false, true}) {
        const std::optional<bool> answer = platform::windowInSight(facts, 401, managed);
        QCOMPARE(answer ? int(*answer) : -1, inSight);
    }
}

void tst_Placement::desktopBeyondTheirNumberIsTheCurrentOne_data()
{
    using States = QList<std::uint32_t>;
    QTest::addColumn<States>("desktop");
    QTest::addColumn<States>("desktops"); // the root's number of desktops; empty: none published
    QTest::addColumn<bool>("inSight");

    // Desktops count from 0, so with one desktop the last index is 0 and index 1 lies beyond it.
    QTest::newRow("desktop 1 of 1 (matchbox): the current one") << States{1} << States{1} << true;
    QTest::newRow("desktop 1 of 2, the current 0: away") << States{1} << States{2} << false;
    // With no number published, index 1 cannot be told to lie beyond the last desktop, and it is
    // taken as another desktop than the current 0.
    QTest::newRow("desktop 1, no number published: away") << States{1} << States{} << false;
    QTest::newRow("desktop 0 of 1: the current one") << States{0} << States{1} << true;
}

void tst_Placement::desktopBeyondTheirNumberIsTheCurrentOne()
{
    using States = QList<std::uint32_t>;
    QFETCH(States, desktop);
    QFETCH(States, desktops);
    QFETCH(bool, inSight);
    constexpr std::uint32_t Normal = 1;
    const platform::WindowFacts facts{true, {Normal}, {}, desktop, {0}, false, desktops};
    const std::optional<bool> answer = platform::windowInSight(facts, 401, true);
    // Ends the test before the next line would read an empty optional.
    QVERIFY(answer);
    QCOMPARE(*answer, inSight);
}

QTEST_GUILESS_MAIN(tst_Placement)
#include "tst_placement.moc"
