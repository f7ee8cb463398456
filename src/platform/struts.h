// The space panels reserve along the desktop's edges (_NET_WM_STRUT_PARTIAL).
#pragma once

#include <QList>
#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>
#include <optional>

namespace platform {

// left, right, top, bottom, then the rows of the left and the right strip and
// the columns of the top and the bottom strip, first and last, each inclusive.
using Strut = std::array<std::uint32_t, 12>;

// What is left of monitor once each panel's strip (measured from the edges of
// a desktop of size desktop) is taken from the monitor edge it lies on. A strip
// that does not cross the monitor takes nothing from it.
QRect monitorLessStruts(const QRect &monitor, const QSize &desktop, const QList<Strut> &struts);

// A shown window of the root's that sets no strut, as the server tells it:
// where it stands, its border included, and whether it draws at all (an
// InputOnly window does not).
struct RootWindow
{
    QRect frame;
    bool drawn = true;
};

// The strip a bar that reserves nothing takes from monitor, as the strut it
// would have set on a desktop of size desktop; nothing for any other window.
// dwm's, spectrwm's and afterstep's bars set no strut, and none of these
// window managers publishes a work area: such a bar is a drawn window that
// runs along the monitor's top or bottom edge from one of its sides across
// nine tenths of it at least (afterstep's stops short of the right edge), and
// is at most a tenth of its height. A maximized window, a dialog, a
// notification (ratpoison's messages, half the screen wide at its top right)
// or the game's own windows are taller or narrower; a bar moved off the
// monitor (dwm hides its bar so) no longer lies along its edge.
std::optional<Strut> barStrut(const RootWindow &window, const QRect &monitor, const QSize &desktop);

// What the panels leave of monitor, on a desktop of size desktop with only
// that monitor or not. workArea is the window manager's _NET_WORKAREA as it
// publishes it (x, y, width, height; empty without one). One monitor keeps
// what a work area within the desktop leaves of it; several monitors (the work
// area spans them all) and a window manager that publishes none (i3, awesome)
// lose what their panels' struts take.
QRect usableOfMonitor(const QRect &monitor, const QSize &desktop, bool onlyMonitor,
                      const QList<std::uint32_t> &workArea, const QList<Strut> &struts);

// Whether Qt's own reading of the work area (available, of monitor) serves
// as what the panels leave: it does when it leaves some of the monitor but
// not all of it. Qt reads no work area as the whole monitor, and an empty,
// negative or off-screen one as nothing left of it.
bool qtWorkAreaServes(const QRect &monitor, const QRect &available);

} // namespace platform
