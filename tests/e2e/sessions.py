"""KDE's and GNOME's window managers for the end-to-end tests, beside the plain
window managers of harness.start_x():

- ``start_x11_session(name)``: kwin_x11 or mutter managing a private Xvfb, with
  their default settings (a new user's: private home, private session bus);
- ``start_wayland_session(name)``: kwin_wayland's or mutter's headless Wayland
  session (one virtual 1024 x 768 output) with its XWayland, where the program
  runs as it does in a Plasma or GNOME Wayland session.

Each yields a harness.XServer, so harness.Game runs the program on it as on any
other. X cannot read the screen of an XWayland display (GetImage on the root
gives BadMatch): kwin_wayland's screenshots are taken by kwin, and mutter's are
not taken at all (see XWaylandServer). kwin_wayland publishes no usable area
(no _NET_WORKAREA; workarea() is then the whole screen).

A session that does not come up within its deadline raises an AssertionError
that says what was started and what it wrote: a desktop that cannot start is a
failed test, never a skipped one.
"""

import contextlib
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable

import harness
import leftovers
from harness import Rect, XConnection, XError, XServer

X11_SESSIONS = ("kwin_x11", "mutter")

# They came up in 0.1-0.9 s here; a loaded machine takes far longer.
START_TIMEOUT = harness.START_TIMEOUT


def holds(check: Callable[[], object], seconds: float, what: str, interval: float = 0.01) -> None:
    """Fails as soon as check() is false, checking for `seconds`: for what a window
    manager might undo a moment later (kwin hides a utility window 200 ms after
    another program becomes active)."""
    end = time.monotonic() + seconds
    while True:
        if not check():
            raise AssertionError(f"{what} no longer held")
        if time.monotonic() >= end:
            return
        time.sleep(interval)


def _log_tail(path: Path) -> str:
    try:
        return path.read_text(errors="replace")[-2000:]
    except FileNotFoundError:
        return "(no output)"


def _x11_session_command(name: str) -> list[str]:
    if name == "kwin_x11":
        return ["dbus-run-session", "--", "kwin_x11", "--replace"]
    if name == "mutter":
        return ["dbus-run-session", "--", "mutter", "--x11", "--replace", "--sm-disable"]
    raise ValueError(f"unknown session {name!r}; one of {', '.join(X11_SESSIONS)}")


@contextlib.contextmanager
def start_x11_session(name: str, **start_x_args):
    """A private Xvfb (see harness.start_x, whose arguments it takes) managed by
    kwin_x11 or mutter ("mutter" runs it as an X11 window and compositing manager)
    under a session bus of its own. Yields the XServer."""
    command = _x11_session_command(name)
    for tool in ("dbus-run-session", command[2]):
        if shutil.which(tool) is None:
            raise AssertionError(f"{tool} is not installed (scripts/install-deps installs it)")
    with harness.start_x(window_manager=None, **start_x_args) as server:
        log_path = server.tmpdir / f"{name}.log"
        env = dict(server.env, **harness.private_home(server.tmpdir / name))
        with open(log_path, "wb") as log:
            wm = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  start_new_session=True, preexec_fn=harness._die_with_parent)
        # dbus-run-session's bus and what the bus starts (kglobalaccel5 for kwin)
        # are in its process group, which is ended whole.
        harness._keeper.process(wm.pid, group=True)
        try:
            conn = server.conn

            def taken():
                if wm.poll() is not None:
                    raise AssertionError(f"{name} ended with status {wm.returncode} before it managed "
                                         f"the screen: {' '.join(command)}\n{_log_tail(log_path)}")
                check = conn.property_cardinals(conn.root, "_NET_SUPPORTING_WM_CHECK")
                try:  # EWMH: the check window names itself
                    return bool(check) and conn.property_cardinals(check[0], "_NET_SUPPORTING_WM_CHECK") == check[:1]
                except XError:
                    return False

            try:
                harness.wait_for(taken, START_TIMEOUT, f"{name} to take the screen")
                harness._wait_until_managing(conn, name, START_TIMEOUT)
            except AssertionError as error:
                raise AssertionError(f"{error}\n{name}'s output:\n{_log_tail(log_path)}") from None
            server.window_manager = name
            yield server
        finally:
            harness._end(wm, group=True)


# --- Wayland sessions with XWayland --------------------------------------------------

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


