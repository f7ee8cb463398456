"""The game through XWayland under the Wayland compositors that offer neither
KDE's nor GNOME's ways ($BASINDROP_SESSION: "sway", headless wlroots, or "weston",
its headless back end), started as a program of the session is, with only the
display variables set (weston sets no desktop variable, and the game must not
depend on sway's): one line on standard error says what the player will see,
and the figure stands in the corner of the screen, drawn in its silhouette. The
About box, opened and closed, adds nothing to that line.

sway refuses to run as root: as root the test runs it as "nobody", which lets
root's programs on its X display (xhost). Its screen is read with grim, weston's
with weston-screenshooter (weston --debug offers it)."""

import contextlib
import errno
import os
import re
import shutil
import socket as socketlib
import struct
import subprocess
import tempfile
import time
import unittest
import zlib
from unittest import mock
from pathlib import Path

import Xlib.error

import harness
import leftovers
import play
import sessions
from harness import Game, Rect, Region, XConnection, XServer
from play import FIGURE_STANDING as FIGURE

SESSION = os.environ.get("BASINDROP_SESSION", "sway")
DARK_RED = (128, 0, 0)
WIDTH, HEIGHT = 1024, 768
NOBODY = 65534
# As long as any session may take to come up on a loaded machine (sway's XWayland
# once took more than 20 s beside a whole sanitized run).
START_TIMEOUT = harness.START_TIMEOUT
# The middle of the About box's button, within the box (at 15 twips a pixel).
ABOUT_BUTTON = (231, 19)
LINES = {
    "sway": "basindrop: sway draws the X windows it does not manage above every other window, so the "
            "figure, the basin and the balloons stay in front of your programs",
    "weston": "basindrop: weston does not follow the game's X windows as they hide and move, so the basin "
              "stays in sight where it should hide and the balloon with the points does not show",
}

_SWAY_CONFIG = """\
xwayland force
output HEADLESS-1 resolution {width}x{height}
# A background of its own colour: sway 1.10 clears the desktop to black where
# no background is set (1.7 cleared it to grey), and the screen's corner must
# show when sway has drawn it.
output HEADLESS-1 bg #406080 solid_color
exec sh -c 'xhost +si:localuser:root >/dev/null; echo "$DISPLAY" > {report}.new; mv {report}.new {report}'
"""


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


class CompositorServer(XServer):
    """The XWayland display of a headless sway or weston; screenshot() asks the compositor."""

    def __init__(self, number, tmpdir, env, conn, session, shooter):
        super().__init__(number, tmpdir, env, conn, session)
        self._shooter = shooter

    def screenshot(self, rect: Rect | None = None) -> harness.Image:
        width, height, rgb = self._shooter()
        whole = harness.Image(Rect(0, 0, width, height), rgb)
        rect = rect or whole.rect
        return harness.Image(rect, b"".join(bytes(whole.pixel(x, y)) for x, y in rect.points()))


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


