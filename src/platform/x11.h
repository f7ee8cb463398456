#pragma once

#include <QList>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

// What the X11 side of the platform shares: Qt's connection, the screen that
// DISPLAY names, every name (atom) the game reads or writes, all asked for in
// one go, and the root's properties the first windows are placed by.
namespace platform::x11 {

// Qt's connection to the X server; nullptr on another platform.
xcb_connection_t *connection();
// The screen DISPLAY names (":0.1" is screen 1), the one Qt shows the windows on, and its root.
int screenNumber();
// That screen's entry in the connection's setup: its root, and its size when the connection was made.
const xcb_screen_t *setupScreen();
xcb_window_t root();
// The ancestor of window just below the root: the window manager's frame, or
// window itself when it is a child of the root (or the server does not answer).
xcb_window_t topLevel(xcb_window_t window);

enum class Atom {
    // One game per display: the claim, what it names, what a second start sends.
    BasindropClaim, // _BASINDROP_S<screen>
    BasindropFigure,
    NetActiveWindow,
    NetStartupInfoBegin,
    NetStartupInfo,
    // The desktop and the window manager.
    NetWorkArea,
    NetDesktopGeometry,
    NetClientList,
    NetWmStrutPartial,
    NetWmStrut,
    NetSupportingWmCheck,
    NetWmName,
    Utf8String,
    NetCurrentDesktop,
    NetNumberOfDesktops,
    // A window's hints and states.
    WmState,
    NetWmState,
    NetWmStateSkipTaskbar,
    NetWmStateSkipPager,
    NetWmStateHidden,
    NetWmDesktop,
    NetFrameExtents,
    NetRequestFrameExtents,
    NetWmWindowType,
    NetWmWindowTypeToolbar,
    NetWmWindowTypeDialog,
    ComptonShadow,
    // What other clients ask of the window manager about a window, sent to the root.
    NetCloseWindow,
    NetMoveResizeWindow,
    NetWmMoveResize,
    NetRestackWindow,
    NetWmFullscreenMonitors,
    WmChangeState,
    KdeWmChangeState,
    Count
};

// Sends the requests for every name, once; nothing waits for them yet.
void askAtoms();
// A name's atom (XCB_ATOM_NONE without X). The first call takes every answer:
// one round trip at most, none when they have come meanwhile.
xcb_atom_t atom(Atom name);

// The answer to a request, or nullptr. An error (a window that has gone
// meanwhile) is taken here and dropped, not left to Qt's event loop to print.
template<typename Reply, typename Cookie>
Reply *answer(Reply *(*take)(xcb_connection_t *, Cookie, xcb_generic_error_t **), Cookie cookie)
{
    xcb_generic_error_t *error = nullptr;
    Reply *reply = take(connection(), cookie, &error);
    std::free(error);
    return reply;
}

// The 32-bit values of a property, as many as it holds up to the length asked for; empty without it.
QList<std::uint32_t> cardinals(xcb_get_property_cookie_t cookie);

// The root's properties that start-up reads before the first window shows
// (the work area, the desktop's size, the window manager's check window) are
// asked for together, and each is taken once by its first reader; asked for
// again later, a property is read afresh.
void prefetchRootProperties();
xcb_get_property_cookie_t rootProperty(Atom property, xcb_atom_t type, std::uint32_t length);

// Makes the window's input shape (where the pointer finds it) its bounding
// shape as it stands now, with a shape set (outlined) or without. An X server
// sends the clicks beside the bounding shape beneath in any case, but XWayland
// gives the window's Wayland surface the input region of its input shape
// alone, so without it a Wayland desktop hands the window every click in its
// box. A copy on the server is exact at whatever device pixels the bounding
// shape was set in. Nothing is asked of the server, and nothing is sent
// without the SHAPE extension.
void shapeInputAsBounding(xcb_window_t window, bool outlined);

} // namespace platform::x11
