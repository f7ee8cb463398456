/*
 * Works out from X properties and the map state whether a window is in sight, and reports each
 * change of that answer. A native event filter picks out the events that matter and asks for a
 * look; looks asked for in one go are merged into a single deferred one. That look gathers the
 * facts from the server, has them judged by a function that does no X calls itself, and calls back
 * only when the result differs from the last.
 */
#include "presence.h"

#include "x11.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace platform {

// Any map, unmap or property change of the window, and a change of the current
// desktop, is a reason to look again (once the events at hand are handled).
class Presence::Filter final : public QAbstractNativeEventFilter
{
public:
    explicit Filter(Presence &presence)
        : m_presence(presence)
    {
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || !m_presence.m_window)
            return false;
        const auto window = xcb_window_t(m_presence.m_window->internalWinId());
        if (window && presenceEvent(message, window, m_currentDesktop, m_presence.m_seen))
            m_presence.look();
        return false;
    }

    // Stays XCB_ATOM_NONE until the first look fills it in. Until then m_seen is false as well,
    // and presenceEvent does not compare the atom.
    xcb_atom_t m_currentDesktop = XCB_ATOM_NONE;

private:
    Presence &m_presence;
};

std::optional<bool> windowInSight(const WindowFacts &facts, std::uint32_t hiddenAtom, bool managed)
{
    if (facts.unmanaged)
        return facts.viewable;
    constexpr std::uint32_t IconicState = 3, AllDesktops = 0xFFFFFFFF;
    const bool iconic = !facts.wmState.isEmpty() && facts.wmState[0] == IconicState;
    // Desktops count from 0, so with 4 of them the last valid number is 3 and a window on 4 is not
    // held to be elsewhere.
    const bool noSuchDesktop = !facts.desktop.isEmpty() && !facts.desktops.isEmpty()
                               && facts.desktop[0] >= facts.desktops[0];
    // Of 4 desktops, a window on 2 while 0 is current is elsewhere. A missing property never makes
    // it so. The AllDesktops test matters when the root gives no desktop count, as noSuchDesktop
    // is false then.
    const bool elsewhere = !facts.desktop.isEmpty() && !facts.currentDesktop.isEmpty() && !noSuchDesktop
                           && facts.desktop[0] != AllDesktops && facts.desktop[0] != facts.currentDesktop[0];
    // Until the window manager has taken the window (WM_STATE) and either
    // mapped it or said it is away, the window is on its way, not away.
    if (!managed && (facts.wmState.isEmpty() || !(facts.viewable || iconic || elsewhere)))
        return std::nullopt;
    return facts.viewable && !iconic && !facts.netWmState.contains(hiddenAtom) && !elsewhere;
}

bool presenceEvent(const void *message, std::uint32_t window, std::uint32_t currentDesktop, bool managed)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & 0x7f) {
    case XCB_MAP_NOTIFY:
        return reinterpret_cast<const xcb_map_notify_event_t *>(event)->window == window;
    case XCB_UNMAP_NOTIFY:
        return reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window == window;
    case XCB_PROPERTY_NOTIFY: {
        const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        // The desktop atom is matched without regard to which window changed, as that property
        // sits on the root and not on the watched window.
        return change->window == window || (managed && change->atom == currentDesktop);
    }
    default:
        return false;
    }
}

Presence::Presence(QWidget &window, std::function<void(bool)> changed)
    : QObject(&window)
    , m_window(&window)
    , m_changed(std::move(changed))
{
    // Without X there is no filter, so look is never called and shown() stays true. This is also
    // why look may use m_filter without a check.
    if (!x11::connection())
        return;
    m_filter = new Filter(*this);
    qApp->installNativeEventFilter(m_filter);
}

Presence::~Presence()
{
    if (m_filter) {
        qApp->removeNativeEventFilter(m_filter);
        delete m_filter;
    }
}

void Presence::look()
{
    if (m_lookPending)
        return;
    m_lookPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the early returns below, or one look at a hidden widget would block every
        // later one.
        m_lookPending = false;
        xcb_connection_t *connection = x11::connection();
        if (!connection || !m_window || !m_window->internalWinId() || !m_window->isVisible())
            return;
        const auto window = xcb_window_t(m_window->internalWinId());
        const xcb_window_t root = x11::root();
        using x11::Atom;
        m_filter->m_currentDesktop = x11::atom(Atom::NetCurrentDesktop);
        auto ask = [&](xcb_window_t on, Atom property, uint32_t length) {
            return xcb_get_property(connection, 0, on, x11::atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, length);
        };
        // All six requests go out before the first reply is awaited, so the waits overlap instead
        // of adding up.
        const auto attributesCookie = xcb_get_window_attributes(connection, window);
        const auto wmState = ask(window, Atom::WmState, 1);
        const auto netWmState = ask(window, Atom::NetWmState, 32);
        const auto desktop = ask(window, Atom::NetWmDesktop, 1);
        const auto current = ask(root, Atom::NetCurrentDesktop, 1);
        const auto number = ask(root, Atom::NetNumberOfDesktops, 1);
        WindowFacts facts;
        // If the server gives no reply, viewable stays false, and a window already seen as managed
        // then counts as out of sight.
        if (xcb_get_window_attributes_reply_t *reply =
                xcb_get_window_attributes_reply(connection, attributesCookie, nullptr)) {
            facts.viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
            facts.unmanaged = reply->override_redirect;
            std::free(reply);
        }
        facts.wmState = x11::cardinals(wmState);
        facts.netWmState = x11::cardinals(netWmState);
        facts.desktop = x11::cardinals(desktop);
        facts.currentDesktop = x11::cardinals(current);
        facts.desktops = x11::cardinals(number);
        const std::optional<bool> inSight = windowInSight(facts, x11::atom(Atom::NetWmStateHidden), m_seen);
        if (!inSight)
            return;
        // Never reset: from the first definite answer on, windowInSight always gives one, so a
        // window that later loses its WM_STATE is still judged.
        m_seen = true;
        const bool shown = *inSight;
        // As m_shown starts out true, a window first found in sight causes no call; only one first
        // found away does.
        if (shown == m_shown)
            return;
        // Stored before the call, so that shown() already agrees with the value handed to the
        // callback.
        m_shown = shown;
        if (m_changed)
            m_changed(shown);
    });
}

} // namespace platform
