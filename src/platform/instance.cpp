#include "instance.h"

#include "x11.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// The claim is a selection named after the screen, _BASINDROP_S0 on screen 0,
// as window and compositing managers claim theirs (WM_S0, _NET_WM_CM_S0). It is
// owned by a small unmapped window of the running game, which carries the
// figure's window id in _BASINDROP_FIGURE. The X server drops a selection the
// moment its owner's connection closes, so a game that was killed, or whose
// server restarted, leaves no claim behind.

namespace platform {

namespace {

// A launcher that shows a busy cursor until the program is up names the start
// in DESKTOP_STARTUP_ID; Qt's platform takes the variable away when it
// connects, so it is read before main runs.
const std::string s_startupId = [] {
    const char *id = std::getenv("DESKTOP_STARTUP_ID");
    return std::string(id ? id : "");
}();

struct Display
{
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
};

Display display()
{
    xcb_connection_t *c = x11::connection();
    if (!c || xcb_connection_has_error(c))
        return {};
    return {c, x11::root()};
}

xcb_window_t selectionOwner(xcb_connection_t *c, xcb_atom_t selection)
{
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
    return reply ? reply->owner : XCB_NONE;
}

// The figure a running game named on its claim window; none while it is still
// starting, or when the window has just gone.
xcb_window_t figureOf(xcb_connection_t *c, xcb_window_t owner, xcb_atom_t property)
{
    xcb_generic_error_t *error = nullptr;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, false, owner, property, XCB_ATOM_WINDOW, 0, 1), &error),
        &std::free);
    std::free(error);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
        return XCB_NONE;
    return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
}

// Errors of a request whose target may be gone are the caller's to ignore,
// not Qt's to print.
void ignoreErrors(xcb_connection_t *c, xcb_void_cookie_t cookie)
{
    std::free(xcb_request_check(c, cookie));
}

// The time a launcher put into the start's id ("..._TIME12345"), which lets a
// window manager judge the activation as the user's own; 0 (now) without one.
xcb_timestamp_t startupTime()
{
    const std::string::size_type at = s_startupId.rfind("_TIME");
    if (at == std::string::npos)
        return XCB_CURRENT_TIME;
    return xcb_timestamp_t(std::strtoul(s_startupId.c_str() + at + 5, nullptr, 10));
}

// Asks the window manager to activate the figure, as a pager does when the user
// picks a window there, and raises it where no window manager runs.
void bringToFront(const Display &d, xcb_window_t figure)
{
    xcb_client_message_event_t activate = {};
    activate.response_type = XCB_CLIENT_MESSAGE;
    activate.format = 32;
    activate.window = figure;
    activate.type = x11::atom(x11::Atom::NetActiveWindow);
    activate.data.data32[0] = 2; // the user's request, passed on
    activate.data.data32[1] = startupTime();
    ignoreErrors(d.connection,
                 xcb_send_event_checked(d.connection, false, d.root,
                                        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                        reinterpret_cast<const char *>(&activate)));
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    ignoreErrors(d.connection,
                 xcb_configure_window_checked(d.connection, figure, XCB_CONFIG_WINDOW_STACK_MODE, &above));
}

// Tells the launcher that this start is over, as the freedesktop startup
// notification protocol has it: a "remove" message sent to the root window,
// 20 bytes a client message, the first typed _NET_STARTUP_INFO_BEGIN. Every
// piece names the same window of ours, which the receivers put the pieces
// together by.
void endStartupNotification(const Display &d, xcb_window_t window)
{
    if (s_startupId.empty())
        return;
    std::string message = "remove: ID=\"";
    for (const char ch : s_startupId) {
        if (ch == '"' || ch == '\\')
            message += '\\';
        message += ch;
    }
    message += '"';
    message += '\0';
    const xcb_atom_t begin = x11::atom(x11::Atom::NetStartupInfoBegin);
    const xcb_atom_t more = x11::atom(x11::Atom::NetStartupInfo);
    for (std::size_t sent = 0; sent < message.size(); sent += 20) {
        xcb_client_message_event_t part = {};
        part.response_type = XCB_CLIENT_MESSAGE;
        part.format = 8;
        part.window = window;
        part.type = sent == 0 ? begin : more;
        std::memcpy(part.data.data8, message.data() + sent, std::min<std::size_t>(20, message.size() - sent));
        xcb_send_event(d.connection, false, d.root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char *>(&part));
    }
}

