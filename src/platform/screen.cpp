#include "screen.h"

#include "struts.h"
#include "twips.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSizeF>
#include <QTimer>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>

namespace platform {

namespace {

xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The answer to a request, or nullptr; a window that has gone meanwhile is no
// error worth Qt's warning (the error is taken here, not left to its event loop).
template<typename Reply, typename Cookie>
Reply *answer(Reply *(*take)(xcb_connection_t *, Cookie, xcb_generic_error_t **), xcb_connection_t *connection,
              Cookie cookie)
{
    xcb_generic_error_t *error = nullptr;
    Reply *reply = take(connection, cookie, &error);
    std::free(error);
    return reply;
}

// The cardinals of a property, as many as it holds up to length; empty without it.
QList<std::uint32_t> cardinals(xcb_connection_t *connection, xcb_get_property_cookie_t cookie)
{
    QList<std::uint32_t> values;
    if (xcb_get_property_reply_t *reply = answer(xcb_get_property_reply, connection, cookie)) {
        if (reply->format == 32) {
            const auto *v = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
            values = QList<std::uint32_t>(v, v + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    return values;
}

// The atoms the desktop is read by, asked for all at once (at start-up, before
// anything waits for them), their answers taken the first time they are needed.
struct Atoms
{
    xcb_atom_t workArea, desktopGeometry, clientList, strutPartial, strut;
};

constexpr const char *AtomNames[] = {"_NET_WORKAREA", "_NET_DESKTOP_GEOMETRY", "_NET_CLIENT_LIST",
                                     "_NET_WM_STRUT_PARTIAL", "_NET_WM_STRUT"};
std::optional<std::array<xcb_intern_atom_cookie_t, std::size(AtomNames)>> s_atomCookies;

void askAtoms(xcb_connection_t *connection)
{
    if (s_atomCookies)
        return;
    s_atomCookies.emplace();
    for (std::size_t i = 0; i < std::size(AtomNames); ++i)
        (*s_atomCookies)[i] = xcb_intern_atom(connection, 0, uint16_t(qstrlen(AtomNames[i])), AtomNames[i]);
    xcb_flush(connection);
}

const Atoms &atoms(xcb_connection_t *connection)
{
    static const Atoms known = [connection] {
        askAtoms(connection);
        xcb_atom_t values[std::size(AtomNames)];
        for (std::size_t i = 0; i < std::size(AtomNames); ++i) {
            xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, (*s_atomCookies)[i], nullptr);
            values[i] = reply ? reply->atom : XCB_ATOM_NONE;
            std::free(reply);
        }
        return Atoms{values[0], values[1], values[2], values[3], values[4]};
    }();
    return known;
}

// The children of each window, asked for at once.
QList<xcb_window_t> children(xcb_connection_t *connection, const QList<xcb_window_t> &parents)
{
    QList<xcb_query_tree_cookie_t> cookies;
    for (xcb_window_t parent : parents)
        cookies.append(xcb_query_tree(connection, parent));
    QList<xcb_window_t> found;
    for (const xcb_query_tree_cookie_t cookie : cookies) {
        if (xcb_query_tree_reply_t *reply = answer(xcb_query_tree_reply, connection, cookie)) {
            const xcb_window_t *child = xcb_query_tree_children(reply);
            found.append(QList<xcb_window_t>(child, child + xcb_query_tree_children_length(reply)));
            std::free(reply);
        }
    }
    return found;
}

// The struts of every window the window manager manages, all asked for at once;
// with unlisted, also those of the panels it does not list as its clients. i3
// lists no dock and frames its bar (a grandchild of the root), awesome's own
// bar is a child of the root: each a shown window of the root's top two levels.
QList<Strut> readStruts(xcb_connection_t *connection, xcb_window_t root, bool unlisted)
{
    const Atoms &names = atoms(connection);
    auto ask = [&](xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t length) {
        return xcb_get_property(connection, 0, window, property, type, 0, length);
    };
    const auto clientsCookie = ask(root, names.clientList, XCB_ATOM_WINDOW, 4096);
    QList<xcb_window_t> top;
    if (unlisted)
        top = children(connection, {root});
    const QList<std::uint32_t> clients = cardinals(connection, clientsCookie);
    QList<xcb_window_t> windows(clients.begin(), clients.end());
    if (unlisted)
        windows += top + children(connection, top);

    struct Asked
    {
        xcb_get_property_cookie_t partial, plain;
        std::optional<xcb_get_window_attributes_cookie_t> shown; // for an unlisted window
        xcb_window_t window;
    };
    QList<Asked> cookies;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        const bool listed = i < clients.size();
        if (!listed && windows.indexOf(windows[i]) < i)
            continue; // a client is also a child
        Asked asked{ask(windows[i], names.strutPartial, XCB_ATOM_CARDINAL, 12),
                    ask(windows[i], names.strut, XCB_ATOM_CARDINAL, 4), std::nullopt, windows[i]};
        if (!listed)
            asked.shown = xcb_get_window_attributes(connection, windows[i]);
        cookies.append(asked);
    }
    QList<Strut> struts;
    for (const Asked &asked : cookies) {
        const QList<std::uint32_t> full = cardinals(connection, asked.partial);
        const QList<std::uint32_t> edges = cardinals(connection, asked.plain);
        bool shown = true;
        if (asked.shown) {
            xcb_get_window_attributes_reply_t *reply =
                answer(xcb_get_window_attributes_reply, connection, *asked.shown);
            shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(reply);
        }
        Strut strut{};
        if (full.size() == 12) {
            std::copy(full.begin(), full.end(), strut.begin());
        } else if (edges.size() == 4) {
            // Without the partial form a strip runs along its whole edge.
            constexpr std::uint32_t All = UINT32_MAX;
            strut = {edges[0], edges[1], edges[2], edges[3], 0, All, 0, All, 0, All, 0, All};
        } else {
            continue;
        }
        if (asked.shown) {
            // No window manager tells when such a panel changes its strip: it tells itself.
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            // Checked, and its answer dropped: a panel that has gone meanwhile is no error.
            xcb_discard_reply(connection,
                              xcb_change_window_attributes_checked(connection, asked.window, XCB_CW_EVENT_MASK, &mask)
                                  .sequence);
        }
        if (shown)
            struts.append(strut);
    }
    return struts;
}

// What the game measures the desktop by, read at one moment.
struct Layout
{
    double twipsPerPixelX = 15;
    double twipsPerPixelY = 15;
    QRect usable;
    int desktopRight = 0;
    bool operator==(const Layout &) const = default;
};

double twipsPerPixel(const QScreen &screen, qreal (QScreen::*dpi)() const)
{
    const qreal value = (screen.*dpi)();
    return 1440.0 / (value > 0 ? value : 96.0);
}

// Whether the last reading found no work area: then the panels the window
// manager does not list are followed as they come and go.
bool s_noWorkArea = false;

// The desktop as it is. At start-up Qt's own reading serves when it found a
// work area (it is fresh, and asking the server again would cost round trips
// before the first window shows); Qt's reading of a window manager that
// publishes none is the whole monitor, and the server is asked for the panels.
// After a change the server is asked, for Qt learns a new work area only after
// a new mode (until then it gives the new monitor less the old work area).
// settled is false while the window manager has not caught up with the screen:
// its desktop geometry or its work area still describe the old one.
Layout readLayout(bool fromServer, bool *settled = nullptr)
{
    if (settled)
        *settled = true;
    Layout layout;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return layout;
    layout.twipsPerPixelX = twipsPerPixel(*screen, &QScreen::logicalDotsPerInchX);
    layout.twipsPerPixelY = twipsPerPixel(*screen, &QScreen::logicalDotsPerInchY);
    const QRect desktop = screen->virtualGeometry(); // every monitor of the primary's desktop
    layout.desktopRight = desktop.x() + desktop.width();
    layout.usable = screen->availableGeometry();
    xcb_connection_t *connection = x11Connection();
    const bool oneMonitor = QGuiApplication::screens().size() < 2;
    if (!connection || (oneMonitor && !fromServer && layout.usable != screen->geometry()))
        return layout;

    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const Atoms &names = atoms(connection);
    const auto rootCookie = xcb_get_geometry(connection, root);
    const auto workAreaCookie = xcb_get_property(connection, 0, root, names.workArea, XCB_ATOM_CARDINAL, 0, 4);
    const auto desktopCookie =
        xcb_get_property(connection, 0, root, names.desktopGeometry, XCB_ATOM_CARDINAL, 0, 2);
    QSize rootSize(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->width_in_pixels,
                   xcb_setup_roots_iterator(xcb_get_setup(connection)).data->height_in_pixels);
    if (xcb_get_geometry_reply_t *reply = xcb_get_geometry_reply(connection, rootCookie, nullptr)) {
        rootSize = QSize(reply->width, reply->height); // the setup's size is the one at connection
        std::free(reply);
    }
    const QList<std::uint32_t> workArea = cardinals(connection, workAreaCookie);
    const QList<std::uint32_t> desktopGeometry = cardinals(connection, desktopCookie);

    // A monitor's top-left corner is the same in Qt's pixels and the server's;
    // its size is scaled by the device pixel ratio.
    const QRect logical = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    const QRect native(logical.topLeft(), logical.size() * ratio);
    const QRect whole(QPoint(0, 0), rootSize);
    bool caughtUp = whole.contains(native);
    if (desktopGeometry.size() == 2 && QSize(int(desktopGeometry[0]), int(desktopGeometry[1])) != rootSize)
        caughtUp = false;
    if (workArea.size() == 4
        && !whole.contains(QRect{int(workArea[0]), int(workArea[1]), int(workArea[2]), int(workArea[3])}))
        caughtUp = false;
    if (settled)
        *settled = caughtUp;

    s_noWorkArea = workArea.size() != 4;
    QList<Strut> struts;
    if (!oneMonitor || s_noWorkArea)
        struts = readStruts(connection, root, s_noWorkArea);
    const QRect usable = usableOfMonitor(native, rootSize, oneMonitor, workArea, struts);
    const QPoint offset = usable.topLeft() - native.topLeft();
    layout.usable = QRect(logical.topLeft() + QPoint(qRound(offset.x() / ratio), qRound(offset.y() / ratio)),
                          (QSizeF(usable.size()) / ratio).toSize());
    return layout;
}

struct Watcher
{
    QPointer<QObject> context;
    std::function<void()> changed;
};
QList<Watcher> s_watchers;

// Follows what can change the layout: Qt's screens, the work area, the panels.
// Each change (re)starts a short wait; once the burst is over and the window
// manager has caught up, the layout is read again and, when it differs, told.
class DesktopWatch final : public QObject, public QAbstractNativeEventFilter
{
public:
    DesktopWatch(Layout &layout)
        : QObject(qApp)
        , m_layout(layout)
    {
        m_settle.setSingleShot(true);
        QObject::connect(&m_settle, &QTimer::timeout, this, [this] { settle(); });
        for (QScreen *screen : QGuiApplication::screens())
            follow(screen);
        QObject::connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
            follow(screen);
            changing();
        });
        QObject::connect(qApp, &QGuiApplication::screenRemoved, this, [this] { changing(); });
        QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { changing(); });
        if (xcb_connection_t *connection = x11Connection()) {
            // The names are asked for now and their answers taken when the first
            // property changes: by then they are there, and nothing waits for them.
            for (const char *name : {"_NET_WORKAREA", "_NET_DESKTOP_GEOMETRY", "_NET_CLIENT_LIST",
                                     "_NET_WM_STRUT", "_NET_WM_STRUT_PARTIAL"})
                m_cookies.append(xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name));
            qApp->installNativeEventFilter(this);
        }
        // Whatever changed before the watch began is found now.
        changing();
    }
    ~DesktopWatch() override { qApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type == "xcb_generic_event_t") {
            const auto *event = static_cast<const xcb_generic_event_t *>(message);
            switch (event->response_type & 0x7f) {
            case XCB_PROPERTY_NOTIFY:
                if (atoms().contains(reinterpret_cast<const xcb_property_notify_event_t *>(event)->atom))
                    changing();
                break;
            // A window of the root's comes or goes: perhaps a panel the window manager does not list.
            case XCB_MAP_NOTIFY:
                if (m_root && reinterpret_cast<const xcb_map_notify_event_t *>(event)->event == m_root)
                    changing();
                break;
            case XCB_UNMAP_NOTIFY:
                if (m_root && reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->event == m_root)
                    changing();
                break;
            case XCB_DESTROY_NOTIFY:
                if (m_root && reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->event == m_root)
                    changing();
                break;
            }
        }
        return false;
    }

