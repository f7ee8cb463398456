#include "x11hints.h"

#include "x11.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSet>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <optional>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {

namespace {

// Before the window is mapped, its _NET_WM_STATE is ours to write; Qt adds its
// own states (above, say) to what it finds there when it maps the window.
//
// A window the window manager does not manage has no frame, and says so: Qt
// asks for a window's frame after every move, and without _NET_FRAME_EXTENTS
// it walks the window tree for it, four round trips a move of the basin.
void skipTaskbar(xcb_connection_t *connection, xcb_window_t window, bool unmanaged)
{
    const std::array<xcb_atom_t, 2> states = {x11::atom(x11::Atom::NetWmStateSkipTaskbar),
                                              x11::atom(x11::Atom::NetWmStateSkipPager)};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, x11::atom(x11::Atom::NetWmState), XCB_ATOM_ATOM, 32,
                        2, states.data());
    if (unmanaged) {
        const std::array<uint32_t, 4> none = {0, 0, 0, 0};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, x11::atom(x11::Atom::NetFrameExtents),
                            XCB_ATOM_CARDINAL, 32, 4, none.data());
    }
    xcb_flush(connection);
}

// A tool window that the window manager places is announced to it as a plain
// one: kwin hides utility windows whenever another program is active (its
// HideUtilityWindowsForInactive, on by default), and mutter and metacity map a
// new utility window below the focused window of another program. A plain
// window comes up above it, as a program its user just started, and stays shown.
// Only the native window's kind changes; for Qt the widget stays a tool window.
// The native window exists but is not mapped yet when its widget is shown.
void announcePlainWindow(QWidget &widget)
{
    QWindow *window = widget.windowHandle();
    if (window && window->type() == Qt::Tool)
        window->setFlags((window->flags() & ~Qt::WindowType_Mask) | Qt::Window);
}

// picom and compton draw a shadow round a window's whole box, the gaps of a
// shaped outline included (between the figure's arms and legs, round the
// basin), unless the window on top of the screen's stack says _COMPTON_SHADOW
// is 0: the window itself when nothing manages it, else the frame the window
// manager has put it in, which exists only once the window is mapped. So the
// property goes on each shaped window as it is shown, and on its frame each
// time the window manager puts it in one.
class NoShadows : public QAbstractNativeEventFilter
{
public:
    static NoShadows &instance()
    {
        static NoShadows *filter = [] {
            auto *created = new NoShadows;
            qApp->installNativeEventFilter(created);
            return created;
        }();
        return *filter;
    }

    void add(xcb_connection_t *connection, xcb_window_t window)
    {
        m_connection = connection;
        m_windows.insert(window);
        set(window);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || !m_connection)
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        switch (event->response_type & 0x7f) {
        case XCB_REPARENT_NOTIFY: {
            // Put back on the root (its window manager gone), the window is its
            // own top level again, and has the property since it was shown.
            const auto *reparent = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
            if (reparent->event == reparent->window && m_windows.contains(reparent->window)
                && !isRoot(reparent->parent))
                set(x11::topLevel(reparent->parent));
            return false;
        }
        case XCB_DESTROY_NOTIFY: {
            // X ids are handed out again: a destroyed window's is no longer ours.
            const auto *destroyed = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
            if (destroyed->event == destroyed->window)
                m_windows.remove(destroyed->window);
            return false;
        }
        default:
            return false;
        }
    }

private:
    void set(xcb_window_t window)
    {
        const xcb_atom_t shadow = x11::atom(x11::Atom::ComptonShadow);
        const uint32_t none = 0;
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, shadow, XCB_ATOM_CARDINAL, 32, 1, &none);
        xcb_flush(m_connection);
    }

    bool isRoot(xcb_window_t window) const
    {
        for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); it.rem;
             xcb_screen_next(&it)) {
            if (it.data->root == window)
                return true;
        }
        return false;
    }

    xcb_connection_t *m_connection = nullptr;
    QSet<xcb_window_t> m_windows; // the program's shaped windows, by their X id
};

class WindowHints : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        const Qt::WindowType type = widget->windowType();
        if (!widget->isWindow() || type == Qt::Popup || type == Qt::ToolTip
            || widget->testAttribute(Qt::WA_X11NetWmWindowTypeCombo))
            return false;
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return false;
        if (type == Qt::Tool && !widget->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
            announcePlainWindow(*widget);
        // Also on a window the window manager does not manage: a pager or task
        // bar that lists every window it finds still leaves it out.
        skipTaskbar(x11->connection(), xcb_window_t(widget->winId()),
                    widget->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
        if (widget->windowFlags().testFlag(Qt::FramelessWindowHint))
            NoShadows::instance().add(x11->connection(), xcb_window_t(widget->winId()));
        return false;
    }
};

