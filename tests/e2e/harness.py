"""End-to-end harness: the real basindrop on its own Xvfb with a window manager.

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
    import harness
    from harness import Game, Rect

    def setUpModule():
        global X
        X = unittest.enterModuleContext(harness.start_x())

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
- ``start_x(width=1024, height=768, dpi=96, window_manager="openbox", background=BACKGROUND,
  monitors=None, primary=0)``: context manager that starts a private Xvfb (free
  display found by Xvfb itself), paints the root window in ``background``,
  divides the screen into the RandR ``monitors`` (Rects, ``monitors[primary]``
  the primary; the screen is their bounding box unless width and height are
  given), starts the window manager and waits until it manages new windows;
  yields an ``XServer``. ``window_manager``: "openbox" (also True), "icewm",
  "metacity" (with a session bus of its own; it composites), "fluxbox" (each with a
  private home and configuration: nothing of the user's, nothing run beside
  it; icewm's and fluxbox's bottom bars without a clock), "xfwm4" (a session bus
  of its own; it composites), "i3" (its built-in defaults, no bar), "i3bar" (i3
  with its i3bar along the bottom), "awesome" (its shipped rc.lua, top bar
  without the clock, no wallpaper), or None (also False).
  ``WINDOW_MANAGERS`` lists them (one entry each in ``_WINDOW_MANAGER_SETUPS``).
  Everything it started is ended on exit, also when the test fails; when the
  test process is killed (SIGTERM, SIGKILL) the reaper of leftovers.py ends it
  and removes its folders, X socket and lock file.
- ``XServer``: ``display`` (":N"), ``conn`` (an ``XConnection``), ``env`` (the
  environment for programs on this display: the test's less the desktop
  session's (no DBUS_SESSION_BUS_ADDRESS, QT_*, XDG_*, GTK_* ...), with a private
  home, XDG folders and 0700 XDG_RUNTIME_DIR: see ``private_home(root)``), ``tmpdir``, ``window_manager`` (its name or None),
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
- ``XConnection`` (``XServer.conn``, on python-xlib: ``display`` is its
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
import contextlib
import ctypes
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from typing import Callable, Iterable, NamedTuple

try:  # Debian's python3-xlib
    import Xlib.display
    import Xlib.error
    import Xlib.protocol.event
    from Xlib import X, XK
    from Xlib.ext import xtest
except ImportError:  # pragma: no cover - a message instead of a traceback
    sys.exit("harness: python3-xlib is not installed (scripts/install-deps installs it)")

import leftovers

# Everything started here is told to the reaper, which ends and removes what a
# test process leaves behind when it ends however it ends (see leftovers.py).
# The keeper also marks this process's environment (BASINDROP_E2E_RUN): every
# process started from here on, and all that they start, inherit the mark, by
# which the reaper and the ledger know them. An environment made from nothing
# for a child gets it from run_mark().
_keeper = leftovers.Keeper()


def run_mark() -> dict[str, str]:
    """This test process's mark, for a child's environment made from nothing."""
    return {leftovers.MARK: _keeper.mark}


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
    if path.parent.parent == Path("/tmp") and path.parent.name.startswith(_SHARED_PREFIX):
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
        if path.parent.parent == Path("/tmp") and path.parent.name.startswith(_SHARED_PREFIX):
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

SCREEN_WIDTH = 1024
SCREEN_HEIGHT = 768
# How long an X server, a window manager or a session may take to come up: a
# second or two here, but with the machine loaded far beyond its cores (make
# test beside other work) metacity once took more than 20 s.
START_TIMEOUT = 60.0
# The root window's colour: no colour the game paints (figure colours, basin
# greys, balloon black and white, magenta), so a screenshot tells them apart.
BACKGROUND = (0, 96, 160)
# The program's name in Japanese and in English, which Qt appends to every title.
TITLE_SUFFIXES = (" — たらい落とし", " — Basin Drop")
TITLE_SUFFIX = TITLE_SUFFIXES[1]  # the English one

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


def wait_for(predicate: Callable[[], object], timeout: float = 10.0, what: str = "the condition",
             interval: float = 0.01):
    """Polls predicate() until it returns a true value, which it returns.

    Raises AssertionError ("timed out after Ns waiting for WHAT") on the deadline.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def keep(image: "Image", name: str) -> Path:
    """Saves `image` where a failing test's screenshots go; its path."""
    folder = Path(os.environ.get("E2E_ARTIFACTS") or os.getcwd())
    path = folder / (re.sub(r"[^A-Za-z0-9_.-]+", "_", name) + ".ppm")
    image.save(path)
    return path


