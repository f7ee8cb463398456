// The figure's popup menu, the About box and the ways the program closes: what
// the menu shows after start-up, what a colour choice changes and saves, which
// presses open the menu, the About box's layout and the keys that close it,
// and the sweep that takes every window down before the process ends.
#include "asuser.h"
#include "assets/pictures.h"
#include "game/Form1.h"
#include "game/Form2.h"
#include "platform/form.h"
#include "platform/process.h"
#include "rgn/Form4.h"
#include "scene.h"
#include "ui/frmMenu.h"
#include "ui/frm_Version.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a table, a settings file that is not there at all.
const QByteArray NoFile = QByteArrayLiteral("<no file>");

// Brings the settings file to the state a table row names, where NoFile stands for absence. Call
// it before Scene::start() when the row is about what start-up reads, or later to change the file
// behind the running program's back.
void putSettings(Scene &scene, const QByteArray &bytes)
{
    // The result of remove() is not looked at, so a file that is already absent is fine here.
    if (bytes == NoFile)
        QFile::remove(Scene::settingsPath());
    else
        scene.writeSettings(bytes);
}

// The counterpart of putSettings: absence comes back as NoFile, so one comparison covers both the
// bytes of the file and whether it exists at all.
QByteArray settingsOrNoFile(const Scene &scene)
{
    return scene.settings().value_or(NoFile);
}

// Collects the index of each checked colour item in menu order. A list rather than a single index
// lets a test tell "nothing marked" (an empty list) and "two marked at once" (say 0 and 2) from
// the one mark it expects.
QList<int> markedColours()
{
    QList<int> marked;
    frmMenu &menu = frmMenu::get();
    for (int i = 0; i < menu.mcCount(); ++i) {
        if (menu.mc(i)->isChecked())
            marked.append(i);
    }
    return marked;
}

// What the figure shows on the screen, in the middle of its box.
QColor shownColour(Form1 &figure)
{
    // grab() renders the widget into a pixmap, so this works on a figure that is not showing on
    // the screen.
    return figure.widget()->grab().toImage().pixelColor(16, 16);
}

// Everything of the game that a colour choice must leave alone.
QString describeGame(Form1 &figure)
{
    // Puts the game's values into one line of text, so that two calls around an action can be
    // compared at once and a failure prints both lines. The figure's colour, the marks and the
    // settings file are left out, because a colour choice is meant to change them.
    const Form1::Variables &v = figure.variables();
    const Form2 &basin = Form2::get();
    // Each arg() fills the lowest-numbered place still open, so the calls below must stay in the
    // order of the numbers. A new value needs both a place in the text and a call at the matching
    // position.
    return QStringLiteral("state %1 speed %2 dropY %3 hitFrame %4 stopTicks %5 total %6 round %7 best %8 "
                          "startTop %9 timer %10 basin %11,%12 shown %13 balloon shown %14")
        .arg(int(v.GameState))
        .arg(v.Speed)
        .arg(v.DropY)
        .arg(v.HitFrame)
        .arg(v.StopTicks)
        .arg(v.TotalScore)
        .arg(v.Round)
        .arg(v.BestTotal)
        .arg(v.StartTop)
        .arg(figure.timer().isActive())
        .arg(basin.left())
        .arg(basin.top())
        .arg(basin.isVisible())
        .arg(Form4::get().isVisible());
}

// Closes whatever a test left open: popups first, then the About box.
void closeEverythingModal()
{
    // Popups can be nested: closing the colour submenu may leave the menu below it active, so this
    // repeats until no popup is left.
    while (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    // loaded() gives null when there is no About box, so this does nothing after a test that only
    // opened the menu.
    if (frm_Version *box = frm_Version::loaded())
        platform::Form::Unload(box);
}

// Runs open(), which may enter a modal loop (a popup menu, the About box), and
// meanwhile calls step() from that loop until it says it is done. Whatever is
// still open after 10 seconds is closed, so a fault cannot hang the test.
// Returns false when that rescue was needed.
bool whileModal(const std::function<void()> &open, const std::function<bool()> &step)
{
    // The poll timer fires from the nested event loop that open() runs, which is how step() gets a
    // turn while open() is blocked. If open() returns without running a loop, step() may never be
    // called and the result is still true. Callers therefore check their own flags for what step()
    // saw.
    bool done = false;
    bool rescued = false;
    // Counted from before open(), so the time needed to open the window is part of the 10 seconds.
    const QDeadlineTimer deadline(10000);
    QTimer poll;
    poll.setInterval(1);
    // The lambda refers to locals of this function. The connection ends with poll, which is
    // destroyed before the flags and the deadline because it is declared after them.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Once step() has returned true it is not called again, and the rescue below is off as
        // well. A step must therefore have closed whatever was open before it returns true, or
        // open() would wait without end.
        if (!done)
            done = step();
        // step() gets its last try in the same tick before the deadline counts. After the rescue
        // the timer keeps running, so a window that opens later within open() is closed too.
        if (!done && deadline.hasExpired()) {
            rescued = true;
            closeEverythingModal();
        }
    });
    poll.start();
    open();
    poll.stop();
    return !rescued;
}

// The About box while it is open, seen from a step of whileModal.
QDialog *openAboutBox()
{
    // A form that is loaded but not yet visible counts as not open. The step then gets null,
    // returns false and is tried again about a millisecond later.
    frm_Version *box = frm_Version::loaded();
    return box && box->dialog()->isVisible() ? box->dialog() : nullptr;
}

// A form loaded after start-up that tells how often its close request ran.
class Probe : public platform::FormClass<Probe>
{
public:
    Probe()
        : FormClass(QStringLiteral("Probe"))
    {
    }
    // Static, so the count can still be read after the form itself has been unloaded. It is shared
    // by all table rows and has to be set to 0 before each use.
    static inline int closeRequests = 0;

protected:
    // Counting calls instead of setting a flag shows a form that is asked to close twice as well
    // as one that is not asked.
    void QueryUnload() override { ++closeRequests; }
};

