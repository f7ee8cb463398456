// What the X window manager has to be told that Qt does not tell it.
#pragma once

#include <QMargins>

class QApplication;
class QWidget;

namespace platform {

// From now on every top-level window of the program, as it is shown, asks the
// window manager for no task-bar and no pager entry. openbox forgets the
// request when a window is hidden, so it is made again at every showing.
void installWindowHints(QApplication &app);

// Whether the X window manager tiles or frames every window it manages,
// whatever the window asks for: i3 gives a fixed-size window no less than
// 75 by 50 pixels, awesome's shipped rules give every plain window a title
// bar, a border and a place of their own, sway's XWayland tiles it and
// weston's places it where it likes. A window that must stand exactly where
// the program puts it, in its own outline, is better left unmanaged there.
bool windowManagerTilesWindows();

// The frame the window manager will put around window, asked for before the
// window is first shown (Qt learns it only once the window is mapped), so that
// a dialog can be centred by its frame. Empty without a window manager that answers.
QMargins frameExtentsBeforeShowing(QWidget &window);

} // namespace platform

namespace platform {

// The title bar of window offers closing only: no minimise and no maximise
// button, under every window manager. Call it before the window is first shown.
void closeButtonOnly(QWidget &window);

} // namespace platform
