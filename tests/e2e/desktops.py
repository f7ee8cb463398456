"""The desktops the end-to-end tests run the game on, and how each is started.

A desktop is one row of ``DESKTOPS``: the kind of server (a plain Xvfb, or a
Wayland compositor with its XWayland), the programs started on an Xvfb in order
(a window manager or a session's, a panel, an X compositing manager), each with
its private configuration and how it is known to be ready, and how a
screenshot is taken. A test file asks for its desktop by name:

    X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))

``chosen(default)`` is the name in $E2E_DESKTOP (CTest sets it per test), or
`default`. ``start(name, width=None, height=None, dpi=96, background=BACKGROUND,
monitors=None, primary=0)`` is a context manager that yields the
``xquery.XServer`` with everything up; the size, DPI, background and RandR
monitors are for the Xvfb desktops (a Wayland compositor gets one virtual
width x height output). Everything it started ends on exit, also when the test
fails; when the test process is killed the reaper of leftovers.py ends it and
removes its folders, X socket and lock file.

The names: "xvfb" (no window manager), "openbox", "icewm", "metacity", "fluxbox",
"xfwm4", "i3", "i3bar" (i3 with its bar), "awesome", "kwin_x11", "mutter" (GNOME's,
on X11), "xfce" (xfwm4 with xfce4-panel), "lxqt" (openbox with lxqt-panel),
"openbox+picom", "openbox+xcompmgr", and the Wayland compositors
"kwin_wayland", "mutter_wayland", "sway" and "weston". Another desktop, or a
Debian release's variant of one, is another row: a ``Program`` in ``PROGRAMS``
and a ``Desktop`` naming it.

Every program is started by ``_spawn`` (log file, ended with the test process,
told to the leftovers keeper) and ended by ``end``; readiness is polled by
``_poll``, which says what the program wrote when it ended or overstayed. A
desktop that does not come up within its deadline is a failed test, never a
skipped one.
"""

from __future__ import annotations

import contextlib
import ctypes
import errno
import os
import re
import select
import shutil
import signal
import socket as socketlib
import struct
import subprocess
import tempfile
import time
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable

import Xlib.error
from Xlib import X as XLIB

import leftovers
from xquery import Image, Rect, XConnection, XError, XServer, wait_for

# Everything started here is told to the reaper, which ends and removes what a
# test process leaves behind when it ends however it ends (see leftovers.py).
# The keeper also marks this process's environment (BASINDROP_E2E_RUN): every
# process started from here on, and all that they start, inherit the mark, by
# which the reaper and the ledger know them. An environment made from nothing
# for a child gets it from run_mark().
KEEPER = leftovers.Keeper()


def run_mark() -> dict[str, str]:
    """This test process's mark, for a child's environment made from nothing."""
    return {leftovers.MARK: KEEPER.mark}

SCREEN_WIDTH = 1024
SCREEN_HEIGHT = 768
# How long an X server, a window manager or a session may take to come up: a
# second or two here, but with the machine loaded far beyond its cores (make
# test beside other work) metacity once took more than 20 s.
START_TIMEOUT = 60.0
# The root window's colour: no colour the game paints (figure colours, basin
# greys, balloon black and white, magenta), so a screenshot tells them apart.
BACKGROUND = (0, 96, 160)
NOBODY = 65534


# --- starting and ending programs -------------------------------------------------


def die_with_parent(sig: int = signal.SIGKILL) -> None:
    """In the child: end when the test process ends, however it ends (by `sig`)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, sig)


def _end_with_parent_cleanly() -> None:
    """In an X server: SIGTERM when the test process ends, on which the server
    removes its socket and lock file (on SIGKILL it leaves them)."""
    die_with_parent(signal.SIGTERM)


def end(process: subprocess.Popen, grace: float = 3.0, group: bool = False) -> None:
    """Ends a process started here; with `group`, its whole process group (a process
    started in a session of its own, with what it started)."""
    def signal_it(sig: int) -> None:
        with contextlib.suppress(ProcessLookupError, PermissionError):
            if group:
                os.killpg(process.pid, sig)
            elif process.poll() is None:
                process.send_signal(sig)

    if process.poll() is None or group:
        signal_it(signal.SIGTERM)
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            signal_it(signal.SIGKILL)
            process.wait()
    if group:
        # The rest of the group gets the same time to clean up (a compositor's
        # XWayland removes its socket and lock file), then SIGKILL, and is waited
        # for: what it leaves is seen as nobody's once it has gone.
        deadline = time.monotonic() + grace
        while leftovers.group_members(process.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        signal_it(signal.SIGKILL)
        deadline = time.monotonic() + 10
        while leftovers.group_members(process.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
    KEEPER.process_ended(process.pid, group)


class Started:
    """A program started by _spawn: its process, its name and its log."""

    def __init__(self, name: str, command: list[str], process: subprocess.Popen, log: Path | None,
                 group: bool):
        self.name = name
        self.command = command
        self.process = process
        self.log = log
        self.group = group

    def output(self) -> str:
        if self.log is None:
            return "(no output kept)"
        try:
            return self.log.read_text(errors="replace")[-2000:] or "(no output)"
        except FileNotFoundError:
            return "(no output)"

    def end(self) -> None:
        end(self.process, group=self.group)


def _spawn(stack: contextlib.ExitStack | None, name: str, command: list[str], env: dict[str, str],
           log: Path | None, *, cwd: Path | None = None, group: bool = False, stdout=None,
           pass_fds: Iterable[int] = (), clean_end: bool = False) -> Started:
    """Starts a program of a desktop: its output to `log` (stdout elsewhere when
    given), ended with the test process (by SIGTERM with `clean_end`, else
    SIGKILL), in a process group of its own with `group` (ended whole), told to
    the leftovers keeper; on the way out of `stack` it is ended."""
    tool = command[0]
    if shutil.which(tool) is None and not Path(tool).is_file():
        raise AssertionError(f"{tool} is not installed (scripts/install-deps installs it)")
    out = open(log, "wb") if log is not None else subprocess.DEVNULL
    try:
        process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=out if stdout is None else stdout, stderr=out,
                                   pass_fds=tuple(pass_fds), start_new_session=group,
                                   preexec_fn=_end_with_parent_cleanly if clean_end else die_with_parent)
    finally:
        if log is not None:
            out.close()
    KEEPER.process(process.pid, group=group)
    started = Started(name, command, process, log, group)
    if stack is not None:
        stack.callback(started.end)
    return started


class _Ended(AssertionError):
    pass


def _poll(started: Started, predicate: Callable[[], object], timeout: float, what: str):
    """wait_for(predicate) while `started` runs; says what it wrote when it ends
    first or the deadline passes."""
    def look():
        if started.process.poll() is not None:
            raise _Ended(f"{started.name} ended with status {started.process.returncode} while waiting "
                         f"for {what}: {' '.join(started.command)}\n{started.output()}")
        return predicate()

    try:
        return wait_for(look, timeout, what)
    except _Ended:
        raise
    except AssertionError as error:
        raise AssertionError(f"{error}\n{started.name}'s output:\n{started.output()}") from None


def _session_bus(stack: contextlib.ExitStack, name: str, address: Path, env: dict[str, str], log: Path) -> str:
    """A session bus of a program's own, a child of this process like the others
    (dbus-run-session would leave its daemon behind when it is killed); its address."""
    bus = _spawn(stack, f"{name}'s session bus",
                 ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:path={address}",
                  "--print-address=1"], env, log, stdout=subprocess.PIPE)
    if not select.select([bus.process.stdout], [], [], START_TIMEOUT)[0]:
        raise AssertionError(f"{name}'s session bus did not start")
    found = bus.process.stdout.readline().decode().strip()
    bus.process.stdout.close()
    return found


# --- the environment of what runs on a desktop --------------------------------------


def x11_socket_folder() -> None:
    """Makes /tmp/.X11-unix where the system has none yet (a machine whose boot
    made none, a pristine chroot): the Wayland compositors make their XWayland's
    sockets there, and neither kwin nor weston makes the folder itself."""
    folder = Path("/tmp/.X11-unix")
    if not folder.is_dir():
        folder.mkdir(exist_ok=True)
        folder.chmod(0o1777)


def private_home(root: Path, runtime: Path | None = None) -> dict[str, str]:
    """A new user's home and XDG folders under `root`, for the environment of a
    program the tests start: nothing of the machine's user's settings, caches,
    autostart entries or runtime folder; the system's configuration and data only
    where Debian puts them."""
    home = root / "home"
    runtime = runtime or root / "runtime"
    for sub in ("config", "cache", "data", "state"):
        (home / sub).mkdir(parents=True, exist_ok=True)
    runtime.mkdir(mode=0o700, parents=True, exist_ok=True)
    return {"HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"), "XDG_CACHE_HOME": str(home / "cache"),
            "XDG_DATA_HOME": str(home / "data"), "XDG_STATE_HOME": str(home / "state"),
            "XDG_RUNTIME_DIR": str(runtime), "XDG_CONFIG_DIRS": "/etc/xdg", "XDG_DATA_DIRS": "/usr/share"}


# What of the machine's session would lead a program started here to the user's
# desktop, session bus, settings, theme or input method: none of it is passed on.
_SESSION_VARIABLES = ("DISPLAY", "XAUTHORITY", "HOME", "SESSION_MANAGER", "DESKTOP_SESSION", "XMODIFIERS",
                      "SWAYSOCK", "I3SOCK")
_SESSION_PREFIXES = ("QT_", "WAYLAND_", "XDG_", "DBUS_SESSION", "GTK_", "GDK_", "GIO_", "GSETTINGS_", "DCONF_",
                     "KDE_", "GNOME_", "XCURSOR_")


def child_env(number: int, runtime: Path) -> dict[str, str]:
    """The environment of a program on display `number`: the test's (its PATH, its
    language, the sanitizers' options) less the session's, with a private home
    beside `runtime`, the private runtime folder it gets."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(_SESSION_PREFIXES) and k not in _SESSION_VARIABLES}
    env.update(private_home(runtime.parent / "programs", runtime))
    env["DISPLAY"] = f":{number}"
    return env


