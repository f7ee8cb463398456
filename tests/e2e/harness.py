"""End-to-end harness: the real basindrop on a desktop of its own, driven from outside.

Every test file is one CTest test, run as

    /usr/bin/python3 tests/e2e/test_x.py BINARY [unittest options]

and ends with ``harness.main()``. It needs Debian's python3-xlib, Xvfb and the
window managers it starts: the X queries (window tree, properties, geometry,
SHAPE rectangles, screenshots, a helper window that records clicks, server
grabs) go through python-xlib on one connection, so what a test sees is exactly
what the server holds, never a tool's text output. Input goes through XTEST on
that same connection, as a user's would, in order with the queries: when
``click()`` returns, the server has the click.

A typical test file (one X server for the file, one program per class):

    import unittest
    import desktops
    import harness
    from harness import Game
    from xquery import Rect

    def setUpModule():
        global X
        X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))

    class StartUp(unittest.TestCase):
        @classmethod
        def setUpClass(cls):
            cls.game = cls.enterClassContext(Game(X, b"[Data]\r\ncolor=2\r\n"))
            cls.figure = cls.game.wait_window("Form1", mapped=True)

        def test_figure_stands_in_the_corner(self):
            self.assertEqual(self.figure.geometry(), Rect(0, 736, 32, 32))

    if __name__ == "__main__":
        harness.main()

What the program shows, seen from here: its windows carry _NET_WM_PID and are
found by caption, the title without the program's name that Qt appends
(" — たらい落とし" in Japanese, " — Basin Drop" in English):
"Form1" (figure), "Form2" (basin), "Form4" (balloon window, parked beyond the
right edge) and "MakeRGNTalkWindowTitle" (the same window once it holds a
balloon); a message box is titled with the program's name alone. The screen is
1024 x 768 at 96 DPI (15 twips per pixel), without a panel: the usable area
ends at y = 768.

API (kept stable; add to it, do not change it):

- ``main()``: runs the file's unittest tests, verbose; exit status 1 when one fails.
  After each failure or error it prints, for every program the test involved
  (``Game.involved()``), ``Game.report()``: how it ended, its stderr and the
  sanitizers' reports about it.
- ``binary()``: the program under test (the first command-line argument).
- ``desktops.start(name, width=None, height=None, dpi=96, background=BACKGROUND,
  monitors=None, primary=0)``: context manager that starts desktop `name` (one
  row of ``desktops.DESKTOPS``: a private Xvfb with its window manager, panel or
  compositing manager, or a Wayland compositor with XWayland) and yields an
  ``XServer`` once it is ready; ``desktops.chosen(default)`` is the name in
  $E2E_DESKTOP. On an Xvfb the root window is painted in ``background`` and the
  screen divided into the RandR ``monitors`` (Rects, ``monitors[primary]`` the
  primary; the screen is their bounding box unless width and height are given).
  Everything it started is ended on exit, also when the test fails; when the
  test process is killed (SIGTERM, SIGKILL) the reaper of leftovers.py ends it
  and removes its folders, X socket and lock file. See desktops.py.
- ``XServer``: ``display`` (":N"), ``conn`` (an ``XConnection``), ``env`` (the
  environment for programs on this display: the test's less the desktop
  session's (no DBUS_SESSION_BUS_ADDRESS, QT_*, XDG_*, GTK_* ...), with a private
  home, XDG folders and 0700 XDG_RUNTIME_DIR: see ``desktops.private_home(root)``),
  ``tmpdir``, ``window_manager`` (its name or None), ``desktop`` (the name of its
  row), ``can_screenshot`` / ``no_screenshot`` (where no screenshot can be had,
  why: mutter's XWayland),
  ``workarea()`` (the usable area the window manager publishes, a ``Rect``;
  the screen without one), ``screenshot(rect=None)`` (an ``Image``),
  ``steady_screenshot(rect=None, settle=0.3)`` (once the screen has not changed
  for ``settle`` seconds: the window manager's bars drawn),
  ``helper_window(rect, rgb)`` (a ``HelperWindow`` of the test's own, below
  every other window, that records the button presses it receives:
  ``presses()``, ``stacking_index()``, ``destroy()``), ``wait_for(...)``,
  ``activate(window_id)`` (_NET_ACTIVE_WINDOW as a pager asks it; waits until
  it is active), ``compositing()`` (a compositing manager draws the screen:
  screenshots follow the windows a little later, look with ``eventually``),
  ``dock(edge, size)`` (a ``Dock``: a panel window of type
  _NET_WM_WINDOW_TYPE_DOCK along the whole "left", "right", "top" or "bottom"
  edge, reserving it with _NET_WM_STRUT_PARTIAL; returns once the usable area
  leaves it out; ``rect``, ``geometry()``, ``destroy()``), ``monitors()``
  (the RandR monitors, ``Monitor(name, rect, primary)``),
  ``set_monitors(rects, primary=0)`` (``xrandr --setmonitor``; waits until the
  server lists them), ``screen_rect()`` (the screen's size now),
  ``set_mode(width, height)`` (a RandR mode change; Xvfb must have been started
  at least that large), ``switch_desktop(n)`` and ``show_desktop(on)`` (asked of
  the window manager as a pager does; wait until it has done it).
- The X queries live in xquery.py (what follows down to ``Image``), the desktops in
  desktops.py (``BACKGROUND`` too), the game's model in model.py. ``XConnection`` (``XServer.conn``, on python-xlib: ``display`` is its
  ``Xlib.display.Display`` for anything else), the raw queries: ``root``,
  ``width``, ``height``, ``atom(name)``, ``property(w, name)``,
  ``property_cardinals / property_atoms / property_text(w, name)``,
  ``set_property(w, name, type_name, values)``, ``tree(w)`` ((parent,
  children bottom to top)), ``geometry(w)``, ``attributes(w)`` ((map state,
  override-redirect)), ``shape_rects(w, kind)``, ``image(rect)``,
  ``grabbed()`` (context manager: the server holds every other client still,
  for one consistent look at several things), ``create_window``,
  ``map_window``, ``destroy_window``, ``sync()``, ``send_client_message(w,
  type_name, data)`` (to the root window, for the window manager),
  ``selection_owner(name)``, ``monitors()``, ``pointer()``; XTEST input in
  order with the queries: ``fake_motion(x, y)``, ``fake_button(button,
  press)``, ``fake_keys("alt+F4")``. Queries on a window that has gone raise
  ``XError`` with ``code`` 3 (BadWindow).
- ``Game(xserver, ini=None, args=(), binary_path=None, settings_name=None, env=None)``:
  context manager. Copies the program (``binary()`` unless given) into a
  fresh folder ``dir`` with the settings file ``settings_path``
  (basindrop.ini) holding the bytes ``ini`` (no file when None), starts it on
  the display with the server's environment plus ``env`` (the whole of it in
  ``env``; ``process``, ``pid``) and ends it on exit (``close()``).
  ``settings()`` (the file's bytes or None), ``windows(caption=None)``,
  ``window(caption)`` (the one window or None), ``wait_window(caption,
  mapped=None, condition=None, timeout=10)``, ``describe()`` (its windows, for
  a failure message), ``click(x, y, button=1)``, ``press(x, y, button=1)``,
  ``release(button=1)``, ``key(*keysyms)``, ``move_pointer(x, y)``,
  ``running()``, ``wait_exit(timeout=10)`` (the exit status; negative: the
  signal that ended it), ``output()`` ((stdout, stderr) so far),
  ``sanitizer_reports()`` (the report files, log_path.PID, of the *SAN_OPTIONS),
  ``report()`` (all of that for a failure message),
  ``wait_for(...)``. A caption may also be a compiled ``re`` pattern, searched
  in the full name.
- ``Window``: one X window of the game. ``id``, ``name`` (_NET_WM_NAME when it
  was found; ``current_name()`` reads it again), ``caption``, ``geometry()``
  (absolute ``Rect`` on the screen), ``frame()`` / ``frame_geometry()`` (its
  ancestor below the root: the window manager's frame, or itself),
  ``mapped()`` (viewable), ``override_redirect()``, ``net_wm_state()`` (set
  of atom names such as "_NET_WM_STATE_ABOVE"), ``frame_extents()``
  (_NET_FRAME_EXTENTS or None), ``shape()`` (the SHAPE bounding region in
  window coordinates, a ``Region``), ``shape_on_screen()``,
  ``stacking_index()`` (its frame's position among the root's children,
  bottom 0).
- ``Rect(x, y, width, height)`` with ``right``, ``bottom`` (exclusive),
  ``contains(x, y)``, ``intersection(rect)``, ``points()``.
- ``Region``: a set of pixels, compared by coverage. ``Region(points)``,
  ``Region.from_rects([(x, y, w, h)])``, ``Region.from_edges([(l, t, r, b)])``,
  ``Region.from_mask(text, inside="X")`` (rows written "NN ..XX.." as in a
  drawing), ``translated(dx, dy)``, ``|``, ``-``, ``&``, ``==``, ``len()``,
  ``in``, iteration (row by row), ``bounds()``, ``drawing()``,
  ``report(expected)`` (a readable difference for a failure message).
- ``Image``: a screenshot; ``rect``, ``pixel(x, y)`` in screen coordinates ->
  (r, g, b), ``get(x, y)`` (the same, None outside the screenshot),
  ``colours(points)`` ({colour: count}), ``difference(other, ignore=None)``
  (the ``Region`` where two screenshots of one rectangle differ), ``save(path)`` (PPM).
- ``run_mark()``: this test process's mark ({BASINDROP_E2E_RUN: ...}), which
  every process it starts inherits, for an environment made from nothing (see
  leftovers.py: what carries it is ended when the test process has gone).
- Sanitizer reports: a log_path in the *SAN_OPTIONS is replaced by one in a
  folder under /tmp that any user may write (a program run as another user);
  the reports are moved to the folder meant as programs end. ``Game.close()``
  fails when a sanitizer said on stderr that it could not write its report.
- ``wait_for(predicate, timeout=10, what)``: polls until ``predicate()``
  returns a true value and returns it; raises ``AssertionError`` naming
  ``what`` on the deadline. No test sleeps a fixed time.
- ``eventually(check, timeout=5)``: runs ``check()`` (which asserts) until it
  passes and returns its result; on the deadline re-raises its last failure.
  For what the screen shows, which follows the windows a little later.
- ``keep(image, name)``: saves a screenshot for a failure report, in
  $E2E_ARTIFACTS or the working folder (under ctest: the build's tests/e2e);
  returns its path.
- ``BACKGROUND``: the root window's colour, which no colour of the game equals.
"""