// Plays one challenge with a stop just above the head, so that it scores.
void playChallenge(Form1 &figure)
{
    // Expects the game to be waiting, so that this click starts a challenge. The ticks are made by
    // calling the timer's handler directly, so the play does not depend on real time.
    figure.Form_Click();
    // Ticks through the announcement. The limit of 1000 here and in the loops below keeps a state
    // that never changes from hanging the test; the caller then sees it in the round count or the
    // total.
    for (int tick = 0; tick < 1000 && figure.variables().GameState == GameState::Fall0; ++tick)
        figure.Timer1_Timer();
    // The DropY at which the basin's lower edge would reach the top of the figure: with the
    // figure's top at 500 and a basin 32 high it is 468.
    const auto head = [&] { return double(figure.top()) - double(Form2::get().height()); };
    // Stops ticking while there is still room for about two steps. With head() at 468 and Speed
    // 10, it ends at the first DropY of 448 or more. Speed is read again before each tick, so the
    // margin follows any change of it.
    for (int tick = 0; tick < 1000 && figure.variables().GameState == GameState::Fall
                       && figure.variables().DropY + 2 * figure.variables().Speed < head();
         ++tick)
        figure.Timer1_Timer();
    // The same handler as the starting click, but in the Fall state it is the stop click.
    figure.Form_Click();
    // Runs the challenge out to Wait. Without this, the next call's first click would reach a
    // challenge that is still under way instead of starting a new one.
    for (int tick = 0; tick < 1000 && figure.variables().GameState != GameState::Wait; ++tick)
        figure.Timer1_Timer();
}

// What the program looked like at the moment its process ended.
struct Ending
{
    // The starting values of the count, the status and the probe differ from what the test
    // expects, so a value that was not filled in cannot pass.
    int calls = 0;
    int status = -1;
    QStringList loaded;
    // Starts as true because the value of each loaded form is and-ed into it. With no form loaded
    // it stays true, which is why the list of loaded forms is compared too.
    bool allUnloading = true;
    QStringList shownWindows;
    QByteArray settings;
    int probeCloseRequests = -1;
    QStringList messages; // the message boxes shown before the end
};

} // namespace

// Qt Test runs each private slot as a test. A slot with the ending _data is run first to fill the
// table, and the test of the same name then runs once for each row. The tests build their own
// Scene, so each row begins with a fresh start-up.
class tst_menu : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test.
    void initTestCase();

    void menuTreeAfterStartUp();
    void startUpMarksStoredColourAndShowsBestTotal_data();
    void startUpMarksStoredColourAndShowsBestTotal();

    void colourChoiceRecoloursMarksAndSaves_data();
    void colourChoiceRecoloursMarksAndSaves();
    void choosingTheMarkedColourWritesAgain_data();
    void choosingTheMarkedColourWritesAgain();
    void colourChoiceLeavesChallengeAlone_data();
    void colourChoiceLeavesChallengeAlone();

    void onlyRightButtonOnFigureOpensMenu_data();
    void onlyRightButtonOnFigureOpensMenu();
    void choosingFromOpenMenu_data();
    void choosingFromOpenMenu();
    void challengeGoesOnWhileMenuIsOpen();

    void aboutBoxLayout();
    void aboutBoxCloses_data();
    void aboutBoxCloses();
    void aboutBoxLoadsAfreshAtEachOpening();

    void closingUnloadsEverythingAndEndsOnce_data();
    void closingUnloadsEverythingAndEndsOnce();
};

void tst_menu::initTestCase()
{
    // As in the program: the About box is a window too, and closing it must not quit.
    QApplication::setQuitOnLastWindowClosed(false);
}

void tst_menu::menuTreeAfterStartUp()
{
    Scene scene;
    scene.start();
    frmMenu &menu = frmMenu::get();

    QCOMPARE(menu.name(), QStringLiteral("frmMenu"));
    QCOMPARE(menu.caption(), QStringLiteral("Form1"));
    // The form is loaded at start-up although its window stays hidden. The closing tests rely on
    // it being among the loaded forms.
    QVERIFY(platform::Form::loadedForms().contains(&menu));
    QVERIFY(!menu.widget()->isVisible());

    QCOMPARE(menu.mpop()->title(), QStringLiteral("mpop"));
    const QList<QAction *> top = menu.mpop()->actions();
    // A failed QCOMPARE leaves the method at once, so this check also guards the indexes 0 to 5
    // used below.
    QCOMPARE(top.size(), 6);
    // A submenu stands in its parent's list as its menuAction(), not as the menu itself.
    QCOMPARE(top[0], menu.mhcolor()->menuAction());
    QCOMPARE(top[0]->text(), QStringLiteral("人の色"));
    QCOMPARE(top[1], menu.mp());
    QCOMPARE(top[1]->text(), QStringLiteral("最高得点（0点）"));
    QVERIFY(top[2]->isSeparator());
    QCOMPARE(top[3], menu.mver());
    QCOMPARE(top[3]->text(), QStringLiteral("バージョン情報"));
    QVERIFY(top[4]->isSeparator());
    QCOMPARE(top[5], menu.mend());
    QCOMPARE(top[5]->text(), QStringLiteral("終了"));

    QCOMPARE(menu.mcCount(), 3);
    const QList<QAction *> colours = menu.mhcolor()->actions();
    // Compares the action objects and their order, so that mc(i) is known to be the item at place
    // i. The other tests choose colours by that index.
    QCOMPARE(colours, (QList<QAction *>{menu.mc(0), menu.mc(1), menu.mc(2)}));
    QCOMPARE(colours[0]->text(), QStringLiteral("黒"));
    QCOMPARE(colours[1]->text(), QStringLiteral("灰"));
    QCOMPARE(colours[2]->text(), QStringLiteral("赤"));
    for (QAction *colour : colours)
        QVERIFY(colour->isCheckable());

    // No shortcuts, nothing disabled or hidden, no default item.
    QVERIFY(!menu.mpop()->defaultAction());
    // The joined list has nine entries: six of the menu, its two separators included, and the
    // three colours.
    for (QAction *item : top + colours) {
        QVERIFY2(item->isEnabled() && item->isVisible(), qPrintable(item->text()));
        QVERIFY2(item->shortcut().isEmpty(), qPrintable(item->text()));
    }
    for (QAction *command : {menu.mp(), menu.mver(), menu.mend()})
        QVERIFY2(!command->isCheckable(), qPrintable(command->text()));
}

