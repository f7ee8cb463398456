// Whether the player can see a window that the window manager manages.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// What the X server and the window manager say of a window at one moment:
// each property as read, empty when the window or the root has none.
struct WindowFacts
{
    bool viewable = false;                // mapped, and its ancestors too
    QList<std::uint32_t> wmState;         // WM_STATE: the ICCCM state first
    QList<std::uint32_t> netWmState;      // _NET_WM_STATE: its atoms
    QList<std::uint32_t> desktop;         // _NET_WM_DESKTOP: the window's desktop
    QList<std::uint32_t> currentDesktop;  // the root's _NET_CURRENT_DESKTOP
    bool unmanaged = false;               // override-redirect: no window manager takes it away
    QList<std::uint32_t> desktops;        // the root's _NET_NUMBER_OF_DESKTOPS
};

// Whether the player sees the window, by facts; hiddenAtom is the atom of
// _NET_WM_STATE_HIDDEN. A window on every desktop (0xFFFFFFFF) is on the
// current one, and so is one on a desktop beyond their number (matchbox puts
// every window on desktop 1 of 1). Until managed is true (the window manager has been seen to
// take the window), a window not yet taken (no WM_STATE), or taken but
// neither mapped nor said to be away, is on its way: no answer then. A
// window no window manager manages is in sight while it is mapped, whatever
// a window manager that once managed it left on it.
std::optional<bool> windowInSight(const WindowFacts &facts, std::uint32_t hiddenAtom, bool managed);

// Whether an X event (event, as xcb hands it: an xcb_generic_event_t) is a
// reason to look at window again: its map or unmap, a change of one of its
// properties, or, once managed, a change of the current desktop
// (currentDesktop is that property's atom).
bool presenceEvent(const void *event, std::uint32_t window, std::uint32_t currentDesktop, bool managed);

// Tells whenever window leaves the screen the player looks at, or comes back:
// on another virtual desktop, minimised, hidden while the desktop is shown.
// Window managers say so differently: most unmap the window; mutter keeps it
// mapped and marks it iconic (WM_STATE) or hidden (_NET_WM_STATE_HIDDEN);
// kwin keeps it mapped and normal on a desktop other than the current one.
// Until the window manager has first mapped the window it counts as shown.
class Presence final : public QObject
{
public:
    Presence(QWidget &window, std::function<void(bool shown)> changed);
    ~Presence() override;

    bool shown() const { return m_shown; }

private:
    class Filter;
    void look();

    QPointer<QWidget> m_window;
    std::function<void(bool)> m_changed;
    Filter *m_filter = nullptr;
    bool m_seen = false;
    bool m_shown = true;
    bool m_lookPending = false;
};

} // namespace platform