# --- how a desktop is known to be ready ----------------------------------------------


def _map_until(conn: XConnection, probe: int, taken: Callable[[], object], look: Callable, step: float,
               timeout: float, failure: Callable[[], str]) -> None:
    """Maps `probe` again and again until taken() holds, looking each time for
    `step` seconds with look(predicate, step, what) (wait_for, or a _poll of the
    program); a request that came while the window manager was still starting up
    went unheard. On the deadline, AssertionError(failure()); a program that ended
    says so at once."""
    deadline = time.monotonic() + timeout
    while True:
        conn.map_window(probe)
        try:
            look(taken, step, "the window manager to manage a window")
            return
        except _Ended:
            raise
        except AssertionError:
            if time.monotonic() >= deadline:
                raise AssertionError(failure()) from None


def wait_until_managing(conn: XConnection, name: str = "the window manager",
                        timeout: float = START_TIMEOUT) -> None:
    """Waits until the window manager manages a new window. openbox announces
    itself before it has started up; a window mapped before then is never shown."""
    def managed(window: int) -> bool:
        return window in (conn.property_cardinals(conn.root, "_NET_CLIENT_LIST") or [])

    probe = conn.create_window(Rect(0, 0, 1, 1), (0, 0, 0), override_redirect=False)
    _map_until(conn, probe, lambda: managed(probe), wait_for, 0.05, timeout,
               lambda: f"{name} did not manage a window within {timeout:g} s")
    conn.destroy_window(probe)
    wait_for(lambda: not managed(probe), timeout, "the window manager to let go of a window")


def _supporting_wm(conn: XConnection) -> bool:
    """An EWMH window manager has taken the screen: its check window names itself."""
    check = conn.property_cardinals(conn.root, "_NET_SUPPORTING_WM_CHECK")
    if not check:
        return False
    try:
        return conn.property_cardinals(check[0], "_NET_SUPPORTING_WM_CHECK") == check[:1]
    except XError:
        return False


def _redirect_taken(conn: XConnection) -> bool:
    """Whether a client (a window manager) holds the root's SubstructureRedirect.
    Only one client can, and it shows in the root's event masks of all clients
    together; asked so, nobody takes it (selecting it to see BadAccess would take
    it for a moment, and a window manager starting then would give up)."""
    return bool(conn.selected_events(conn.root) & XLIB.SubstructureRedirectMask)


def _taken_in(conn: XConnection, window: int) -> bool:
    """The window manager has taken `window` in: reparented it, or given it WM_STATE
    (one that leaves its windows where they are, dwm, ratpoison, xmonad, still sets
    WM_STATE)."""
    try:
        parent, _ = conn.tree(window)
        return parent != conn.root or conn.property(window, "WM_STATE") is not None
    except XError:
        return False


def placing_by_hand(conn: XConnection) -> bool:
    """The window manager holds the pointer: it has the user sweep out a new
    window's place, as w9wm does whatever the window asks for."""
    root = conn.display.screen().root
    status = root.grab_pointer(False, XLIB.ButtonPressMask, XLIB.GrabModeAsync, XLIB.GrabModeAsync,
                               XLIB.NONE, XLIB.NONE, XLIB.CurrentTime)
    if status == XLIB.GrabSuccess:
        conn.display.ungrab_pointer(XLIB.CurrentTime)
        conn.sync()
    return status == XLIB.AlreadyGrabbed


# WM_NORMAL_HINTS flags: the position is the user's, the program's.
_US_POSITION, _P_POSITION = 1, 4