// The figure's colour and the mark follow different rules, which is why they have separate
// columns. The figure takes a palette colour for the exact values 0, 1 and 2 and is black for the
// other values here. The mark goes by the value rounded to a whole number, with halves going to
// the even neighbour.
void tst_menu::startUpMarksStoredColourAndShowsBestTotal_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QList<int>>("marked");
    QTest::addColumn<QString>("bestLine");
    QTest::addColumn<QColor>("figure");

    // Expected for stored values that name no palette colour. It is kept apart from
    // FigureColors[0], so these rows do not depend on what that entry holds.
    const QColor black(0, 0, 0);
    QTest::newRow("no file: 黒 marked, best total 0") << NoFile << QList<int>{0} << "最高得点（0点）"
                                                      << QColor(FigureColors[0]);
    QTest::newRow("maxpoint 350 shows 350") << QByteArray("[Data]\r\nmaxpoint=350\r\n") << QList<int>{0}
                                            << "最高得点（350点）" << QColor(FigureColors[0]);
    QTest::newRow("maxpoint -20 shows its sign") << QByteArray("[Data]\r\nmaxpoint=-20\r\n") << QList<int>{0}
                                                 << "最高得点（-20点）" << QColor(FigureColors[0]);
    QTest::newRow("color 1 marks 灰") << QByteArray("[Data]\r\ncolor=1\r\nmaxpoint=95\r\n") << QList<int>{1}
                                      << "最高得点（95点）" << QColor(FigureColors[1]);
    QTest::newRow("color 2 marks 赤") << QByteArray("[Data]\r\ncolor=2\r\n") << QList<int>{2} << "最高得点（0点）"
                                      << QColor(FigureColors[2]);
    // The value 1.6 is none of 0, 1 and 2, so the figure is black, yet it rounds to 2 and marks
    // the third item.
    QTest::newRow("color 1.6: black figure, 赤 marked")
        << QByteArray("[Data]\r\ncolor=1.6\r\n") << QList<int>{2} << "最高得点（0点）" << black;
    // Rounding halves upwards would give 3 here and mark nothing; to even, 2.5 gives 2.
    QTest::newRow("color 2.5 rounds to even: 赤 marked")
        << QByteArray("[Data]\r\ncolor=2.5\r\n") << QList<int>{2} << "最高得点（0点）" << black;
    // Rounding halves upwards would give 1 and mark 灰; to even, 0.5 gives 0.
    QTest::newRow("color 0.5 rounds to even: 黒 marked")
        << QByteArray("[Data]\r\ncolor=0.5\r\n") << QList<int>{0} << "最高得点（0点）" << black;
    // Here the even neighbour is the upper one, so 1.5 gives 2. Cutting off the fraction would
    // give 1.
    QTest::newRow("color 1.5 rounds to even: 赤 marked")
        << QByteArray("[Data]\r\ncolor=1.5\r\n") << QList<int>{2} << "最高得点（0点）" << black;
    // A value below zero still marks an item as long as it rounds to a valid index.
    QTest::newRow("color -0.4 rounds to 0: 黒 marked")
        << QByteArray("[Data]\r\ncolor=-0.4\r\n") << QList<int>{0} << "最高得点（0点）" << black;
    // The maxpoint line stands after the unusable colour, so the 40 in the menu shows that the
    // colour did not keep the best total from being read.
    QTest::newRow("color 7 marks nothing, start-up goes on")
        << QByteArray("[Data]\r\ncolor=7\r\nmaxpoint=40\r\n") << QList<int>{} << "最高得点（40点）" << black;
    QTest::newRow("color -1 marks nothing") << QByteArray("[Data]\r\ncolor=-1\r\n") << QList<int>{}
                                            << "最高得点（0点）" << black;
    // Cut down to 16 bits, 65536 would become 0 and mark 黒. The row expects an empty list, so the
    // value must not wrap.
    QTest::newRow("color beyond 16 bits marks nothing")
        << QByteArray("[Data]\r\ncolor=65536\r\n") << QList<int>{} << "最高得点（0点）" << black;
}

void tst_menu::startUpMarksStoredColourAndShowsBestTotal()
{
    QFETCH(QByteArray, stored);
    QFETCH(QList<int>, marked);
    QFETCH(QString, bestLine);
    QFETCH(QColor, figure);

    // The file has to be in place before start(), since start-up is what reads it.
    Scene scene;
    putSettings(scene, stored);
    Form1 &form = scene.start();

    QCOMPARE(form.backColor(), figure);
    QCOMPARE(markedColours(), marked);
    QCOMPARE(frmMenu::get().mp()->text(), bestLine);
    // Start-up went on to its end.
    QCOMPARE(form.variables().GameState, GameState::Wait);
    QVERIFY(Form4::loaded());
    // Reading the settings wrote nothing.
    QCOMPARE(settingsOrNoFile(scene), stored);
}

// The saved column is the whole file, byte for byte, so line ends, the order of the keys and the
// lines that were not touched all count.
void tst_menu::colourChoiceRecoloursMarksAndSaves_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("no file, 灰 chosen: a new section") << NoFile << 1 << QByteArray("[Data]\r\ncolor=1\r\n");
    QTest::newRow("no file, 赤 chosen") << NoFile << 2 << QByteArray("[Data]\r\ncolor=2\r\n");
    QTest::newRow("no file, the marked 黒 chosen: still written")
        << NoFile << 0 << QByteArray("[Data]\r\ncolor=0\r\n");
    QTest::newRow("stored 赤, 黒 chosen: the value replaced in its line")
        << QByteArray("[Data]\r\ncolor=2\r\nmaxpoint=350\r\n") << 0
        << QByteArray("[Data]\r\ncolor=0\r\nmaxpoint=350\r\n");
    // The whole of 1.6 is replaced by the index of the item, with nothing of the fraction left.
    QTest::newRow("stored 1.6 (figure black), 灰 chosen")
        << QByteArray("[Data]\r\ncolor=1.6\r\n") << 1 << QByteArray("[Data]\r\ncolor=1\r\n");
    QTest::newRow("stored 7 (nothing marked), 赤 chosen")
        << QByteArray("[Data]\r\ncolor=7\r\n") << 2 << QByteArray("[Data]\r\ncolor=2\r\n");
    // The new key goes behind the keys the section already has, not in front of them.
    QTest::newRow("only maxpoint stored, 灰 chosen: the key added to the section")
        << QByteArray("[Data]\r\nmaxpoint=80\r\n") << 1 << QByteArray("[Data]\r\nmaxpoint=80\r\ncolor=1\r\n");
}

void tst_menu::colourChoiceRecoloursMarksAndSaves()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, choice);
    QFETCH(QByteArray, saved);

    Scene scene;
    putSettings(scene, stored);
    Form1 &figure = scene.start();
    frmMenu &menu = frmMenu::get();

    // Through the item itself, as the open menu chooses it.
    menu.mc(choice)->trigger();

    // The index is the item's place in the menu, so the palette and the menu items have to be in
    // the same order.
    const QColor colour(FigureColors[std::size_t(choice)]);
    // backColor() is what the form holds and shownColour() is what it paints; a choice has to
    // reach both.
    QCOMPARE(figure.backColor(), colour);
    QCOMPARE(shownColour(figure), colour);
    QCOMPARE(markedColours(), QList<int>{choice});
    QCOMPARE(settingsOrNoFile(scene), saved);
}

