"""X queries for the end-to-end tests, on python-xlib: one client connection
(``XConnection``) with the queries the tests make in plain numbers (window ids,
atom names, ``Rect``s), XTEST input in order with them, and what is built on it:
``Region`` (a set of pixels), ``Image`` (a screenshot), ``Window`` (one window of
the game), ``XServer`` (a running display with its desktop: its usable area,
screenshots, docks, monitors, modes, virtual desktops), helper windows of the
test's own, and the polls ``wait_for``, ``eventually`` and ``holds``.

Nothing here starts a program: desktops.py starts the X servers and what runs
on them, harness.py the game. See harness.py for the API as a whole.
"""

from __future__ import annotations

import contextlib
import os
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, Iterable, NamedTuple

try:  # Debian's python3-xlib
    import Xlib.display
    import Xlib.error
    import Xlib.protocol.event
    import Xlib.Xatom
    import Xlib.Xutil
    from Xlib import X, XK
    from Xlib.ext import xtest
except ImportError:  # pragma: no cover - a message instead of a traceback
    sys.exit("xquery: python3-xlib is not installed (scripts/install-deps installs it)")

# The program's name in Japanese and in English, which Qt appends to every title.
TITLE_SUFFIXES = (" — たらい落とし", " — Basin Drop")
TITLE_SUFFIX = TITLE_SUFFIXES[1]  # the English one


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


# --- windows and the display ----------------------------------------------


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
    """A running X display with its desktop; see desktops.start()."""

    def __init__(self, number: int, tmpdir: Path, env: dict[str, str], conn: XConnection,
                 window_manager: str | None = None):
        self.number = number
        self.display = f":{number}"
        self.tmpdir = tmpdir
        self.env = env
        self.conn = conn
        self.window_manager = window_manager
        # The name of the desktop in desktops.DESKTOPS that runs here.
        self.desktop = window_manager
        # Where X cannot read the screen (XWayland), screenshots come from `shoot`
        # (rect -> Image), the compositor's own way; where there is none,
        # no_screenshot says why and screenshot() raises.
        self.shoot: Callable[[Rect], Image] | None = None
        self.no_screenshot = ""
        # The window manager leaves a destroyed window in _NET_CLIENT_LIST
        # (spectrwm): nothing waits for it to let go of one.
        self.keeps_destroyed_clients = False

    @property
    def can_screenshot(self) -> bool:
        return not self.no_screenshot

    def workarea(self) -> Rect:
        """The usable area of the screen as the window manager publishes it
        (_NET_WORKAREA of desktop 0); without one (i3, awesome, no window manager),
        or with one of the whole screen (spectrwm 3.6, which leaves its bar in it),
        the screen less the strips the shown panels cover: the windows of the
        root's top two levels that reserve an edge (_NET_WM_STRUT(_PARTIAL)), each
        where it stands (i3 frames its bar; awesome's bar is its own window)."""
        published = self.published_workarea()
        if published is not None:
            return published
        left, top, right, bottom = 0, 0, self.conn.width, self.conn.height
        for window, edges in self.panels().items():
            try:
                if self.conn.attributes(window)[0] != "viewable":
                    continue
                inside = self.conn.geometry(window)
                border = self.conn.display.create_resource_object("window", window).get_geometry().border_width
            except (XError, Xlib.error.XError):
                continue  # gone meanwhile
            # The strip a panel covers, its border too (spectrwm's bar has one).
            at = Rect(inside.x - border, inside.y - border, inside.width + 2 * border, inside.height + 2 * border)
            if edges[0]:
                left = max(left, at.right)
            if edges[1]:
                right = min(right, at.x)
            if edges[2]:
                top = max(top, at.bottom)
            if edges[3]:
                bottom = min(bottom, at.y)
        return Rect(left, top, right - left, bottom - top)

    def published_workarea(self) -> Rect | None:
        """The window manager's _NET_WORKAREA of desktop 0, unless there is none or
        it is the whole screen (spectrwm 3.6 publishes that and leaves its bar in it)."""
        values = self.conn.property_cardinals(self.conn.root, "_NET_WORKAREA")
        if values and len(values) >= 4 and Rect(*values[:4]) != self.screen_rect():
            return Rect(*values[:4])
        return None

    def panels(self) -> dict[int, list[int]]:
        """The windows of the root's top two levels that reserve a strip along an
        edge: their _NET_WM_STRUT_PARTIAL, or _NET_WM_STRUT, left, right, top, bottom
        first. Without a published work area (or with one of the whole screen), also
        the bars that reserve nothing
        (dwm's, spectrwm's, afterstep's): a shown child of the root along the
        screen's top or bottom edge, from one of its sides across nine tenths of it
        at least (its border included), at most a tenth of its height, with the strip it
        covers as its strut."""
        top = self.conn.tree(self.conn.root)[1]
        windows = top + [c for _, children in self.conn.trees(top).values() for c in children]
        found = {}
        for name in ("_NET_WM_STRUT", "_NET_WM_STRUT_PARTIAL"):
            for window, prop in self.conn.properties(windows, name).items():
                if prop is not None and prop[1] == 32 and len(prop[2]) >= 16:
                    edges = list(struct.unpack(f"={len(prop[2]) // 4}I", prop[2]))
                    if any(edges[:4]):
                        found[window] = edges
        if self.published_workarea() is not None:
            return found
        screen = self.screen_rect()
        for window in top:
            if window in found:
                continue
            try:
                if self.conn.attributes(window)[0] != "viewable":
                    continue
                g = self.conn.display.create_resource_object("window", window).get_geometry()
            except (XError, Xlib.error.XError):
                continue  # gone meanwhile
            if g.depth == 0:
                continue  # an input-only window draws nothing
            width, height = g.width + 2 * g.border_width, g.height + 2 * g.border_width
            across = min(g.x + width, screen.width) - max(g.x, 0)
            if (g.x > 0 and g.x + width < screen.width) or 10 * across < 9 * screen.width \
                    or height > screen.height // 10:
                continue
            if g.y <= 0 < g.y + height:
                found[window] = [0, 0, g.y + height, 0]
            elif g.y < screen.height <= g.y + height:
                found[window] = [0, 0, 0, screen.height - g.y]
        return found

    def screenshot(self, rect: Rect | None = None) -> Image:
        rect = rect or Rect(0, 0, self.conn.width, self.conn.height)
        if self.no_screenshot:
            raise RuntimeError(self.no_screenshot)
        return self.shoot(rect) if self.shoot else self.conn.image(rect)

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


