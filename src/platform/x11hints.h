// What the X window manager has to be told that Qt does not tell it.
#pragma once

class QApplication;

namespace platform {

// From now on every top-level window of the program, as it is shown, asks the
// window manager for no task-bar and no pager entry. openbox forgets the
// request when a window is hidden, so it is made again at every showing.
void installWindowHints(QApplication &app);

} // namespace platform