// The meanwhile column is what the file is changed to while the program runs with 灰 marked. The
// expected result is that colour written into the changed file, with its other keys kept.
void tst_menu::choosingTheMarkedColourWritesAgain_data()
{
    QTest::addColumn<QByteArray>("meanwhile");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("file deleted meanwhile: written anew") << NoFile << QByteArray("[Data]\r\ncolor=1\r\n");
    QTest::newRow("file changed meanwhile: the value put back")
        << QByteArray("[Data]\r\ncolor=0\r\nmaxpoint=5\r\n") << QByteArray("[Data]\r\ncolor=1\r\nmaxpoint=5\r\n");
}

void tst_menu::choosingTheMarkedColourWritesAgain()
{
    QFETCH(QByteArray, meanwhile);
    QFETCH(QByteArray, saved);

    Scene scene;
    scene.writeSettings("[Data]\r\ncolor=1\r\n");
    Form1 &figure = scene.start();
    frmMenu &menu = frmMenu::get();
    QCOMPARE(markedColours(), QList<int>{1});

    // In the first pass the mark comes from start-up, in the second from the choice made in the
    // first. The first pass rewrites the file, so its state has to be put back before each choice.
    for (int choice = 0; choice < 2; ++choice) {
        // Once a colour was chosen as well as right after start-up.
        putSettings(scene, meanwhile);
        // Triggering a checkable action can switch its mark off, hence the check of the marks
        // below. The mark is the same before and after, so saving must hang on the choice itself
        // and not on a change of the mark.
        menu.mc(1)->trigger();
        QCOMPARE(figure.backColor(), QColor(FigureColors[1]));
        QCOMPARE(markedColours(), QList<int>{1});
        QCOMPARE(settingsOrNoFile(scene), saved);
    }
}

// The ticks column counts calls of the timer's handler after the starting click. Three of them
// stay within the announcement, while 36 reach the fall.
void tst_menu::colourChoiceLeavesChallengeAlone_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<bool>("stopClick");

    QTest::newRow("while the challenge is announced") << 3 << false;
    QTest::newRow("while the basin falls") << 36 << false;
    QTest::newRow("after the stop click") << 36 << true;
}

void tst_menu::colourChoiceLeavesChallengeAlone()
{
    QFETCH(int, ticks);
    QFETCH(bool, stopClick);

    Scene scene;
    scene.writeSettings("[Data]\r\ncolor=0\r\nmaxpoint=120\r\n");
    Form1 &figure = scene.start();
    // The challenge is moved on by hand, so it stands at the same point in each run.
    figure.Form_Click();
    for (int i = 0; i < ticks; ++i)
        figure.Timer1_Timer();
    if (stopClick)
        figure.Form_Click();
    // Makes sure that the state described next is that of a running challenge. The text includes
    // the timer's activity, so a colour choice that stopped the timer would show up as well.
    QVERIFY(figure.timer().isActive());
    const QString before = describeGame(figure);

    frmMenu::get().mc(2)->trigger();

    QCOMPARE(describeGame(figure), before);
    QCOMPARE(figure.backColor(), QColor(FigureColors[2]));
    QCOMPARE(markedColours(), QList<int>{2});
    QCOMPARE(settingsOrNoFile(scene), QByteArray("[Data]\r\ncolor=2\r\nmaxpoint=120\r\n"));
}

// The where column is either the handler's name, for a direct call, or the name of the form whose
// window gets a real mouse press.
void tst_menu::onlyRightButtonOnFigureOpensMenu_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("opens");

    QTest::newRow("right button to Form_MouseDown opens it") << "Form_MouseDown" << Qt::RightButton << true;
    QTest::newRow("left button to Form_MouseDown does not") << "Form_MouseDown" << Qt::LeftButton << false;
    QTest::newRow("middle button to Form_MouseDown does not") << "Form_MouseDown" << Qt::MiddleButton << false;
    QTest::newRow("right press on the figure window opens it") << "Form1" << Qt::RightButton << true;
    QTest::newRow("middle press on the figure window does not") << "Form1" << Qt::MiddleButton << false;
    QTest::newRow("right press on the basin does not") << "Form2" << Qt::RightButton << false;
    QTest::newRow("right press on the balloon does not") << "Form4" << Qt::RightButton << false;
}

void tst_menu::onlyRightButtonOnFigureOpensMenu()
{
    QFETCH(QString, where);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, opens);

    Scene scene;
    Form1 &figure = scene.start();
    frmMenu &menu = frmMenu::get();
    const QString before = describeGame(figure);

    // Counts openings independently of the step below. In the rows where nothing opens, the step
    // may not run at all, and this count is what shows that no menu came up.
    int shown = 0;
    QObject::connect(menu.mpop(), &QMenu::aboutToShow, [&] { ++shown; });
    // The mouse events below go to the point 16,16 of a window, so a menu at 300,200 must have
    // taken its place from the pointer. The point has to leave room for the menu, because Qt moves
    // a popup that would go over the screen's edge.
    const QPoint pointer(300, 200);
    QCursor::setPos(pointer);
    QWidget *popup = nullptr;
    QPoint popupAt;

    const bool closed = whileModal(
        [&] {
            // Calls the handler without any window involved, which keeps its own test of the
            // button apart from the delivery of mouse events.
            if (where == QLatin1String("Form_MouseDown")) {
                figure.Form_MouseDown(button);
                return;
            }
            // The casts give the branches of the conditional one common type. A name other than
            // Form1 and Form2 means Form4.
            platform::Form *target = where == QLatin1String("Form1") ? static_cast<platform::Form *>(&figure)
                                   : where == QLatin1String("Form2") ? static_cast<platform::Form *>(&Form2::get())
                                                                     : &Form4::get();
            // When the press opens the menu, it comes back only after the step has closed it, and
            // the release follows then.
            QTest::mousePress(target->widget(), button, {}, QPoint(16, 16));
            QTest::mouseRelease(target->widget(), button, {}, QPoint(16, 16));
        },
        [&] {
            popup = QApplication::activePopupWidget();
            if (!popup)
                return false;
            // The position is read while the popup is still open; closing comes last.
            popupAt = popup->geometry().topLeft();
            popup->close();
            return true;
        });

    QVERIFY(closed);
    QCOMPARE(shown, opens ? 1 : 0);
    QVERIFY(!QApplication::activePopupWidget());
    if (opens) {
        // The popup seen on the screen is the menu itself and not its colour submenu.
        QCOMPARE(popup, menu.mpop());
        // Its left edge at the pointer.
        QCOMPARE(popupAt, pointer);
    }
    // Opening the menu and closing it without a choice must leave the game, the marks and the
    // settings file as they were.
    QCOMPARE(describeGame(figure), before);
    QCOMPARE(markedColours(), QList<int>{0});
    QCOMPARE(settingsOrNoFile(scene), NoFile);
}