# A readiness is called with the server before the program starts and returns
# what waits, once it has started, until the program is ready.
Readiness = Callable[[XServer], Callable[[Started], None]]


def managing(server: XServer) -> Callable[[Started], None]:
    """A window manager: it has taken the screen and manages a new window."""
    def wait(started: Started) -> None:
        _poll(started, lambda: _supporting_wm(server.conn), START_TIMEOUT, f"{started.name} to take the screen")
        try:
            wait_until_managing(server.conn, started.name, START_TIMEOUT)
        except AssertionError as error:
            raise AssertionError(f"{error}\n{started.name}'s output:\n{started.output()}") from None
    return wait


def redirecting(server: XServer) -> Callable[[Started], None]:
    """A window manager of any kind, with or without EWMH (twm, xmonad's defaults,
    most of those Debian packages): some client holds SubstructureRedirect on the
    root, and a window mapped then is taken in, or the pointer taken for the user
    to sweep out its place (w9wm)."""
    conn = server.conn

    def wait(started: Started) -> None:
        _poll(started, lambda: _redirect_taken(conn), START_TIMEOUT, f"{started.name} to take the root window")
        probe = conn.create_window(Rect(0, 0, 1, 1), (0, 0, 0), override_redirect=False)
        # A window that names its own place (USPosition, PPosition): twm and its kin
        # have the user place any other one, grabbing the server until a click.
        conn.set_property(probe, "WM_NORMAL_HINTS", "WM_SIZE_HINTS", [_US_POSITION | _P_POSITION] + [0] * 17)
        try:
            _map_until(conn, probe, lambda: _taken_in(conn, probe) or placing_by_hand(conn),
                       lambda taken, step, what: _poll(started, taken, step, what), 0.2, START_TIMEOUT,
                       lambda: f"{started.name} did not manage a window within {START_TIMEOUT:g} s\n"
                               f"{started.name}'s output:\n{started.output()}")
        finally:
            conn.destroy_window(probe)
    return wait


def managing_with_bar(edge: str) -> Readiness:
    """A window manager with its own bar: managing, and the bar has taken its strip
    along `edge` (the usable area's "bottom", or its top "y")."""
    def prepare(server: XServer) -> Callable[[Started], None]:
        def wait(started: Started) -> None:
            managing(server)(started)
            _poll(started, lambda: getattr(server.workarea(), edge) != getattr(server.screen_rect(), edge), 20,
                  f"{started.name}'s bar to take its strip along the {edge}")
        return wait
    return prepare


def panel_along_the_bottom(server: XServer) -> Callable[[Started], None]:
    """A panel: the usable area leaves out its strip along the bottom."""
    def wait(started: Started) -> None:
        _poll(started, lambda: server.workarea().bottom < server.conn.height, 20,
              f"{started.name} to take its strip along the bottom")
    return wait


def compositing(server: XServer) -> Callable[[Started], None]:
    """An X compositing manager: it owns _NET_WM_CM_S0 and the screen is no longer
    what it was before it started (the root shows its own colour, not the test's)."""
    before = server.screenshot()

    def wait(started: Started) -> None:
        _poll(started, lambda: server.compositing() and server.screenshot().rgb != before.rgb, 20,
              f"{started.name} to draw the screen")
    return wait


# --- programs on an Xvfb -----------------------------------------------------------

# icewm's task bar without the parts that change by themselves (clock, meters),
# so that two screenshots of an unchanged screen are equal.
_ICEWM_PREFERENCES = """\
TaskBarShowClock=0
TaskBarShowAPMStatus=0
TaskBarShowCPUStatus=0
TaskBarShowMEMStatus=0
TaskBarShowNetStatus=0
TaskBarShowMailboxStatus=0
TaskBarShowCollapseButton=0
ShowHelp=0
"""

# fluxbox's defaults, written where a new user's would be, but with a toolbar
# that keeps still (no clock), and nothing run beside it: no root-window
# command, the style's background "unset" (with "none" or a colour fluxbox runs
# fbsetbg, which without a wallpaper program opens an xmessage box mid-screen)
# and the configuration's version the current one (an older one runs
# fluxbox-update_configs on it).
_FLUXBOX_INIT = """\
session.configVersion: 13
session.screen0.toolbar.visible: true
session.screen0.toolbar.placement: BottomCenter
session.screen0.toolbar.widthPercent: 100
session.screen0.toolbar.tools: workspacename, iconbar
session.screen0.rootCommand:
session.styleFile: /usr/share/fluxbox/styles/bloe
session.styleOverlay: {home}/.fluxbox/overlay
session.keyFile: {home}/.fluxbox/keys
session.appsFile: {home}/.fluxbox/apps
session.menuFile: {home}/.fluxbox/menu
"""

PANEL_SIZE = 30

_XFCE_PANEL = f"""\
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{PANEL_SIZE}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
        <value type="int" value="4"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="applicationsmenu"/>
    <property name="plugin-2" type="string" value="tasklist"/>
    <property name="plugin-3" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
    </property>
    <property name="plugin-4" type="string" value="pager"/>
  </property>
</channel>
"""

_LXQT_PANEL = f"""\
panels=panel1

[panel1]
plugins=mainmenu,desktopswitch,quicklaunch,taskbar,showdesktop
position=Bottom
desktop=0
panelSize={PANEL_SIZE}

[mainmenu]
type=mainmenu

[desktopswitch]
type=desktopswitch

[quicklaunch]
type=quicklaunch
alignment=Left

[taskbar]
type=taskbar

[showdesktop]
alignment=Right
type=showdesktop
"""


# Where a program needs a configuration of its own, a function writes it under
# the private home it gets (HOME) and returns the command. Nothing outside the
# test: no autostart, wallpaper setter or first-run dialog.

def _icewm(home: Path) -> list[str]:
    config = home / "icewm"  # ICEWM_PRIVCFG
    config.mkdir(parents=True)
    (config / "preferences").write_text(_ICEWM_PREFERENCES)
    return ["icewm"]


def _fluxbox(home: Path) -> list[str]:
    config = home / ".fluxbox"
    config.mkdir(parents=True)
    (config / "init").write_text(_FLUXBOX_INIT.format(home=home))
    (config / "overlay").write_text("background: unset\n")
    for empty in ("keys", "apps", "menu"):
        (config / empty).write_text("")
    return ["fluxbox", "-rc", str(config / "init")]


def _i3(home: Path) -> list[str]:
    # i3's built-in defaults (normal borders, floating rules, focus) with nothing
    # started: no bar, no autostart, none of /etc/i3/config's programs.
    config = home / "i3-config"
    # Without the version line i3 takes the file for an old one and converts
    # it, adding a bar.
    config.write_text("# i3 config file (v4)\nfont pango:monospace 8\n")
    return ["i3", "-c", str(config)]


