"""End-to-end harness: the real basindrop on its own Xvfb with openbox.

Every test file is one CTest test, run as

    /usr/bin/python3 tests/e2e/test_x.py BINARY [unittest options]

and ends with ``harness.main()``. Nothing here needs more than the Python
standard library, Xvfb, openbox and xdotool: the X queries (window tree,
properties, geometry, SHAPE rectangles, screenshots, a helper window that
records clicks, server grabs) speak the X protocol directly over the server's
socket, so what a test sees is exactly what the server holds, never a tool's
text output. Input goes through xdotool (XTEST), as a user's would.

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
found by caption, the title without the " — Basin Drop" that Qt appends:
"Form1" (figure), "Form2" (basin), "Form4" (balloon window, parked beyond the
right edge) and "MakeRGNTalkWindowTitle" (the same window once it holds a
balloon); a message box is titled "Basin Drop" alone. The screen is
1024 x 768 at 96 DPI (15 twips per pixel), without a panel: the usable area
ends at y = 768.

API (kept stable; add to it, do not change it):

- ``main()``: runs the file's unittest tests, verbose; exit status 1 when one fails.
- ``binary()``: the program under test (the first command-line argument).
- ``start_x(width=1024, height=768, dpi=96, window_manager=True, background=BACKGROUND)``:
  context manager that starts a private Xvfb (free display found by Xvfb
  itself), paints the root window in ``background``, starts openbox and waits
  until it manages new windows; yields an ``XServer``. Everything it started
  is ended on exit, also when the test fails or its process is killed.
- ``XServer``: ``display`` (":N"), ``conn`` (an ``XConnection``), ``env`` (the
  environment for programs on this display, with a private 0700
  XDG_RUNTIME_DIR), ``tmpdir``, ``workarea()`` (the usable area openbox
  publishes, a ``Rect``), ``screenshot(rect=None)`` (an ``Image``),
  ``helper_window(rect, rgb)`` (a ``HelperWindow`` of the test's own, below
  every other window, that records the button presses it receives:
  ``presses()``, ``stacking_index()``, ``destroy()``), ``wait_for(...)``.
- ``XConnection`` (``XServer.conn``), the raw queries: ``root``, ``width``,
  ``height``, ``atom(name)``, ``property(w, name)``,
  ``property_cardinals / property_atoms / property_text(w, name)``,
  ``tree(w)`` ((parent, children bottom to top)), ``geometry(w)``,
  ``attributes(w)`` ((map state, override-redirect)), ``shape_rects(w, kind)``,
  ``image(rect)``, ``grabbed()`` (context manager: the server holds every
  other client still, for one consistent look at several things),
  ``create_window``, ``map_window``, ``destroy_window``, ``sync()``. Queries
  on a window that has gone raise ``XError`` with ``code`` 3 (BadWindow).
- ``Game(xserver, ini=None, args=(), binary_path=None, settings_name=None)``:
  context manager. Copies the program (``binary()`` unless given) into a
  fresh folder ``dir`` with the settings file ``settings_path``
  (basindrop.ini) holding the bytes ``ini`` (no file when None), starts it on
  the display (``process``, ``pid``) and ends it on exit (``close()``).
  ``settings()`` (the file's bytes or None), ``windows(caption=None)``,
  ``window(caption)`` (the one window or None), ``wait_window(caption,
  mapped=None, condition=None, timeout=10)``, ``describe()`` (its windows, for
  a failure message), ``click(x, y, button=1)``, ``press(x, y, button=1)``,
  ``release(button=1)``, ``key(*keysyms)``, ``move_pointer(x, y)``,
  ``running()``, ``wait_exit(timeout=10)`` (the exit status; negative: the
  signal that ended it), ``output()`` ((stdout, stderr) so far),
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
  ``colours(points)`` ({colour: count}), ``save(path)`` (PPM).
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

import contextlib
import ctypes
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from typing import Callable, Iterable, NamedTuple

SCREEN_WIDTH = 1024
SCREEN_HEIGHT = 768
# The root window's colour: no colour the game paints (figure colours, basin
# greys, balloon black and white, magenta), so a screenshot tells them apart.
BACKGROUND = (0, 96, 160)
TITLE_SUFFIX = " — Basin Drop"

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
    unittest.main(module="__main__", argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)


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


class ButtonPress(NamedTuple):
    window: int
    button: int
    x: int  # in the window
    y: int
    root_x: int
    root_y: int


def _pad(n: int) -> int:
    return (4 - n % 4) % 4


class XConnection:
    """A small X11 client over the display's Unix socket (no authentication: the
    test's own Xvfb accepts local clients)."""

    ANY_PROPERTY_TYPE = 0
    SHAPE_BOUNDING, SHAPE_CLIP, SHAPE_INPUT = 0, 1, 2

    def __init__(self, display_number: int):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(f"/tmp/.X11-unix/X{display_number}")
        self._buffer = b""
        self._sequence = 0
        self._events: list[bytes] = []
        self._errors: list[XError] = []
        self._atoms: dict[str, int] = {}
        self._atom_names: dict[int, str] = {}
        self._extensions: dict[str, int] = {}
        self._setup()

    def close(self) -> None:
        self.sock.close()

    # connection set-up: byte order, protocol 11.0, no authorisation
    def _setup(self) -> None:
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self._read(8)
        status, _, _, _, length = struct.unpack("<BBHHH", head)
        body = self._read(4 * length)
        if status != 1:
            reason = body[: head[1]].decode(errors="replace")
            raise ConnectionError(f"the X server refused the connection: {reason}")
        (_, self._id_base, self._id_mask, _, vendor_len, _, n_screens, n_formats,
         self._image_byte_order) = struct.unpack_from("<IIIIHHBBB", body, 0)
        offset = 32 + vendor_len + _pad(vendor_len)
        self._bpp = {}
        for _ in range(n_formats):
            depth, bpp, _ = struct.unpack_from("<BBB", body, offset)
            self._bpp[depth] = bpp
            offset += 8
        (self.root, _, _, _, _, self.width, self.height, _, _, _, _, self.root_visual, _, _,
         self.root_depth, n_depths) = struct.unpack_from("<IIIIIHHHHHHIBBBB", body, offset)
        offset += 40
        self._masks = None
        for _ in range(n_depths):
            depth, n_visuals = struct.unpack_from("<BxH", body, offset)
            offset += 8
            for _ in range(n_visuals):
                vid, _, _, _, red, green, blue = struct.unpack_from("<IBBHIII", body, offset)
                if vid == self.root_visual:
                    self._masks = (red, green, blue)
                offset += 24
        self._next_id = 1

    def _read(self, n: int) -> bytes:
        while len(self._buffer) < n:
            chunk = self.sock.recv(max(65536, n - len(self._buffer)))
            if not chunk:
                raise ConnectionError("the X server closed the connection")
            self._buffer += chunk
        data, self._buffer = self._buffer[:n], self._buffer[n:]
        return data

    def _send(self, opcode: int, data: int, body: bytes = b"") -> int:
        body += b"\0" * _pad(len(body))
        self.sock.sendall(struct.pack("<BBH", opcode, data, 1 + len(body) // 4) + body)
        self._sequence = (self._sequence + 1) & 0xFFFF
        return self._sequence

    def _packet(self) -> bytes:
        packet = self._read(32)
        if packet[0] == 1 or (packet[0] & 0x7F) == 35:  # reply, or generic event
            packet += self._read(4 * struct.unpack_from("<I", packet, 4)[0])
        return packet

    def _dispatch(self, packet: bytes) -> None:
        if packet[0] == 0:
            _, code, _, value, minor, major = struct.unpack_from("<BBHIHB", packet)
            self._errors.append(XError(code, value, major, minor))
        else:
            self._events.append(packet)

    def _reply(self, sequence: int) -> bytes:
        while True:
            packet = self._packet()
            packet_sequence = struct.unpack_from("<H", packet, 2)[0]
            if packet[0] == 1 and packet_sequence == sequence:
                return packet
            if packet[0] == 0 and packet_sequence == sequence:
                _, code, _, value, minor, major = struct.unpack_from("<BBHIHB", packet)
                raise XError(code, value, major, minor)
            self._dispatch(packet)

    def sync(self) -> None:
        """A round trip: every earlier request has been handled, its errors and events received.
        Raises the first error of an earlier request that had no reply."""
        self._reply(self._send(43, 0))  # GetInputFocus
        if self._errors:
            error, self._errors = self._errors[0], []
            raise error

    def new_id(self) -> int:
        value = self._id_base | (self._next_id & self._id_mask)
        self._next_id += 1
        return value

    # atoms and properties
    def atom(self, name: str) -> int:
        if name not in self._atoms:
            encoded = name.encode()
            reply = self._reply(self._send(16, 0, struct.pack("<Hxx", len(encoded)) + encoded))
            self._atoms[name] = struct.unpack_from("<I", reply, 8)[0]
            self._atom_names[self._atoms[name]] = name
        return self._atoms[name]

    def atom_name(self, atom: int) -> str:
        if atom not in self._atom_names:
            reply = self._reply(self._send(17, 0, struct.pack("<I", atom)))
            length = struct.unpack_from("<H", reply, 8)[0]
            self._atom_names[atom] = reply[32:32 + length].decode()
        return self._atom_names[atom]

    def property(self, window: int, name: str) -> tuple[str, int, bytes] | None:
        """(type name, format, raw value) of a window's property, or None when it has none."""
        reply = self._reply(self._send(20, 0, struct.pack(
            "<IIIII", window, self.atom(name), self.ANY_PROPERTY_TYPE, 0, 1 << 20)))
        fmt = reply[1]
        type_atom, _, length = struct.unpack_from("<III", reply, 8)
        if type_atom == 0:
            return None
        value = reply[32:32 + length * fmt // 8]
        return (self.atom_name(type_atom), fmt, value)

    def property_cardinals(self, window: int, name: str) -> list[int] | None:
        prop = self.property(window, name)
        if prop is None:
            return None
        _, fmt, value = prop
        code = {8: "B", 16: "H", 32: "I"}[fmt]
        return list(struct.unpack(f"<{len(value) * 8 // fmt}{code}", value))

    def property_atoms(self, window: int, name: str) -> list[str] | None:
        values = self.property_cardinals(window, name)
        return None if values is None else [self.atom_name(a) for a in values if a]

    def property_text(self, window: int, name: str) -> str | None:
        prop = self.property(window, name)
        if prop is None:
            return None
        return prop[2].decode("utf-8" if prop[0] == "UTF8_STRING" else "latin-1", errors="replace")

    # windows
    def tree(self, window: int) -> tuple[int, list[int]]:
        """(parent, children from the bottom of the stack to its top)."""
        reply = self._reply(self._send(15, 0, struct.pack("<I", window)))
        parent, count = struct.unpack_from("<IH", reply, 12)
        return parent, list(struct.unpack_from(f"<{count}I", reply, 32))

    def geometry(self, window: int) -> Rect:
        """The window's inside (without its X border) on the screen."""
        reply = self._reply(self._send(14, 0, struct.pack("<I", window)))
        _, _, width, height = struct.unpack_from("<hhHH", reply, 12)
        reply = self._reply(self._send(40, 0, struct.pack("<IIhh", window, self.root, 0, 0)))
        x, y = struct.unpack_from("<hh", reply, 12)
        return Rect(x, y, width, height)

    def attributes(self, window: int) -> tuple[str, bool]:
        """(map state "unmapped" / "unviewable" / "viewable", override-redirect)."""
        reply = self._reply(self._send(3, 0, struct.pack("<I", window)))
        return (("unmapped", "unviewable", "viewable")[reply[26]], bool(reply[27]))

    def extension(self, name: str) -> int:
        """The major opcode of an extension."""
        if name not in self._extensions:
            encoded = name.encode()
            reply = self._reply(self._send(98, 0, struct.pack("<Hxx", len(encoded)) + encoded))
            if not reply[8]:
                raise RuntimeError(f"the X server has no {name} extension")
            self._extensions[name] = reply[9]
        return self._extensions[name]

    def shape_rects(self, window: int, kind: int = SHAPE_BOUNDING) -> list[tuple[int, int, int, int]]:
        """The SHAPE region's rectangles (x, y, width, height) in window coordinates.
        An unshaped window gives one rectangle: the window and its border."""
        reply = self._reply(self._send(self.extension("SHAPE"), 8, struct.pack("<IBxxx", window, kind)))
        count = struct.unpack_from("<I", reply, 8)[0]
        return [struct.unpack_from("<hhHH", reply, 32 + 8 * i) for i in range(count)]

    def image(self, rect: Rect) -> Image:
        """A screenshot of `rect` of the root window, as the screen shows it."""
        reply = self._reply(self._send(73, 2, struct.pack(
            "<IhhHHI", self.root, rect.x, rect.y, rect.width, rect.height, 0xFFFFFFFF)))
        data = reply[32:]
        if self.root_depth != 24 or self._bpp.get(24) != 32 or self._image_byte_order != 0 \
                or self._masks != (0xFF0000, 0xFF00, 0xFF):
            raise RuntimeError("screenshots need a 24-bit TrueColor screen (Xvfb -screen 0 WxHx24)")
        rgb = bytearray(3 * rect.width * rect.height)
        rgb[0::3] = data[2::4]
        rgb[1::3] = data[1::4]
        rgb[2::3] = data[0::4]
        return Image(rect, bytes(rgb))

    @contextlib.contextmanager
    def grabbed(self):
        """Holds every other client still, for a consistent look at several windows."""
        self._send(36, 0)  # GrabServer
        try:
            yield
        finally:
            self._send(37, 0)  # UngrabServer
            self.sync()

    def set_root_colour(self, rgb: tuple[int, int, int]) -> None:
        pixel = (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]
        self._send(2, 0, struct.pack("<III", self.root, 0x2, pixel))  # background-pixel
        self._send(61, 0, struct.pack("<IhhHH", self.root, 0, 0, 0, 0))  # ClearArea, whole window
        self.sync()

    def create_window(self, rect: Rect, rgb: tuple[int, int, int], event_mask: int = 0,
                      override_redirect: bool = True) -> int:
        """A window in colour `rgb`. Override-redirect (the window manager leaves it
        alone) it is mapped at the bottom of the stack; otherwise it is left unmapped."""
        window = self.new_id()
        pixel = (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]
        # CreateWindow: depth and visual copied from the root, InputOutput;
        # values: background-pixel (0x2), override-redirect (0x200), event-mask (0x800).
        self._send(1, 0, struct.pack("<IIhhHHHHIIIII", window, self.root, rect.x, rect.y,
                                     rect.width, rect.height, 0, 1, 0, 0x2 | 0x200 | 0x800,
                                     pixel, int(override_redirect), event_mask))
        if override_redirect:
            self._send(12, 0, struct.pack("<IHxxI", window, 0x40, 1))  # ConfigureWindow stack-mode Below
            self.map_window(window)
        self.sync()
        return window

    def map_window(self, window: int) -> None:
        self._send(8, 0, struct.pack("<I", window))
        self.sync()

    def destroy_window(self, window: int) -> None:
        self._send(4, 0, struct.pack("<I", window))
        self.sync()

    def button_presses(self, window: int) -> list[ButtonPress]:
        """The button presses received for `window` so far (taken off the queue)."""
        self.sync()
        while select.select([self.sock], [], [], 0)[0] or self._buffer:
            self._dispatch(self._packet())
        presses, rest = [], []
        for packet in self._events:
            if packet[0] & 0x7F == 4 and struct.unpack_from("<I", packet, 12)[0] == window:
                _, button, _, _, _, event, _, rx, ry, ex, ey = struct.unpack_from("<BBHIIIIhhhh", packet)
                presses.append(ButtonPress(event, button, ex, ey, rx, ry))
            else:
                rest.append(packet)
        self._events = rest
        return presses


# --- the X server -----------------------------------------------------------


def _die_with_parent() -> None:
    """In the child: end when the test process ends, however it ends."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def _end(process: subprocess.Popen, grace: float = 3.0) -> None:
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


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


class XServer:
    """A running Xvfb with openbox; see start_x()."""

    def __init__(self, number: int, tmpdir: Path, env: dict[str, str], conn: XConnection):
        self.number = number
        self.display = f":{number}"
        self.tmpdir = tmpdir
        self.env = env
        self.conn = conn

    def workarea(self) -> Rect:
        """The usable area of the screen as the window manager publishes it
        (_NET_WORKAREA of desktop 0), else the whole screen."""
        values = self.conn.property_cardinals(self.conn.root, "_NET_WORKAREA")
        if values and len(values) >= 4:
            return Rect(*values[:4])
        return Rect(0, 0, self.conn.width, self.conn.height)

    def screenshot(self, rect: Rect | None = None) -> Image:
        return self.conn.image(rect or Rect(0, 0, self.conn.width, self.conn.height))

    def helper_window(self, rect: Rect, rgb: tuple[int, int, int]) -> HelperWindow:
        return HelperWindow(self.conn, rect, rgb)

    def wait_for(self, predicate, timeout: float = 10.0, what: str = "the condition"):
        return wait_for(predicate, timeout, what)


def _child_env(number: int, runtime: Path) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QT_", "WAYLAND_", "XDG_SESSION", "DBUS_SESSION"))
           and k not in ("DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR")}
    env["DISPLAY"] = f":{number}"
    env["XDG_RUNTIME_DIR"] = str(runtime)
    return env


def _wait_until_managing(conn: XConnection, timeout: float = 20.0) -> None:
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
                raise AssertionError(f"openbox did not manage a window within {timeout:g} s") from None
    conn.destroy_window(probe)
    wait_for(lambda: not managed(probe), timeout, "the window manager to let go of a window")


@contextlib.contextmanager
def start_x(width: int = SCREEN_WIDTH, height: int = SCREEN_HEIGHT, dpi: int = 96,
            window_manager: bool = True, background: tuple[int, int, int] = BACKGROUND):
    """A private X server (Xvfb at `dpi`, 24 bits), its root in `background`,
    with openbox managing it unless window_manager is False. Yields an XServer."""
    for tool in ("Xvfb", "openbox", "xdotool"):
        if shutil.which(tool) is None:
            raise RuntimeError(f"{tool} is not installed (scripts/install-deps installs it)")
    tmpdir = Path(tempfile.mkdtemp(prefix="basindrop-e2e-"))
    processes: list[subprocess.Popen] = []
    conn = None
    log = None
    try:
        read_end, write_end = os.pipe()
        log = open(tmpdir / "xvfb.log", "wb")
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
             "-screen", "0", f"{width}x{height}x24", "-dpi", str(dpi)],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            preexec_fn=_die_with_parent)
        processes.append(xvfb)
        os.close(write_end)
        number_text = b""
        deadline = time.monotonic() + 20
        while not number_text.endswith(b"\n"):
            ready = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))[0]
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                os.close(read_end)
                raise RuntimeError("Xvfb did not start: "
                                   + (tmpdir / "xvfb.log").read_text(errors="replace")[-2000:])
            number_text += chunk
        os.close(read_end)
        number = int(number_text)

        runtime = tmpdir / "runtime"
        runtime.mkdir(mode=0o700)
        env = _child_env(number, runtime)
        conn = XConnection(number)
        conn.set_root_colour(background)
        server = XServer(number, tmpdir, env, conn)

        if window_manager:
            wm_home = tmpdir / "openbox"
            wm_env = dict(env, HOME=str(wm_home), XDG_CONFIG_HOME=str(wm_home / "config"),
                          XDG_CACHE_HOME=str(wm_home / "cache"), XDG_DATA_HOME=str(wm_home / "data"))
            openbox = subprocess.Popen(["openbox", "--sm-disable"], env=wm_env,
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                       preexec_fn=_die_with_parent)
            processes.append(openbox)

            def managing():
                if openbox.poll() is not None:
                    raise RuntimeError("openbox ended: "
                                       + (tmpdir / "xvfb.log").read_text(errors="replace")[-2000:])
                check = conn.property_cardinals(conn.root, "_NET_SUPPORTING_WM_CHECK")
                if not check:
                    return False
                try:  # EWMH: the check window names itself
                    return conn.property_cardinals(check[0], "_NET_SUPPORTING_WM_CHECK") == check[:1]
                except XError:
                    return False

            wait_for(managing, 20, "openbox to take the screen")
            _wait_until_managing(conn)
        yield server
    finally:
        if conn is not None:
            with contextlib.suppress(OSError):
                conn.close()
        for process in reversed(processes):
            _end(process)
        if log is not None:
            log.close()
        shutil.rmtree(tmpdir, ignore_errors=True)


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
        return self.name[: -len(TITLE_SUFFIX)] if self.name.endswith(TITLE_SUFFIX) else self.name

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

    def __init__(self, server: XServer, ini: bytes | None = None, args: Iterable[str] = (),
                 binary_path: str | os.PathLike | None = None, settings_name: str | None = None):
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
        self.process = subprocess.Popen([str(self.exe), *args], cwd=self.dir, env=server.env,
                                        stdin=subprocess.DEVNULL, stdout=self._stdout,
                                        stderr=self._stderr, preexec_fn=_die_with_parent)
        self.pid = self.process.pid

    def __enter__(self) -> "Game":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        """Ends the program and waits until the window manager has let go of its windows:
        the next program on this display gets the same window ids, so it must find
        nothing of this one left."""
        try:
            ids = {w.id for w in self.windows()}
        except (XError, ConnectionError):
            ids = set()
        _end(self.process)
        self._stdout.close()
        self._stderr.close()

        def released():
            managed = self.conn.property_cardinals(self.conn.root, "_NET_CLIENT_LIST") or []
            return not ids & set(managed)

        if ids:
            wait_for(released, 10, "the window manager to let go of the program's windows")

    # the program
    def running(self) -> bool:
        return self.process.poll() is None

    def wait_exit(self, timeout: float = 10.0) -> int:
        """Waits for the program to end; its exit status (negative: the signal that ended it)."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program was still running after {timeout:g} s") from None

    def output(self) -> tuple[str, str]:
        """What the program wrote so far to stdout and stderr."""
        self._stdout.flush()
        self._stderr.flush()
        return ((self.dir / "stdout.txt").read_text(errors="replace"),
                (self.dir / "stderr.txt").read_text(errors="replace"))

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
        found = []

        def visit(window: int, depth: int) -> None:
            try:
                pid = self.conn.property_cardinals(window, "_NET_WM_PID")
                if pid == [self.pid]:
                    name = (self.conn.property_text(window, "_NET_WM_NAME")
                            or self.conn.property_text(window, "WM_NAME") or "")
                    w = Window(self.conn, window, name)
                    if caption is None or (w.caption == caption if isinstance(caption, str)
                                           else caption.search(name)):
                        found.append(w)
                    return
                if depth < 4:
                    for child in self.conn.tree(window)[1]:
                        visit(child, depth + 1)
            except XError as error:  # the window went away while we looked
                if error.code != 3:
                    raise

        visit(self.conn.root, 0)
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

    # input, through XTEST as a user's
    def _xdotool(self, *args: str) -> None:
        subprocess.run(["xdotool", *args], env=self.server.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    # No --sync: it waits for a motion event, and there is none when the pointer
    # is already there. XTEST events are handled in order, so a click that
    # follows the move lands where the move put the pointer.
    def move_pointer(self, x: int, y: int) -> None:
        self._xdotool("mousemove", str(x), str(y))

    def click(self, x: int, y: int, button: int = 1) -> None:
        """Moves the pointer to screen point (x, y) and clicks there."""
        self._xdotool("mousemove", str(x), str(y), "click", str(button))

    def press(self, x: int, y: int, button: int = 1) -> None:
        self._xdotool("mousemove", str(x), str(y), "mousedown", str(button))

    def release(self, button: int = 1) -> None:
        self._xdotool("mouseup", str(button))

    def key(self, *keys: str) -> None:
        """Key presses by X keysym name ("Return", "Escape", "alt+F4") to the focused window."""
        self._xdotool("key", *keys)
