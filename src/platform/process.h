// The two ways the program speaks to the player and ends: message boxes and ending at once.
#pragma once

#include <QIcon>
#include <QString>

#include <functional>

namespace platform {

// A modal message box for the whole application: the text, an OK button, no
// icon, the application's display name as its title. Returns when it is closed.
void MsgBox(const QString &text);

// The program's icon, shown by each of its windows and message boxes. Given
// to each window rather than to the application: Qt sends an application-wide
// icon to the X server twice for every window it creates, a 4 KB property each time.
void setProgramIcon(const QIcon &icon);
QIcon programIcon();

// Ends the process at once: every window goes with it, no window's close
// handling runs, nothing is saved.
[[noreturn]] void EndProcess(int status = 0);

// Whether the connection to the X display has broken: the server went away.
bool displayLost();

// Once the connection to the X display has broken, ends the process with
// status 1 and one line saying that the display went away, in place of
// whatever Qt's platform and Xlib would print about it, and ends at once (no
// exit handler runs against the dead connection). False, with nothing done,
// while the display is there; true for every later call, from any thread,
// while the end runs: whatever else comes up then is not worth a line.
bool endIfDisplayLost();

// Tests put their own message box and end in place (a handler of EndProcess
// must not return: it throws). An empty function restores the real one.
void setMsgBoxHandler(std::function<void(const QString &)> handler);
void setEndProcessHandler(std::function<void(int)> handler);

} // namespace platform