class XWaylandServer(XServer):
    """The XWayland display of a Wayland session. X cannot read its screen: under
    kwin_wayland screenshots come from kwin (ScreenShot2 over the session bus);
    mutter offers them only as a PipeWire screen cast, which these tests do not
    drive. Where no screenshot can be had `can_screenshot` is False,
    `no_screenshot` says why, and what shows is judged by the windows' state
    alone."""

    def __init__(self, number: int, tmpdir: Path, env: dict[str, str], conn: XConnection,
                 session: str, bus_address: str):
        super().__init__(number, tmpdir, env, conn, session)
        self.bus_address = bus_address
        self._bus = None
        self.no_screenshot = ""
        if session != "kwin_wayland":
            self.no_screenshot = f"{session}'s screen cannot be read here (only as a PipeWire screen cast)"
        elif not self._kwin_shoots():
            # kwin offers ScreenShot2 only while it composites with OpenGL. KWin
            # 5.27 (Debian 12) does so on its virtual output through Mesa's
            # llvmpipe; KWin 6 (Debian 13) asks for a GPU's render node first and,
            # with none, composites in software.
            self.no_screenshot = ("kwin offers no ScreenShot2 here: with no GPU render node it composites "
                                  "without OpenGL, and takes screenshots only with it")
        self.can_screenshot = not self.no_screenshot

    def _session_bus(self):
        import dbus  # python3-dbus: only this session needs it

        if self._bus is None:
            self._bus = dbus.bus.BusConnection(self.bus_address)
        return self._bus

    def _kwin_shoots(self) -> bool:
        """Whether kwin serves its ScreenShot2 object (it loads its screenshot
        effect before it starts XWayland, or never)."""
        import dbus

        try:
            xml = dbus.Interface(self._session_bus().get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                                                introspect=False),
                                 "org.freedesktop.DBus.Introspectable").Introspect(timeout=10)
        except dbus.exceptions.DBusException:
            return False
        return "org.kde.KWin.ScreenShot2" in str(xml)

    def screenshot(self, rect: Rect | None = None) -> harness.Image:
        """What kwin shows in `rect` (the whole screen when None), taken by kwin's
        ScreenShot2 D-Bus interface."""
        if not self.can_screenshot:
            raise RuntimeError(self.no_screenshot)
        import dbus

        rect = rect or Rect(0, 0, self.conn.width, self.conn.height)
        shooter = dbus.Interface(self._session_bus().get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                                                introspect=False),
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
        return harness.Image(rect, bytes(rgb))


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


WAYLAND_SESSIONS = ("kwin_wayland", "mutter")


def _wayland_session_command(name: str, tmpdir: Path, width: int, height: int, socket: str,
                             reporter: Path) -> list[str]:
    if name == "kwin_wayland":
        return ["dbus-run-session", "--", str(_plain_kwin_wayland(tmpdir / "bin")), "--virtual", "--xwayland",
                "--width", str(width), "--height", str(height), "--socket", socket,
                "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities", str(reporter)]
    if name == "mutter":
        return ["dbus-run-session", "--", "mutter", "--headless", "--wayland",
                "--virtual-monitor", f"{width}x{height}", "--wayland-display", socket, "--", str(reporter)]
    raise ValueError(f"unknown session {name!r}; one of {', '.join(WAYLAND_SESSIONS)}")