void tst_menu::choosingFromOpenMenu_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("colour");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("the best-total line closes the menu, nothing changes") << "mp" << 0 << NoFile;
    QTest::newRow("Escape closes the menu, nothing changes") << "escape" << 0 << NoFile;
    QTest::newRow("灰 from the colour submenu") << "mc1" << 1 << QByteArray("[Data]\r\ncolor=1\r\n");
}

void tst_menu::choosingFromOpenMenu()
{
    QFETCH(QString, choice);
    QFETCH(int, colour);
    QFETCH(QByteArray, saved);

    Scene scene;
    Form1 &figure = scene.start();
    frmMenu &menu = frmMenu::get();

    // The step never reports that it is done, so it runs again each millisecond and acts on
    // whichever popup is on top. For a colour, one call opens the submenu and a later call, now
    // finding the submenu active, chooses from it. The polling ends when Form_MouseDown returns.
    const bool closed = whileModal([&] { figure.Form_MouseDown(Qt::RightButton); },
                                   [&] {
                                       QWidget *popup = QApplication::activePopupWidget();
                                       if (popup == menu.mpop()) {
                                           if (choice == QLatin1String("escape")) {
                                               QTest::keyClick(popup, Qt::Key_Escape);
                                           } else if (choice == QLatin1String("mp")) {
                                               // Return chooses the highlighted item, so the item
                                               // has to be made active first.
                                               menu.mpop()->setActiveAction(menu.mp());
                                               QTest::keyClick(popup, Qt::Key_Return);
                                           } else {
                                               // With a left-to-right layout, the Right key opens
                                               // the submenu of the highlighted item. The colour
                                               // itself is left to a later call of the step.
                                               menu.mpop()->setActiveAction(menu.mhcolor()->menuAction());
                                               QTest::keyClick(popup, Qt::Key_Right);
                                           }
                                       } else if (popup == menu.mhcolor()) {
                                           // The item is fixed here, so a row for another colour
                                           // needs a branch of its own.
                                           menu.mhcolor()->setActiveAction(menu.mc(1));
                                           QTest::keyClick(popup, Qt::Key_Return);
                                       }
                                       return false; // done when the menu has closed
                                   });

    QVERIFY(closed);
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(figure.backColor(), QColor(FigureColors[std::size_t(colour)]));
    QCOMPARE(markedColours(), QList<int>{colour});
    QCOMPARE(settingsOrNoFile(scene), saved);
}

void tst_menu::challengeGoesOnWhileMenuIsOpen()
{
    Scene scene;
    Form1 &figure = scene.start();
    figure.Form_Click();
    const std::int32_t announced = figure.variables().Speed; // the announcement's tick counter

    // One real tick of the timer, then back to a day between ticks.
    int ticks = 0;
    // Putting the long interval back at the first tick keeps a second one from slipping in before
    // the menu closes, so the counts below can be exact. A day is 86,400,000 ms, which fits in an
    // int.
    QObject::connect(&figure.timer(), &QTimer::timeout, [&] {
        if (++ticks == 1)
            figure.timer().setInterval(24 * 60 * 60 * 1000);
    });
    // Changing the interval of a running timer starts it afresh with the new value. This stands
    // after the connect, so the first tick is counted, and the tick itself has to wait for the
    // event loop of the open menu.
    figure.timer().setInterval(1);

    const bool closed = whileModal([&] { figure.Form_MouseDown(Qt::RightButton); },
                                   [&] {
                                       QWidget *popup = QApplication::activePopupWidget();
                                       // Waits for both the menu and a tick. If the game stood
                                       // still while the menu is open, the step would go on
                                       // returning false, the rescue would close the menu and
                                       // closed would be false.
                                       if (!popup || ticks == 0)
                                           return false;
                                       popup->close();
                                       return true;
                                   });

    QVERIFY(closed);
    QCOMPARE(ticks, 1);
    // One tick moves the announcement on by exactly one, so the handler ran once and the open menu
    // did not swallow it.
    QCOMPARE(figure.variables().Speed, announced + 1);
    QCOMPARE(figure.variables().GameState, GameState::Fall0);
    QVERIFY(figure.timer().isActive());
}

