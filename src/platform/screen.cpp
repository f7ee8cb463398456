#include "screen.h"

#include "struts.h"
#include "twips.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

namespace platform {

namespace {

// With more than one monitor Qt gives each its whole geometry as its
// available one, for _NET_WORKAREA then spans the whole desktop. The panels'
// own struts say what each monitor loses. They are read when first asked for
// and again once the window manager has published a new work area.
class PanelStruts final : public QAbstractNativeEventFilter
{
public:
    // The primary monitor less the struts that cross it, or nothing off X.
    std::optional<QRect> primaryLessStruts(const QScreen &primary)
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return std::nullopt;
        xcb_connection_t *connection = x11->connection();
        const xcb_screen_t *root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        if (!m_filtering) {
            m_workArea = atom(connection, "_NET_WORKAREA");
            qApp->installNativeEventFilter(this);
            m_filtering = true;
        }
        if (!m_struts)
            m_struts = read(connection, root->root);
        // A monitor's top-left corner is the same in Qt's pixels and the
        // server's; its size is scaled by the device pixel ratio.
        const QRect logical = primary.geometry();
        const qreal ratio = primary.devicePixelRatio();
        const QRect native(logical.topLeft(), logical.size() * ratio);
        const QRect usable = monitorLessStruts(native, QSize(root->width_in_pixels, root->height_in_pixels), *m_struts);
        const QPoint offset = usable.topLeft() - native.topLeft();
        return QRect(logical.topLeft() + QPoint(qRound(offset.x() / ratio), qRound(offset.y() / ratio)),
                     (QSizeF(usable.size()) / ratio).toSize());
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type == "xcb_generic_event_t") {
            const auto *event = static_cast<const xcb_generic_event_t *>(message);
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
                && reinterpret_cast<const xcb_property_notify_event_t *>(event)->atom == m_workArea)
                m_struts.reset();
        }
        return false;
    }

private:
    static xcb_atom_t atom(xcb_connection_t *connection, const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return value;
    }

    // The struts of every window the window manager manages, all asked for at once.
    static QList<Strut> read(xcb_connection_t *connection, xcb_window_t root)
    {
        const xcb_atom_t clientList = atom(connection, "_NET_CLIENT_LIST");
        const xcb_atom_t partial = atom(connection, "_NET_WM_STRUT_PARTIAL");
        const xcb_atom_t plain = atom(connection, "_NET_WM_STRUT");
        auto ask = [&](xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t length) {
            return xcb_get_property(connection, 0, window, property, type, 0, length);
        };
        QList<xcb_window_t> windows;
        if (xcb_get_property_reply_t *reply =
                xcb_get_property_reply(connection, ask(root, clientList, XCB_ATOM_WINDOW, 4096), nullptr)) {
            const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
            if (reply->format == 32)
                windows = QList<xcb_window_t>(ids, ids + xcb_get_property_value_length(reply) / 4);
            std::free(reply);
        }
        QList<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
        for (xcb_window_t window : windows)
            cookies.append({ask(window, partial, XCB_ATOM_CARDINAL, 12), ask(window, plain, XCB_ATOM_CARDINAL, 4)});
        QList<Strut> struts;
        for (const auto &[partialCookie, plainCookie] : cookies) {
            xcb_get_property_reply_t *full = xcb_get_property_reply(connection, partialCookie, nullptr);
            xcb_get_property_reply_t *edges = xcb_get_property_reply(connection, plainCookie, nullptr);
            Strut strut{};
            const auto *values = [&]() -> const uint32_t * {
                if (full && full->format == 32 && xcb_get_property_value_length(full) == 48)
                    return static_cast<const uint32_t *>(xcb_get_property_value(full));
                return nullptr;
            }();
            if (values) {
                std::copy(values, values + 12, strut.begin());
                struts.append(strut);
            } else if (edges && edges->format == 32 && xcb_get_property_value_length(edges) == 16) {
                // Without the partial form a strip runs along its whole edge.
                const auto *four = static_cast<const uint32_t *>(xcb_get_property_value(edges));
                constexpr std::uint32_t All = UINT32_MAX;
                strut = {four[0], four[1], four[2], four[3], 0, All, 0, All, 0, All, 0, All};
                struts.append(strut);
            }
            std::free(full);
            std::free(edges);
        }
        return struts;
    }

    bool m_filtering = false;
    xcb_atom_t m_workArea = XCB_ATOM_NONE;
    std::optional<QList<Strut>> m_struts;
};

class PrimaryScreen final : public Screen
{
public:
    double twipsPerPixelX() const override { return 1440.0 / dpi(&QScreen::logicalDotsPerInchX); }
    double twipsPerPixelY() const override { return 1440.0 / dpi(&QScreen::logicalDotsPerInchY); }
    QRect usableArea() const override
    {
        QScreen *screen = primary();
        if (!screen)
            return QRect();
        // One monitor: the work area the window manager publishes, as Qt reads it.
        if (QGuiApplication::screens().size() < 2)
            return screen->availableGeometry();
        return m_panels.primaryLessStruts(*screen).value_or(screen->availableGeometry());
    }
    int desktopRightPixels() const override
    {
        if (!primary())
            return 0;
        const QRect desktop = primary()->virtualGeometry(); // every monitor of the primary's desktop
        return desktop.x() + desktop.width();
    }

private:
    static QScreen *primary() { return QGuiApplication::primaryScreen(); }
    mutable PanelStruts m_panels;
    static double dpi(qreal (QScreen::*which)() const)
    {
        const qreal value = primary() ? (primary()->*which)() : 96.0;
        return value > 0 ? value : 96.0;
    }
};

PrimaryScreen s_primary;
Screen *s_current = nullptr;

} // namespace

Screen &screen()
{
    return s_current ? *s_current : s_primary;
}

void setScreen(Screen *screen)
{
    s_current = screen;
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
