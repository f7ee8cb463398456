#include "desktopwatch.h"

#include "screen.h"
#include "x11.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include <utility>

namespace platform {

bool windowManagerCaughtUp(const QRect &monitor, const QSize &root, const QList<std::uint32_t> &desktopGeometry,
                           const QList<std::uint32_t> &workArea)
{
    const QRect whole(QPoint(0, 0), root);
    if (!whole.contains(monitor))
        return false;
    if (desktopGeometry.size() == 2 && QSize(int(desktopGeometry[0]), int(desktopGeometry[1])) != root)
        return false;
    if (workArea.size() == 4
        && !whole.contains(QRect{int(workArea[0]), int(workArea[1]), int(workArea[2]), int(workArea[3])}))
        return false;
    return true;
}

QRect shownMonitor(const QRect &monitor, const QSize &root)
{
    if (monitor.isEmpty() && !root.isEmpty())
        return QRect(QPoint(0, 0), root);
    return monitor;
}

bool layoutEvent(const xcb_generic_event_t &event, const QList<xcb_atom_t> &properties, xcb_window_t followedRoot)
{
    switch (event.response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY:
        return properties.contains(reinterpret_cast<const xcb_property_notify_event_t &>(event).atom);
    // A window of the root's comes or goes: perhaps a panel the window manager does not list.
    case XCB_MAP_NOTIFY:
        return followedRoot && reinterpret_cast<const xcb_map_notify_event_t &>(event).event == followedRoot;
    case XCB_UNMAP_NOTIFY:
        return followedRoot && reinterpret_cast<const xcb_unmap_notify_event_t &>(event).event == followedRoot;
    case XCB_DESTROY_NOTIFY:
        return followedRoot && reinterpret_cast<const xcb_destroy_notify_event_t &>(event).event == followedRoot;
    default:
        return false;
    }
}

namespace {

// Whether event is one of the program's own windows mapped, unmapped or
// destroyed: the basin hides and shows on every fall, and none of the
// program's windows is a panel.
bool ownWindowCameOrWent(const xcb_generic_event_t &event)
{
    xcb_window_t window = XCB_WINDOW_NONE;
    switch (event.response_type & 0x7f) {
    case XCB_MAP_NOTIFY:
        window = reinterpret_cast<const xcb_map_notify_event_t &>(event).window;
        break;
    case XCB_UNMAP_NOTIFY:
        window = reinterpret_cast<const xcb_unmap_notify_event_t &>(event).window;
        break;
    case XCB_DESTROY_NOTIFY:
        window = reinterpret_cast<const xcb_destroy_notify_event_t &>(event).window;
        break;
    default:
        return false;
    }
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [window](const QWindow *own) {
        return own->handle() && xcb_window_t(own->winId()) == window;
    });
}

} // namespace

DesktopWatch::DesktopWatch(Layout &layout, Read read, FollowRoot followRoot, QObject *parent)
    : QObject(parent)
    , m_layout(layout)
    , m_read(std::move(read))
    , m_followRoot(std::move(followRoot))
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
    if (x11::connection()) {
        for (const x11::Atom name : {x11::Atom::NetWorkArea, x11::Atom::NetDesktopGeometry, x11::Atom::NetClientList,
                                     x11::Atom::NetWmStrut, x11::Atom::NetWmStrutPartial})
            m_atoms.append(x11::atom(name));
        for (const x11::Atom name :
             {x11::Atom::NetRequestFrameExtents, x11::Atom::NetCloseWindow, x11::Atom::NetMoveResizeWindow,
              x11::Atom::NetWmMoveResize, x11::Atom::NetRestackWindow, x11::Atom::NetWmDesktop,
              x11::Atom::NetWmState, x11::Atom::NetWmFullscreenMonitors, x11::Atom::WmChangeState,
              x11::Atom::KdeWmChangeState})
            m_requests.append(x11::atom(name));
        qApp->installNativeEventFilter(this);
    }
    // Whatever changed before the watch began is found now.
    changing();
}

DesktopWatch::~DesktopWatch()
{
    qApp->removeNativeEventFilter(this);
}

bool DesktopWatch::nativeEventFilter(const QByteArray &type, void *message, qintptr *)
{
    if (type != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if (layoutEvent(*event, m_atoms, m_root) && !ownWindowCameOrWent(*event))
        changing();
    // With the root's windows followed, the server hands the program a copy
    // of every request sent to the root for the window manager: the About
    // box's own request for its frame, a pager's to close or move a window.
    // Qt takes a copy that names one of its windows for a message to that
    // window, and one it does not know it reports on stderr. These are not
    // the program's to read. (_NET_ACTIVE_WINDOW stays Qt's: it takes that
    // one for its window's activation.)
    return (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && m_root
        && m_requests.contains(reinterpret_cast<const xcb_client_message_event_t *>(event)->type);
}

void DesktopWatch::follow(QScreen *screen)
{
    for (auto signal :
         {&QScreen::geometryChanged, &QScreen::availableGeometryChanged, &QScreen::virtualGeometryChanged})
        QObject::connect(screen, signal, this, [this] { changing(); });
    QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { changing(); });
}

void DesktopWatch::changing()
{
    if (!m_settle.isActive() && !m_burst.isValid())
        m_burst.start();
    m_settle.start(SettleMs);
}

void DesktopWatch::settle()
{
    const LayoutReading now = m_read();
    if (!now.settled && m_burst.isValid() && m_burst.elapsed() < CatchUpMs) {
        m_settle.start(SettleMs);
        return;
    }
    m_burst.invalidate();
    if (now.noWorkArea && !m_root && m_followRoot) {
        // Without a work area the panels that come and go are known by their
        // windows alone: the root's are followed from now on, and read again
        // for a panel that came while they were not.
        m_root = m_followRoot();
        if (m_root)
            changing();
    }
    if (now.layout == m_layout)
        return;
    m_layout = now.layout;
    desktopChanged();
}

} // namespace platform