from __future__ import annotations

import atexit
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from typing import Callable, Iterable

import Xlib.error

import desktops
import leftovers
from xquery import Image, Rect, Window, XError, XServer, wait_for

# The keeper of leftovers.py that every program started in this process is told to.
_keeper = desktops.KEEPER
_die_with_parent = desktops.die_with_parent
_end = desktops.end
run_mark = desktops.run_mark

# The figure's window, by its caption.
FIGURE = "Form1"


# --- the sanitizers' reports ---------------------------------------------------
# A sanitized program writes its report to log_path.PID (log_path= in one of the
# *SAN_OPTIONS). A program run as another user (nobody, through setpriv) cannot
# write into the test user's folders (a clone in a mktemp -d folder is closed to
# everyone else): the sanitizer then ends it with status 1, its report lost. So
# each log_path given here (in this process's environment, for everything it
# starts, and in a Game's env) is moved into a folder under /tmp that any user
# may write, one for each folder the reports were meant for. A Game's reports
# are moved to that folder once it is seen to have ended, the rest when this
# process ends and by the reaper (which then removes the shared folder): whoever
# counts them there finds them all.

_LOG_PATH = re.compile(r"(?<![^:,\s])log_path=([^:,\s]+)")
# A suppressions file there may be just as far out of that user's reach: the leak
# checker, unable to read it, ends the program. It is read from a copy under /tmp.
_SUPPRESSIONS = re.compile(r"(?<![^:,\s])suppressions=([^:,\s]+)")
_readable_copies: dict[Path, Path] = {}
_shared_reports: dict[Path, Path] = {}  # the folder meant -> the shared folder used instead
_SHARED_PREFIX = "basindrop-sanitizer-reports-"


