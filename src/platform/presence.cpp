#include "presence.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

enum Atom { WmState, NetWmState, NetWmStateHidden, NetWmDesktop, NetCurrentDesktop, AtomCount };

const std::array<xcb_atom_t, AtomCount> &atoms(xcb_connection_t *connection)
{
    static const std::array<xcb_atom_t, AtomCount> values = [connection] {
        const std::array<const char *, AtomCount> names = {"WM_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                                           "_NET_WM_DESKTOP", "_NET_CURRENT_DESKTOP"};
        std::array<xcb_intern_atom_cookie_t, AtomCount> cookies;
        for (std::size_t i = 0; i < names.size(); ++i)
            cookies[i] = xcb_intern_atom(connection, 0, uint16_t(qstrlen(names[i])), names[i]);
        std::array<xcb_atom_t, AtomCount> result;
        for (std::size_t i = 0; i < names.size(); ++i) {
            xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
            result[i] = reply ? reply->atom : XCB_ATOM_NONE;
            std::free(reply);
        }
        return result;
    }();
    return values;
}

xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

QList<std::uint32_t> values(xcb_connection_t *connection, xcb_get_property_cookie_t cookie)
{
    QList<std::uint32_t> result;
    if (xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        if (reply->format == 32) {
            const auto *v = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
            result = QList<std::uint32_t>(v, v + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    return result;
}

} // namespace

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
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        const auto window = xcb_window_t(m_presence.m_window->internalWinId());
        if (!window)
            return false;
        bool again = false;
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
            again = reinterpret_cast<const xcb_map_notify_event_t *>(event)->window == window;
            break;
        case XCB_UNMAP_NOTIFY:
            again = reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window == window;
            break;
        case XCB_PROPERTY_NOTIFY: {
            const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            again = change->window == window || (m_presence.m_seen && change->atom == m_currentDesktop);
            break;
        }
        default:
            break;
        }
        if (again)
            m_presence.look();
        return false;
    }

    xcb_atom_t m_currentDesktop = XCB_ATOM_NONE;

private:
    Presence &m_presence;
};

Presence::Presence(QWidget &window, std::function<void(bool)> changed)
    : QObject(&window)
    , m_window(&window)
    , m_changed(std::move(changed))
{
    if (!x11Connection())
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
        m_lookPending = false;
        xcb_connection_t *connection = x11Connection();
        if (!connection || !m_window || !m_window->internalWinId() || !m_window->isVisible())
            return;
        const auto window = xcb_window_t(m_window->internalWinId());
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const auto &atom = atoms(connection);
        m_filter->m_currentDesktop = atom[NetCurrentDesktop];
        auto ask = [&](xcb_window_t on, xcb_atom_t property, uint32_t length) {
            return xcb_get_property(connection, 0, on, property, XCB_GET_PROPERTY_TYPE_ANY, 0, length);
        };
        const auto attributesCookie = xcb_get_window_attributes(connection, window);
        const auto wmState = ask(window, atom[WmState], 1);
        const auto netWmState = ask(window, atom[NetWmState], 32);
        const auto desktop = ask(window, atom[NetWmDesktop], 1);
        const auto current = ask(root, atom[NetCurrentDesktop], 1);
        bool viewable = false;
        if (xcb_get_window_attributes_reply_t *reply =
                xcb_get_window_attributes_reply(connection, attributesCookie, nullptr)) {
            viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(reply);
        }
        constexpr std::uint32_t IconicState = 3, AllDesktops = 0xFFFFFFFF;
        const QList<std::uint32_t> state = values(connection, wmState);
        const QList<std::uint32_t> netState = values(connection, netWmState);
        const QList<std::uint32_t> onDesktop = values(connection, desktop);
        const QList<std::uint32_t> currentDesktop = values(connection, current);
        const bool iconic = !state.isEmpty() && state[0] == IconicState;
        const bool elsewhere = !onDesktop.isEmpty() && !currentDesktop.isEmpty() && onDesktop[0] != AllDesktops
                               && onDesktop[0] != currentDesktop[0];
        const bool shown = viewable && !iconic && !netState.contains(atom[NetWmStateHidden]) && !elsewhere;
        if (!m_seen) {
            // Until the window manager has taken the window (WM_STATE) and either
            // mapped it or said it is away, the window is on its way, not away.
            if (state.isEmpty() || !(viewable || iconic || elsewhere))
                return;
            m_seen = true;
        }
        if (shown == m_shown)
            return;
        m_shown = shown;
        if (m_changed)
            m_changed(shown);
    });
}

} // namespace platform
