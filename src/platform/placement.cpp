/*
 * Compares a window's box, as the X server reports it, with the one the program asked for, and
 * clears up what a window manager leaves on a window it gives back. A native event filter restarts
 * a timer at each relevant event. When the timer runs out, the server is asked about the window
 * and its frame, and a mismatch calls the owner back, at most once per watch. The functions for a
 * window given back share no state with the watch.
 */
#include "placement.h"

#include "x11.h"

#include <QCoreApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <utility>

namespace platform {

bool keptAsPut(const QRect &asked, const Placement &placement, int tolerance, bool place)
{
    const auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    const QRect &window = placement.window;
    if (!near(window.width(), asked.width()) || !near(window.height(), asked.height()))
        return false;
    if (place && (!near(window.x(), asked.x()) || !near(window.y(), asked.y())))
        return false;
    // The frame gets no tolerance: a 300x400 window with a border of 1 has a frame of 302x402 and
    // fails here, while a frame smaller than the window passes.
    return placement.frame.width() <= window.width() && placement.frame.height() <= window.height();
}

namespace {

// Where window stands and what holds it, as the server says now; nothing for
// a window that is not viewable or has gone.
std::optional<Placement> readPlacement(xcb_window_t window)
{
    xcb_connection_t *connection = x11::connection();
    const xcb_window_t root = x11::root();
    const auto attributesCookie = xcb_get_window_attributes(connection, window);
    const auto geometryCookie = xcb_get_geometry(connection, window);
    // The geometry reply counts x and y from the parent, which is the frame once the window is
    // reparented, so the place on the root is asked for separately.
    const auto placeCookie = xcb_translate_coordinates(connection, window, root, 0, 0);
    auto *attributes = x11::answer(xcb_get_window_attributes_reply, attributesCookie);
    auto *geometry = x11::answer(xcb_get_geometry_reply, geometryCookie);
    auto *place = x11::answer(xcb_translate_coordinates_reply, placeCookie);
    std::optional<Placement> found;
    if (attributes && geometry && place && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
        Placement placement;
        placement.window = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
        // The frame is the ancestor just below the root; a border of the
        // window's own shows as one too.
        const xcb_window_t top = x11::topLevel(window);
        xcb_get_geometry_reply_t *outer =
            top == window ? nullptr : x11::answer(xcb_get_geometry_reply, xcb_get_geometry(connection, top));
        const xcb_get_geometry_reply_t &box = outer ? *outer : *geometry;
        // X leaves the border out of width and height, and it stands on both sides: width 300 with
        // a border of 2 makes a frame 304 wide.
        const int border = 2 * box.border_width;
        placement.frame = QRect(box.x, box.y, box.width + border, box.height + border);
        std::free(outer);
        found = placement;
    }
    std::free(attributes);
    std::free(geometry);
    std::free(place);
    return found;
}

} // namespace

bool windowManagerLetGo(const QWidget &widget)
{
    xcb_connection_t *connection = x11::connection();
    const auto window = xcb_window_t(widget.internalWinId());
    if (!connection || !window)
        return true;
    const auto treeCookie = xcb_query_tree(connection, window);
    const auto stateCookie =
        xcb_get_property(connection, 0, window, x11::atom(x11::Atom::WmState), XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    auto *tree = x11::answer(xcb_query_tree_reply, treeCookie);
    // No reply counts as on the root: a window the server cannot find is in no frame.
    const bool onRoot = !tree || tree->parent == tree->root;
    std::free(tree);
    const QList<std::uint32_t> state = x11::cardinals(stateCookie);
    constexpr std::uint32_t WithdrawnState = 0;
    return onRoot && (state.isEmpty() || state[0] == WithdrawnState);
}

void backOnTheRoot(const QWidget &widget)
{
    xcb_connection_t *connection = x11::connection();
    const auto window = xcb_window_t(widget.internalWinId());
    if (!connection || !window)
        return;
    auto *tree = x11::answer(xcb_query_tree_reply, xcb_query_tree(connection, window));
    if (tree && tree->parent != tree->root) {
        const QPoint at = widget.geometry().topLeft();
        xcb_reparent_window(connection, window, tree->root, int16_t(at.x()), int16_t(at.y()));
        xcb_flush(connection);
    }
    std::free(tree);
}

void dropBorder(const QWidget &widget)
{
    xcb_connection_t *connection = x11::connection();
    const auto window = xcb_window_t(widget.internalWinId());
    if (!connection || !window)
        return;
    const uint32_t none = 0;
    // The mask names the border alone, so the one value passed is its width and the window's size
    // stays as it is.
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_BORDER_WIDTH, &none);
    xcb_flush(connection);
}

PlacementWatch::PlacementWatch(QWidget &widget, Asked asked, std::function<void()> notKept)
    : QObject(&widget)
    , m_widget(&widget)
    , m_asked(std::move(asked))
    , m_notKept(std::move(notKept))
{
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, [this] { judge(); });
    // Without an X connection no filter is installed, so the timer never starts and notKept is
    // never called.
    if (x11::connection())
        QCoreApplication::instance()->installNativeEventFilter(this);
}