def _i3bar(home: Path) -> list[str]:
    # i3 as above with its own bar along the bottom: a dock it frames and does not
    # list among its clients, publishing no work area. The bar shows the
    # workspace buttons alone (no status command: nothing else is started).
    config = home / "i3-config"
    config.write_text("# i3 config file (v4)\nfont pango:monospace 8\n"
                      "bar {\n    position bottom\n}\n")
    return ["i3", "-c", str(config)]


def _awesome(home: Path) -> list[str]:
    # The rc.lua awesome ships, with its top bar, title-bar rules and placement,
    # but without the theme's wallpaper (the test's background stays) and with
    # an empty text where the bar's clock was, so that the screen keeps still.
    config = Path("/etc/xdg/awesome/rc.lua").read_text()
    theme = 'beautiful.init(gears.filesystem.get_themes_dir() .. "default/theme.lua")'
    for line, replacement in ((theme, theme + "\nbeautiful.wallpaper = nil"),
                              ("wibox.widget.textclock()", "wibox.widget.textbox()")):
        if line not in config:
            raise RuntimeError(f"awesome's rc.lua no longer has {line!r}")
        config = config.replace(line, replacement)
    (home / "rc.lua").write_text(config)
    return ["awesome", "-c", str(home / "rc.lua")]


def _bspwm(home: Path) -> list[str]:
    # The example bspwmrc's desktops and gaps, without the hotkey daemon it starts.
    rc = home / "bspwmrc"
    rc.write_text("#!/bin/sh\nbspc monitor -d I II III\nbspc config border_width 2\nbspc config window_gap 12\n")
    rc.chmod(0o755)
    return ["bspwm", "-c", str(rc)]


def _spectrwm(home: Path) -> list[str]:
    # Its defaults (/etc/spectrwm.conf) with the bar on and its clock off, so that the
    # screen keeps still.
    (home / ".spectrwm.conf").write_text("bar_enabled = 1\nclock_enabled = 0\n")
    return ["spectrwm"]


def _fvwm3(home: Path) -> list[str]:
    # fvwm's built-in defaults (a title bar and borders on every window), none of
    # the default configuration's modules and clock.
    config = home / "fvwm3-config"
    config.write_text("Style * ClickToFocus\n")
    return ["fvwm3", "-f", str(config)]


def _xfce4_panel(home: Path) -> list[str]:
    folder = home / "config" / "xfce4" / "xfconf" / "xfce-perchannel-xml"
    folder.mkdir(parents=True)
    (folder / "xfce4-panel.xml").write_text(_XFCE_PANEL)
    return ["xfce4-panel", "--disable-wm-check"]


def _lxqt_panel(home: Path) -> list[str]:
    (home / "config" / "lxqt").mkdir(parents=True)
    (home / "config" / "lxqt" / "panel.conf").write_text(_LXQT_PANEL)
    return ["lxqt-panel"]


# No accessibility bus (GTK's, for metacity and the panels): one more daemon that
# would outlive a test process that is killed.
_NO_ACCESSIBILITY = (("NO_AT_BRIDGE", "1"), ("GTK_A11Y", "none"))


@dataclass(frozen=True)
class Program:
    """A program that runs on an Xvfb desktop, in a private home of its own."""
    # Its command, or a function that writes its configuration under HOME and returns it.
    command: tuple[str, ...] | Callable[[Path], list[str]]
    ready: Readiness = managing
    # "": no session bus; "own": a dbus-daemon of its own; "run": under
    # dbus-run-session, in a process group of its own ended whole (with what the
    # bus starts: kglobalaccel5 for kwin).
    bus: str = ""
    env: tuple[tuple[str, str], ...] = ()


_WM_ENV = (("ICEWM_PRIVCFG", "{home}/icewm"), *_NO_ACCESSIBILITY)

PROGRAMS: dict[str, Program] = {
    # Debian's /etc/xdg/openbox/rc.xml (no user rc.xml under the private
    # XDG_CONFIG_HOME); autostart is openbox-session's, not openbox's.
    "openbox": Program(("openbox", "--sm-disable"), env=_WM_ENV),
    "icewm": Program(_icewm, managing_with_bar("bottom"), env=_WM_ENV),
    # Its settings come through GSettings (dconf over a session bus): a private bus
    # and a private dconf database, the defaults otherwise.
    "metacity": Program(("metacity", "--sm-disable"), bus="own", env=_WM_ENV),
    "fluxbox": Program(_fluxbox, managing_with_bar("bottom"), env=_WM_ENV),
    # Xfce's window manager with its defaults (compositing on) from a private
    # xfconf database; no other Xfce session program.
    "xfwm4": Program(("xfwm4", "--replace", "--sm-client-disable"), bus="own", env=_WM_ENV),
    "i3": Program(_i3, env=_WM_ENV),
    "i3bar": Program(_i3bar, managing_with_bar("bottom"), env=_WM_ENV),
    "awesome": Program(_awesome, managing_with_bar("y"), env=_WM_ENV),
    # Tiling window managers that know nothing of the game's wishes: each tiles the
    # figure (herbstluftwm in a titled frame, spectrwm and dwm below a bar that
    # reserves nothing); xmonad's defaults and twm publish nothing of EWMH.
    "bspwm": Program(_bspwm, env=_WM_ENV),
    "herbstluftwm": Program(("herbstluftwm",), env=_WM_ENV),
    "xmonad": Program(("xmonad",), redirecting, env=_WM_ENV),
    "dwm": Program(("dwm",), env=_WM_ENV),
    # It keeps a destroyed window in its client list.
    "spectrwm": Program(_spectrwm, redirecting, env=_WM_ENV),
    # Stacking window managers that frame and title every window.
    "fvwm3": Program(_fvwm3, env=_WM_ENV),
    "twm": Program(("twm",), redirecting, env=_WM_ENV),
    # Enlightenment with its standard profile (what its first-run wizard gives a
    # new user: a shelf along the bottom, its own compositor, 83 dpi in the X
    # resources) without the wizard, which covers the whole screen.
    "enlightenment": Program(("enlightenment_start", "-profile", "standard"), bus="run"),
    "kwin_x11": Program(("kwin_x11", "--replace"), bus="run"),
    # mutter as an X11 window and compositing manager.
    "mutter": Program(("mutter", "--x11", "--replace", "--sm-disable"), bus="run"),
    # Each panel under a session bus of its own (xfconf's settings daemon is started on it).
    "xfce4-panel": Program(_xfce4_panel, panel_along_the_bottom, bus="own", env=_NO_ACCESSIBILITY),
    "lxqt-panel": Program(_lxqt_panel, panel_along_the_bottom, bus="own", env=_NO_ACCESSIBILITY),
    # Debian's picom with its defaults and shadows on.
    "picom": Program(("picom", "--backend", "xrender", "-c"), compositing),
    "xcompmgr": Program(("xcompmgr",), compositing),
}