@contextlib.contextmanager
def start_compositor(name: str):
    for tool in {"sway": ("sway", "Xwayland", "xhost", "grim"),
                 "weston": ("weston", "Xwayland", "weston-screenshooter")}[name]:
        if shutil.which(tool) is None:
            raise AssertionError(f"{tool} is not installed (scripts/install-deps installs it)")
    tmpdir = Path(tempfile.mkdtemp(prefix=f"basindrop-{name}-"))
    process = conn = None
    reserved: list[Path] = []
    try:
        runtime, home, log_path = tmpdir / "runtime", tmpdir / "home", tmpdir / f"{name}.log"
        runtime.mkdir(mode=0o700)
        home.mkdir()
        as_nobody = name == "sway" and os.geteuid() == 0
        if as_nobody:
            for folder in (tmpdir, runtime, home):
                os.chown(folder, NOBODY, NOBODY)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
               "XDG_RUNTIME_DIR": str(runtime), "LANG": "C.UTF-8", **harness.run_mark()}
        report = home / "display"
        socket = runtime / "wayland-test"
        if name == "sway":
            config = home / "config"
            config.write_text(_SWAY_CONFIG.format(width=WIDTH, height=HEIGHT, report=report))
            env.update(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
            command = (["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if as_nobody else []) \
                + ["sway", "-c", str(config)]
        else:
            command = ["weston", "--debug", "--use-pixman", "--backend=headless-backend.so", "--xwayland",
                       f"--socket={socket.name}", f"--width={WIDTH}", f"--height={HEIGHT}", "--no-config"]
        harness.x11_socket_folder()
        for _ in range(3):
            if name == "weston":
                reserved += _reserve_displays_in_use()
            with open(log_path, "wb") as log:
                process = subprocess.Popen(command, env=env, cwd=home, stdin=subprocess.DEVNULL, stdout=log,
                                           stderr=log, start_new_session=True, preexec_fn=harness._die_with_parent)

            def display():
                if process.poll() is not None:
                    raise AssertionError(f"{name} ended with status {process.returncode}: {' '.join(command)}\n"
                                         + log_path.read_text(errors="replace")[-2000:])
                if name == "sway":
                    return report.exists() and report.read_text().strip()
                found = re.search(r"xserver listening on display (:\d+)", log_path.read_text(errors="replace"))
                return found and found.group(1)

            try:
                number = int(harness.wait_for(display, START_TIMEOUT, f"{name}'s XWayland")[1:])
            except AssertionError as error:
                raise AssertionError(f"{error}; {name}'s output:\n"
                                     + log_path.read_text(errors="replace")[-2000:]) from None
            if name != "weston" or _listens_abstract(process.pid, number):
                break
            # Another server's abstract socket has the number (taken after the look above):
            # weston is started again with the number locked.
            harness._end(process, group=True)
            if lock := _reserve(number):
                reserved.append(lock)
        else:
            raise AssertionError(f"{name}'s XWayland found no display number of its own in 3 starts")
        for lock in reserved:
            lock.unlink(missing_ok=True)
        reserved = []
        if name == "sway":
            socket = runtime / next(p.name for p in runtime.iterdir() if re.fullmatch(r"wayland-\d+", p.name))
        game_runtime = tmpdir / "game-runtime"
        game_runtime.mkdir(mode=0o700)
        game_env = harness._child_env(number, game_runtime)
        game_env["WAYLAND_DISPLAY"] = str(socket)  # a whole path: the compositor's folder is not the game's

        def shoot():
            shooter_env = dict(env, WAYLAND_DISPLAY=socket.name)
            if name == "sway":
                prefix = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if as_nobody else []
                out = subprocess.run(prefix + ["grim", "-t", "ppm", "-"], env=shooter_env, check=True,
                                     capture_output=True, timeout=10).stdout
                header = out.split(b"\n", 3)
                w, h = map(int, header[1].split())
                return w, h, header[3][:3 * w * h]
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
        try:
            conn = harness.wait_for(connected, START_TIMEOUT, f"a connection to {name}'s XWayland")
        except AssertionError as error:
            raise AssertionError(f"{error}\n{name}'s log: " + log_path.read_text(errors="replace")[-2000:]) from None
        server = CompositorServer(number, tmpdir, game_env, conn, name, shoot)
        # Its X window manager names itself once it is up (weston's keeps no _NET_CLIENT_LIST).
        def named():
            check = conn.property_cardinals(conn.root, "_NET_SUPPORTING_WM_CHECK")
            return check and conn.property_text(check[0], "_NET_WM_NAME")

        harness.wait_for(named, START_TIMEOUT, f"{name}'s X window manager")
        yield server
    finally:
        for lock in reserved:
            lock.unlink(missing_ok=True)
        if conn is not None:
            with contextlib.suppress(OSError, ConnectionError):
                conn.close()
        if process is not None:
            harness._end(process, group=True)
        shutil.rmtree(tmpdir, ignore_errors=True)


def setUpModule():
    global X, EMPTY
    X = unittest.enterModuleContext(start_compositor(SESSION))
    # The desktop once its background is drawn (weston's shell draws it a moment after it starts).
    corner = Rect(0, HEIGHT - 32, 32, 32)
    X.wait_for(lambda: set(X.screenshot(corner).colours(corner.points())) != {(0, 0, 0)}, START_TIMEOUT,
               f"{SESSION} to draw the desktop")
    EMPTY = X.steady_screenshot(corner, settle=1.0)


class DisplayOnly(unittest.TestCase):
    def test_the_line_comes_with_only_the_x_display_known(self):
        # The compositor listens on the X socket for its Xwayland: that is how it is found.
        with mock.patch.dict(X.env):
            del X.env["WAYLAND_DISPLAY"]
            game = self.enterContext(Game(X, b"[Data]\r\ncolor=2\r\n"))
        self.assertNotIn("WAYLAND_DISPLAY", game.env)
        game.wait_window("Form1", mapped=True)
        stderr = game.output()[1]
        # The game's one line and nothing else: no word of Qt's beside it.
        self.assertEqual(stderr.splitlines(), [LINES[SESSION]], stderr)


class SessionAsksQtForWayland(unittest.TestCase):
    """A session that exports QT_QPA_PLATFORM for its Qt programs (a common sway
    setting): the game plays through XWayland all the same."""

    def test_the_game_comes_up_on_x_in_its_outline_whatever_the_session_asks(self):
        box = Rect(0, HEIGHT - 32, 32, 32)
        for asked in ("wayland", "wayland;xcb", "wayland-egl"):
            with self.subTest(QT_QPA_PLATFORM=asked):
                with Game(X, b"[Data]\r\ncolor=2\r\n", env={"QT_QPA_PLATFORM": asked}) as game:
                    figure = game.wait_window("Form1", mapped=True)
                    harness.wait_for(lambda: figure.geometry() == box, 5, f"the figure at {box}")
                    shape = figure.shape()
                    self.assertEqual(shape, FIGURE, shape.report(FIGURE))
                    self.assertEqual(game.output()[1].splitlines(), [LINES[SESSION]], game.output()[1])


class StartUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.game = cls.enterClassContext(Game(X, b"[Data]\r\ncolor=2\r\n"))
        cls.figure = cls.game.wait_window("Form1", mapped=True)
        cls.box = Rect(0, HEIGHT - 32, 32, 32)

    def test_one_line_says_what_the_player_will_see(self):
        stderr = self.game.output()[1]
        # The game's one line and nothing else: no word of Qt's beside it.
        self.assertEqual(stderr.splitlines(), [LINES[SESSION]], stderr)

    def test_figure_stands_in_the_corner_in_its_outline_without_a_frame(self):
        # A window manager may move or tile a window a moment after it is mapped.
        harness.wait_for(lambda: self.figure.geometry() == self.box, 5, f"the figure at {self.box}")
        sessions.holds(lambda: self.figure.geometry() == self.box, 1.0, f"the figure at {self.box}")
        self.assertEqual(self.figure.frame(), self.figure.id, "the figure's window is not its own top level")
        shape = self.figure.shape()
        self.assertEqual(shape, FIGURE, shape.report(FIGURE))

    def test_screen_shows_the_figure_in_its_silhouette_over_the_desktop(self):
        inside = FIGURE.translated(self.box.x, self.box.y)
        outside = Region(self.box.points()) - inside

        def check():
            shot = X.screenshot(self.box)
            self.assertEqual(shot.colours(inside), {DARK_RED: len(inside)}, "inside the silhouette")
            changed = shot.difference(EMPTY) & outside
            if changed:
                self.fail(f"{len(changed)} pixels of the box beside the silhouette changed, e.g. "
                          f"{shot.pixel(*next(iter(changed)))} (kept: {harness.keep(shot, self.id())})")
        harness.eventually(check, 10, 0.2)

    def test_the_about_box_adds_no_line(self):
        # Sorted after the checks above, which take a second or more: by now the
        # game has had its first look at the desktop, and where it found no work
        # area it follows the root's windows, and gets a copy of what is sent to
        # the root for the window manager, the About box's own request for its frame.
        play.open_menu(self.game, self.figure)
        play.choose(self.game, *play.TO_ABOUT, "Return")
        box = self.game.wait_window(play.ABOUT, mapped=True)
        # Closed with its button: weston's window manager does not give it the keyboard.
        inside = box.geometry()
        self.game.click(inside.x + ABOUT_BUTTON[0], inside.y + ABOUT_BUTTON[1])
        self.game.wait_for(lambda: play.gone(box), 10, "the About box to close on its button")
        # The game takes its events in order: once the menu a later press opens
        # has shown, the copy has been read.
        play.open_menu(self.game, self.figure)
        play.choose(self.game, "Escape")
        stderr = self.game.output()[1]
        self.assertEqual(stderr.splitlines(), [LINES[SESSION]], stderr)


if __name__ == "__main__":
    harness.main()