PlacementWatch::~PlacementWatch()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool PlacementWatch::nativeEventFilter(const QByteArray &type, void *message, qintptr *)
{
    if (m_done || !m_widget || type != "xcb_generic_event_t")
        return false;
    const auto window = xcb_window_t(m_widget->internalWinId());
    if (!window)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent by another client, as window managers do with
    // ConfigureNotify. With it masked off, those count too.
    switch (event->response_type & 0x7f) {
    case XCB_MAP_NOTIFY:
        if (reinterpret_cast<const xcb_map_notify_event_t *>(event)->window == window)
            changed();
        break;
    case XCB_CONFIGURE_NOTIFY:
        if (reinterpret_cast<const xcb_configure_notify_event_t *>(event)->window == window)
            changed();
        break;
    case XCB_REPARENT_NOTIFY:
        if (reinterpret_cast<const xcb_reparent_notify_event_t *>(event)->window == window)
            changed();
        break;
    default:
        break;
    }
    return false;
}

void PlacementWatch::changed()
{
    // Only the first change of a burst records the asked box; later ones just restart the wait.
    // Changes at 0, 100 and 200 ms are judged at 350 ms.
    if (!m_settle.isActive())
        m_askedWhenChanged = m_asked();
    m_settle.start(SettleMs);
}

void PlacementWatch::judge()
{
    // The returns before m_done is set leave the watch armed, so the next event brings another
    // judgement.
    if (m_done || !m_widget || !m_widget->isVisible())
        return;
    const std::optional<Placement> placement = readPlacement(xcb_window_t(m_widget->internalWinId()));
    if (!placement)
        return;
    const xcb_screen_t *screen = x11::setupScreen();
    auto *rootGeometry = x11::answer(xcb_get_geometry_reply, xcb_get_geometry(x11::connection(), x11::root()));
    const QRect rootBox = rootGeometry ? QRect(0, 0, rootGeometry->width, rootGeometry->height)
                                       : QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    std::free(rootGeometry);
    // On a 1920x1080 root, a frame that begins at x 1920 shares no pixel with it and is passed
    // over.
    if (!rootBox.intersects(placement->frame))
        return;
    const QRect asked = m_asked();
    // A scaled screen's rounding may put a window a device pixel off.
    const int tolerance = m_widget->devicePixelRatioF() == 1 ? 0 : 1;
    // If the program moved the window during the burst, from x 10 to x 50 say, the two asked boxes
    // differ and only size and frame are judged.
    if (keptAsPut(asked, *placement, tolerance, asked == m_askedWhenChanged))
        return;
    // Set before the callback, so that events arriving while it runs start no second judgement.
    m_done = true;
    m_settle.stop();
    // The caller may take the window from the window manager at once, and with it this watch.
    const std::function<void()> notKept = std::move(m_notKept);
    if (notKept)
        notKept();
}

} // namespace platform