class PlainWindow(HelperWindow):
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
        wait_for(lambda: conn.attributes(self.id)[0] == "viewable", 10, f"{name} to show")
        self.window = Window(conn, self.id, name)

    def stacking_index(self) -> int:
        """The position of its frame among the root's children, 0 at the bottom."""
        return self.window.stacking_index()


class StrutDock:
    """A panel: a dock window at `rect` that reserves `strut` (_NET_WM_STRUT_PARTIAL,
    12 numbers), both set before it is mapped, as a panel program does. It has a
    connection of its own (python3-xlib) and goes with it."""

    COLOUR = (255, 255, 0)  # no colour of the game equals it

    def __init__(self, x: XServer, rect: Rect, strut: list[int]):
        self.display = Xlib.display.Display(x.display)
        screen = self.display.screen()
        pixel = _pixel(self.COLOUR)
        self.window = screen.root.create_window(rect.x, rect.y, rect.width, rect.height, 0, screen.root_depth,
                                                background_pixel=pixel)
        atom = self.display.intern_atom
        self.window.change_property(atom("_NET_WM_WINDOW_TYPE"), Xlib.Xatom.ATOM, 32,
                                    [atom("_NET_WM_WINDOW_TYPE_DOCK")])
        self.window.change_property(atom("_NET_WM_STRUT_PARTIAL"), Xlib.Xatom.CARDINAL, 32, strut)
        # Placed by the program, not by the window manager.
        self.window.set_wm_normal_hints(flags=Xlib.Xutil.USPosition | Xlib.Xutil.USSize,
                                        x=rect.x, y=rect.y, width=rect.width, height=rect.height)
        self.window.map()
        self.display.sync()

    def destroy(self) -> None:
        self.window.destroy()
        self.display.close()
