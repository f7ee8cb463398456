/*
 * Talks to the X server over Qt's own xcb connection and parts each batch of requests from its
 * replies, so that a batch waits for one round trip rather than one per request. askAtoms() leaves
 * its cookies in s_atomCookies, and the first atom() call turns them into a table of values.
 * prefetchRootProperties() does the same for root properties through s_prefetched, from which
 * rootProperty() hands the cookies out. The screen and the atom table are worked out once and
 * kept, even when there was no connection, so their first use must come after the QGuiApplication
 * exists.
 */
#include "x11.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/shape.h>

#include <array>
#include <optional>
#include <utility>

namespace platform::x11 {

namespace {

constexpr std::size_t AtomCount = std::size_t(Atom::Count);

// In the order of Atom; the claim's name is made with the screen's number.
constexpr std::array<const char *, AtomCount> AtomNames = {
    nullptr,
    "_BASINDROP_FIGURE",
    "_NET_ACTIVE_WINDOW",
    "_NET_STARTUP_INFO_BEGIN",
    "_NET_STARTUP_INFO",
    "_NET_WORKAREA",
    "_NET_DESKTOP_GEOMETRY",
    "_NET_CLIENT_LIST",
    "_NET_WM_STRUT_PARTIAL",
    "_NET_WM_STRUT",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_CURRENT_DESKTOP",
    "_NET_NUMBER_OF_DESKTOPS",
    "WM_STATE",
    "_NET_WM_STATE",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_DESKTOP",
    "_NET_FRAME_EXTENTS",
    "_NET_REQUEST_FRAME_EXTENTS",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_COMPTON_SHADOW",
    "_NET_CLOSE_WINDOW",
    "_NET_MOVERESIZE_WINDOW",
    "_NET_WM_MOVERESIZE",
    "_NET_RESTACK_WINDOW",
    "_NET_WM_FULLSCREEN_MONITORS",
    "WM_CHANGE_STATE",
    "_KDE_WM_CHANGE_STATE",
};
// A name left out would leave a hole, which would be taken for the claim's.
static_assert([] {
    // The array's size is fixed by Atom::Count, so leaving out one string moves the later ones up
    // and adds a second nullptr at the end: two holes, and the build stops. The order of the names
    // is not checked and has to be kept by hand.
    std::size_t holes = 0;
    for (const char *name : AtomNames)
        holes += name == nullptr;
    return holes == 1 && AtomNames[std::size_t(Atom::BasindropClaim)] == nullptr;
}());

struct Screen
{
    int number = 0;
    const xcb_screen_t *setup = nullptr;
};

const Screen &displayScreen()
{
    static const Screen screen = [] {
        Screen s;
        xcb_connection_t *c = connection();
        if (!c)
            return s;
        char *host = nullptr;
        int display = 0;
        if (xcb_parse_display(nullptr, &host, &display, &s.number) == 0)
            s.number = 0;
        std::free(host);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
            // The first screen is taken as a fallback, then replaced when the number matches: for
            // ":0.1", i = 0 stores screen 0 and i = 1 overwrites it and ends the loop. A number
            // past the last screen keeps the first screen's entry.
            if (i == s.number || !s.setup)
                s.setup = it.data;
            if (i == s.number)
                break;
        }
        return s;
    }();
    return screen;
}

// Holding a value is also the mark that the requests have been sent, so askAtoms() can be called
// repeatedly.
std::optional<std::array<xcb_intern_atom_cookie_t, AtomCount>> s_atomCookies;

// A root property request still waiting for its reader; property, type and length together are the
// key it is found by.
struct Prefetched
{
    Atom property;
    xcb_atom_t type;
    std::uint32_t length;
    xcb_get_property_cookie_t cookie;
};
QList<Prefetched> s_prefetched;

} // namespace

xcb_connection_t *connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

int screenNumber()
{
    return displayScreen().number;
}

const xcb_screen_t *setupScreen()
{
    return displayScreen().setup;
}

xcb_window_t root()
{
    const xcb_screen_t *screen = setupScreen();
    return screen ? screen->root : XCB_WINDOW_NONE;
}

void askAtoms()
{
    xcb_connection_t *c = connection();
    if (!c || s_atomCookies)
        return;
    s_atomCookies.emplace();
    const QByteArray claim = QByteArrayLiteral("_BASINDROP_S") + QByteArray::number(screenNumber());
    for (std::size_t i = 0; i < AtomCount; ++i) {
        // The single nullptr entry takes the claim's name, "_BASINDROP_S1" on screen 1.
        const char *name = AtomNames[i] ? AtomNames[i] : claim.constData();
        (*s_atomCookies)[i] = xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name);
    }
    xcb_flush(c);
}