def _in_shared_folder(path: Path) -> bool:
    """Whether `path` is in one of the shared folders (of this test process or the one
    that started it)."""
    return path.parent.parent == Path("/tmp") and path.parent.name.startswith(_SHARED_PREFIX)


def _shared_report_folder(folder: Path) -> Path:
    if folder not in _shared_reports:
        shared = Path(tempfile.mkdtemp(prefix=_SHARED_PREFIX, dir="/tmp"))
        shared.chmod(0o1777)  # as /tmp: anyone may add a file, only its owner (and root) remove it
        _keeper.path(shared)
        _keeper.reports(shared, folder)
        _shared_reports[folder] = shared
    return _shared_reports[folder]


def _readable_copy(match: re.Match) -> str:
    path = Path(match.group(1))
    if _in_shared_folder(path):
        return match.group(0)  # a copy already (of the test process that started this one)
    if path not in _readable_copies:
        if not path.is_file():
            return match.group(0)
        folder = Path(tempfile.mkdtemp(prefix=_SHARED_PREFIX, dir="/tmp"))
        folder.chmod(0o755)
        _keeper.path(folder)
        copy = folder / path.name
        shutil.copyfile(path, copy)
        copy.chmod(0o644)
        _readable_copies[path] = copy
    return f"suppressions={_readable_copies[path]}"