std::optional<QMargins> frameExtents(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    const auto cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 4);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    std::optional<QMargins> margins;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(reply));
        margins = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3])); // left, right, top, bottom on the wire
    }
    std::free(reply);
    return margins;
}

} // namespace

QMargins frameExtentsBeforeShowing(QWidget &window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return {};
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window.winId());

    xcb_client_message_event_t request = {};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = id;
    const xcb_atom_t property = x11::atom(x11::Atom::NetFrameExtents);
    request.type = x11::atom(x11::Atom::NetRequestFrameExtents);
    xcb_send_event(connection, 0, x11::root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&request));
    xcb_flush(connection);

    // The answer is a property on the window; a window manager that has none
    // to give costs a fifth of a second, once per opening.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (;;) {
        if (const std::optional<QMargins> margins = frameExtents(connection, id, property))
            return *margins;
        if (std::chrono::steady_clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void installWindowHints(QApplication &app)
{
    x11::askAtoms();
    app.installEventFilter(new WindowHints(&app));
}

} // namespace platform

namespace platform {

namespace {

// The name the window manager gives itself (_NET_SUPPORTING_WM_CHECK), empty without one.
QByteArray windowManagerName()
{
    xcb_connection_t *connection = x11::connection();
    if (!connection)
        return {};
    auto value = [&](xcb_get_property_cookie_t cookie, xcb_atom_t type) {
        xcb_get_property_reply_t *reply = x11::answer(xcb_get_property_reply, cookie);
        QByteArray bytes;
        if (reply && reply->type == type)
            bytes = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return bytes;
    };
    const QByteArray wm =
        value(x11::rootProperty(x11::Atom::NetSupportingWmCheck, XCB_ATOM_WINDOW, 1), XCB_ATOM_WINDOW);
    if (wm.size() != sizeof(xcb_window_t))
        return {};
    xcb_window_t id;
    std::memcpy(&id, wm.constData(), sizeof id);
    const xcb_atom_t utf8 = x11::atom(x11::Atom::Utf8String);
    return value(xcb_get_property(connection, 0, id, x11::atom(x11::Atom::NetWmName), utf8, 0, 64), utf8);
}

} // namespace

bool windowManagerTilesWindows()
{
    // The names they give themselves in _NET_SUPPORTING_WM_CHECK; sway's
    // XWayland window manager is that of wlroots, weston's its own.
    static const bool tiles = [] {
        const QByteArray name = windowManagerName();
        return name == "i3" || name == "awesome" || name == "wlroots wm" || name == "Weston WM";
    }();
    return tiles;
}

// Writes the toolbar window type each time the window is shown, just before
// it is mapped (Qt writes its own type when it creates the native window).
class ToolbarType : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return false;
        xcb_connection_t *connection = x11->connection();
        const std::array<xcb_atom_t, 2> types = {x11::atom(x11::Atom::NetWmWindowTypeToolbar),
                                                 x11::atom(x11::Atom::NetWmWindowTypeDialog)};
        const auto id = xcb_window_t(static_cast<QWidget *>(watched)->winId());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, x11::atom(x11::Atom::NetWmWindowType),
                            XCB_ATOM_ATOM, 32, 2, types.data());
        xcb_flush(connection);
        return false;
    }
};

void closeButtonOnly(QWidget &window)
{
    // Qt turns these flags into _MOTIF_WM_HINTS without the minimise and
    // maximise functions, which icewm, fluxbox and metacity obey.
    window.setWindowFlags((window.windowFlags() & ~Qt::WindowMinMaxButtonsHint) | Qt::CustomizeWindowHint
                          | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // openbox keeps both buttons on every dialog whatever those hints say, and
    // leaves them off only a toolbar or a menu window; it frames, places,
    // stacks and focuses a toolbar window as it does a dialog. Elsewhere a
    // toolbar window would lose its title bar (metacity) or be hidden with the
    // program inactive (kwin), so only openbox is told so.
    static const bool openbox = windowManagerName() == "Openbox";
    if (openbox)
        window.installEventFilter(new ToolbarType(&window));
}

} // namespace platform