def start_program(stack: contextlib.ExitStack | None, server: XServer, name: str) -> Started:
    """Starts PROGRAMS[name] on `server` and waits until it is ready; `stack` ends it
    (without one the caller ends it, ``Started.end()``)."""
    program = PROGRAMS[name]
    root = Path(tempfile.mkdtemp(prefix=f"{name}-", dir=server.tmpdir))
    env = dict(server.env, **private_home(root))
    home = Path(env["HOME"])
    env.update((k, v.format(home=home)) for k, v in program.env)
    command = program.command(home) if callable(program.command) else list(program.command)
    log = root / f"{name}.log"
    wait = program.ready(server)
    if program.bus == "own":
        if stack is None:
            raise ValueError(f"{name} needs a session bus: start it within an ExitStack")
        env["DBUS_SESSION_BUS_ADDRESS"] = _session_bus(stack, name, root / "bus", env, root / "bus.log")
    elif program.bus == "run":
        command = ["dbus-run-session", "--", *command]
    started = _spawn(stack, name, command, env, log, group=program.bus == "run")
    try:
        wait(started)
    except BaseException:
        if stack is None:
            started.end()
        raise
    return started


# --- Wayland compositors with XWayland ---------------------------------------------

# What the session runs once its XWayland is up: the display and the session bus
# it got, written where the test waits for them. It then stays as long as the X
# server (mutter ends the session when its command ends), and not longer: the
# compositor starts it detached, out of reach of the session's process group, and
# xprop ends when its display goes away with the compositor.
_REPORTER = """\
#!/bin/sh
{{ echo "DISPLAY=$DISPLAY"; echo "XAUTHORITY=$XAUTHORITY"
   echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"; }} > "{report}.new"
mv "{report}.new" "{report}"
exec xprop -root -spy >/dev/null 2>&1
"""

_SWAY_CONFIG = """\
xwayland force
output HEADLESS-1 resolution {width}x{height}
# A background of its own colour: sway 1.10 clears the desktop to black where
# no background is set (1.7 cleared it to grey), and the screen's corner must
# show when sway has drawn it.
output HEADLESS-1 bg #406080 solid_color
exec sh -c 'xhost +si:localuser:root >/dev/null; echo "$DISPLAY" > {report}.new; mv {report}.new {report}'
"""


def _plain_kwin_wayland(folder: Path) -> Path:
    """A copy of kwin_wayland without Debian's file capability (cap_sys_resource),
    which a container may refuse to execute. It must keep its name: kwin loads its
    own Qt platform plugin only into a program called kwin_wayland."""
    source = shutil.which("kwin_wayland")
    if source is None:
        raise AssertionError("kwin_wayland is not installed (scripts/install-deps installs kwin-wayland)")
    folder.mkdir()
    copy = folder / "kwin_wayland"
    shutil.copyfile(source, copy)  # contents only: no capability, no other extended attribute
    copy.chmod(0o755)
    return copy


def _kwin_wayland(tmpdir: Path, width: int, height: int, socket: str, reporter: Path) -> list[str]:
    return ["dbus-run-session", "--", str(_plain_kwin_wayland(tmpdir / "bin")), "--virtual", "--xwayland",
            "--width", str(width), "--height", str(height), "--socket", socket,
            "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities", str(reporter)]


def _mutter_wayland(tmpdir: Path, width: int, height: int, socket: str, reporter: Path) -> list[str]:
    return ["dbus-run-session", "--", "mutter", "--headless", "--wayland",
            "--virtual-monitor", f"{width}x{height}", "--wayland-display", socket, "--", str(reporter)]


def _sway(tmpdir: Path, width: int, height: int, socket: str, report: Path) -> list[str]:
    config = report.parent / "config"
    config.write_text(_SWAY_CONFIG.format(width=width, height=height, report=report))
    return ["sway", "-c", str(config)]


def _weston(tmpdir: Path, width: int, height: int, socket: str, report: Path) -> list[str]:
    return ["weston", "--debug", "--use-pixman", "--backend=headless-backend.so", "--xwayland",
            f"--socket={socket}", f"--width={width}", f"--height={height}", "--no-config"]


def _kwin_shooter(bus_address: str) -> tuple[Callable[[Rect], Image] | None, str]:
    """kwin's screenshots (ScreenShot2 over the session bus), or why there are none.
    kwin offers ScreenShot2 only while it composites with OpenGL. KWin 5.27 (Debian
    12) does so on its virtual output through Mesa's llvmpipe; KWin 6 (Debian 13)
    asks for a GPU's render node first and, with none, composites in software."""
    import dbus  # python3-dbus: only this desktop needs it

    bus = dbus.bus.BusConnection(bus_address)
    path = "/org/kde/KWin/ScreenShot2"
    try:
        # kwin loads its screenshot effect before it starts XWayland, or never.
        xml = dbus.Interface(bus.get_object("org.kde.KWin", path, introspect=False),
                             "org.freedesktop.DBus.Introspectable").Introspect(timeout=10)
    except dbus.exceptions.DBusException:
        xml = ""
    if "org.kde.KWin.ScreenShot2" not in str(xml):
        return None, ("kwin offers no ScreenShot2 here: with no GPU render node it composites "
                      "without OpenGL, and takes screenshots only with it")

    def shoot(rect: Rect) -> Image:
        shooter = dbus.Interface(bus.get_object("org.kde.KWin", path, introspect=False),
                                 "org.kde.KWin.ScreenShot2")
        read_end, write_end = os.pipe()
        try:
            try:
                result = shooter.CaptureArea(rect.x, rect.y, rect.width, rect.height,
                                             dbus.Dictionary({}, signature="sv"),
                                             dbus.types.UnixFd(write_end), signature="iiuua{sv}h", timeout=10)
            finally:
                os.close(write_end)
            data = bytearray()
            deadline = time.monotonic() + 10
            while True:
                if not select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))[0]:
                    raise AssertionError("kwin did not deliver the screenshot within 10 s")
                chunk = os.read(read_end, 1 << 20)
                if not chunk:
                    break
                data += chunk
        finally:
            os.close(read_end)
        width, height, stride = int(result["width"]), int(result["height"]), int(result["stride"])
        # QImage::Format_RGB32, _ARGB32, _ARGB32_Premultiplied: B, G, R, A bytes in memory
        if int(result["format"]) not in (4, 5, 6) or (width, height) != (rect.width, rect.height) \
                or len(data) < stride * height:
            raise AssertionError(f"kwin's screenshot is not the {rect.width}x{rect.height} 32-bit image "
                                 f"asked for: {dict(result)}, {len(data)} bytes")
        rgb = bytearray(3 * width * height)
        for y in range(height):
            row = data[y * stride: y * stride + 4 * width]
            out = 3 * width * y
            rgb[out:out + 3 * width:3] = row[2::4]
            rgb[out + 1:out + 3 * width:3] = row[1::4]
            rgb[out + 2:out + 3 * width:3] = row[0::4]
        return Image(rect, bytes(rgb))

    return shoot, ""