def _shared_log_paths(options: str) -> str:
    """Sanitizer options with every log_path to a file moved into its shared folder
    (log_path=stderr and log_path=stdout stay), and every suppressions file read
    from a copy any user may read."""
    def shared(match: re.Match) -> str:
        path = Path(match.group(1))
        if match.group(1) in ("stderr", "stdout") or not path.is_absolute():
            return match.group(0)
        if _in_shared_folder(path):
            return match.group(0)  # already shared (by the test process that started this one)
        return f"log_path={_shared_report_folder(path.parent) / path.name}"
    return _SUPPRESSIONS.sub(_readable_copy, _LOG_PATH.sub(shared, options))


def _log_paths(env: dict[str, str]) -> list[tuple[Path, Path]]:
    """The (written, meant) report prefixes of an environment's *SAN_OPTIONS."""
    meant_for = {shared: folder for folder, shared in _shared_reports.items()}
    paths = []
    for name, options in env.items():
        if name.endswith("SAN_OPTIONS"):
            for match in _LOG_PATH.finditer(options):
                written = Path(match.group(1))
                meant = meant_for.get(written.parent, written.parent) / written.name
                if (written, meant) not in paths:
                    paths.append((written, meant))
    return paths


def _with_shared_log_paths(env: dict[str, str]) -> dict[str, str]:
    return {k: _shared_log_paths(v) if k.endswith("SAN_OPTIONS") else v for k, v in env.items()}


def _collect_all_reports() -> None:
    # The folders stay for what may still write there; the reaper removes them.
    for folder, shared in _shared_reports.items():
        leftovers.collect_reports(shared, folder)


# What a sanitizer writes to stderr when it cannot open its report file.
CANNOT_WRITE_REPORT = "Can't open file: "

os.environ.update(_with_shared_log_paths(dict(os.environ)))
atexit.register(_collect_all_reports)

_binary: Path | None = None


def binary() -> Path:
    """The program under test, as given on the command line."""
    if _binary is None:
        raise RuntimeError("run the test file as: python3 test_x.py PATH_TO_BASINDROP")
    return _binary


def main() -> None:
    """Runs the calling file's tests; the first argument is the program under test."""
    global _binary
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} PATH_TO_BASINDROP [unittest options]")
    _binary = Path(sys.argv[1]).resolve()
    # ctest ends a test that overstays with a signal: clean up on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    unittest.main(module="__main__", argv=[sys.argv[0], *sys.argv[2:]],
                  testRunner=unittest.TextTestRunner(resultclass=_Result, verbosity=2))


class _Result(unittest.TextTestResult):
    """Says, after each failure or error, what the programs of that test wrote to
    stderr and what the sanitizers reported about them: why it ended as it did."""

    def startTest(self, test):
        Game.test_started = time.monotonic()
        super().startTest(test)

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._report()

    def addError(self, test, err):
        super().addError(test, err)
        self._report()

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._report()

    def _report(self) -> None:
        for game in Game.involved():
            self.stream.write(game.report() + "\n")
        self.stream.flush()