private:
    // Long enough for a window manager to publish its new work area after a
    // new mode; a window manager that never does is waited for this long at most.
    static constexpr int SettleMs = 50;
    static constexpr int CatchUpMs = 2000;

    const QList<xcb_atom_t> &atoms()
    {
        if (!m_cookies.isEmpty()) {
            xcb_connection_t *connection = x11Connection();
            for (const xcb_intern_atom_cookie_t cookie : std::exchange(m_cookies, {})) {
                xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
                m_atoms.append(reply ? reply->atom : XCB_ATOM_NONE);
                std::free(reply);
            }
        }
        return m_atoms;
    }

    void follow(QScreen *screen)
    {
        for (auto signal : {&QScreen::geometryChanged, &QScreen::availableGeometryChanged,
                            &QScreen::virtualGeometryChanged})
            QObject::connect(screen, signal, this, [this] { changing(); });
        QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { changing(); });
    }

    void changing()
    {
        if (!m_settle.isActive() && !m_burst.isValid())
            m_burst.start();
        m_settle.start(SettleMs);
    }

    void settle()
    {
        bool settled = true;
        const Layout now = readLayout(true, &settled);
        if (!settled && m_burst.isValid() && m_burst.elapsed() < CatchUpMs) {
            m_settle.start(SettleMs);
            return;
        }
        m_burst.invalidate();
        if (s_noWorkArea && !m_root)
            followRootsWindows();
        if (now == m_layout)
            return;
        m_layout = now;
        desktopChanged();
    }

    // Without a work area the panels that come and go are known by their
    // windows alone: the root's are followed from now on, as well as Qt's own
    // choice of its events.
    void followRootsWindows()
    {
        xcb_connection_t *connection = x11Connection();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_get_window_attributes_reply_t *reply =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root), nullptr);
        if (!reply)
            return;
        const std::uint32_t mask = reply->your_event_mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        std::free(reply);
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        m_root = root;
        changing(); // for a panel that came while the root's windows were not followed
    }

    Layout &m_layout;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    QTimer m_settle;
    QElapsedTimer m_burst;
    QList<xcb_intern_atom_cookie_t> m_cookies;
    QList<xcb_atom_t> m_atoms;
};