def _png_rgb(data: bytes) -> tuple[int, int, bytes]:
    """Width, height and RGB bytes of an 8-bit RGB or RGBA PNG (weston-screenshooter's)."""
    chunks, pos = {}, 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunks[kind] = chunks.get(kind, b"") + data[pos + 8:pos + 8 + length]
        pos += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    if depth != 8 or colour not in (2, 6):
        raise AssertionError(f"a PNG of depth {depth}, colour type {colour}: not read here")
    bpp = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(chunks[b"IDAT"]), width * bpp
    rgb, previous, i = bytearray(), bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = previous[x], (previous[x - bpp] if x >= bpp else 0)
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        for x in range(width):
            rgb += line[x * bpp:x * bpp + 3]
    return width, height, bytes(rgb)


def _cropped(whole: Callable[[], tuple[int, int, bytes]]) -> Callable[[Rect], Image]:
    """A screenshot of `rect` cut from a tool's screenshot of the whole screen."""
    def shoot(rect: Rect) -> Image:
        width, height, rgb = whole()
        image = Image(Rect(0, 0, width, height), rgb)
        return Image(rect, b"".join(bytes(image.pixel(x, y)) for x, y in rect.points()))
    return shoot


def _abstract_socket_taken(number: int) -> bool:
    """Whether a server listens on display `number`'s abstract socket. That namespace is
    the network's, shared with servers whose /tmp is another (a chroot's, a container's,
    the host's seen from a chroot), which leave no lock file here."""
    probe = socketlib.socket(socketlib.AF_UNIX, socketlib.SOCK_STREAM)
    try:
        probe.bind(f"\0/tmp/.X11-unix/X{number}")
        return False
    except OSError as error:
        return error.errno == errno.EADDRINUSE
    finally:
        probe.close()


def _reserve(number: int) -> Path | None:
    """A lock file of the test's own for display `number`, None when it has one already."""
    lock = Path(f"/tmp/.X{number}-lock")
    try:
        fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
    except FileExistsError:
        # A lock naming no running process is stale (weston's own, once it has ended).
        holder = leftovers.lock_holder(number)
        if holder is not None and leftovers.alive(holder):
            return None
        lock.unlink(missing_ok=True)
        try:
            fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            return None
    with os.fdopen(fd, "w") as f:
        f.write(f"{os.getpid():10d}\n")
    return lock


def _reserve_displays_in_use() -> list[Path]:
    """weston's XWayland takes the first display number without a lock file in /tmp, and
    may then listen on its path alone when that number's abstract socket is another
    server's: the game and the test, which try the abstract socket first, would reach
    the other server. Such numbers get a lock file of the test's own until weston has
    chosen."""
    made = []
    for number in range(64):
        if Path(f"/tmp/.X{number}-lock").exists():
            continue
        if not _abstract_socket_taken(number):
            break
        if lock := _reserve(number):
            made.append(lock)
    return made


def _listens_abstract(pid: int, number: int) -> bool:
    """Whether process `pid` holds the listening abstract socket of display `number`."""
    name = f"@/tmp/.X11-unix/X{number}"
    inodes = set()
    with open("/proc/net/unix", encoding="utf-8") as table:
        next(table)
        for line in table:
            fields = line.split()
            if len(fields) >= 8 and fields[7] == name:
                inodes.add(fields[6])
    with contextlib.suppress(OSError):
        for fd in Path(f"/proc/{pid}/fd").iterdir():
            with contextlib.suppress(OSError):
                if os.readlink(fd) in {f"socket:[{inode}]" for inode in inodes}:
                    return True
    return False


def _session_xwayland(stack: contextlib.ExitStack, row: "Desktop", tmpdir: Path, width: int, height: int,
                      held: list[int]) -> XServer:
    """kwin_wayland or mutter, headless, on one virtual output with XWayland, under
    a session bus of its own, in a private home, runtime folder and configuration
    (their defaults); the game sees what a program of the session sees: Wayland and
    X both offered."""
    name = row.window_manager
    runtime = tmpdir / "runtime"
    runtime.mkdir(mode=0o700)
    report = tmpdir / "session"
    reporter = tmpdir / "report-session"
    reporter.write_text(_REPORTER.format(report=report))
    reporter.chmod(0o755)
    socket = "basindrop-wayland"  # inside the private runtime folder
    for tool in ("Xwayland", "xprop", name):
        if shutil.which(tool) is None:
            raise AssertionError(f"{tool} is not installed (scripts/install-deps installs it)")
    command = row.compositor(tmpdir, width, height, socket, reporter)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1", **private_home(tmpdir, runtime),
           **run_mark(), leftovers.SESSION_MARK: tmpdir.name}
    x11_socket_folder()
    started_at = time.time()
    # Once the session has ended, what it started outside its process group goes
    # too: kwin_wayland starts its programs (the reporter's xprop) detached.
    stack.callback(leftovers.end, [], [], marks=[tmpdir.name], variable=leftovers.SESSION_MARK)
    session = _spawn(stack, name, command, env, tmpdir / f"{name}.log", group=True)
    _poll(session, report.exists, START_TIMEOUT, f"{name} to start XWayland")
    values = dict(line.split("=", 1) for line in report.read_text().splitlines() if "=" in line)
    display = values.get("DISPLAY", "")
    if not display.startswith(":"):
        raise AssertionError(f"{name} started no X display: {values}\n{session.output()}")
    number = int(display[1:].split(".")[0])
    for number_held in sorted({number, *leftovers.displays_held_by(leftovers.group_members(session.process.pid))}):
        KEEPER.display(number_held, started_at)
        held.append(number_held)
    game_env = child_env(number, runtime)
    game_env.update(WAYLAND_DISPLAY=socket, XDG_SESSION_TYPE="wayland",
                    DBUS_SESSION_BUS_ADDRESS=values["DBUS_SESSION_BUS_ADDRESS"])
    if values.get("XAUTHORITY"):  # mutter's XWayland asks for its cookie
        os.environ["XAUTHORITY"] = values["XAUTHORITY"]  # for this process's own connection
        game_env["XAUTHORITY"] = values["XAUTHORITY"]
    conn = XConnection(number)
    stack.callback(_close, conn)
    server = XServer(number, tmpdir, game_env, conn, name)
    if row.screenshot == "kwin":
        server.shoot, server.no_screenshot = _kwin_shooter(values["DBUS_SESSION_BUS_ADDRESS"])
    else:
        server.no_screenshot = f"{name}'s screen cannot be read here (only as a PipeWire screen cast)"
    # It starts the reporter once XWayland is up; its X window manager may be a moment behind.
    try:
        wait_until_managing(conn, name, START_TIMEOUT)
    except AssertionError as error:
        raise AssertionError(f"{error}\n{name}'s output:\n{session.output()}") from None
    return server


