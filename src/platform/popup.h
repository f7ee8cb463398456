// A popup menu that keeps the keyboard and the pointer while it is open.
#pragma once

class QWidget;

namespace platform {

// Qt takes the keyboard and the pointer for a popup as it opens it, once, and
// gives both up when either is refused: a window manager that holds a grab of
// its own at that moment (a tiling manager replaying the click that opened the
// menu, on a loaded machine) leaves the menu deaf to the keys, and a click
// beside it does not close it. While the popup is shown, both are asked for
// again every 20 ms for a second, until both are held.
void keepInputWhileShown(QWidget &popup);

} // namespace platform
