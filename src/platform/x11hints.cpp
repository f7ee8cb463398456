#include "x11hints.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <array>

namespace platform {

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return result;
}

// Before the window is mapped, its _NET_WM_STATE is ours to write; Qt adds its
// own states (above, say) to what it finds there when it maps the window.
void skipTaskbar(xcb_connection_t *connection, xcb_window_t window)
{
    static const std::array<xcb_atom_t, 2> states = {atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                                     atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    static const xcb_atom_t netWmState = atom(connection, "_NET_WM_STATE");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, netWmState, XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.data());
    xcb_flush(connection);
}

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
        if (x11 && x11->connection() && !widget->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
            skipTaskbar(x11->connection(), xcb_window_t(widget->winId()));
        return false;
    }
};

} // namespace

void installWindowHints(QApplication &app)
{
    app.installEventFilter(new WindowHints(&app));
}

} // namespace platform