def _compositor_xwayland(stack: contextlib.ExitStack, row: "Desktop", tmpdir: Path, width: int, height: int,
                         held: list[int]) -> XServer:
    """sway (headless wlroots) or weston (headless), with XWayland, in a private home;
    the game gets the X display and the Wayland socket. sway refuses to run as root:
    as root it runs as "nobody", which lets root's programs on its X display (xhost)."""
    name = row.window_manager
    for tool in row.tools:
        if shutil.which(tool) is None:
            raise AssertionError(f"{tool} is not installed (scripts/install-deps installs it)")
    runtime, home = tmpdir / "runtime", tmpdir / "home"
    runtime.mkdir(mode=0o700)
    home.mkdir()
    as_nobody = row.as_nobody and os.geteuid() == 0
    if as_nobody:
        for folder in (tmpdir, runtime, home):
            os.chown(folder, NOBODY, NOBODY)
    prefix = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if as_nobody else []
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
           "XDG_RUNTIME_DIR": str(runtime), "LANG": "C.UTF-8", **run_mark(), **dict(row.compositor_env)}
    report = home / "display"
    socket = runtime / "wayland-test"
    command = prefix + row.compositor(tmpdir, width, height, socket.name, report)
    picks_by_lock_files = row.display_from_log is not None
    x11_socket_folder()
    reserved: list[Path] = []

    def unlock() -> None:
        for lock in reserved:
            lock.unlink(missing_ok=True)
        reserved.clear()

    stack.callback(unlock)
    for _ in range(3):
        if picks_by_lock_files:
            reserved += _reserve_displays_in_use()
        compositor = _spawn(None, name, command, env, tmpdir / f"{name}.log", cwd=home, group=True)

        def display():
            if picks_by_lock_files:
                found = re.search(row.display_from_log, compositor.output())
                return found and found.group(1)
            return report.exists() and report.read_text().strip()

        try:
            number = int(_poll(compositor, display, START_TIMEOUT, f"{name}'s XWayland")[1:])
        except BaseException:
            compositor.end()
            raise
        if not picks_by_lock_files or _listens_abstract(compositor.process.pid, number):
            stack.callback(compositor.end)
            break
        # Another server's abstract socket has the number (taken after the look above):
        # it is started again with the number locked.
        compositor.end()
        if lock := _reserve(number):
            reserved.append(lock)
    else:
        raise AssertionError(f"{name}'s XWayland found no display number of its own in 3 starts")
    unlock()
    if not picks_by_lock_files:
        socket = runtime / next(p.name for p in runtime.iterdir() if re.fullmatch(r"wayland-\d+", p.name))
    game_runtime = tmpdir / "game-runtime"
    game_runtime.mkdir(mode=0o700)
    game_env = child_env(number, game_runtime)
    game_env["WAYLAND_DISPLAY"] = str(socket)  # a whole path: the compositor's folder is not the game's
    shooter_env = dict(env, WAYLAND_DISPLAY=socket.name)

    def grim() -> tuple[int, int, bytes]:
        out = subprocess.run(prefix + ["grim", "-t", "ppm", "-"], env=shooter_env, check=True,
                             capture_output=True, timeout=10).stdout
        header = out.split(b"\n", 3)
        w, h = map(int, header[1].split())
        return w, h, header[3][:3 * w * h]

    def weston_screenshooter() -> tuple[int, int, bytes]:
        # Until weston's shell is up the screenshooter fails at once (status 255): asked again.
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            with tempfile.TemporaryDirectory(dir=tmpdir) as folder:
                done = subprocess.run(["weston-screenshooter"], env=shooter_env, cwd=folder,
                                      capture_output=True, timeout=10)
                if done.returncode == 0:
                    return _png_rgb(next(Path(folder).glob("*.png")).read_bytes())
            if time.monotonic() >= deadline:
                raise AssertionError(f"weston-screenshooter ended with status {done.returncode}: "
                                     f"{done.stderr.decode(errors='replace')[-500:]}")
            time.sleep(0.05)

    # The first connection starts weston's XWayland: one that it drops on the way is made again.
    def connected():
        try:
            return XConnection(number)
        except (ConnectionError, Xlib.error.DisplayError):
            return None

    conn = _poll(compositor, connected, START_TIMEOUT, f"a connection to {name}'s XWayland")
    stack.callback(_close, conn)
    server = XServer(number, tmpdir, game_env, conn, name)
    server.shoot = _cropped({"grim": grim, "weston": weston_screenshooter}[row.screenshot])

    # Its X window manager names itself once it is up (weston's keeps no _NET_CLIENT_LIST).
    def named():
        check = conn.property_cardinals(conn.root, "_NET_SUPPORTING_WM_CHECK")
        return check and conn.property_text(check[0], "_NET_WM_NAME")

    _poll(compositor, named, START_TIMEOUT, f"{name}'s X window manager")
    # The desktop once its background is drawn (weston's shell draws it a moment after it starts).
    corner = Rect(0, height - 32, 32, 32)
    _poll(compositor, lambda: set(server.screenshot(corner).colours(corner.points())) != {(0, 0, 0)},
          START_TIMEOUT, f"{name} to draw the desktop")
    return server


def _close(conn: XConnection) -> None:
    with contextlib.suppress(OSError, ConnectionError):
        conn.close()


# --- the table ---------------------------------------------------------------------


@dataclass(frozen=True)
class Desktop:
    """One desktop: on an Xvfb ("xvfb") the programs started in order, each ready
    before the next; a Wayland compositor ("wayland") started by `launch` with the
    command `compositor` gives, its screenshots taken the `screenshot` way ("x":
    GetImage; "kwin", "grim", "weston": the compositor's; "none")."""
    name: str
    server: str = "xvfb"
    programs: tuple[str, ...] = ()
    launch: Callable | None = None
    compositor: Callable | None = None
    screenshot: str = "x"
    wm: str | None = None  # the window manager's name, when not the first program's
    tools: tuple[str, ...] = ()
    compositor_env: tuple[tuple[str, str], ...] = ()
    as_nobody: bool = False
    display_from_log: str | None = None  # the compositor names its display in its log
    keeps_destroyed_clients: bool = False  # see XServer.keeps_destroyed_clients

    @property
    def window_manager(self) -> str | None:
        return self.wm or (self.programs[0] if self.programs else None)


def _table(*rows: Desktop) -> dict[str, Desktop]:
    table = {}
    for row in rows:
        assert row.name not in table, f"two desktops named {row.name}"
        assert all(p in PROGRAMS for p in row.programs), row
        assert (row.server, row.launch is None) in (("xvfb", True), ("wayland", False)), row
        table[row.name] = row
    return table