xcb_atom_t atom(Atom name)
{
    static const std::optional<std::array<xcb_atom_t, AtomCount>> known =
        []() -> std::optional<std::array<xcb_atom_t, AtomCount>> {
        xcb_connection_t *c = connection();
        if (!c)
            return std::nullopt;
        askAtoms();
        std::array<xcb_atom_t, AtomCount> values;
        for (std::size_t i = 0; i < AtomCount; ++i) {
            // A cookie's reply can be taken only once; the static initialiser sees to that. A
            // failed request leaves XCB_ATOM_NONE in its place.
            xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, (*s_atomCookies)[i], nullptr);
            values[i] = reply ? reply->atom : XCB_ATOM_NONE;
            std::free(reply);
        }
        return values;
    }();
    return known ? (*known)[std::size_t(name)] : XCB_ATOM_NONE;
}

QList<std::uint32_t> cardinals(xcb_get_property_cookie_t cookie)
{
    QList<std::uint32_t> values;
    if (xcb_get_property_reply_t *reply = answer(xcb_get_property_reply, cookie)) {
        // A property that is not set comes back with format 0 and so gives an empty list. The
        // value length is in bytes: 16 bytes make 4 values.
        if (reply->format == 32) {
            const auto *v = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
            values = QList<std::uint32_t>(v, v + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    return values;
}

void prefetchRootProperties()
{
    static bool asked = false;
    xcb_connection_t *c = connection();
    // The connection is tested first, so a call made too early does not use up the one prefetch.
    if (!c || std::exchange(asked, true))
        return;
    // As screen.cpp and x11hints.cpp read them.
    const Prefetched reads[] = {{Atom::NetWorkArea, XCB_ATOM_CARDINAL, 4, {}},
                                {Atom::NetDesktopGeometry, XCB_ATOM_CARDINAL, 2, {}},
                                {Atom::NetSupportingWmCheck, XCB_ATOM_WINDOW, 1, {}}};
    for (Prefetched read : reads) {
        read.cookie = xcb_get_property(c, 0, root(), atom(read.property), read.type, 0, read.length);
        s_prefetched.append(read);
    }
    xcb_flush(c);
    // What start-up did not read is not kept waiting in the connection.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        // The zero timer fires once the event loop runs. Cookies already handed out have left the
        // list, so only unread ones are discarded, and later reads go to the server.
        if (xcb_connection_t *c = connection()) {
            for (const Prefetched &read : std::as_const(s_prefetched))
                xcb_discard_reply(c, read.cookie.sequence);
        }
        s_prefetched.clear();
    });
}

xcb_get_property_cookie_t rootProperty(Atom property, xcb_atom_t type, std::uint32_t length)
{
    for (qsizetype i = 0; i < s_prefetched.size(); ++i) {
        const Prefetched &read = s_prefetched[i];
        // All three must match, since the reply was cut to the length asked for: NetWorkArea with
        // length 8 would not take the prefetched 4. Taking the entry out keeps a second reader
        // from waiting on a spent cookie.
        if (read.property == property && read.type == type && read.length == length)
            return s_prefetched.takeAt(i).cookie;
    }
    return xcb_get_property(connection(), 0, root(), atom(property), type, 0, length);
}

xcb_window_t topLevel(xcb_window_t window)
{
    for (;;) {
        xcb_query_tree_reply_t *tree = answer(xcb_query_tree_reply, xcb_query_tree(connection(), window));
        if (!tree)
            return window;
        const xcb_window_t parent = tree->parent, root = tree->root;
        std::free(tree);
        // With root, frame and client nested, the client's parent is the frame, so the loop
        // climbs; the frame's parent is the root, so the frame is returned. The root itself has no
        // parent and comes back unchanged. Each level costs a round trip.
        if (parent == root || parent == XCB_WINDOW_NONE)
            return window;
        window = parent;
    }
}

void shapeInputAsBounding(xcb_window_t window, bool outlined)
{
    xcb_connection_t *c = connection();
    if (!c || window == XCB_WINDOW_NONE)
        return;
    // libxcb keeps the answer Qt's X platform plugin had when it asked about
    // the extension: nothing waits for the server here.
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present)
        return;
    // The combine copies the bounding shape once, so a later change to that shape needs another
    // call. The empty pixmap removes the input shape instead. Neither request is flushed here.
    if (outlined)
        xcb_shape_combine(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_SHAPE_SK_BOUNDING, window, 0, 0, window);
    else // the window's own rectangle, whatever size it comes to later
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_PIXMAP_NONE);
}

} // namespace platform::x11