def keep(image: "Image", name: str) -> Path:
    """Saves `image` where a failing test's screenshots go; its path."""
    folder = Path(os.environ.get("E2E_ARTIFACTS") or os.getcwd())
    path = folder / (re.sub(r"[^A-Za-z0-9_.-]+", "_", name) + ".ppm")
    image.save(path)
    return path



# --- the game ---------------------------------------------------------------


class Game:
    """The program, copied with its own settings file, running on an XServer."""

    # Every program started in this test process, and when the running test began:
    # for the report on a failure (see involved()).
    started: list["Game"] = []
    test_started = 0.0

    def __init__(self, server: XServer, ini: bytes | None = None, args: Iterable[str] = (),
                 binary_path: str | os.PathLike | None = None, settings_name: str | None = None,
                 env: dict[str, str] | None = None):
        self.server = server
        self.conn = server.conn
        source = Path(binary_path) if binary_path else binary()
        self.dir = Path(tempfile.mkdtemp(prefix="game-", dir=server.tmpdir))
        self.exe = self.dir / source.name
        shutil.copy2(source, self.exe)
        self.settings_path = self.dir / (settings_name or (source.stem + ".ini"))
        if ini is not None:
            self.settings_path.write_bytes(ini)
        self._stdout = open(self.dir / "stdout.txt", "wb")
        self._stderr = open(self.dir / "stderr.txt", "wb")
        # Read through handles of its own: what it wrote stays readable when the
        # server's folder has gone first (a failing test's with-block), until close().
        self._readers = (open(self.dir / "stdout.txt", "rb"), open(self.dir / "stderr.txt", "rb"))
        self._final_output: tuple[str, str] | None = None
        self.env = _with_shared_log_paths(dict(server.env, **(env or {})))
        self._reports_checked = False
        self.process = subprocess.Popen([str(self.exe), *args], cwd=self.dir, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=self._stdout,
                                        stderr=self._stderr, preexec_fn=_die_with_parent)
        self.pid = self.process.pid
        _keeper.process(self.pid)
        self.started_at = time.monotonic()
        self.ended_at: float | None = None
        Game.started.append(self)

    def __enter__(self) -> "Game":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        """Ends the program and waits until the window manager has let go of its windows:
        the next program on this display gets the same window ids, so it must find
        nothing of this one left. Fails when a sanitizer said it could not write
        its report (the run's report is lost: nobody would see what it found)."""
        try:
            ids = {w.id for w in self.windows()}
        except (XError, ConnectionError):
            ids = set()
        _end(self.process)
        self._status()
        self._stdout.close()
        self._stderr.close()
        if self._final_output is None:
            self._final_output = self.output()
            for reader in self._readers:
                reader.close()

        def released():
            managed = self.conn.property_cardinals(self.conn.root, "_NET_CLIENT_LIST") or []
            return not ids & set(managed)

        if ids and not self.server.keeps_destroyed_clients:
            wait_for(released, 30, "the window manager to let go of the program's windows")
        lost = self.lost_reports()
        if lost and not self._reports_checked:
            self._reports_checked = True
            raise AssertionError("the sanitizers could not write a report of the program's run, which is "
                                 "lost:\n" + "\n".join(lost) + "\n" + self.report())
        self._reports_checked = True

    # the program
    def running(self) -> bool:
        return self._status() is None

    def _status(self) -> int | None:
        status = self.process.poll()
        if status is not None and self.ended_at is None:
            self.ended_at = time.monotonic()
            # Its reports go where they were meant to: those it wrote are counted there.
            for written, meant in _log_paths(self.env):
                if written != meant:
                    leftovers.collect_reports(written.parent, meant.parent, f"{written.name}.{self.pid}")
        return status

    def wait_exit(self, timeout: float = 10.0) -> int:
        """Waits for the program to end; its exit status (negative: the signal that ended it)."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program was still running after {timeout:g} s") from None
        return self._status()

    @classmethod
    def involved(cls) -> list["Game"]:
        """The programs the running test may be about: those started or seen ending
        since it began, and those still running (a class's or a module's)."""
        return [g for g in cls.started
                if g.started_at >= cls.test_started or g.running()
                or (g.ended_at is not None and g.ended_at >= cls.test_started)]

    def sanitizer_reports(self) -> list[Path]:
        """The sanitizers' report files about this run: with log_path=P in one of
        the *SAN_OPTIONS, a sanitizer writes its report to P.PID (in the shared
        folder, from which close() moves it to where P meant)."""
        paths = []
        for written, meant in _log_paths(self.env):
            for path in (Path(f"{meant}.{self.pid}"), Path(f"{written}.{self.pid}")):
                if path.exists() and path not in paths:
                    paths.append(path)
        return paths

    def lost_reports(self) -> list[str]:
        """The sanitizers' complaints, on stderr, of report files they could not write."""
        return [line for line in self.output()[1].splitlines() if CANNOT_WRITE_REPORT in line]

    def report(self, limit: int = 6000) -> str:
        """The run, for a failure message: how it ended, its stderr, the sanitizers' reports."""
        status = self._status()
        state = "running" if status is None else f"ended with status {status}"
        lines = [f"--- {self.exe.name} (pid {self.pid}, {state}) wrote to stderr:"]
        stderr = self.output()[1]
        lines.append(("[...]" + stderr[-limit:]) if len(stderr) > limit else (stderr.rstrip() or "(nothing)"))
        for path in self.sanitizer_reports():
            text = path.read_text(errors="replace")
            lines.append(f"--- sanitizer report {path}:")
            lines.append(("[...]" + text[-limit:]) if len(text) > limit else text.rstrip())
        for line in self.lost_reports():
            lines.append(f"--- a sanitizer report that could not be written: {line}")
        return "\n".join(lines)

    def output(self) -> tuple[str, str]:
        """What the program wrote so far to stdout and stderr."""
        if self._final_output is not None:
            return self._final_output
        for f in (self._stdout, self._stderr):
            if not f.closed:
                f.flush()

        def read(reader) -> str:
            reader.seek(0)
            return reader.read().decode(errors="replace")
        return read(self._readers[0]), read(self._readers[1])

    def settings(self) -> bytes | None:
        """The settings file's bytes, None when there is none."""
        try:
            return self.settings_path.read_bytes()
        except FileNotFoundError:
            return None

    # its windows
    def windows(self, caption: str | re.Pattern | None = None) -> list[Window]:
        """The game's windows (by _NET_WM_PID) whose caption equals `caption`,
        or whose full name matches the pattern; all of them when None."""
        # The tree level by level down to four below the root, each level's queries in
        # one round trip; a window of the program ends its branch. A window reparented
        # between two levels' queries shows up twice: it counts once.
        conn = self.conn
        children: dict[int, list[int]] = {}
        mine: list[int] = []
        level = [conn.root]
        for depth in range(5):
            pids = conn.properties(level, "_NET_WM_PID")
            for w, prop in pids.items():
                if w not in mine and prop is not None and prop[1] == 32 and struct.unpack("=I", prop[2][:4])[0] == self.pid \
                        and len(prop[2]) == 4:
                    mine.append(w)
            if depth == 4:
                break
            trees = conn.trees([w for w in level if w in pids and w not in mine])
            level = []
            for w, (_, kids) in trees.items():
                children[w] = kids
                level += kids
        names = conn.properties(mine, "_NET_WM_NAME")
        fallback = conn.properties([w for w in mine if not conn._text(names.get(w))], "WM_NAME")

        found = []
        chosen = set(mine)

        def visit(window: int) -> None:  # from the bottom of each stack up, as the tree lists them
            if window in chosen:
                chosen.discard(window)
                if window not in names:  # gone since its pid was read
                    return
                name = conn._text(names.get(window)) or conn._text(fallback.get(window)) or ""
                w = Window(conn, window, name)
                if caption is None or (w.caption == caption if isinstance(caption, str)
                                       else caption.search(name)):
                    found.append(w)
                return
            for child in children.get(window, ()):
                visit(child)

        visit(conn.root)
        return found

    def window(self, caption: str | re.Pattern) -> Window | None:
        """The one window with that caption (None when there is none; an error when there are several)."""
        found = self.windows(caption)
        if len(found) > 1:
            raise AssertionError(f"{len(found)} windows named {caption!r}: {found}")
        return found[0] if found else None

    def figure_stands_as_put(self, w: Window) -> bool:
        """Whether the figure's window stands as the game put it: unmanaged, or
        managed and left where and as large as the game asked (the place and size
        Qt writes in WM_NORMAL_HINTS), with no frame or border round it. Until then
        a window manager, or the game taking the figure back from one that tiled or
        framed it, is still at work, and a click may miss it."""
        try:
            if w.override_redirect():
                return True
            hints = self.conn.property_cardinals(w.id, "WM_NORMAL_HINTS") or []
            if len(hints) < 5:
                return False
            frame = w.frame()
            border = self.conn.display.create_resource_object("window", frame).get_geometry().border_width
            return w.geometry() == Rect(*hints[1:5]) and self.conn.geometry(frame) == w.geometry() and border == 0
        except (XError, Xlib.error.XError):
            return False  # a frame gone meanwhile: the window manager or the game is at work

    def wait_window(self, caption: str | re.Pattern, mapped: bool | None = None,
                    condition: Callable[[Window], bool] | None = None,
                    timeout: float = 10.0) -> Window:
        """Waits for the window with that caption, mapped (or not) when asked,
        for which `condition` holds when given. The figure's window ("Form1")
        mapped is waited for until it stands as the game put it."""
        def look():
            if not self.running():
                raise AssertionError(f"the program ended (status {self.process.returncode}) "
                                     f"while waiting for {caption!r}; stderr: {self.output()[1]!r}")
            try:
                w = self.window(caption)
                if w is None or (mapped is not None and w.mapped() != mapped):
                    return None
                if caption == FIGURE and mapped and not self.figure_stands_as_put(w):
                    return None
                return w if condition is None or condition(w) else None
            except XError as error:
                if error.code == 3:
                    return None
                raise

        state = "" if mapped is None else (" mapped" if mapped else " unmapped")
        if caption == FIGURE and mapped:
            state += ", standing as the game put it (unframed, where and as large as it asked)"
        try:
            return wait_for(look, timeout, f"window {caption!r}{state}")
        except AssertionError as error:
            raise AssertionError(f"{error}\n{self.describe()}") from None

    def describe(self) -> str:
        """The game's windows as they are now, for a failure message."""
        lines = [f"the program's windows (pid {self.pid}, "
                 f"{'running' if self.running() else f'ended with {self.process.returncode}'}):"]
        for w in self.windows():
            try:
                map_state, override = self.conn.attributes(w.id)
                lines.append(f"  {w!r} {w.geometry()} {map_state}"
                             f"{' override-redirect' if override else ''} {sorted(w.net_wm_state())}")
            except XError:
                lines.append(f"  {w!r} (gone)")
        return "\n".join(lines)

    def wait_for(self, predicate, timeout: float = 10.0, what: str = "the condition"):
        return wait_for(predicate, timeout, what)

    # input, through XTEST as a user's: from the harness's own connection, so each
    # step has reached the server, in order with the queries, when the call returns
    def move_pointer(self, x: int, y: int) -> None:
        self.conn.fake_motion(x, y)

    def click(self, x: int, y: int, button: int = 1) -> None:
        """Moves the pointer to screen point (x, y) and clicks there."""
        self.conn.fake_motion(x, y)
        self.conn.fake_button(button, True)
        self.conn.fake_button(button, False)

    def press(self, x: int, y: int, button: int = 1) -> None:
        self.conn.fake_motion(x, y)
        self.conn.fake_button(button, True)

    def release(self, button: int = 1) -> None:
        self.conn.fake_button(button, False)

    def _xdotool(self, *args: str) -> None:
        """xdotool on this display, for what the harness does not do itself."""
        subprocess.run(["xdotool", *args], env=self.server.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def key(self, *keys: str) -> None:
        """Key presses by X keysym name ("Return", "Escape", "alt+F4") to the focused window."""
        for combination in keys:
            self.conn.fake_keys(combination)