// Everything sent so far has reached the server and been handled.
void sync(xcb_connection_t *c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The running game answers what others ask of its claim: nobody gets any data
// from it (a request for it is refused), and Qt, which would take such a
// request for one about its clipboard, never sees one.
class ClaimFilter : public QAbstractNativeEventFilter
{
public:
    ClaimFilter(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t selection)
        : m_connection(connection)
        , m_window(window)
        , m_selection(selection)
    {
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        switch (event->response_type & ~0x80) {
        case XCB_SELECTION_REQUEST: {
            const auto *request = reinterpret_cast<const xcb_selection_request_event_t *>(event);
            if (request->owner != m_window || request->selection != m_selection)
                return false;
            xcb_selection_notify_event_t refusal = {};
            refusal.response_type = XCB_SELECTION_NOTIFY;
            refusal.time = request->time;
            refusal.requestor = request->requestor;
            refusal.selection = request->selection;
            refusal.target = request->target;
            refusal.property = XCB_NONE;
            xcb_send_event(m_connection, false, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char *>(&refusal));
            xcb_flush(m_connection);
            return true;
        }
        case XCB_SELECTION_CLEAR:
            return reinterpret_cast<const xcb_selection_clear_event_t *>(event)->owner == m_window;
        default:
            return false;
        }
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window;
    xcb_atom_t m_selection;
};

struct Claim
{
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t figureProperty = XCB_NONE;
    std::unique_ptr<ClaimFilter> filter;
};

Claim &claim()
{
    static Claim c;
    return c;
}

} // namespace

RunningGame anotherGameRunning()
{
    const Display d = display();
    if (!d.connection || d.root == XCB_NONE)
        return RunningGame::None;
    xcb_connection_t *c = d.connection;
    const xcb_atom_t selection = x11::atom(x11::Atom::BasindropClaim);
    const xcb_atom_t figureProperty = x11::atom(x11::Atom::BasindropFigure);
    if (selection == XCB_NONE || figureProperty == XCB_NONE)
        return RunningGame::None;

    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, d.root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    static constexpr char name[] = "basindrop";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof(name) - 1, name);

    // Two games started at the same moment must not both see the claim free
    // and both take it: with the server held, looking and taking are one step.
    // Taken at the server's current time, which no earlier change of the
    // owner can be later than, it cannot fail: there is nothing to read back.
    xcb_grab_server(c);
    xcb_window_t owner = selectionOwner(c, selection);
    if (owner == XCB_NONE) {
        xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
        owner = window;
    }
    xcb_ungrab_server(c);

    if (owner == window) {
        Claim &mine = claim();
        mine.connection = c;
        mine.window = window;
        mine.figureProperty = figureProperty;
        mine.filter = std::make_unique<ClaimFilter>(c, window, selection);
        QCoreApplication::instance()->installNativeEventFilter(mine.filter.get());
        xcb_flush(c);
        return RunningGame::None;
    }

    const xcb_window_t figure = figureOf(c, owner, figureProperty);
    if (figure != XCB_NONE)
        bringToFront(d, figure);
    // The message names the window made for the claim, which goes right after.
    endStartupNotification(d, window);
    xcb_destroy_window(c, window);
    sync(c);
    return figure != XCB_NONE ? RunningGame::BroughtToFront : RunningGame::Starting;
}

void setFrontWindow(const QWidget &window)
{
    const Claim &mine = claim();
    if (!mine.connection || xcb_connection_has_error(mine.connection))
        return;
    const xcb_window_t id = xcb_window_t(window.winId());
    xcb_change_property(mine.connection, XCB_PROP_MODE_REPLACE, mine.window, mine.figureProperty, XCB_ATOM_WINDOW,
                        32, 1, &id);
    xcb_flush(mine.connection);
}

} // namespace platform