DESKTOPS = _table(
    Desktop("xvfb"),
    Desktop("openbox", programs=("openbox",)),
    Desktop("icewm", programs=("icewm",)),  # its task bar along the bottom, without a clock
    Desktop("metacity", programs=("metacity",)),  # a session bus of its own; it composites
    Desktop("fluxbox", programs=("fluxbox",)),  # its toolbar along the bottom, without a clock
    Desktop("xfwm4", programs=("xfwm4",)),  # a session bus of its own; it composites
    Desktop("i3", programs=("i3",)),
    Desktop("i3bar", programs=("i3bar",)),
    Desktop("awesome", programs=("awesome",)),  # its shipped rc.lua: a top bar, no clock, no wallpaper
    Desktop("bspwm", programs=("bspwm",)),
    Desktop("herbstluftwm", programs=("herbstluftwm",)),
    Desktop("xmonad", programs=("xmonad",)),
    Desktop("dwm", programs=("dwm",)),  # its bar along the top, reserving nothing
    # Its bar along the top, reserving nothing, no clock.
    Desktop("spectrwm", programs=("spectrwm",), keeps_destroyed_clients=True),
    Desktop("fvwm3", programs=("fvwm3",)),
    Desktop("twm", programs=("twm",)),
    Desktop("enlightenment", programs=("enlightenment",)),
    # KDE's and GNOME's window managers with their defaults (a new user's) under a session bus of their own.
    Desktop("kwin_x11", programs=("kwin_x11",)),
    Desktop("mutter", programs=("mutter",)),
    # Xfce's and LXQt's window managers with their real panels along the bottom.
    Desktop("xfce", programs=("xfwm4", "xfce4-panel")),
    Desktop("lxqt", programs=("openbox", "lxqt-panel")),
    # openbox with an X compositing manager, in a home of its own.
    Desktop("openbox+picom", programs=("openbox", "picom")),
    Desktop("openbox+xcompmgr", programs=("openbox", "xcompmgr")),
    # Plasma's and GNOME's Wayland sessions, headless; X cannot read the screen of an
    # XWayland display (GetImage on the root gives BadMatch): kwin's screenshots
    # are taken by kwin, mutter's not at all (it offers them only as a PipeWire
    # screen cast, which these tests do not drive).
    Desktop("kwin_wayland", "wayland", launch=_session_xwayland, compositor=_kwin_wayland, screenshot="kwin",
            wm="kwin_wayland"),
    Desktop("mutter_wayland", "wayland", launch=_session_xwayland, compositor=_mutter_wayland,
            screenshot="none", wm="mutter"),
    Desktop("sway", "wayland", launch=_compositor_xwayland, compositor=_sway, screenshot="grim", wm="sway",
            tools=("sway", "Xwayland", "xhost", "grim"), as_nobody=True,
            compositor_env=(("WLR_BACKENDS", "headless"), ("WLR_LIBINPUT_NO_DEVICES", "1"),
                            ("WLR_RENDERER", "pixman"))),
    Desktop("weston", "wayland", launch=_compositor_xwayland, compositor=_weston, screenshot="weston", wm="weston",
            tools=("weston", "Xwayland", "weston-screenshooter"),
            display_from_log=r"xserver listening on display (:\d+)"),
)

DESKTOP_VARIABLE = "E2E_DESKTOP"


def chosen(default: str) -> str:
    """The desktop this run is for: $E2E_DESKTOP, else `default`."""
    name = os.environ.get(DESKTOP_VARIABLE) or default
    if name not in DESKTOPS:
        raise ValueError(f"unknown desktop {name!r} in ${DESKTOP_VARIABLE}; one of {', '.join(DESKTOPS)}")
    return name


@contextlib.contextmanager
def start(name: str = "openbox", width: int | None = None, height: int | None = None, dpi: int = 96,
          background: tuple[int, int, int] = BACKGROUND, monitors: Iterable[Rect] | None = None,
          primary: int = 0):
    """Starts desktop `name` of DESKTOPS and yields its XServer once it is ready.
    On an Xvfb: at `dpi`, 24 bits, the root in `background`, divided into the
    RandR `monitors` (Rects; `primary` the index of the primary one; the screen
    is then their bounding box unless width and height are given)."""
    if name not in DESKTOPS:
        raise ValueError(f"unknown desktop {name!r}; one of {', '.join(DESKTOPS)}")
    row = DESKTOPS[name]
    monitors = [Rect(*r) for r in monitors] if monitors else None
    if width is None:
        width = max(r.right for r in monitors) if monitors else SCREEN_WIDTH
    if height is None:
        height = max(r.bottom for r in monitors) if monitors else SCREEN_HEIGHT
    tmpdir = Path(tempfile.mkdtemp(prefix=f"basindrop-{name.replace('+', '-')}-"))
    KEEPER.path(tmpdir)
    with contextlib.ExitStack() as stack:
        stack.callback(KEEPER.path_removed, tmpdir)
        stack.callback(shutil.rmtree, tmpdir, ignore_errors=True)
        held: list[int] = []
        # after the server has ended
        stack.callback(lambda: [KEEPER.display_ended(number) for number in held])
        if row.server == "xvfb":
            server = _xvfb(stack, tmpdir, width, height, dpi, held)
            server.conn.set_root_colour(background)
            if monitors:
                server.set_monitors(monitors, primary)
            for program in row.programs:
                start_program(stack, server, program)
        else:
            server = row.launch(stack, row, tmpdir, width, height, held)
        server.window_manager = row.window_manager
        server.keeps_destroyed_clients = row.keeps_destroyed_clients
        server.desktop = name
        yield server


def _xvfb(stack: contextlib.ExitStack, tmpdir: Path, width: int, height: int, dpi: int,
          held: list[int]) -> XServer:
    """A private Xvfb (free display found by Xvfb itself) and a connection to it."""
    started_at = time.time()
    read_end, write_end = os.pipe()
    try:
        xvfb = _spawn(stack, "Xvfb", ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
                                      "-screen", "0", f"{width}x{height}x24", "-dpi", str(dpi)],
                      os.environ.copy(), tmpdir / "xvfb.log", pass_fds=(write_end,), clean_end=True)
    finally:
        os.close(write_end)
    number_text = b""
    try:
        deadline = time.monotonic() + START_TIMEOUT
        while not number_text.endswith(b"\n"):
            ready = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))[0]
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                how = (f"it ended with status {xvfb.process.poll()}" if xvfb.process.poll() is not None
                       else f"it named no display within {START_TIMEOUT:g} s")
                text = (tmpdir / "xvfb.log").read_text(errors="replace")
                raise RuntimeError(f"Xvfb did not start ({how}): "
                                   + (text if len(text) < 3000 else text[:1000] + "\n[...]\n" + text[-2000:]))
            number_text += chunk
    finally:
        os.close(read_end)
    number = int(number_text)
    KEEPER.display(number, started_at)
    held.append(number)
    runtime = tmpdir / "runtime"
    runtime.mkdir(mode=0o700)
    conn = XConnection(number)
    stack.callback(_close, conn)
    return XServer(number, tmpdir, child_env(number, runtime), conn)
