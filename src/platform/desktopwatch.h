// How the screen follows the desktop as it changes: what the game measures it
// by, when the window manager has caught up with a change, and which notices
// of Qt's and events of the X server's are a reason to read it again.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>

class QScreen;

namespace platform {

// What the game measures the desktop by, read at one moment.
struct Layout
{
    double twipsPerPixelX = 15;
    double twipsPerPixelY = 15;
    QRect usable;
    int desktopRight = 0;
    QRect monitor; // the primary monitor whole
    // Device pixels to a logical one: a new scale that leaves every logical
    // measure as it was (a mode twice as large at twice the dots per inch) is
    // a change too, which the windows follow.
    qreal devicePixelRatio = 1;
    bool operator==(const Layout &) const = default;
};

// One reading of the desktop.
struct LayoutReading
{
    Layout layout;
    // false while the window manager has not caught up with the screen: its
    // desktop geometry or its work area still describe the old one.
    bool settled = true;
    // The window manager publishes no work area, or one of the whole desktop:
    // the panels it does not list are known by their windows alone.
    bool noWorkArea = false;
};

// Whether the window manager has caught up with the screen: the root, of size
// root, holds the primary monitor (in the server's pixels), the window
// manager's _NET_DESKTOP_GEOMETRY is the root's size and its _NET_WORKAREA
// lies within the root (each as published, empty without one).
bool windowManagerCaughtUp(const QRect &monitor, const QSize &root, const QList<std::uint32_t> &desktopGeometry,
                           const QList<std::uint32_t> &workArea);

// The primary monitor as the game measures it, in the server's pixels: the
// one Qt tells (monitor), on a root of size root. With no output active Qt
// stands in a screen of no size at 0, 0, yet the root stays as large as
// before: the root whole is then the monitor.
QRect shownMonitor(const QRect &monitor, const QSize &root);

// Whether event may have changed the layout: a change of one of properties,
// on whatever window (the root's work area, a panel's strut), or, while the
// root's windows are followed (followedRoot is not XCB_WINDOW_NONE), one of
// them mapped, unmapped or destroyed (perhaps a panel the window manager
// does not list).
bool layoutEvent(const xcb_generic_event_t &event, const QList<xcb_atom_t> &properties, xcb_window_t followedRoot);

// Follows what can change the layout: Qt's screens, the work area, the panels.
// Each change (re)starts a short wait; once the burst is over and the window
// manager has caught up, the layout is read again and, when it differs from
// layout, put there and told (desktopChanged).
class DesktopWatch final : public QObject, public QAbstractNativeEventFilter
{
public:
    // The desktop as it is now.
    using Read = std::function<LayoutReading()>;
    // Has the root's windows followed from now on; the root, or XCB_WINDOW_NONE.
    using FollowRoot = std::function<xcb_window_t()>;

    // X events come through nativeEventFilter, which the watch installs
    // itself on a connection to an X server.
    DesktopWatch(Layout &layout, Read read, FollowRoot followRoot, QObject *parent);
    ~DesktopWatch() override;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override;

    // Long enough for a window manager to publish its new work area after a
    // new mode; a window manager that never does is waited for this long at most.
    static constexpr int SettleMs = 50;
    static constexpr int CatchUpMs = 2000;

private:
    void follow(QScreen *screen);
    void changing();
    void settle();

    Layout &m_layout;
    Read m_read;
    FollowRoot m_followRoot;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    QTimer m_settle;
    QElapsedTimer m_burst;
    QList<xcb_atom_t> m_atoms;
    QList<xcb_atom_t> m_requests; // the requests for the window manager about a window
};

} // namespace platform
