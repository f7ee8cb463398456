"""Every window manager Debian packages (the packages that provide
x-window-manager), and how each is started on a bare Xvfb: one row of
``WINDOW_MANAGERS`` per package, its command (or a function that writes its
private configuration under the private HOME it gets and returns the command),
its session bus and environment, and how it is known to be ready.

A package whose window manager the end-to-end tests already run names that
desktop of ``desktops.DESKTOPS`` (openbox, icewm, i3, kwin_x11 ...); every
other row is a ``desktops.Program`` of its own, which ``register()`` adds to
``desktops.PROGRAMS`` with a desktop of the same name in ``desktops.DESKTOPS``,
so that ``desktops.start(row.desktop)`` starts it like any other desktop:

    window_managers.register()
    with desktops.start(window_managers.WINDOW_MANAGERS["twm"].desktop) as X:
        ...

Most of these window managers know nothing of EWMH and never name themselves on
the root window; ``taking_the_screen`` is how every one of them is known to be
ready: some client has selected SubstructureRedirect on the root window (only
one can: the window manager), and a window mapped then is managed, that is,
reparented into a frame or given WM_STATE (a window manager that leaves its
windows where they are, dwm, ratpoison, xmonad, still sets WM_STATE), or the
pointer taken for the user to sweep out its place (w9wm).
"""

from __future__ import annotations

import time
from dataclasses import dataclass, replace
from pathlib import Path

from Xlib import X as XLIB

import desktops
from desktops import Program, Started
from xquery import Rect, XError, XServer


# WM_NORMAL_HINTS flags: the position is the user's, the program's.
_US_POSITION, _P_POSITION = 1, 4


def _managed(conn, window: int) -> bool:
    """The window manager has taken `window` in: reparented it, or given it WM_STATE."""
    try:
        parent, _ = conn.tree(window)
        return parent != conn.root or conn.property(window, "WM_STATE") is not None
    except XError:
        return False


def placing_by_hand(conn) -> bool:
    """The window manager holds the pointer: it has the user sweep out a new
    window's place, as w9wm does whatever the window asks for."""
    root = conn.display.screen().root
    status = root.grab_pointer(False, XLIB.ButtonPressMask, XLIB.GrabModeAsync, XLIB.GrabModeAsync,
                               XLIB.NONE, XLIB.NONE, XLIB.CurrentTime)
    if status == XLIB.GrabSuccess:
        conn.display.ungrab_pointer(XLIB.CurrentTime)
        conn.sync()
    return status == XLIB.AlreadyGrabbed


def taking_the_screen(server: XServer):
    """Ready once the window manager holds SubstructureRedirect on the root window
    and manages a window mapped then. Whether some client holds it is in the root's
    event masks of all clients together: asked so, nobody takes it (selecting it
    to see BadAccess would take it for a moment when nobody had, and a window
    manager starting then would give up)."""
    conn = server.conn

    def wait(started: Started) -> None:
        desktops._poll(started, lambda: conn.selected_events(conn.root) & XLIB.SubstructureRedirectMask,
                       desktops.START_TIMEOUT, f"{started.name} to take the root window")
        probe = conn.create_window(Rect(0, 0, 1, 1), (0, 0, 0), override_redirect=False)
        # A window that names its own place (USPosition, PPosition): twm and its kin
        # have the user place any other one, grabbing the server until a click.
        conn.set_property(probe, "WM_NORMAL_HINTS", "WM_SIZE_HINTS", [_US_POSITION | _P_POSITION] + [0] * 17)
        try:
            deadline = time.monotonic() + desktops.START_TIMEOUT
            while True:
                conn.map_window(probe)  # again: one that came while it was still starting up went unheard
                try:
                    desktops._poll(started, lambda: _managed(conn, probe) or placing_by_hand(conn), 0.2,
                                   f"{started.name} to manage a window")
                    break
                except AssertionError as error:
                    if isinstance(error, desktops._Ended) or time.monotonic() >= deadline:
                        raise
        finally:
            conn.destroy_window(probe)
    return wait


# --- private configurations ---------------------------------------------------------

def _ctwm(home: Path) -> list[str]:
    # Its defaults, without the welcome window it shows over the screen at start.
    return ["ctwm", "-W"]


def _w9wm(home: Path) -> list[str]:
    # It reads ~/.w9wmrc for its menu and says so on stderr when there is none.
    (home / ".w9wmrc").write_text("")
    return ["w9wm"]


# The server's built-in font: a bare Xvfb has no other bitmap font (no
# xfonts-base), and evilwm gives up when its default font ("variable") is not
# there.
_BUILT_IN_FONT = "fixed"


@dataclass(frozen=True)
class WindowManager:
    """One package providing x-window-manager: the desktop that starts it (a row
    of desktops.DESKTOPS, or `program`, registered under `desktop`), or why it is
    not tried (`untried`)."""
    package: str
    desktop: str = ""
    program: Program | None = None
    untried: str = ""