def eventually(check: Callable[[], object], timeout: float = 5.0, interval: float = 0.02):
    """Runs check() until it returns without an AssertionError and returns its result;
    on the deadline the last AssertionError goes to the caller."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return check()
        except AssertionError:
            if time.monotonic() >= deadline:
                raise
        time.sleep(interval)


# --- geometry ---------------------------------------------------------------


class Rect(NamedTuple):
    x: int
    y: int
    width: int
    height: int

    @property
    def right(self) -> int:
        """First column to the right of the rectangle."""
        return self.x + self.width

    @property
    def bottom(self) -> int:
        """First row below the rectangle."""
        return self.y + self.height

    def contains(self, x: int, y: int) -> bool:
        return self.x <= x < self.right and self.y <= y < self.bottom

    def intersection(self, other: "Rect") -> "Rect":
        """The part of both (empty: width or height 0)."""
        x, y = max(self.x, other.x), max(self.y, other.y)
        return Rect(x, y, max(0, min(self.right, other.right) - x),
                    max(0, min(self.bottom, other.bottom) - y))

    def points(self) -> Iterable[tuple[int, int]]:
        for y in range(self.y, self.bottom):
            for x in range(self.x, self.right):
                yield (x, y)


class Region:
    """A set of pixels (x, y); equality compares the pixels covered."""

    __slots__ = ("pixels",)

    def __init__(self, pixels: Iterable[tuple[int, int]] = ()):
        self.pixels = frozenset(pixels)

    @classmethod
    def from_rects(cls, rects: Iterable[tuple[int, int, int, int]]) -> "Region":
        """Rectangles given as (x, y, width, height)."""
        return cls(p for r in rects for p in Rect(*r).points())

    @classmethod
    def from_edges(cls, rects: Iterable[tuple[int, int, int, int]]) -> "Region":
        """Rectangles given as (left, top, right, bottom), right and bottom exclusive."""
        return cls.from_rects((l, t, r - l, b - t) for l, t, r, b in rects)

    @classmethod
    def from_mask(cls, text: str, inside: str = "X") -> "Region":
        """A drawing: each line "NN row" gives row NN; column c is inside when row[c] is `inside`."""
        pixels = []
        for line in text.splitlines():
            line = line.strip()
            if not line:
                continue
            number, row = line.split(None, 1)
            y = int(number)
            pixels += [(x, y) for x, c in enumerate(row) if c == inside]
        return cls(pixels)

    def translated(self, dx: int, dy: int) -> "Region":
        return Region((x + dx, y + dy) for x, y in self.pixels)

    def bounds(self) -> Rect | None:
        if not self.pixels:
            return None
        xs = [x for x, _ in self.pixels]
        ys = [y for _, y in self.pixels]
        return Rect(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)

    def __or__(self, other: "Region") -> "Region":
        return Region(self.pixels | other.pixels)

    def __sub__(self, other: "Region") -> "Region":
        return Region(self.pixels - other.pixels)

    def __and__(self, other: "Region") -> "Region":
        return Region(self.pixels & other.pixels)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Region) and self.pixels == other.pixels

    def __hash__(self) -> int:
        return hash(self.pixels)

    def __len__(self) -> int:
        return len(self.pixels)

    def __iter__(self):
        return iter(sorted(self.pixels, key=lambda p: (p[1], p[0])))

    def __contains__(self, point: object) -> bool:
        return point in self.pixels

    def drawing(self, area: Rect | None = None, others: "Region | None" = None) -> str:
        """The region as text rows: X inside; with `others`, + for pixels only in others."""
        area = area or (self | (others or Region())).bounds() or Rect(0, 0, 0, 0)
        rows = []
        for y in range(area.y, area.bottom):
            row = "".join("X" if (x, y) in self.pixels
                          else "+" if others is not None and (x, y) in others.pixels else "."
                          for x in range(area.x, area.right))
            rows.append(f"{y:4d} {row}")
        return "\n".join(rows)

    def report(self, expected: "Region") -> str:
        """What differs from `expected`, for a failure message."""
        missing = expected - self
        extra = self - expected
        lines = [f"{len(self)} pixels, expected {len(expected)}; "
                 f"{len(missing)} missing, {len(extra)} extra"]
        if missing:
            lines.append("missing: " + " ".join(f"({x},{y})" for x, y in list(missing)[:16]))
        if extra:
            lines.append("extra: " + " ".join(f"({x},{y})" for x, y in list(extra)[:16]))
        area = (self | expected).bounds()
        if area and area.width <= 120 and area.height <= 60:
            lines.append("actual X, expected but missing +:")
            lines.append(self.drawing(area, missing))
        return "\n".join(lines)

    def __repr__(self) -> str:
        return f"Region({len(self)} pixels, bounds {self.bounds()})"


class Image:
    """A screenshot of `rect` (screen coordinates), 8 bits per channel."""

    def __init__(self, rect: Rect, rgb: bytes):
        self.rect = rect
        self.rgb = rgb

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        """The colour at screen point (x, y)."""
        if not self.rect.contains(x, y):
            raise IndexError(f"({x}, {y}) is outside the screenshot {self.rect}")
        i = 3 * ((y - self.rect.y) * self.rect.width + (x - self.rect.x))
        return (self.rgb[i], self.rgb[i + 1], self.rgb[i + 2])

    def get(self, x: int, y: int) -> tuple[int, int, int] | None:
        """The colour at screen point (x, y), None outside the screenshot."""
        return self.pixel(x, y) if self.rect.contains(x, y) else None

    def colours(self, region: Iterable[tuple[int, int]]) -> dict[tuple[int, int, int], int]:
        """How many pixels of `region` show each colour."""
        counts: dict[tuple[int, int, int], int] = {}
        for x, y in region:
            c = self.pixel(x, y)
            counts[c] = counts.get(c, 0) + 1
        return counts

    def difference(self, other: "Image", ignore: "Region | None" = None) -> Region:
        """The pixels (screen coordinates) where this screenshot and `other` of the same
        rectangle differ, leaving out those in `ignore`."""
        if other.rect != self.rect:
            raise ValueError(f"screenshots of {self.rect} and {other.rect} do not compare")
        ignored = ignore.pixels if ignore is not None else frozenset()
        row_bytes = 3 * self.rect.width
        differing = []
        for row in range(self.rect.height):
            start = row * row_bytes
            if self.rgb[start:start + row_bytes] == other.rgb[start:start + row_bytes]:
                continue
            y = self.rect.y + row
            for column in range(self.rect.width):
                i = start + 3 * column
                if self.rgb[i:i + 3] != other.rgb[i:i + 3] and (self.rect.x + column, y) not in ignored:
                    differing.append((self.rect.x + column, y))
        return Region(differing)

    def save(self, path: str | os.PathLike) -> None:
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.rect.width, self.rect.height) + self.rgb)


# --- the X protocol ---------------------------------------------------------


class XError(Exception):
    """An error the server sent for a request."""

    NAMES = {1: "BadRequest", 2: "BadValue", 3: "BadWindow", 4: "BadPixmap", 5: "BadAtom",
             8: "BadMatch", 9: "BadDrawable", 10: "BadAccess", 14: "BadIDChoice", 16: "BadLength"}

    def __init__(self, code: int, value: int, major: int, minor: int):
        self.code = code
        self.value = value
        super().__init__(f"X error {self.NAMES.get(code, code)} (value 0x{value:x}) "
                         f"for request {major}.{minor}")

    @classmethod
    def of(cls, error: Xlib.error.XError) -> "XError":
        value = error.resource_id  # a number, or a resource object for the bad id
        return cls(error.code, int(getattr(value, "id", value) or 0), error.major_opcode, error.minor_opcode)


@contextlib.contextmanager
def _x_errors(window: bool = False):
    """Turns python-xlib's errors into XError (whose code the tests look at). With
    `window`, BadDrawable counts as BadWindow: the window the query was about has gone."""
    try:
        yield
    except Xlib.error.XError as error:
        converted = XError.of(error)
        if window and converted.code == 9:
            converted = XError(3, converted.value, error.major_opcode, error.minor_opcode)
        raise converted from None
    except Xlib.error.ConnectionClosedError as error:
        raise ConnectionError(f"the X server closed the connection: {error}") from None


class ButtonPress(NamedTuple):
    window: int
    button: int
    x: int  # in the window
    y: int
    root_x: int
    root_y: int


# Modifier names as in "alt+F4", and the key that gives each.
_MODIFIER_KEYS = {"alt": "Alt_L", "ctrl": "Control_L", "control": "Control_L",
                  "shift": "Shift_L", "super": "Super_L", "meta": "Meta_L"}


class XConnection:
    """One X client connection (python-xlib) with the queries the tests make, in
    plain numbers: window ids, atom names, Rects. Requests on it are handled in
    the order they are sent, input through XTEST included."""

    ANY_PROPERTY_TYPE = X.AnyPropertyType
    SHAPE_BOUNDING, SHAPE_CLIP, SHAPE_INPUT = 0, 1, 2

    def __init__(self, display_number: int):
        with _x_errors():
            self.display = Xlib.display.Display(f":{display_number}")
        self._errors: list[XError] = []
        # Errors of requests without a reply: raised by the next sync().
        self.display.set_error_handler(lambda error, request: self._errors.append(XError.of(error)))
        screen = self.display.screen()
        self._root = screen.root
        self.root = screen.root.id
        self.width = screen.width_in_pixels
        self.height = screen.height_in_pixels
        self.root_visual = screen.root_visual
        self.root_depth = screen.root_depth
        self._atoms: dict[str, int] = {}
        self._atom_names: dict[int, str] = {}
        self._presses: list[ButtonPress] = []
        for extension in ("SHAPE", "XTEST"):
            if not self.display.has_extension(extension):
                raise RuntimeError(f"the X server has no {extension} extension")

    def close(self) -> None:
        with contextlib.suppress(Xlib.error.ConnectionClosedError, OSError):
            self.display.close()

    def _window(self, window: int):
        return self.display.create_resource_object("window", window)

    def sync(self) -> None:
        """A round trip: every earlier request has been handled, its errors and events received.
        Raises the first error of an earlier request that had no reply."""
        with _x_errors():
            self.display.sync()
        if self._errors:
            error, self._errors = self._errors[0], []
            raise error

    def flush(self) -> None:
        """Sends the requests made so far without waiting for the server."""
        with _x_errors():
            self.display.flush()

    def new_id(self) -> int:
        return self.display.allocate_resource_id()

    # atoms and properties
    def atom(self, name: str) -> int:
        if name not in self._atoms:
            with _x_errors():
                self._atoms[name] = self.display.intern_atom(name)
            self._atom_names[self._atoms[name]] = name
        return self._atoms[name]

    def atom_name(self, atom: int) -> str:
        if atom not in self._atom_names:
            with _x_errors():
                self._atom_names[atom] = self.display.get_atom_name(atom)
        return self._atom_names[atom]

    def property(self, window: int, name: str) -> tuple[str, int, bytes] | None:
        """(type name, format, raw value) of a window's property, or None when it has none."""
        with _x_errors():
            reply = self._window(window).get_property(self.atom(name), X.AnyPropertyType, 0, 1 << 20)
        return self._property_value(reply)

    def _property_value(self, reply) -> tuple[str, int, bytes] | None:
        if reply is None or reply.property_type == X.NONE:
            return None
        value = reply.value
        if reply.format == 8:
            raw = value if isinstance(value, bytes) else bytes(value)
        else:
            raw = struct.pack(f"={len(value)}{'H' if reply.format == 16 else 'I'}", *value)
        return (self.atom_name(reply.property_type), reply.format, raw)

    def _batch(self, requests: dict) -> dict:
        """The replies to requests sent together (one round trip for all), by key;
        a key whose window has gone (BadWindow) is left out."""
        replies = {}
        for key, request in requests.items():
            try:
                request.reply()
                replies[key] = request
            except Xlib.error.BadWindow:
                pass
            except Xlib.error.XError as error:
                raise XError.of(error) from None
            except Xlib.error.ConnectionClosedError as error:
                raise ConnectionError(f"the X server closed the connection: {error}") from None
        return replies

    def properties(self, windows: Iterable[int], name: str) -> dict[int, tuple[str, int, bytes] | None]:
        """property(w, name) of many windows in one round trip; windows that have gone
        are left out."""
        atom = self.atom(name)
        with _x_errors():
            requests = {w: Xlib.protocol.request.GetProperty(
                display=self.display.display, defer=True, delete=False, window=w, property=atom,
                type=X.AnyPropertyType, long_offset=0, long_length=1 << 20) for w in windows}
        values = {}
        for w, r in self._batch(requests).items():
            if r.property_type:  # as Drawable.get_property leaves it
                r.format, r.value = r.value
            values[w] = self._property_value(r)
        return values

    def trees(self, windows: Iterable[int]) -> dict[int, tuple[int, list[int]]]:
        """tree(w) of many windows in one round trip; windows that have gone are left out."""
        with _x_errors():
            requests = {w: Xlib.protocol.request.QueryTree(display=self.display.display, defer=True,
                                                           window=w) for w in windows}
        return {w: (r.parent.id if r.parent else 0, [c.id for c in r.children])
                for w, r in self._batch(requests).items()}

    def property_cardinals(self, window: int, name: str) -> list[int] | None:
        prop = self.property(window, name)
        if prop is None:
            return None
        _, fmt, value = prop
        code = {8: "B", 16: "H", 32: "I"}[fmt]
        return list(struct.unpack(f"={len(value) * 8 // fmt}{code}", value))

    def property_atoms(self, window: int, name: str) -> list[str] | None:
        values = self.property_cardinals(window, name)
        return None if values is None else [self.atom_name(a) for a in values if a]

    def property_text(self, window: int, name: str) -> str | None:
        return self._text(self.property(window, name))

    @staticmethod
    def _text(prop: tuple[str, int, bytes] | None) -> str | None:
        if prop is None:
            return None
        return prop[2].decode("utf-8" if prop[0] == "UTF8_STRING" else "latin-1", errors="replace")

    def set_property(self, window: int, name: str, type_name: str, values: Iterable[int] | bytes | str,
                     fmt: int = 32) -> None:
        """Sets a property: numbers (CARDINAL, ATOM, WINDOW: format 32) or text, str or
        bytes (format 8)."""
        if isinstance(values, str):
            values = values.encode()
        if isinstance(values, bytes):
            fmt = 8
        data = values if isinstance(values, bytes) else list(values)
        with _x_errors():
            self._window(window).change_property(self.atom(name), self.atom(type_name), fmt, data)
        self.sync()

    # windows
    def tree(self, window: int) -> tuple[int, list[int]]:
        """(parent, children from the bottom of the stack to its top)."""
        with _x_errors():
            reply = self._window(window).query_tree()
        parent = reply.parent.id if reply.parent else 0
        return parent, [child.id for child in reply.children]

    def geometry(self, window: int) -> Rect:
        """The window's inside (without its X border) on the screen."""
        with _x_errors(window=True):
            w = self._window(window)
            g = w.get_geometry()
            at = self._root.translate_coords(w, 0, 0)  # from the window to the root
        return Rect(at.x, at.y, g.width, g.height)

    def attributes(self, window: int) -> tuple[str, bool]:
        """(map state "unmapped" / "unviewable" / "viewable", override-redirect)."""
        with _x_errors():
            reply = self._window(window).get_attributes()
        return (("unmapped", "unviewable", "viewable")[reply.map_state], bool(reply.override_redirect))

    def selected_events(self, window: int) -> int:
        """The events that some client or other has selected on the window: every
        client's event mask together (X.SubstructureNotifyMask and the like)."""
        with _x_errors():
            return self._window(window).get_attributes().all_event_masks

    def extension(self, name: str) -> int:
        """The major opcode of an extension."""
        with _x_errors():
            reply = self.display.query_extension(name)
        if reply is None:
            raise RuntimeError(f"the X server has no {name} extension")
        return reply.major_opcode

    def shape_rects(self, window: int, kind: int = SHAPE_BOUNDING) -> list[tuple[int, int, int, int]]:
        """The SHAPE region's rectangles (x, y, width, height) in window coordinates.
        An unshaped window gives one rectangle: the window and its border."""
        with _x_errors():
            reply = self._window(window).shape_get_rectangles(kind)
        return [(r.x, r.y, r.width, r.height) for r in reply.rectangles]

    def image(self, rect: Rect) -> Image:
        """A screenshot of `rect` of the root window, as the screen shows it."""
        formats = {f.depth: f.bits_per_pixel for f in self.display.display.info.pixmap_formats}
        visual = next((v for d in self.display.screen().allowed_depths for v in d.visuals
                       if v.visual_id == self.root_visual), None)
        if self.root_depth != 24 or formats.get(24) != 32 or self.display.display.info.image_byte_order != 0 \
                or visual is None or (visual.red_mask, visual.green_mask, visual.blue_mask) != (0xFF0000, 0xFF00, 0xFF):
            raise RuntimeError("screenshots need a 24-bit TrueColor screen (Xvfb -screen 0 WxHx24)")
        with _x_errors():
            data = self._root.get_image(rect.x, rect.y, rect.width, rect.height,
                                        X.ZPixmap, 0xFFFFFFFF).data
        rgb = bytearray(3 * rect.width * rect.height)
        rgb[0::3] = data[2::4]
        rgb[1::3] = data[1::4]
        rgb[2::3] = data[0::4]
        return Image(rect, bytes(rgb))

    @contextlib.contextmanager
    def grabbed(self):
        """Holds every other client still, for a consistent look at several windows."""
        with _x_errors():
            self.display.grab_server()
        try:
            yield
        finally:
            with _x_errors():
                self.display.ungrab_server()
            self.sync()

    def set_root_colour(self, rgb: tuple[int, int, int]) -> None:
        with _x_errors():
            self._root.change_attributes(background_pixel=_pixel(rgb))
            self._root.clear_area(0, 0, 0, 0)  # the whole window
        self.sync()

    def create_window(self, rect: Rect, rgb: tuple[int, int, int], event_mask: int = 0,
                      override_redirect: bool = True) -> int:
        """A window in colour `rgb`. Override-redirect (the window manager leaves it
        alone) it is mapped at the bottom of the stack; otherwise it is left unmapped."""
        with _x_errors():
            window = self._root.create_window(
                rect.x, rect.y, rect.width, rect.height, 0, X.CopyFromParent, X.InputOutput,
                X.CopyFromParent, background_pixel=_pixel(rgb),
                override_redirect=int(override_redirect), event_mask=event_mask)
            if override_redirect:
                window.configure(stack_mode=X.Below)
                window.map()
        self.sync()
        return window.id

    def map_window(self, window: int) -> None:
        with _x_errors():
            self._window(window).map()
        self.sync()

    def destroy_window(self, window: int) -> None:
        with _x_errors():
            self._window(window).destroy()
        self.sync()

    def send_client_message(self, window: int, type_name: str, data: Iterable[int],
                            destination: int | None = None) -> None:
        """A ClientMessage about `window` of type `type_name` with five 32-bit values, sent
        to the root window for the window manager (as pagers and task bars send them)."""
        values = list(data) + [0] * (5 - len(list(data)))
        event = Xlib.protocol.event.ClientMessage(window=self._window(window),
                                                   client_type=self.atom(type_name),
                                                   data=(32, values[:5]))
        with _x_errors():
            self._window(destination or self.root).send_event(
                event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.sync()

    def _take_events(self) -> None:
        """Moves the events received so far off python-xlib's queue."""
        with _x_errors():
            while self.display.pending_events():
                event = self.display.next_event()
                if event.type == X.ButtonPress:
                    self._presses.append(ButtonPress(event.window.id, event.detail, event.event_x,
                                                     event.event_y, event.root_x, event.root_y))

    def button_presses(self, window: int) -> list[ButtonPress]:
        """The button presses received for `window` so far (taken off the queue)."""
        self.sync()
        self._take_events()
        mine = [p for p in self._presses if p.window == window]
        self._presses = [p for p in self._presses if p.window != window]
        return mine

    def selection_owner(self, name: str) -> int:
        """The window that owns the selection `name` (0: none)."""
        with _x_errors():
            owner = self.display.get_selection_owner(self.atom(name))
        return getattr(owner, "id", owner) or 0

    def monitors(self) -> list["Monitor"]:
        """The RandR monitors (RandR 1.5), the primary one marked."""
        with _x_errors():
            reply = self._root.xrandr_get_monitors(True)
        return [Monitor(self.atom_name(m.name), Rect(m.x, m.y, m.width_in_pixels, m.height_in_pixels),
                        bool(m.primary)) for m in reply.monitors]

    def output_names(self) -> list[str]:
        """The names of the screen's RandR outputs (Xvfb has one, "screen")."""
        with _x_errors():
            resources = self._root.xrandr_get_screen_resources()
            return [self.display.xrandr_get_output_info(o, resources.config_timestamp).name
                    for o in resources.outputs]

    # input through XTEST, in order with every other request on this connection
    def pointer(self) -> tuple[int, int]:
        """Where the pointer is on the screen."""
        with _x_errors():
            reply = self._root.query_pointer()
        return (reply.root_x, reply.root_y)

    def fake_motion(self, x: int, y: int) -> None:
        with _x_errors():
            xtest.fake_input(self.display, X.MotionNotify, x=x, y=y, root=self.root)
        self.sync()

    def fake_button(self, button: int, press: bool) -> None:
        with _x_errors():
            xtest.fake_input(self.display, X.ButtonPress if press else X.ButtonRelease, button)
        self.sync()

    def keycode(self, keysym_name: str) -> tuple[int, bool]:
        """(keycode, whether Shift is needed) for a keysym name such as "Return" or "a"."""
        keysym = XK.string_to_keysym(keysym_name)
        if keysym == X.NoSymbol and len(keysym_name) == 1:
            keysym = ord(keysym_name)
        with _x_errors():
            for keycode, index in self.display.keysym_to_keycodes(keysym):
                if index in (0, 1):
                    return keycode, index == 1
        raise ValueError(f"no key gives the keysym {keysym_name!r} on this server's keyboard")

    def fake_keys(self, combination: str) -> None:
        """Presses and releases a key, with modifiers held: "Return", "alt+F4", "shift+Tab"."""
        *modifiers, name = combination.split("+")
        keys = [self.keycode(_MODIFIER_KEYS.get(m.lower(), m))[0] for m in modifiers]
        keycode, shift = self.keycode(name)
        if shift:
            keys.append(self.keycode("Shift_L")[0])
        with _x_errors():
            for k in keys:
                xtest.fake_input(self.display, X.KeyPress, k)
            xtest.fake_input(self.display, X.KeyPress, keycode)
            xtest.fake_input(self.display, X.KeyRelease, keycode)
            for k in reversed(keys):
                xtest.fake_input(self.display, X.KeyRelease, k)
        self.sync()


def _pixel(rgb: tuple[int, int, int]) -> int:
    return (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]


# --- the X server -----------------------------------------------------------


def _die_with_parent(sig: int = signal.SIGKILL) -> None:
    """In the child: end when the test process ends, however it ends (by `sig`)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, sig)


def _end_with_parent_cleanly() -> None:
    """In an X server: SIGTERM when the test process ends, on which the server
    removes its socket and lock file (on SIGKILL it leaves them)."""
    _die_with_parent(signal.SIGTERM)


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
    runtime.mkdir(mode=0o700, exist_ok=True)
    return {"HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"), "XDG_CACHE_HOME": str(home / "cache"),
            "XDG_DATA_HOME": str(home / "data"), "XDG_STATE_HOME": str(home / "state"),
            "XDG_RUNTIME_DIR": str(runtime), "XDG_CONFIG_DIRS": "/etc/xdg", "XDG_DATA_DIRS": "/usr/share"}


def _end(process: subprocess.Popen, grace: float = 3.0, group: bool = False) -> None:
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
    _keeper.process_ended(process.pid, group)


class HelperWindow:
    """A plain window of the test's own, below every other window, that records clicks."""

    BUTTON_PRESS_MASK = 1 << 2

    def __init__(self, conn: XConnection, rect: Rect, rgb: tuple[int, int, int]):
        self.conn = conn
        self.rect = rect
        self.rgb = rgb
        self.id = conn.create_window(rect, rgb, self.BUTTON_PRESS_MASK)

    def stacking_index(self) -> int:
        """The position among the root's children, 0 at the bottom."""
        return self.conn.tree(self.conn.root)[1].index(self.id)

    def presses(self) -> list[ButtonPress]:
        """The presses received since the last call."""
        return self.conn.button_presses(self.id)

    def destroy(self) -> None:
        self.conn.destroy_window(self.id)


class Monitor(NamedTuple):
    """A RandR monitor: its name, its place on the screen, whether it is the primary."""
    name: str
    rect: Rect
    primary: bool


class Dock:
    """A panel of the test's own along one edge of the screen: a dock window that
    reserves its strip with _NET_WM_STRUT_PARTIAL (see XServer.dock())."""

    EDGES = ("left", "right", "top", "bottom")
    COLOUR = (48, 48, 48)

    def __init__(self, server: "XServer", edge: str, size: int):
        if edge not in self.EDGES:
            raise ValueError(f"a dock's edge is one of {self.EDGES}, not {edge!r}")
        conn = server.conn
        self.conn = conn
        self.edge = edge
        self.size = size
        w, h = conn.width, conn.height
        self.rect = {"left": Rect(0, 0, size, h), "right": Rect(w - size, 0, size, h),
                     "top": Rect(0, 0, w, size), "bottom": Rect(0, h - size, w, size)}[edge]
        # left, right, top, bottom; then the start and end of each strip along its edge
        strut = [0] * 12
        index = self.EDGES.index(edge)
        strut[index] = size
        strut[4 + 2 * index:6 + 2 * index] = [0, (h if index < 2 else w) - 1]
        self.id = conn.create_window(self.rect, self.COLOUR, override_redirect=False)
        conn.set_property(self.id, "WM_NAME", "STRING", "dock")
        conn.set_property(self.id, "_NET_WM_NAME", "UTF8_STRING", "dock")
        conn.set_property(self.id, "_NET_WM_WINDOW_TYPE", "ATOM", [conn.atom("_NET_WM_WINDOW_TYPE_DOCK")])
        conn.set_property(self.id, "_NET_WM_STRUT_PARTIAL", "CARDINAL", strut)
        conn.set_property(self.id, "_NET_WM_STRUT", "CARDINAL", strut[:4])
        # WM_NORMAL_HINTS: the position and size are the user's (USPosition | USSize | PPosition | PSize)
        conn.set_property(self.id, "WM_NORMAL_HINTS", "WM_SIZE_HINTS",
                          [1 | 2 | 4 | 8, *self.rect] + [0] * 13)
        conn.map_window(self.id)
        server.wait_for(lambda: conn.attributes(self.id)[0] == "viewable", 10, "the dock to show")
        if server.window_manager:
            server.wait_for(lambda: server.workarea().intersection(self.rect).width == 0
                            or server.workarea().intersection(self.rect).height == 0,
                            10, f"the usable area to leave out the {edge} dock {self.rect}")

    def geometry(self) -> Rect:
        return self.conn.geometry(self.id)

    def destroy(self) -> None:
        self.conn.destroy_window(self.id)


class XServer:
    """A running Xvfb with its window manager; see start_x()."""

    def __init__(self, number: int, tmpdir: Path, env: dict[str, str], conn: XConnection,
                 window_manager: str | None = None):
        self.number = number
        self.display = f":{number}"
        self.tmpdir = tmpdir
        self.env = env
        self.conn = conn
        self.window_manager = window_manager

    def workarea(self) -> Rect:
        """The usable area of the screen as the window manager publishes it
        (_NET_WORKAREA of desktop 0); without one (i3, awesome, no window manager)
        the screen less the strips the shown panels cover: the windows of the
        root's top two levels that reserve an edge (_NET_WM_STRUT(_PARTIAL)), each
        where it stands (i3 frames its bar; awesome's bar is its own window)."""
        values = self.conn.property_cardinals(self.conn.root, "_NET_WORKAREA")
        if values and len(values) >= 4:
            return Rect(*values[:4])
        left, top, right, bottom = 0, 0, self.conn.width, self.conn.height
        for window, edges in self.panels().items():
            try:
                if self.conn.attributes(window)[0] != "viewable":
                    continue
                at = self.conn.geometry(window)
            except XError:
                continue  # gone meanwhile
            if edges[0]:
                left = max(left, at.right)
            if edges[1]:
                right = min(right, at.x)
            if edges[2]:
                top = max(top, at.bottom)
            if edges[3]:
                bottom = min(bottom, at.y)
        return Rect(left, top, right - left, bottom - top)

    def panels(self) -> dict[int, list[int]]:
        """The windows of the root's top two levels that reserve a strip along an
        edge: their _NET_WM_STRUT_PARTIAL, or _NET_WM_STRUT, left, right, top, bottom first."""
        top = self.conn.tree(self.conn.root)[1]
        windows = top + [c for _, children in self.conn.trees(top).values() for c in children]
        found = {}
        for name in ("_NET_WM_STRUT", "_NET_WM_STRUT_PARTIAL"):
            for window, prop in self.conn.properties(windows, name).items():
                if prop is not None and prop[1] == 32 and len(prop[2]) >= 16:
                    edges = list(struct.unpack(f"={len(prop[2]) // 4}I", prop[2]))
                    if any(edges[:4]):
                        found[window] = edges
        return found

    def screenshot(self, rect: Rect | None = None) -> Image:
        return self.conn.image(rect or Rect(0, 0, self.conn.width, self.conn.height))

    def steady_screenshot(self, rect: Rect | None = None, settle: float = 0.3,
                          timeout: float = 10.0) -> Image:
        """A screenshot once the screen has stopped changing: the same for `settle`
        seconds (a window manager draws its bars a while after it manages windows)."""
        last = self.screenshot(rect)
        since = time.monotonic()
        deadline = since + timeout
        while True:
            time.sleep(0.02)
            shot = self.screenshot(rect)
            now = time.monotonic()
            if shot.rgb != last.rgb:
                last, since = shot, now
            elif now - since >= settle:
                return shot
            if now >= deadline:
                raise AssertionError(f"the screen kept changing for {timeout:g} s")

    def helper_window(self, rect: Rect, rgb: tuple[int, int, int]) -> HelperWindow:
        return HelperWindow(self.conn, rect, rgb)

    def wait_for(self, predicate, timeout: float = 10.0, what: str = "the condition"):
        return wait_for(predicate, timeout, what)

    def activate(self, window: int, timeout: float = 10.0) -> None:
        """Asks the window manager to make `window` the active one, as a pager does,
        and waits until it is (_NET_ACTIVE_WINDOW on the root)."""
        self.conn.send_client_message(window, "_NET_ACTIVE_WINDOW", [2, 0, 0])  # source: a pager
        wait_for(lambda: (self.conn.property_cardinals(self.conn.root, "_NET_ACTIVE_WINDOW") or [0])[0]
                 == window, timeout, f"window 0x{window:x} to become the active one")

    def compositing(self) -> bool:
        """Whether a compositing manager draws the screen (it owns _NET_WM_CM_S0). Then
        what a screenshot shows follows the windows only once it has repainted, and it
        may draw what is no window (shadows): look with eventually()."""
        return self.conn.selection_owner("_NET_WM_CM_S0") != 0

    def dock(self, edge: str, size: int) -> Dock:
        """A dock window `size` pixels thick along the whole `edge` ("left", "right",
        "top", "bottom") of the screen, reserving its strip with _NET_WM_STRUT_PARTIAL
        as a panel does. Returns once it shows and, under a window manager, the usable
        area leaves it out. ``destroy()`` takes it away."""
        return Dock(self, edge, size)

    def monitors(self) -> list[Monitor]:
        """The RandR monitors, as programs see them."""
        return self.conn.monitors()

    def set_monitors(self, rects: Iterable[Rect], primary: int = 0) -> list[Monitor]:
        """Divides the screen into RandR monitors (xrandr --setmonitor), rects[primary]
        the primary one, and waits until the server lists exactly those. Programs and
        window managers started afterwards see them; running ones may or may not
        follow. Returns the monitors."""
        rects = [Rect(*r) for r in rects]
        if not 0 <= primary < len(rects):
            raise ValueError(f"primary {primary} is not one of the {len(rects)} monitors")
        xrandr = shutil.which("xrandr")
        if xrandr is None:
            raise RuntimeError("xrandr is not installed (scripts/install-deps installs x11-xserver-utils)")
        for m in self.monitors():
            if m.name.startswith("e2e-"):
                subprocess.run([xrandr, "--delmonitor", m.name], env=self.env, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        output = self.conn.output_names()[0]
        for i, r in enumerate(rects):
            # 96 DPI in millimetres; the first monitor takes over the screen's only
            # output (and with it the monitor RandR makes for it), the others have none.
            size = f"{r.width}/{round(r.width * 25.4 / 96)}x{r.height}/{round(r.height * 25.4 / 96)}"
            name = ("*" if i == primary else "") + f"e2e-{i}"
            subprocess.run([xrandr, "--setmonitor", name, f"{size}+{r.x}+{r.y}",
                            output if i == 0 else "none"],
                           env=self.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wanted = sorted((f"e2e-{i}", r, i == primary) for i, r in enumerate(rects))
        return wait_for(lambda: sorted(self.monitors()) == wanted and self.monitors(), 10,
                        f"the monitors {wanted}")


    # --- a desktop that changes while a program runs ---------------------------

    def screen_rect(self) -> Rect:
        """The whole screen as it is now (``conn.width`` and ``height`` are its size
        when the harness connected, before any change of mode)."""
        g = self.conn.geometry(self.conn.root)
        return Rect(0, 0, g.width, g.height)

    def set_mode(self, width: int, height: int) -> None:
        """Gives the screen's output the mode width x height (xrandr --newmode /
        --addmode as needed, then --mode), as a user changing the resolution does,
        and waits until the screen has that size. Xvfb offers sizes up to the one
        it was started with."""
        name = f"{width}x{height}"
        run = lambda *args, check=True: subprocess.run(["xrandr", *args], env=self.env, check=check,
                                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        output = self.conn.output_names()[0]
        # A mode that no output uses any more is dropped: it is added again each time.
        run("--newmode", name, "0", str(width), "0", "0", "0", str(height), "0", "0", "0", check=False)
        run("--addmode", output, name, check=False)
        run("--output", output, "--mode", name)
        wait_for(lambda: self.screen_rect() == Rect(0, 0, width, height), 10, f"the screen to be {name}")

    def switch_desktop(self, number: int) -> None:
        """Asks the window manager for virtual desktop `number`, as a pager does, and
        waits until it is the current one."""
        self.conn.send_client_message(self.conn.root, "_NET_CURRENT_DESKTOP", [number, 0])
        wait_for(lambda: (self.conn.property_cardinals(self.conn.root, "_NET_CURRENT_DESKTOP") or [None])[0]
                 == number, 10, f"desktop {number} to be the current one")

    def show_desktop(self, showing: bool) -> None:
        """Asks the window manager to show the desktop (hiding the windows) or to
        stop showing it, and waits until it says so (_NET_SHOWING_DESKTOP)."""
        self.conn.send_client_message(self.conn.root, "_NET_SHOWING_DESKTOP", [int(showing)])
        wait_for(lambda: (self.conn.property_cardinals(self.conn.root, "_NET_SHOWING_DESKTOP") or [0])[0]
                 == int(showing), 10, f"the window manager to {'show' if showing else 'stop showing'} the desktop")
# What of the machine's session would lead a program started here to the user's
# desktop, session bus, settings, theme or input method: none of it is passed on.
_SESSION_VARIABLES = ("DISPLAY", "XAUTHORITY", "HOME", "SESSION_MANAGER", "DESKTOP_SESSION", "XMODIFIERS",
                      "SWAYSOCK", "I3SOCK")
_SESSION_PREFIXES = ("QT_", "WAYLAND_", "XDG_", "DBUS_SESSION", "GTK_", "GDK_", "GIO_", "GSETTINGS_", "DCONF_",
                     "KDE_", "GNOME_", "XCURSOR_")


def _child_env(number: int, runtime: Path) -> dict[str, str]:
    """The environment of a program on display `number`: the test's (its PATH, its
    language, the sanitizers' options) less the session's, with a private home
    beside `runtime`, the private runtime folder it gets."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(_SESSION_PREFIXES) and k not in _SESSION_VARIABLES}
    env.update(private_home(runtime.parent / "programs", runtime))
    env["DISPLAY"] = f":{number}"
    return env


def _wait_until_managing(conn: XConnection, name: str = "the window manager",
                         timeout: float = START_TIMEOUT) -> None:
    """Waits until the window manager manages a new window. openbox announces
    itself before it has started up; a window mapped before then is never shown."""
    def managed(window: int) -> bool:
        return window in (conn.property_cardinals(conn.root, "_NET_CLIENT_LIST") or [])

    probe = conn.create_window(Rect(0, 0, 1, 1), (0, 0, 0), override_redirect=False)
    deadline = time.monotonic() + timeout
    while True:
        conn.map_window(probe)  # again: a request that came too early went unheard
        try:
            wait_for(lambda: managed(probe), 0.05, "the window manager to manage a window")
            break
        except AssertionError:
            if time.monotonic() >= deadline:
                raise AssertionError(f"{name} did not manage a window within {timeout:g} s") from None
    conn.destroy_window(probe)
    wait_for(lambda: not managed(probe), timeout, "the window manager to let go of a window")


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


# The window managers start_x() starts, each with a configuration of its own
# written under the private home it gets (HOME): name -> the function that writes
# it and returns the command and whether it needs a session bus (a private one).
# Nothing outside the test: no autostart, wallpaper setter or first-run dialog.


def _openbox(home: Path) -> tuple[list[str], bool]:
    # Debian's /etc/xdg/openbox/rc.xml (no user rc.xml under the private
    # XDG_CONFIG_HOME); autostart is openbox-session's, not openbox's.
    return ["openbox", "--sm-disable"], False


def _icewm(home: Path) -> tuple[list[str], bool]:
    config = home / "icewm"  # ICEWM_PRIVCFG
    config.mkdir(parents=True)
    (config / "preferences").write_text(_ICEWM_PREFERENCES)
    return ["icewm"], False


def _metacity(home: Path) -> tuple[list[str], bool]:
    # Its settings come through GSettings (dconf over a session bus): a private bus
    # and a private dconf database under `home`, the defaults otherwise.
    return ["metacity", "--sm-disable"], True


def _fluxbox(home: Path) -> tuple[list[str], bool]:
    config = home / ".fluxbox"
    config.mkdir(parents=True)
    (config / "init").write_text(_FLUXBOX_INIT.format(home=home))
    (config / "overlay").write_text("background: unset\n")
    for empty in ("keys", "apps", "menu"):
        (config / empty).write_text("")
    return ["fluxbox", "-rc", str(config / "init")], False


def _i3(home: Path) -> tuple[list[str], bool]:
    # i3's built-in defaults (normal borders, floating rules, focus) with nothing
    # started: no bar, no autostart, none of /etc/i3/config's programs.
    config = home / "i3-config"
    # Without the version line i3 takes the file for an old one and converts
    # it, adding a bar.
    config.write_text("# i3 config file (v4)\nfont pango:monospace 8\n")
    return ["i3", "-c", str(config)], False


def _awesome(home: Path) -> tuple[list[str], bool]:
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
    config = home / "rc.lua"
    return ["awesome", "-c", str(config)], False


def _xfwm4(home: Path) -> tuple[list[str], bool]:
    # Xfce's window manager with its defaults (compositing on) from a private
    # xfconf database; no other Xfce session program.
    return ["xfwm4", "--replace", "--sm-client-disable"], True


def _i3bar(home: Path) -> tuple[list[str], bool]:
    # i3 as above with its own bar along the bottom: a dock it frames and does not
    # list among its clients, publishing no work area. The bar shows the
    # workspace buttons alone (no status command: nothing else is started).
    config = home / "i3-config"
    config.write_text("# i3 config file (v4)\nfont pango:monospace 8\n"
                      "bar {\n    position bottom\n}\n")
    return ["i3", "-c", str(config)], False


_WINDOW_MANAGER_SETUPS: dict[str, Callable[[Path], tuple[list[str], bool]]] = {
    "openbox": _openbox,
    "icewm": _icewm,
    "metacity": _metacity,
    "fluxbox": _fluxbox,
    "xfwm4": _xfwm4,
    "i3": _i3,
    "i3bar": _i3bar,
    "awesome": _awesome,
}

# The window managers whose own bar takes a strip, by the edge it lies on.
_BARS = {"i3bar": "bottom", "awesome": "y"}

WINDOW_MANAGERS = tuple(_WINDOW_MANAGER_SETUPS)


def _window_manager_command(name: str, home: Path) -> tuple[list[str], bool]:
    """The command that starts window manager `name` with the private configuration
    under `home`, and whether it needs a session bus."""
    if name not in _WINDOW_MANAGER_SETUPS:
        raise ValueError(f"unknown window manager {name!r}; one of {', '.join(WINDOW_MANAGERS)} or None")
    return _WINDOW_MANAGER_SETUPS[name](home)


@contextlib.contextmanager
def start_x(width: int | None = None, height: int | None = None, dpi: int = 96,
            window_manager: str | bool | None = "openbox",
            background: tuple[int, int, int] = BACKGROUND,
            monitors: Iterable[Rect] | None = None, primary: int = 0):
    """A private X server (Xvfb at `dpi`, 24 bits), its root in `background`,
    divided into the RandR `monitors` (Rects; `primary` the index of the primary
    one; the screen is then their bounding box unless width and height are given),
    with `window_manager` managing it: "openbox" (True), "icewm", "metacity",
    "fluxbox", "xfwm4", "i3", "i3bar" (i3 with its bar), "awesome", or None (False) for none. Yields an XServer."""
    if window_manager is True:
        window_manager = "openbox"
    window_manager = window_manager or None
    if window_manager is not None and window_manager not in WINDOW_MANAGERS:
        raise ValueError(f"unknown window manager {window_manager!r}; one of {WINDOW_MANAGERS} or None")
    monitors = [Rect(*r) for r in monitors] if monitors else None
    if width is None:
        width = max(r.right for r in monitors) if monitors else SCREEN_WIDTH
    if height is None:
        height = max(r.bottom for r in monitors) if monitors else SCREEN_HEIGHT
    tools = ["Xvfb"] + (["xrandr"] if monitors else [])
    for tool in tools:
        if shutil.which(tool) is None:
            raise RuntimeError(f"{tool} is not installed (scripts/install-deps installs it)")
    tmpdir = Path(tempfile.mkdtemp(prefix="basindrop-e2e-"))
    _keeper.path(tmpdir)
    processes: list[subprocess.Popen] = []
    conn = None
    log = None
    number = None
    try:
        started = time.time()
        read_end, write_end = os.pipe()
        log = open(tmpdir / "xvfb.log", "wb")
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
             "-screen", "0", f"{width}x{height}x24", "-dpi", str(dpi)],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            preexec_fn=_end_with_parent_cleanly)
        processes.append(xvfb)
        _keeper.process(xvfb.pid)
        os.close(write_end)
        number_text = b""
        deadline = time.monotonic() + START_TIMEOUT
        while not number_text.endswith(b"\n"):
            ready = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))[0]
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                os.close(read_end)
                how = (f"it ended with status {xvfb.poll()}" if xvfb.poll() is not None
                       else f"it named no display within {START_TIMEOUT:g} s")
                text = (tmpdir / "xvfb.log").read_text(errors="replace")
                raise RuntimeError(f"Xvfb did not start ({how}): "
                                   + (text if len(text) < 3000 else text[:1000] + "\n[...]\n" + text[-2000:]))
            number_text += chunk
        os.close(read_end)
        number = int(number_text)
        _keeper.display(number, started)

        runtime = tmpdir / "runtime"
        runtime.mkdir(mode=0o700)
        env = _child_env(number, runtime)
        conn = XConnection(number)
        conn.set_root_colour(background)
        server = XServer(number, tmpdir, env, conn, window_manager)
        if monitors:
            server.set_monitors(monitors, primary)

        if window_manager:
            # A new user's home: nothing of the machine's user's settings.
            wm_env = dict(env, **private_home(tmpdir / "wm"))
            wm_home = Path(wm_env["HOME"])
            wm_env.update(ICEWM_PRIVCFG=str(wm_home / "icewm"),
                          # no accessibility bus (GTK's, for metacity): one more daemon
                          # that would outlive a test process that is killed
                          NO_AT_BRIDGE="1", GTK_A11Y="none")
            command, needs_bus = _window_manager_command(window_manager, wm_home)
            for tool in command[:1] + (["dbus-daemon"] if needs_bus else []):
                if shutil.which(tool) is None:
                    raise RuntimeError(f"{tool} is not installed (scripts/install-deps installs it)")
            wm_log = open(tmpdir / "wm.log", "wb")
            try:
                if needs_bus:
                    # A session bus of its own, a child of this process like the others
                    # (dbus-run-session would leave its daemon behind when it is killed).
                    bus = subprocess.Popen(
                        ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                         f"--address=unix:path={tmpdir / 'bus'}", "--print-address=1"],
                        env=wm_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=wm_log,
                        preexec_fn=_die_with_parent)
                    processes.append(bus)
                    _keeper.process(bus.pid)
                    if not select.select([bus.stdout], [], [], START_TIMEOUT)[0]:
                        raise RuntimeError("dbus-daemon did not start")
                    wm_env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
                    bus.stdout.close()
                wm = subprocess.Popen(command, env=wm_env, stdin=subprocess.DEVNULL,
                                      stdout=wm_log, stderr=wm_log, preexec_fn=_die_with_parent)
            finally:
                wm_log.close()
            processes.append(wm)
            _keeper.process(wm.pid)

            def managing():
                if wm.poll() is not None:
                    raise RuntimeError(f"{window_manager} ended: "
                                       + (tmpdir / "wm.log").read_text(errors="replace")[-2000:])
                check = conn.property_cardinals(conn.root, "_NET_SUPPORTING_WM_CHECK")
                if not check:
                    return False
                try:  # EWMH: the check window names itself
                    return conn.property_cardinals(check[0], "_NET_SUPPORTING_WM_CHECK") == check[:1]
                except XError:
                    return False

            wait_for(managing, START_TIMEOUT, f"{window_manager} to take the screen")
            _wait_until_managing(conn, window_manager)
            if window_manager in _BARS:
                edge = _BARS[window_manager]
                wait_for(lambda: getattr(server.workarea(), edge) != getattr(server.screen_rect(), edge), 20,
                         f"{window_manager}'s bar to take its strip along the {edge}")
        yield server
    finally:
        if conn is not None:
            with contextlib.suppress(OSError, ConnectionError):
                conn.close()
        for process in reversed(processes):
            _end(process)
        if number is not None:
            _keeper.display_ended(number)
        if log is not None:
            log.close()
        shutil.rmtree(tmpdir, ignore_errors=True)
        _keeper.path_removed(tmpdir)


# --- the game ---------------------------------------------------------------


class Window:
    """One X window of the game (a client window, not the window manager's frame)."""

    def __init__(self, conn: XConnection, window_id: int, name: str):
        self.conn = conn
        self.id = window_id
        self.name = name

    def __repr__(self) -> str:
        return f"Window(0x{self.id:x}, {self.name!r})"

    @property
    def caption(self) -> str:
        for suffix in TITLE_SUFFIXES:
            if self.name.endswith(suffix):
                return self.name[: -len(suffix)]
        return self.name

    def current_name(self) -> str | None:
        """The name the window has now (it may have been renamed since it was found)."""
        return (self.conn.property_text(self.id, "_NET_WM_NAME")
                or self.conn.property_text(self.id, "WM_NAME"))

    def geometry(self) -> Rect:
        return self.conn.geometry(self.id)

    def frame(self) -> int:
        """The window's ancestor just below the root: the window manager's frame, or itself."""
        window = self.id
        while True:
            parent, _ = self.conn.tree(window)
            if parent == self.conn.root or parent == 0:
                return window
            window = parent

    def frame_geometry(self) -> Rect:
        return self.conn.geometry(self.frame())

    def stacking_index(self) -> int:
        """The position of the window's frame among the root's children, 0 at the bottom."""
        _, children = self.conn.tree(self.conn.root)
        return children.index(self.frame())

    def mapped(self) -> bool:
        """Mapped, and so are its ancestors: the window can be seen where it is."""
        return self.conn.attributes(self.id)[0] == "viewable"

    def override_redirect(self) -> bool:
        return self.conn.attributes(self.id)[1]

    def net_wm_state(self) -> set[str]:
        return set(self.conn.property_atoms(self.id, "_NET_WM_STATE") or [])

    def frame_extents(self) -> list[int] | None:
        """_NET_FRAME_EXTENTS (left, right, top, bottom) or None when not set."""
        return self.conn.property_cardinals(self.id, "_NET_FRAME_EXTENTS")

    def shape(self, kind: int = XConnection.SHAPE_BOUNDING) -> Region:
        """The SHAPE region, in the window's coordinates."""
        return Region.from_rects(self.conn.shape_rects(self.id, kind))

    def shape_on_screen(self, kind: int = XConnection.SHAPE_BOUNDING) -> Region:
        g = self.geometry()
        return self.shape(kind).translated(g.x, g.y)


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

        if ids:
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

    def wait_window(self, caption: str | re.Pattern, mapped: bool | None = None,
                    condition: Callable[[Window], bool] | None = None,
                    timeout: float = 10.0) -> Window:
        """Waits for the window with that caption, mapped (or not) when asked,
        for which `condition` holds when given."""
        def look():
            if not self.running():
                raise AssertionError(f"the program ended (status {self.process.returncode}) "
                                     f"while waiting for {caption!r}; stderr: {self.output()[1]!r}")
            try:
                w = self.window(caption)
                if w is None or (mapped is not None and w.mapped() != mapped):
                    return None
                return w if condition is None or condition(w) else None
            except XError as error:
                if error.code == 3:
                    return None
                raise

        state = "" if mapped is None else (" mapped" if mapped else " unmapped")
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