class PrimaryScreen final : public Screen
{
public:
    double twipsPerPixelX() const override { return layout().twipsPerPixelX; }
    double twipsPerPixelY() const override { return layout().twipsPerPixelY; }
    QRect usableArea() const override { return layout().usable; }
    int desktopRightPixels() const override { return layout().desktopRight; }

private:
    const Layout &layout() const
    {
        if (!qGuiApp)
            return m_layout;
        if (!m_known) {
            m_layout = readLayout(false);
            m_known = true;
            // Watched from the event loop on: the round trips it costs come after the first windows show.
            QTimer::singleShot(0, qApp, [this] {
                if (!m_watch)
                    m_watch = new DesktopWatch(m_layout);
            });
        }
        return m_layout;
    }

    mutable Layout m_layout;
    mutable bool m_known = false;
    mutable QPointer<DesktopWatch> m_watch;
};

PrimaryScreen s_primary;
Screen *s_current = nullptr;

} // namespace

void prepareScreen()
{
    if (xcb_connection_t *connection = x11Connection())
        askAtoms(connection);
}

Screen &screen()
{
    return s_current ? *s_current : s_primary;
}

void setScreen(Screen *screen)
{
    s_current = screen;
}

void onDesktopChange(QObject *context, std::function<void()> changed)
{
    s_watchers.append({context, std::move(changed)});
}

void desktopChanged()
{
    s_watchers.removeIf([](const Watcher &watcher) { return !watcher.context; });
    const QList<Watcher> watchers = s_watchers;
    for (const Watcher &watcher : watchers) {
        if (watcher.context)
            watcher.changed();
    }
}

int nearestPixelsX(double twips)
{
    return roundHalfEven(twips / screen().twipsPerPixelX());
}

int nearestPixelsY(double twips)
{
    return roundHalfEven(twips / screen().twipsPerPixelY());
}

} // namespace platform