void tst_menu::aboutBoxLayout()
{
    Scene scene;
    scene.start();

    // The box is gone by the time whileModal returns, so the step copies what it sees and the
    // checks come afterwards. They could not stand in the step itself, because a failed QCOMPARE
    // leaves its function with a bare return, which does not fit a lambda that returns bool.
    struct Seen
    {
        bool open = false;
        bool loaded = false;
        QString caption;
        QSize client, minimum, maximum;
        Qt::WindowFlags flags;
        Qt::WindowModality modality = Qt::NonModal;
        bool activeModal = false;
        bool hasIcon = false;
        QPoint centreOffset;
        QRect ok, image, label1, label2, label3;
        QString okText, text1, text2, text3;
        bool okDefault = false, okFocused = false, othersTakeNoFocus = false;
        QImage picture, icon;
        QFont font1, font2, font3, boxFont;
        int noticeWidth = 0;
        int noticeLineHeight = 0;
        QImage drawn;
        QColor windowText;
    } seen;

    const bool closed = whileModal([] { frmMenu::get().mver()->trigger(); },
                                   [&] {
                                       QDialog *box = openAboutBox();
                                       if (!box)
                                           return false;
                                       frm_Version &form = *frm_Version::loaded();
                                       seen.open = true;
                                       seen.loaded = platform::Form::loadedForms().contains(&form);
                                       seen.caption = box->windowTitle();
                                       seen.client = box->size();
                                       seen.minimum = box->minimumSize();
                                       seen.maximum = box->maximumSize();
                                       seen.flags = box->windowFlags();
                                       seen.modality = box->windowModality();
                                       seen.activeModal = QApplication::activeModalWidget() == box;
                                       seen.hasIcon = !box->windowIcon().isNull();
                                       // Measured from the window with its frame to the middle of
                                       // the whole screen, without taking off panels or task bars.
                                       seen.centreOffset = box->frameGeometry().center()
                                                           - box->screen()->geometry().center();
                                       seen.ok = form.Command1()->geometry();
                                       seen.okText = form.Command1()->text();
                                       seen.okDefault = form.Command1()->isDefault();
                                       // focusWidget() of the box gives the child that would have
                                       // the focus there, even if the window system has not made
                                       // the box active.
                                       seen.okFocused = box->focusWidget() == form.Command1();
                                       seen.othersTakeNoFocus = true;
                                       // One control that takes the focus turns the flag false for
                                       // good. The casts give the list a single element type.
                                       for (QWidget *control : {static_cast<QWidget *>(form.Image1()),
                                                                static_cast<QWidget *>(form.Label1()),
                                                                static_cast<QWidget *>(form.Label2()),
                                                                static_cast<QWidget *>(form.Label3())})
                                           seen.othersTakeNoFocus &= control->focusPolicy() == Qt::NoFocus;
                                       seen.image = form.Image1()->geometry();
                                       seen.picture = form.Image1()->pixmap().toImage();
                                       seen.icon = assets::icon();
                                       seen.label1 = form.Label1()->geometry();
                                       seen.label2 = form.Label2()->geometry();
                                       seen.label3 = form.Label3()->geometry();
                                       seen.text1 = form.Label1()->text();
                                       seen.text2 = form.Label2()->text();
                                       seen.text3 = form.Label3()->text();
                                       seen.font1 = form.Label1()->font();
                                       seen.font2 = form.Label2()->font();
                                       seen.font3 = form.Label3()->font();
                                       seen.boxFont = box->font();
                                       // The width of the text depends on the font the machine
                                       // really uses, so it is measured with the label's own
                                       // metrics and compared with the label's width later.
                                       seen.noticeWidth = form.Label1()->fontMetrics().horizontalAdvance(seen.text1);
                                       seen.noticeLineHeight = form.Label1()->fontMetrics().height();
                                       seen.drawn = box->grab().toImage();
                                       seen.windowText = box->palette().color(QPalette::WindowText);
                                       // Has to come after the last reading, since the click
                                       // unloads the form with its controls. It also ends the
                                       // modal loop, which is needed because returning true
                                       // switches the rescue off.
                                       form.Command1()->click();
                                       return true;
                                   });

    QVERIFY(closed);
    QVERIFY(seen.open);
    QVERIFY(seen.loaded);
    QVERIFY(!frm_Version::loaded());

    QCOMPARE(seen.caption, QStringLiteral("バージョン情報"));
    QCOMPARE(seen.client, QSize(263, 75));
    // Equal minimum and maximum sizes are what keeps the box from being resized.
    QCOMPARE(seen.minimum, QSize(263, 75));
    QCOMPARE(seen.maximum, QSize(263, 75));
    QVERIFY(seen.flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(seen.flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!seen.flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!seen.flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(seen.modality, Qt::ApplicationModal);
    QVERIFY(seen.activeModal);
    QVERIFY(seen.hasIcon);
    // Centres are whole pixels: a screen 800 wide has its centre at 399, from (0 + 799) / 2.
    // Depending on whether the frame's size is odd or even, the halves can differ by one, which is
    // allowed.
    QVERIFY2(qAbs(seen.centreOffset.x()) <= 1 && qAbs(seen.centreOffset.y()) <= 1,
             qPrintable(QStringLiteral("off the centre by %1,%2").arg(seen.centreOffset.x()).arg(seen.centreOffset.y())));

    QCOMPARE(seen.okText, QStringLiteral("OK"));
    QCOMPARE(seen.ok, QRect(205, 8, 53, 23));
    QVERIFY(seen.okDefault);
    QVERIFY(seen.okFocused);
    QVERIFY(seen.othersTakeNoFocus);

    QCOMPARE(seen.image, QRect(8, 16, 32, 32));
    QVERIFY(!seen.icon.isNull());
    // Comparing images also compares their pixel formats, and the way through a pixmap can change
    // the format. Both are brought to one format first, so that only the pixels decide.
    QCOMPARE(seen.picture.convertToFormat(QImage::Format_ARGB32), seen.icon.convertToFormat(QImage::Format_ARGB32));

    QCOMPARE(seen.text3, QStringLiteral("Vantolly"));
    QCOMPARE(seen.label3, QRect(56, 16, 145, 19));
    QVERIFY(seen.font3.bold());
    // This is the family that was asked for, not the one the system found, so the check holds on a
    // machine without that font. On an empty list value(0) gives an empty string.
    QCOMPARE(seen.font3.families().value(0), QStringLiteral("ＭＳ Ｐ明朝"));
    QCOMPARE(seen.font3.pointSizeF(), 11.25);

    QCOMPARE(seen.text2, QStringLiteral("Version 1.0.0"));
    QCOMPARE(seen.label2, QRect(101, 35, 101, 19));
    QVERIFY(seen.font2.bold());
    QCOMPARE(seen.font2.families().value(0), QStringLiteral("Times New Roman"));
    QCOMPARE(seen.font2.pointSizeF(), 9.75);

    // The notice: one line in the box's own font, whole within its label.
    QVERIFY(!seen.text1.trimmed().isEmpty());
    QVERIFY(!seen.text1.contains(u'\n'));
    // At its designed column and width, one line high, its letters in the band under
    // the rule (tst_about looks at where they are drawn).
    QCOMPARE(seen.label1.x(), 52);
    QCOMPARE(seen.label1.width(), 185);
    QCOMPARE(seen.label1.height(), seen.noticeLineHeight);
    QCOMPARE(seen.font1, seen.boxFont);
    QVERIFY2(seen.noticeWidth <= seen.label1.width(), qPrintable(QString::number(seen.noticeWidth)));

    // The rule across the whole width: white at pixel row 58, the window-text colour on rows 59 and 60.
    QCOMPARE(seen.drawn.size(), QSize(263, 75));
    // The left edge, the middle and the right edge of a box 263 wide, whose last column is 262.
    // Rows 57 and 61 lie just outside the rule and must have neither of its colours, which fixes
    // its thickness at three rows.
    for (int x : {0, 131, 262}) {
        QCOMPARE(seen.drawn.pixelColor(x, 58), QColor(Qt::white));
        QCOMPARE(seen.drawn.pixelColor(x, 59), seen.windowText);
        QCOMPARE(seen.drawn.pixelColor(x, 60), seen.windowText);
        for (int y : {57, 61}) {
            QVERIFY(seen.drawn.pixelColor(x, y) != QColor(Qt::white));
            QVERIFY(seen.drawn.pixelColor(x, y) != seen.windowText);
        }
    }
}

// A key goes either to the focused control or to the dialog itself, since the two take different
// ways through Qt. The two close rows differ likewise: one calls close() on the box, the other
// sends it a bare close event.
void tst_menu::aboutBoxCloses_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("closes");

    QTest::newRow("OK clicked") << "click" << true;
    QTest::newRow("Return on the focused OK") << "return" << true;
    QTest::newRow("Enter on the focused OK") << "enter" << true;
    QTest::newRow("Return to the box itself presses its default button") << "return to box" << true;
    QTest::newRow("Space on the focused OK") << "space" << true;
    QTest::newRow("Escape leaves it open") << "escape" << false;
    QTest::newRow("Escape to the box itself leaves it open") << "escape to box" << false;
    QTest::newRow("close request of the window manager") << "close" << true;
    QTest::newRow("close event from the system") << "close event" << true;
}

void tst_menu::aboutBoxCloses()
{
    QFETCH(QString, action);
    QFETCH(bool, closes);

    Scene scene;
    scene.start();

    bool opened = false;
    bool unloadedByAction = false;
    bool hiddenByAction = false;
    bool mverReturned = false;
    const bool closed = whileModal(
        [&] {
            // This call blocks while the box is open, so the flag after it shows that closing the
            // box gave control back to the caller.
            frmMenu::get().mver_Click();
            mverReturned = true;
        },
        [&] {
            QDialog *box = openAboutBox();
            if (!box)
                return false;
            opened = true;
            QWidget *focused = box->focusWidget();
            if (!focused)
                return false; // fails by the deadline
            frm_Version &form = *frm_Version::loaded();
            if (action == QLatin1String("click"))
                QTest::mouseClick(form.Command1(), Qt::LeftButton);
            else if (action == QLatin1String("return"))
                QTest::keyClick(focused, Qt::Key_Return);
            else if (action == QLatin1String("enter"))
                QTest::keyClick(focused, Qt::Key_Enter);
            else if (action == QLatin1String("return to box"))
                QTest::keyClick(box, Qt::Key_Return);
            else if (action == QLatin1String("space"))
                QTest::keyClick(focused, Qt::Key_Space);
            else if (action == QLatin1String("escape"))
                QTest::keyClick(focused, Qt::Key_Escape);
            else if (action == QLatin1String("escape to box"))
                QTest::keyClick(box, Qt::Key_Escape);
            else if (action == QLatin1String("close"))
                box->close();
            else if (action == QLatin1String("close event")) {
                QCloseEvent event;
                QApplication::sendEvent(box, &event);
            }
            // Read right after the action and within the same step, so the form must be unloaded
            // at once and not at some later turn of the event loop.
            unloadedByAction = !frm_Version::loaded();
            // This reads the dialog after its form may have been unloaded, so the dialog has to be
            // deleted later and not within the unload.
            hiddenByAction = !box->isVisible();
            // After the Escape rows the box is still open. It has to be closed here, because the
            // step returns true and the rescue no longer works, so mver_Click would not return.
            if (frm_Version *stillLoaded = frm_Version::loaded())
                stillLoaded->Command1_Click();
            return true;
        });

    QVERIFY(closed);
    QVERIFY(opened);
    QCOMPARE(hiddenByAction, closes);
    QCOMPARE(unloadedByAction, closes);
    QVERIFY(mverReturned);
    QVERIFY(!frm_Version::loaded());
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_menu::aboutBoxLoadsAfreshAtEachOpening()
{
    Scene scene;
    scene.start();

    // A QPointer turns null when its dialog is deleted, so a second box at the same address cannot
    // pass for the first. The comparison at the end needs the second dialog not to be deleted yet,
    // or both pointers would be null.
    QList<QPointer<QDialog>> boxes;
    QList<bool> topmost;
    QList<QPoint> centreOffsets;
    for (int opening = 0; opening < 2; ++opening) {
        const bool closed = whileModal([] { frmMenu::get().mver()->trigger(); },
                                       [&] {
                                           QDialog *box = openAboutBox();
                                           if (!box)
                                               return false;
                                           boxes.append(box);
                                           topmost.append(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
                                           centreOffsets.append(box->frameGeometry().center()
                                                                - box->screen()->geometry().center());
                                           // Moved away, to see it centred again at the next opening.
                                           box->move(0, 0);
                                           // Sent to the box itself, where Return presses the
                                           // default button and so closes it before the step
                                           // returns true.
                                           QTest::keyClick(box, Qt::Key_Return);
                                           return true;
                                       });
        QVERIFY(closed);
        QVERIFY(!frm_Version::loaded());
    }

    QCOMPARE(boxes.size(), 2);
    // A box of its own each time, the first one on its way out when the second shows.
    QVERIFY(boxes[1] != boxes[0]);
    QCOMPARE(topmost, (QList<bool>{true, true}));
    for (const QPoint &offset : centreOffsets)
        QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
                 qPrintable(QStringLiteral("off the centre by %1,%2").arg(offset.x()).arg(offset.y())));
}

// The rows differ in the way the program is closed and in what is going on at that moment. The
// expected ending is the same for all of them, so the table has no column for it.
void tst_menu::closingUnloadsEverythingAndEndsOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("roundsPlayed");
    QTest::addColumn<int>("challengeTicks"); // -1: no challenge under way
    QTest::addColumn<bool>("stopClick");

    // The comment line in front of the section would not survive a rewrite that keeps only
    // sections and keys, so the comparison also notices a file written anew with the same values.
    const QByteArray stored("; kept as it is\r\n[Data]\r\ncolor=2\r\nmaxpoint=120\r\n");
    QTest::newRow("Exit") << "mend" << stored << 0 << -1 << false;
    QTest::newRow("Exit with no settings file: none written") << "mend" << NoFile << 0 << -1 << false;
    QTest::newRow("Exit chosen in the menu") << "mend action" << stored << 0 << -1 << false;
    QTest::newRow("Form1 unloaded") << "unload Form1" << stored << 0 << -1 << false;
    QTest::newRow("Form1 closed by the window manager") << "close Form1" << stored << 0 << -1 << false;
    QTest::newRow("frmMenu unloaded") << "unload frmMenu" << stored << 0 << -1 << false;
    QTest::newRow("frmMenu closed by the window manager") << "close frmMenu" << stored << 0 << -1 << false;
    QTest::newRow("Exit while a challenge is announced") << "mend" << stored << 0 << 2 << false;
    QTest::newRow("Exit after the stop click") << "mend" << stored << 0 << 36 << true;
    QTest::newRow("Form1 closed while the basin falls") << "close Form1" << stored << 0 << 36 << false;
    // The total has passed the stored 120, but the fifth challenge is not finished. Closing at
    // that point must not store the new total.
    QTest::newRow("Exit in the fifth challenge with a total above the best")
        << "mend" << stored << 4 << 36 << false;
}

void tst_menu::closingUnloadsEverythingAndEndsOnce()
{
    QFETCH(QString, how);
    QFETCH(QByteArray, stored);
    QFETCH(int, roundsPlayed);
    QFETCH(int, challengeTicks);
    QFETCH(bool, stopClick);

    Scene scene;
    putSettings(scene, stored);
    Form1 &figure = scene.start();
    // The figure's window has to be visible here, because the test later expects it to be the one
    // window still shown when the process ends.
    figure.Show();
    for (int round = 0; round < roundsPlayed; ++round)
        playChallenge(figure);
    QCOMPARE(figure.variables().Round, roundsPlayed);
    // Guards the meaning of the row: with a total of 120 or less, an unchanged file would prove
    // nothing about saving at the end.
    if (roundsPlayed > 0)
        QVERIFY2(figure.variables().TotalScore > 120, qPrintable(QString::number(figure.variables().TotalScore)));
    if (challengeTicks >= 0) {
        figure.Form_Click();
        for (int i = 0; i < challengeTicks; ++i)
            figure.Timer1_Timer();
        if (stopClick)
            figure.Form_Click();
        QVERIFY(figure.timer().isActive());
    }
    // Set back before the form is loaded, as an earlier row may have left a count. The child takes
    // the 0 over at the fork.
    Probe::closeRequests = 0;
    // Loaded last and unknown to the program, so it is only reached if the closing goes by the
    // list of loaded forms and not by fixed names. It stands before the list of windows is made,
    // so that its window is watched too.
    Probe::get();

    // Names are kept beside the widgets because the forms may be gone when the process ends, and a
    // QPointer turns null if its widget has been deleted by then.
    QList<QPair<QString, QPointer<QWidget>>> windows;
    for (platform::Form *form : platform::Form::loadedForms())
        windows.append({form->name(), form->widget()});
    QVERIFY(windows.size() >= 5);

    // The process really ends, in a child: an exception thrown in place of the
    // end would unwind through Qt's close handling, which is built without
    // exceptions and leaks what its frames hold. The child reports what the
    // end saw through a pipe; its exit status is the status it ended with.
    int channel[2];
    // Made before the fork so that both processes share it. The child writes to channel[1] and the
    // parent reads from channel[0]; each closes the end it does not use.
    QVERIFY(::pipe(channel) == 0);
    // The child begins with a copy of everything set up so far, the loaded forms and the scene
    // included. What it changes in memory does not reach the parent, but the settings file on disk
    // is shared by both.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(channel[0]);
        int calls = 0;
        // Takes the place of the real end of the process and must not return. It leaves through
        // _exit, so the child does not run the destructors and exit handlers of the test program
        // it was copied from.
        platform::setEndProcessHandler([&](int status) {
            Ending ending;
            ending.calls = ++calls;
            ending.status = status;
            for (platform::Form *form : platform::Form::loadedForms()) {
                ending.loaded.append(form->name());
                ending.allUnloading &= form->isUnloading();
            }
            // A deleted widget counts as not shown, which the test of the pointer before
            // isVisible() takes care of.
            for (const auto &[name, widget] : windows) {
                if (widget && widget->isVisible())
                    ending.shownWindows.append(name);
            }
            ending.settings = settingsOrNoFile(scene);
            ending.probeCloseRequests = Probe::closeRequests;
            QByteArray report;
            QDataStream out(&report, QIODevice::WriteOnly);
            // The parent reads the values back in exactly this order and with the same types, so
            // both lists have to be changed together.
            out << ending.calls << ending.status << ending.loaded << ending.allUnloading << ending.shownWindows
                << ending.settings << ending.probeCloseRequests << scene.messages;
            // A report that was not written whole ends the child with 101, which the parent then
            // sees as a status other than the expected 0.
            const bool sent = ::write(channel[1], report.constData(), size_t(report.size())) == report.size();
            ::_exit(sent ? status : 101);
        });
        frmMenu &menu = frmMenu::get();
        // The ways in are kept apart on purpose: the handler called directly, the menu item
        // triggered, a form unloaded by the program, and a window closed from outside.
        if (how == QLatin1String("mend"))
            menu.mend_Click();
        else if (how == QLatin1String("mend action"))
            menu.mend()->trigger();
        else if (how == QLatin1String("unload Form1"))
            platform::Form::Unload(&figure);
        else if (how == QLatin1String("close Form1"))
            figure.widget()->close();
        else if (how == QLatin1String("unload frmMenu"))
            platform::Form::Unload(&menu);
        else if (how == QLatin1String("close frmMenu"))
            menu.widget()->close();
        ::_exit(100); // the program went on
    }
    ::close(channel[1]);
    // The parent's copy of the writing end is closed by now; otherwise the pipe would stay open
    // and the reading would not end. Reading comes before waitpid because a child with a report
    // larger than the pipe's buffer would block in write until someone reads.
    const QByteArray report = readToEnd(channel[0]);
    int exitStatus = 0;
    QCOMPARE(::waitpid(child, &exitStatus, 0), child);
    // The exit status read next has a meaning only for a process that ended by itself and not
    // through a signal.
    QVERIFY2(WIFEXITED(exitStatus), "the child was killed");
    // A status of 100 means that the closing came back without ending the process, so it becomes
    // "no status". Other numbers are kept, 101 for a report that was cut short among them.
    const std::optional<int> status = WEXITSTATUS(exitStatus) == 100 ? std::nullopt
                                                                     : std::optional<int>(WEXITSTATUS(exitStatus));
    Ending ending;
    QDataStream in(report);
    in >> ending.calls >> ending.status >> ending.loaded >> ending.allUnloading >> ending.shownWindows
        >> ending.settings >> ending.probeCloseRequests >> ending.messages;
    // A child that ended without a report leaves the stream empty, and reading past its end sets
    // another status. Such a case stops here, before the default values of Ending are compared.
    QCOMPARE(in.status(), QDataStream::Ok);

    QCOMPARE(status, std::optional<int>(0));
    QCOMPARE(ending.calls, 1);
    QCOMPARE(ending.status, 0);
    // Left are only the two forms whose close handling ended the process.
    ending.loaded.sort();
    // Sorted before the comparison, since the order in which the forms are held does not matter
    // here.
    QCOMPARE(ending.loaded, (QStringList{QStringLiteral("Form1"), QStringLiteral("frmMenu")}));
    QVERIFY(ending.allUnloading);
    // frmMenu is still loaded as well, but its window is hidden and so is not in this list.
    QCOMPARE(ending.shownWindows, QStringList{QStringLiteral("Form1")});
    QCOMPARE(ending.probeCloseRequests, 1);
    // The file as the child saw it at its end must be the one stored at the start, or still absent
    // where there was none.
    QCOMPARE(ending.settings, stored);
    // Looked at again after the child has ended, which would also show something written after the
    // report was made.
    QCOMPARE(settingsOrNoFile(scene), stored);
    QCOMPARE(ending.messages, QStringList());
    // This is the parent's own list; the messages of the child had to come through the pipe.
    QVERIFY(scene.messages.isEmpty());
}

// Writes the main() that creates the QApplication the widgets need and then runs the tests of the
// class.
QTEST_MAIN(tst_menu)
#include "tst_menu.moc"