def _row(package: str, command, *, desktop: str = "", ready=taking_the_screen, bus: str = "",
         env: tuple[tuple[str, str], ...] = ()) -> WindowManager:
    name = desktop or package
    return WindowManager(package, name, Program(command, ready, bus, (*desktops._NO_ACCESSIBILITY, *env)))


def _existing(package: str, desktop: str, ready=None) -> WindowManager:
    """The desktop of that name in desktops.DESKTOPS; with `ready`, its program
    known to be ready that way instead, as a desktop of its own ("NAME-probed")."""
    if desktop not in desktops.DESKTOPS:
        raise KeyError(f"no desktop {desktop!r} in desktops.DESKTOPS")
    if ready is None:
        return WindowManager(package, desktop)
    program = desktops.PROGRAMS[desktops.DESKTOPS[desktop].programs[0]]
    return WindowManager(package, f"{desktop}-probed", replace(program, ready=ready))


WINDOW_MANAGERS: dict[str, WindowManager] = {row.package: row for row in (
    _row("9wm", ("9wm",)),
    _row("aewm++", ("aewm++",)),
    _row("afterstep", ("afterstep",)),
    _existing("awesome", "awesome"),
    _row("blackbox", ("blackbox",)),
    _existing("bspwm", "bspwm"),
    WindowManager("cinnamon", untried="a whole desktop shell (its window manager is muffin's)"),
    # Debian's clfswm runs on CLISP unless told another Lisp: on SBCL, as stumpwm.
    _row("clfswm", ("clfswm", "sbcl")),
    _row("ctwm", _ctwm),
    _row("cwm", ("cwm",)),
    _existing("dwm", "dwm"),
    _row("enlightenment", ("enlightenment_start",), bus="own"),
    _row("evilwm", ("evilwm", "-fn", _BUILT_IN_FONT)),
    _existing("fluxbox", "fluxbox"),
    _row("flwm", ("flwm",)),
    _row("fvwm", ("fvwm",)),
    _row("fvwm-crystal", ("fvwm-crystal",)),
    _row("fvwm1", ("fvwm1",)),
    _existing("fvwm3", "fvwm3"),
    _existing("herbstluftwm", "herbstluftwm"),
    _existing("i3-wm", "i3"),
    _existing("icewm", "icewm"),
    WindowManager("icewm-experimental", untried="replaces icewm, which is tried"),
    _row("jwm", ("jwm",)),
    _existing("kwin-x11", "kwin_x11"),
    _row("lwm", ("lwm",)),
    _row("marco", ("marco", "--sm-disable"), bus="own"),
    _row("matchbox-window-manager", ("matchbox-window-manager",)),
    _existing("metacity", "metacity"),
    _row("miwm", ("miwm",)),
    _row("muffin", ("muffin", "--x11", "--replace", "--sm-disable"), bus="run"),
    _existing("mutter", "mutter"),
    _row("mwm", ("mwm",)),
    _row("notion", ("notion",)),
    _existing("openbox", "openbox"),
    _row("pekwm", ("pekwm",)),
    _row("ratpoison", ("ratpoison",)),
    _row("sawfish", ("sawfish",)),
    # Its desktop's readiness waits for a window once destroyed to leave its
    # _NET_CLIENT_LIST, where spectrwm (as cwm) keeps it for good.
    _existing("spectrwm", "spectrwm", taking_the_screen),
    # It loads itself into SBCL, which its package only recommends (through cl-clx-sbcl).
    _row("stumpwm", ("stumpwm",)),
    _row("subtle", ("subtle",)),
    # Its desktop's readiness maps a window that names no place of its own, which
    # twm has the user place, holding the server grabbed until a click.
    _existing("twm", "twm", taking_the_screen),
    # A metacity of UKUI's: it refuses to start when it cannot tell the session's
    # type (its X session would name it).
    _row("ukwm", ("ukwm", "--sm-disable"), bus="own", env=(("XDG_SESSION_TYPE", "x11"),)),
    _row("vtwm", ("vtwm",)),
    _row("w9wm", _w9wm),
    _row("windowlab", ("windowlab",)),
    _row("wm2", ("wm2",)),
    _row("wmaker", ("wmaker",)),
    _existing("xfwm4", "xfwm4"),
    _existing("xmonad", "xmonad"),
)}


def register() -> None:
    """Adds every row's program to desktops.PROGRAMS, with a desktop of its own
    name (the program alone on an Xvfb) in desktops.DESKTOPS."""
    for row in WINDOW_MANAGERS.values():
        if row.program is None:
            continue
        known = desktops.PROGRAMS.get(row.desktop)
        if known is not None and known != row.program:
            raise KeyError(f"desktops.PROGRAMS has another {row.desktop!r}")
        desktops.PROGRAMS[row.desktop] = row.program
        desktops.DESKTOPS.setdefault(row.desktop, desktops.Desktop(row.desktop, programs=(row.desktop,)))
