#include "process.h"

#include "x11.h"
#include "x11hints.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// A program built with AddressSanitizer checks for leaks when it exits; the
// end at once below never gets there, so it checks at that point itself.
#if defined(__SANITIZE_ADDRESS__)
#define BASINDROP_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BASINDROP_LEAK_CHECK 1
#endif
#endif
#ifdef BASINDROP_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

namespace {
std::function<void(const QString &)> s_msgBox;
std::function<void(int)> s_endProcess;
QIcon s_programIcon;
} // namespace

void setProgramIcon(const QIcon &icon)
{
    s_programIcon = icon;
}

QIcon programIcon()
{
    return s_programIcon;
}

void MsgBox(const QString &text)
{
    if (s_msgBox) {
        s_msgBox(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
    box.setWindowIcon(s_programIcon);
    box.setWindowModality(Qt::ApplicationModal);
    // Only the close button in the title bar: no minimise or maximise, no icon on OK.
    closeButtonOnly(box);
    box.setStyleSheet(QStringLiteral("* { dialogbuttonbox-buttons-have-icons: 0; }"));
    box.exec();
}

void EndProcess(int status)
{
    if (s_endProcess)
        s_endProcess(status);
    std::fflush(nullptr);
#ifdef BASINDROP_LEAK_CHECK
    // Whatever the windows still hold is reachable here; what is not is a leak,
    // reported with the sanitizer's exit status instead of status.
    __lsan_do_leak_check();
#endif
    ::_exit(status);
}

bool displayLost()
{
    xcb_connection_t *connection = x11::connection();
    return connection && xcb_connection_has_error(connection);
}

bool endIfDisplayLost()
{
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    if (!displayLost())
        return false;
    if (ending.test_and_set())
        return true;
    const QByteArray display = qgetenv("DISPLAY");
    std::fprintf(stderr, "basindrop: the X display \"%s\" went away (its server ended or the connection broke)\n",
                 display.constData());
    EndProcess(1);
}

void setMsgBoxHandler(std::function<void(const QString &)> handler)
{
    s_msgBox = std::move(handler);
}

void setEndProcessHandler(std::function<void(int)> handler)
{
    s_endProcess = std::move(handler);
}

} // namespace platform