@contextlib.contextmanager
def start_wayland_session(name: str, width: int = harness.SCREEN_WIDTH, height: int = harness.SCREEN_HEIGHT):
    """kwin_wayland or mutter, headless, on one virtual width x height output with
    XWayland, under a session bus of its own, in a private home, runtime folder and
    configuration (their defaults). Yields an XWaylandServer for its X display."""
    for tool in ("dbus-run-session", "Xwayland", "xprop", name):
        if shutil.which(tool) is None:
            raise AssertionError(f"{tool} is not installed (scripts/install-deps installs it)")
    tmpdir = Path(tempfile.mkdtemp(prefix=f"basindrop-{name}-"))
    harness._keeper.path(tmpdir)
    session = None
    conn = None
    displays: list[int] = []
    try:
        runtime = tmpdir / "runtime"
        runtime.mkdir(mode=0o700)
        report = tmpdir / "session"
        reporter = tmpdir / "report-session"
        reporter.write_text(_REPORTER.format(report=report))
        reporter.chmod(0o755)
        socket = "basindrop-wayland"  # inside the private runtime folder
        command = _wayland_session_command(name, tmpdir, width, height, socket, reporter)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1", **harness.private_home(tmpdir, runtime),
               **harness.run_mark(), leftovers.SESSION_MARK: tmpdir.name}
        harness.x11_socket_folder()
        log_path = tmpdir / f"{name}.log"
        started = time.time()
        with open(log_path, "wb") as log:
            session = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                       start_new_session=True, preexec_fn=harness._die_with_parent)
        harness._keeper.process(session.pid, group=True)

        def reported():
            if session.poll() is not None:
                raise AssertionError(f"{name} ended with status {session.returncode} before its "
                                     f"XWayland was up: {' '.join(command)}\n{_log_tail(log_path)}")
            return report.exists()

        try:
            harness.wait_for(reported, START_TIMEOUT, f"{name} to start XWayland")
        except AssertionError as error:
            raise AssertionError(f"{error}\n{name}'s output:\n{_log_tail(log_path)}") from None
        values = dict(line.split("=", 1) for line in report.read_text().splitlines() if "=" in line)
        display = values.get("DISPLAY", "")
        if not display.startswith(":"):
            raise AssertionError(f"{name} started no X display: {values}\n{_log_tail(log_path)}")
        number = int(display[1:].split(".")[0])
        displays = sorted({number, *leftovers.displays_held_by(leftovers.group_members(session.pid))})
        for held in displays:
            harness._keeper.display(held, started)
        game_env = harness._child_env(number, runtime)
        # The program sees what a user's program sees in the session: Wayland and X both offered.
        game_env.update(WAYLAND_DISPLAY=socket, XDG_SESSION_TYPE="wayland",
                        DBUS_SESSION_BUS_ADDRESS=values["DBUS_SESSION_BUS_ADDRESS"])
        if values.get("XAUTHORITY"):  # mutter's XWayland asks for its cookie
            os.environ["XAUTHORITY"] = values["XAUTHORITY"]  # for this process's own connection
            game_env["XAUTHORITY"] = values["XAUTHORITY"]
        conn = XConnection(number)
        server = XWaylandServer(number, tmpdir, game_env, conn, name, values["DBUS_SESSION_BUS_ADDRESS"])
        try:
            # It starts the reporter once XWayland is up; its X window manager may be a moment behind.
            harness._wait_until_managing(conn, name, START_TIMEOUT)
        except AssertionError as error:
            raise AssertionError(f"{error}\n{name}'s output:\n{_log_tail(log_path)}") from None
        yield server
    finally:
        if conn is not None:
            with contextlib.suppress(OSError, ConnectionError):
                conn.close()
        if session is not None:
            harness._end(session, group=True)
            # With it what it started outside its process group: kwin_wayland starts
            # its programs (the reporter's xprop) detached.
            leftovers.end([], [], marks=[tmpdir.name], variable=leftovers.SESSION_MARK)
        for held in displays:
            harness._keeper.display_ended(held)
        shutil.rmtree(tmpdir, ignore_errors=True)
        harness._keeper.path_removed(tmpdir)


# --- windows of the test's own ---------------------------------------------------


class PlainWindow(harness.HelperWindow):
    """A managed window of the test's own: "another program" for the window manager.
    Kind "normal" is an ordinary application window; kind "desktop" stands for the
    desktop (below every other window, as a desktop's background is), which is what
    a window under the figure must be where the compositor draws override-redirect
    windows above everything (XWayland). It records clicks like a HelperWindow."""

    def __init__(self, server: XServer, rect: Rect, rgb: tuple[int, int, int], kind: str = "normal",
                 name: str = "another program"):
        conn = server.conn
        self.conn = conn
        self.rect = rect
        self.rgb = rgb
        self.id = conn.create_window(rect, rgb, self.BUTTON_PRESS_MASK, override_redirect=False)
        conn.set_property(self.id, "WM_NAME", "STRING", name)
        conn.set_property(self.id, "_NET_WM_NAME", "UTF8_STRING", name)
        conn.set_property(self.id, "WM_CLASS", "STRING", b"basindrop-test\0BasindropTest\0")
        conn.set_property(self.id, "_NET_WM_WINDOW_TYPE", "ATOM",
                          [conn.atom(f"_NET_WM_WINDOW_TYPE_{kind.upper()}")])
        # No frame: what the test expects beside the figure is the window's own colour.
        conn.set_property(self.id, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS", [2, 0, 0, 0, 0])
        # Where the test puts it, not where the window manager would (USPosition | USSize)
        conn.set_property(self.id, "WM_NORMAL_HINTS", "WM_SIZE_HINTS", [1 | 2, *rect] + [0] * 13)
        conn.map_window(self.id)
        harness.wait_for(lambda: conn.attributes(self.id)[0] == "viewable", 10, f"{name} to show")
        self.window = harness.Window(conn, self.id, name)

    def stacking_index(self) -> int:
        """The position of its frame among the root's children, 0 at the bottom."""
        return self.window.stacking_index()


if __name__ == "__main__":
    sys.exit("sessions.py is a module of the end-to-end tests, not a test")
