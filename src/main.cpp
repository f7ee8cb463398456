// basindrop: stop the falling basin before it lands on the figure's head.
#include "assets/pictures.h"
#include "game/Form1.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/session.h"
#include "platform/settingspath.h"
#include "platform/surface.h"
#include "platform/translation.h"
#include "platform/x11hints.h"
#include "rgn/mod_RGN_Proc.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr const char *Usage =
    "Usage: basindrop [--help] [--version] [--settings-path]\n"
    "A figure stands in the bottom-left corner of the screen and a basin falls towards it.\n"
    "Left-click the figure to start a challenge, click again to stop the basin before it\n"
    "lands: the closer it was, the more points. Right-click the figure for the menu.\n"
    "The best total and the figure's colour are kept in an INI file named after the\n"
    "program (basindrop.ini): beside it when its folder can be written to, otherwise in\n"
    "$XDG_CONFIG_HOME/basindrop/ (~/.config/basindrop/), starting from the one beside it.\n"
    "--settings-path prints the file's path.\n";

// Qt aborts with a core dump when it cannot reach a display; say so in one line instead.
bool checkDisplay()
{
    // A Wayland client may neither place its windows nor keep them on top: the
    // game goes through XWayland, also where the session asks its Qt programs
    // for Wayland.
    const QByteArray platform = platform::qtPlatform(QProcessEnvironment::systemEnvironment());
    if (platform == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "basindrop: no X display to show the game on (DISPLAY is not set)%s\n",
                     qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "" : "; under Wayland it needs XWayland");
        return false;
    }
    qputenv("QT_QPA_PLATFORM", platform);
    return true;
}

// Until the application stands, Qt's complaints about its platform are
// replaced by one line: a display that cannot be opened ends the program with
// status 1 instead of an abort. Once it stands, runningMessages takes over.
void startupMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg && qstrncmp(context.category ? context.category : "", "qt.qpa", 6) == 0)
        return;
    if (type == QtFatalMsg) {
        const QByteArray display = qgetenv("DISPLAY");
        if (display.isEmpty())
            std::fprintf(stderr, "basindrop: no X display to show the game on (DISPLAY is not set)\n");
        else
            std::fprintf(stderr, "basindrop: cannot open the X display \"%s\"\n", display.constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

QtMessageHandler s_qtMessages = nullptr;

// Once the X server has gone, the first word about it, Qt's or Xlib's, ends
// the program with one line of its own: nothing else is worth saying then.
void runningMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (platform::endIfDisplayLost())
        return;
    s_qtMessages(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--settings-path") == 0) {
            const QCoreApplication program(argc, argv);
            const platform::SettingsPlace place = platform::settingsPlace();
            if (place.file.isEmpty()) {
                std::fprintf(stderr, "basindrop: %s\n", place.problem.constData());
                return 1;
            }
            std::printf("%s\n", place.file.constData());
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("basindrop %s\n", BASINDROP_VERSION);
            return 0;
        }
        std::fprintf(stderr, "basindrop: unknown option %s\n%s", argv[i], Usage);
        return 2;
    }
    if (!checkDisplay())
        return 1;
    // A write to an X server that has just closed the connection (a reset, say)
    // would end the program by SIGPIPE with not a word; ignored, the write fails
    // and the connection's end is told in the one line of its own.
    std::signal(SIGPIPE, SIG_IGN);
    if (const QString bus = platform::sessionBusFallback(QProcessEnvironment::systemEnvironment()); !bus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(bus));
    const QtMessageHandler qtMessages = qInstallMessageHandler(startupMessages);
    // Two of Qt's choices are made for the game while the application is made,
    // which is when Qt reads them; a user who set either keeps their choice.
    // QT_NO_GLIB: Qt's own event loop rather than GLib's, as the game has no
    // GLib sources to serve and every tick's timer then reaches it through
    // fewer hands. QT_NO_XDG_DESKTOP_PORTAL: the game asks the desktop portal
    // for nothing (no file dialog, screenshot or colour picker), but Qt 6.8
    // asks it at every start which version of its screenshot interface it
    // has, and that call's watcher is never freed when the program ends before
    // the answer, as a second start does at once.
    QByteArrayList setForQt;
    for (const char *name : {"QT_NO_GLIB", "QT_NO_XDG_DESKTOP_PORTAL"}) {
        if (!qEnvironmentVariableIsSet(name)) {
            qputenv(name, "1");
            setForQt.append(name);
        }
    }
    QApplication app(argc, argv);
    for (const QByteArray &name : std::as_const(setForQt))
        qunsetenv(name.constData());
    s_qtMessages = qtMessages;
    qInstallMessageHandler(runningMessages);
    // Every name the game uses, and the root's properties the first windows are
    // placed by, asked for before the claim's answer is awaited: they come with it.
    platform::prepareScreen();
    platform::keepPixelArtWhole();
    // One game per display: a second start brings the first one's figure to the front and ends.
    switch (platform::anotherGameRunning()) {
    case platform::RunningGame::None:
        break;
    case platform::RunningGame::BroughtToFront:
        std::fprintf(stderr,
                     "basindrop: a game is already running on the X display \"%s\"; "
                     "its figure is brought to the front\n",
                     qgetenv("DISPLAY").constData());
        return 0;
    case platform::RunningGame::Starting:
        std::fprintf(stderr,
                     "basindrop: a game is already running on the X display \"%s\"; "
                     "it is still starting, and its figure shows in a moment\n",
                     qgetenv("DISPLAY").constData());
        return 0;
    }
    // Said once, and the game goes on: it is playable, only not as it should look.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (const QString note = platform::sessionNote(environment, platform::sessionCompositor(environment));
        !note.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(note));
    platform::installTextsForUser();
    QApplication::setApplicationName(QStringLiteral("basindrop"));
    // The name in every title bar and message box, the menu entry's name too.
    QApplication::setApplicationDisplayName(QCoreApplication::translate("basindrop", "たらい落とし"));
    QApplication::setApplicationVersion(QStringLiteral(BASINDROP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(BASINDROP_APP_ID));
    platform::setProgramIcon(QIcon(QPixmap::fromImage(assets::icon())));
    // The About box and the message boxes are windows too; closing them must not end the game.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::installWindowHints(app);

    Form1::get().Show();
    platform::setFrontWindow(*Form1::get().widget());
    // Once the windows are up and drawn, while the player has yet to click,
    // the first balloon's one-time work is done, so that it comes as quickly as the others.
    QTimer::singleShot(100, [] { mod_RGN_Proc::PrepareTalkWindow(); });
    return app.exec();
}
