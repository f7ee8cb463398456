#include "screen.h"

#include "desktopwatch.h"
#include "struts.h"
#include "twips.h"
#include "x11.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSizeF>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>

namespace platform {

namespace {

// The children of each window, asked for at once.
QList<xcb_window_t> children(xcb_connection_t *connection, const QList<xcb_window_t> &parents)
{
    QList<xcb_query_tree_cookie_t> cookies;
    for (xcb_window_t parent : parents)
        cookies.append(xcb_query_tree(connection, parent));
    QList<xcb_window_t> found;
    for (const xcb_query_tree_cookie_t cookie : cookies) {
        if (xcb_query_tree_reply_t *reply = x11::answer(xcb_query_tree_reply, cookie)) {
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
// dwm's and spectrwm's bars, children of the root too, set no strut: what
// they cover of monitor, on a desktop of size desktop, is taken as their strut.
QList<Strut> readStruts(xcb_connection_t *connection, xcb_window_t root, bool unlisted, const QRect &monitor,
                        const QSize &desktop)
{
    auto ask = [&](xcb_window_t window, x11::Atom property, xcb_atom_t type, uint32_t length) {
        return xcb_get_property(connection, 0, window, x11::atom(property), type, 0, length);
    };
    const auto clientsCookie = ask(root, x11::Atom::NetClientList, XCB_ATOM_WINDOW, 4096);
    QList<xcb_window_t> top;
    if (unlisted)
        top = children(connection, {root});
    const QList<std::uint32_t> clients = x11::cardinals(clientsCookie);
    QList<xcb_window_t> windows(clients.begin(), clients.end());
    if (unlisted)
        windows += top + children(connection, top);

    struct Asked
    {
        xcb_get_property_cookie_t partial, plain;
        std::optional<xcb_get_window_attributes_cookie_t> shown; // for an unlisted window
        std::optional<xcb_get_geometry_cookie_t> geometry;       // for an unlisted child of the root
        xcb_window_t window;
    };
    QList<Asked> cookies;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        const bool listed = i < clients.size();
        if (!listed && windows.indexOf(windows[i]) < i)
            continue; // a client is also a child
        Asked asked{ask(windows[i], x11::Atom::NetWmStrutPartial, XCB_ATOM_CARDINAL, 12),
                    ask(windows[i], x11::Atom::NetWmStrut, XCB_ATOM_CARDINAL, 4), std::nullopt, std::nullopt,
                    windows[i]};
        if (!listed)
            asked.shown = xcb_get_window_attributes(connection, windows[i]);
        if (!listed && i < clients.size() + top.size())
            asked.geometry = xcb_get_geometry(connection, windows[i]);
        cookies.append(asked);
    }
    QList<Strut> struts;
    for (const Asked &asked : cookies) {
        const QList<std::uint32_t> full = x11::cardinals(asked.partial);
        const QList<std::uint32_t> edges = x11::cardinals(asked.plain);
        bool shown = true;
        RootWindow seen;
        if (asked.shown) {
            xcb_get_window_attributes_reply_t *reply =
                x11::answer(xcb_get_window_attributes_reply, *asked.shown);
            shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
            seen.drawn = reply && reply->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
            std::free(reply);
        }
        if (asked.geometry) {
            if (xcb_get_geometry_reply_t *reply = x11::answer(xcb_get_geometry_reply, *asked.geometry)) {
                const int border = reply->border_width;
                seen.frame = QRect(reply->x, reply->y, reply->width + 2 * border, reply->height + 2 * border);
                std::free(reply);
            }
        }
        Strut strut{};
        if (full.size() == 12) {
            std::copy(full.begin(), full.end(), strut.begin());
        } else if (edges.size() == 4) {
            // Without the partial form a strip runs along its whole edge.
            constexpr std::uint32_t All = UINT32_MAX;
            strut = {edges[0], edges[1], edges[2], edges[3], 0, All, 0, All, 0, All, 0, All};
        } else if (const std::optional<Strut> bar = shown ? barStrut(seen, monitor, desktop) : std::nullopt) {
            strut = *bar;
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

double twipsPerPixel(const QScreen &screen, qreal (QScreen::*dpi)() const)
{
    const qreal value = (screen.*dpi)();
    return 1440.0 / (value > 0 ? value : 96.0);
}

// The desktop as it is. At start-up Qt's own reading serves when it found a
// work area (it is fresh, and asking the server again would cost round trips
// before the first window shows); Qt's reading of a window manager that
// publishes none is the whole monitor, and the server is asked for the panels.
// After a change the server is asked, for Qt learns a new work area only after
// a new mode (until then it gives the new monitor less the old work area).
LayoutReading readLayout(bool fromServer)
{
    LayoutReading reading;
    Layout &layout = reading.layout;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return reading;
    layout.twipsPerPixelX = twipsPerPixel(*screen, &QScreen::logicalDotsPerInchX);
    layout.twipsPerPixelY = twipsPerPixel(*screen, &QScreen::logicalDotsPerInchY);
    layout.devicePixelRatio = screen->devicePixelRatio();
    const QRect desktop = screen->virtualGeometry(); // every monitor of the primary's desktop
    layout.desktopRight = desktop.x() + desktop.width();
    layout.usable = screen->availableGeometry();
    layout.monitor = screen->geometry();
    xcb_connection_t *connection = x11::connection();
    const bool oneMonitor = QGuiApplication::screens().size() < 2;
    if (!connection || (oneMonitor && !fromServer && qtWorkAreaServes(screen->geometry(), layout.usable)))
        return reading;

    const xcb_window_t root = x11::root();
    // At start-up the root's size is the one the connection was just made with,
    // and its properties were asked for before the claim's answer was awaited:
    // nothing here waits then.
    const auto workAreaCookie = x11::rootProperty(x11::Atom::NetWorkArea, XCB_ATOM_CARDINAL, 4);
    const auto desktopCookie = x11::rootProperty(x11::Atom::NetDesktopGeometry, XCB_ATOM_CARDINAL, 2);
    const xcb_screen_t *setup = x11::setupScreen();
    QSize rootSize(setup->width_in_pixels, setup->height_in_pixels);
    if (fromServer) {
        // The setup's size is the one at connection.
        if (auto *reply = x11::answer(xcb_get_geometry_reply, xcb_get_geometry(connection, root))) {
            rootSize = QSize(reply->width, reply->height);
            std::free(reply);
        }
    }
    const QList<std::uint32_t> workArea = x11::cardinals(workAreaCookie);
    const QList<std::uint32_t> desktopGeometry = x11::cardinals(desktopCookie);

    // A monitor's top-left corner is the same in Qt's pixels and the server's;
    // its size is scaled by the device pixel ratio.
    QRect logical = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    const QRect qtNative(logical.topLeft(), logical.size() * ratio);
    const QRect native = shownMonitor(qtNative, rootSize);
    if (native != qtNative) {
        // No output is active: the root stands for the monitor and the desktop.
        logical = QRect(native.topLeft(), (QSizeF(native.size()) / ratio).toSize());
        layout.monitor = logical;
        layout.desktopRight = std::max(layout.desktopRight, logical.x() + logical.width());
    }
    reading.settled = windowManagerCaughtUp(native, rootSize, desktopGeometry, workArea);
    // A work area of the whole desktop says no more than none: spectrwm 3.6
    // publishes one, and leaves its own bar in it. The panels and bars are then
    // known by their windows.
    const bool reservesNothing = workArea.size() == 4 && workArea[0] == 0 && workArea[1] == 0
                                 && QSize(int(workArea[2]), int(workArea[3])) == rootSize;
    reading.noWorkArea = workArea.size() != 4 || reservesNothing;
    QList<Strut> struts;
    if (!oneMonitor || reading.noWorkArea)
        struts = readStruts(connection, root, reading.noWorkArea, native, rootSize);
    const QRect usable =
        usableOfMonitor(native, rootSize, oneMonitor, reservesNothing ? QList<std::uint32_t>() : workArea, struts);
    const QPoint offset = usable.topLeft() - native.topLeft();
    layout.usable = QRect(logical.topLeft() + QPoint(qRound(offset.x() / ratio), qRound(offset.y() / ratio)),
                          (QSizeF(usable.size()) / ratio).toSize());
    return reading;
}

struct Watcher
{
    QPointer<QObject> context;
    std::function<void()> changed;
};
QList<Watcher> s_watchers;

// Has the root's windows followed from now on, as well as Qt's own choice of
// its events; the root, or XCB_WINDOW_NONE when the server does not answer.
xcb_window_t followRootsWindows()
{
    xcb_connection_t *connection = x11::connection();
    if (!connection)
        return XCB_WINDOW_NONE;
    const xcb_window_t root = x11::root();
    xcb_get_window_attributes_reply_t *reply =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root), nullptr);
    if (!reply)
        return XCB_WINDOW_NONE;
    const std::uint32_t mask = reply->your_event_mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    std::free(reply);
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    return root;
}

class PrimaryScreen final : public Screen
{
public:
    double twipsPerPixelX() const override { return layout().twipsPerPixelX; }
    double twipsPerPixelY() const override { return layout().twipsPerPixelY; }
    QRect usableArea() const override { return layout().usable; }
    int desktopRightPixels() const override { return layout().desktopRight; }
    QRect monitorArea() const override { return layout().monitor; }

private:
    const Layout &layout() const
    {
        if (!qGuiApp)
            return m_layout;
        if (!m_known) {
            m_layout = readLayout(false).layout;
            m_known = true;
            // Watched from the event loop on: the round trips it costs come after the first windows show.
            QTimer::singleShot(0, qApp, [this] {
                if (!m_watch)
                    m_watch = new DesktopWatch(
                        m_layout, [] { return readLayout(true); }, followRootsWindows, qApp);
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
    x11::askAtoms();
    x11::prefetchRootProperties();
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
