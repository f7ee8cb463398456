"""Playing the game from outside, as a player does: where to click on the figure,
how to tell the game's message boxes from its popup menus, how to watch the basin
fall and stop it as soon as it shows above the figure, which keys reach each item
of the menu, and how the window manager asks a window to close.

Used by the end-to-end tests on top of harness.py.
"""

from __future__ import annotations

import time
from typing import NamedTuple

from Xlib import X as XLIB

import xquery
from harness import Game
from model import BASIN_HEIGHT, SHOWING_MARGIN, SPEED_CAP_PX, TORSO, BasinStep
from xquery import Rect, Window, XError

TITLE = "たらい落とし"  # the program's name in Japanese: the message boxes' caption
ENGLISH_TITLE = "Basin Drop"
BALLOON = "MakeRGNTalkWindowTitle"
ABOUT = "バージョン情報"

# Keys from the freshly opened menu (人の色, 最高得点（N点）, バージョン情報, 終了; the
# separators are skipped) to each item.
TO_COLOURS = ("Down", "Right")  # opens the colour submenu (黒, 灰, 赤) on its first item
TO_BEST_TOTAL = ("Down", "Down")
TO_ABOUT = ("Down", "Down", "Down")
TO_EXIT = ("Down", "Down", "Down", "Down")

def on(window: Window, point: tuple[int, int]) -> tuple[int, int]:
    """A point given in the window's coordinates, on the screen."""
    g = window.geometry()
    return (g.x + point[0], g.y + point[1])


def alive(window: Window) -> Window | None:
    """The window, mapped; None once it is unmapped or destroyed."""
    try:
        return window if window.mapped() else None
    except XError as error:
        if error.code == 3:  # BadWindow: destroyed
            return None
        raise


def gone(window: Window) -> bool:
    return alive(window) is None


def look_until_complete(take, complete, timeout: float = 10.0):
    """Looks at a balloon, which shows for about 1.5 s and is drawn just after
    it moves into place: ``take()`` returns a look or None while there is none
    to take. Looks until ``complete(look)`` says a look found it whole, else
    returns the last look (None when it never showed)."""
    last = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        sample = take()
        if sample is None:
            if last is not None:
                break  # it came and went
        else:
            last = sample
            if complete(sample):
                break
        time.sleep(0.01)
    return last


def _mapped(game: Game, accept) -> list[Window]:
    found = []
    for w in game.windows():
        try:
            if accept(w) and w.mapped():
                found.append(w)
        except XError as error:
            if error.code != 3:
                raise
    return found


# The captions of the game's own windows; anything else it shows is a message box
# (managed by the window manager) or a popup menu (override-redirect).
FORMS = ("Form1", "Form2", "Form4", BALLOON, ABOUT)


def message_boxes(game: Game) -> list[Window]:
    """The game's mapped message boxes: managed windows other than its forms."""
    return _mapped(game, lambda w: w.caption not in FORMS and not w.override_redirect())


def menus(game: Game) -> list[Window]:
    """The game's mapped popup menus: override-redirect windows other than the balloon."""
    return _mapped(game, lambda w: w.caption not in FORMS and w.override_redirect())


def wait_message_box(game: Game, timeout: float = 30) -> Window:
    def look():
        if not game.running():
            raise AssertionError(f"the program ended (status {game.process.returncode}) before "
                                 f"its message box showed; stderr: {game.output()[1]!r}")
        boxes = message_boxes(game)
        if len(boxes) > 1:
            raise AssertionError(f"{len(boxes)} message boxes: {boxes}")
        return boxes[0] if boxes else None
    return xquery.wait_for(look, timeout, "the message box")


def keyboard_held_by_another(conn: xquery.XConnection) -> bool:
    """Whether another client holds the keyboard: a grab of our own is refused. One
    that succeeds is let go at once (the game's menu asks for the keyboard until it
    has it)."""
    root = conn.display.screen().root
    status = root.grab_keyboard(False, XLIB.GrabModeAsync, XLIB.GrabModeAsync, XLIB.CurrentTime)
    if status == XLIB.GrabSuccess:
        conn.display.ungrab_keyboard(XLIB.CurrentTime)
        conn.display.sync()
        return False
    return status == XLIB.AlreadyGrabbed


def open_menu(game: Game, figure: Window, timeout: float = 10) -> Window:
    """A press of the right button on the figure's torso; the menu that opens, once
    it holds the keyboard (as a player's keys come: a moment after the menu shows)."""
    # A window of the game read in the middle of being named passes for a menu: only
    # one that stays open counts.
    try:
        xquery.wait_for(lambda: not menus(game), 2, "no menu to be open")
    except AssertionError:
        raise AssertionError(f"a menu is open already: {[w for w in menus(game)]}") from None
    game.click(*on(figure, TORSO), 3)
    menu = xquery.wait_for(lambda: next(iter(menus(game)), None), timeout, "the popup menu")
    xquery.wait_for(lambda: keyboard_held_by_another(game.conn), timeout, "the menu to take the keyboard")
    return menu


def choose(game: Game, *keys: str, timeout: float = 10) -> None:
    """Keys to the open menu (the menu takes the keyboard while it is open), then waits
    until every menu has closed."""
    game.key(*keys)
    xquery.wait_for(lambda: not game.running() or not menus(game), timeout,
                     f"the menu to close after {' '.join(keys)}")


def has_keyboard(game: Game, window: Window) -> bool:
    """Whether the X input focus is on `window` or a window inside it."""
    focus = game.conn.display.get_input_focus().focus
    focused = focus if isinstance(focus, int) else focus.id  # None (0) and PointerRoot (1) come as numbers
    while focused not in (0, 1, game.conn.root):
        if focused == window.id:
            return True
        focused = game.conn.tree(focused)[0]
    return False


# How long a new dialog is left to get the keyboard from the window manager
# before the player clicks into it.
FOCUS_GIVEN = 2.0


def type_into(game: Game, window: Window, *keys: str, timeout: float = 10) -> None:
    """Keys to a window that has just come up, once it has the keyboard. The window
    manager gives a new dialog the focus a moment after it maps it; a key typed in
    between goes to the window that had the focus (a window blocked by the modal
    dialog, which drops it), where a player's Enter a moment later would not. A
    window manager that gives it none (spectrwm 3.6 keeps the focus where the
    pointer is) has the player click into it first, inside its top-left margin."""
    try:
        xquery.wait_for(lambda: has_keyboard(game, window), FOCUS_GIVEN, f"{window} to have the keyboard focus")
    except AssertionError:
        g = window.geometry()
        game.click(g.x + 4, g.y + 4)
        xquery.wait_for(lambda: has_keyboard(game, window), timeout, f"{window} to have the keyboard focus, "
                        "also once clicked into")
    game.key(*keys)


def close_request(game: Game, window: Window) -> None:
    """What a pager or task bar sends to have a window closed: _NET_CLOSE_WINDOW to the
    root window; the window manager turns it into WM_DELETE_WINDOW for the program."""
    game.conn.send_client_message(window.id, "_NET_CLOSE_WINDOW", [0, 2])  # timestamp, source: a pager


# --- the challenge ------------------------------------------------------------


class Sighting(NamedTuple):
    """The basin window as one look under a server grab found it."""
    at: float
    mapped: bool
    geometry: Rect


class Scene:
    """The game's figure and basin as they stand after start-up."""

    def __init__(self, x: xquery.XServer, game: Game):
        self.x = x
        self.game = game
        self.figure = game.wait_window("Form1", mapped=True)
        self.basin = game.wait_window("Form2", mapped=True)
        game.wait_window("Form4", mapped=True)
        self.usable = x.workarea()
        self.start = self.basin.geometry()
        # The basin's top when it rests on the figure's head, and the row below
        # which it shows again on its way down.
        self.head_line = self.figure.geometry().y - BASIN_HEIGHT
        self.showing_line = self.usable.bottom - SHOWING_MARGIN

    def torso(self) -> tuple[int, int]:
        return on(self.figure, TORSO)

    def balloon_beside(self, anchor: tuple[int, int]) -> Window | None:
        """The balloon, mapped with its tail's tip (its bottom-left corner) on `anchor`."""
        for w in self.game.windows(BALLOON):
            try:
                g = w.geometry()
                if (g.x, g.bottom) == anchor and w.mapped():
                    return w
            except XError as error:
                if error.code not in (3, 9):  # destroyed meanwhile: BadWindow, or BadDrawable from GetGeometry
                    raise
        return None

    def announcement(self) -> Window | None:
        """The balloon beside the figure's top-right corner."""
        g = self.figure.geometry()
        return self.balloon_beside((g.right, g.y))

    def look(self) -> Sighting:
        with self.x.conn.grabbed():
            return Sighting(time.monotonic(), self.basin.mapped(), self.basin.geometry())

    def start_challenge(self, timeout: float = 10) -> Window:
        """Clicks the figure and waits for the announcement balloon; returns it.

        A click is lost in any state but "wait", and the points balloon of the last
        challenge shows (and lets pending events run) just before the game returns to
        "wait": a click that comes that quickly is clicked again. A click during the
        announcement's delay is lost too, so a second one changes nothing."""
        deadline = time.monotonic() + timeout
        while True:
            self.game.click(*self.torso())
            try:
                return self.game.wait_for(self.announcement, min(2.0, max(0.1, deadline - time.monotonic())),
                                          "the challenge's announcement beside the figure")
            except AssertionError:
                if time.monotonic() >= deadline:
                    raise AssertionError(f"timed out after {timeout:g} s waiting for the challenge's "
                                         f"announcement beside the figure\n{self.game.describe()}") from None

    def watch_fall(self, stop: bool, timeout: float = 30) -> list[Sighting]:
        """Watches the basin from now on. With `stop`, clicks the figure the moment the
        basin shows again near the figure, and returns the looks up to that one;
        without, returns the looks until the program shows a message box."""
        x, y = self.torso()
        self.game.move_pointer(x, y)
        seen: list[Sighting] = []
        deadline = time.monotonic() + timeout
        while True:
            sighting = self.look()
            seen.append(sighting)
            if stop and sighting.mapped and sighting.geometry.y >= self.showing_line:
                self.game.click(x, y)
                return seen
            if not stop and (not self.game.running() or message_boxes(self.game)):
                return seen
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout:g} s watching the basin fall; "
                                     f"last seen {seen[-1]}")
            time.sleep(0.002)

    def points_for_stop_at(self, top: int) -> int:
        """The points for a basin stopped with its top at `top` (at full speed near the
        figure): the ticks it still needed until it passed the head line."""
        ticks = (self.head_line - top) // SPEED_CAP_PX + 1
        return 100 - 5 * (ticks - 1) if ticks < 20 else 0


def shown_in_hidden_band(scene: Scene, seen: list[Sighting]) -> str:
    """What the looks found of the basin showing where it should be hidden, from a
    step past 100 pixels below the usable top to the showing line; empty when nothing."""
    top_limit = scene.usable.y + 100 + SPEED_CAP_PX
    wrong = [s for s in seen if s.mapped and top_limit < s.geometry.y < scene.showing_line]
    if not wrong:
        return ""
    return (f"{len(wrong)} of {len(seen)} looks found the basin showing with its top between "
            f"{top_limit} and {scene.showing_line}: " + ", ".join(str(s.geometry.y) for s in wrong[:12]))


def ini_entries(data: bytes) -> dict[tuple[str, str], str]:
    """(section, key) -> value of a profile file, the way the program reads it:
    names compared without regard to case, blanks around values dropped."""
    entries: dict[tuple[str, str], str] = {}
    section = None
    for raw in data.decode("latin-1").splitlines():
        line = raw.strip()
        if line.startswith("[") and "]" in line:
            section = line[1:line.index("]")].strip().lower()
        elif section is not None and "=" in line and not line.startswith(";"):
            key, value = line.split("=", 1)
            entries.setdefault((section, key.strip().lower()), value.strip(" "))
    return entries


# --- where the game puts the basin, tick by tick ------------------------------


def off_the_path(path: list[BasinStep], seen: list[Sighting]) -> str:
    """What the looks found of the basin that is not on `path`, taken in order; empty
    when every look fits. A look may fall between two steps of a tick that shows or
    hides the basin before it moves it: mapped at the place it is leaving, or unmapped;
    and between the two moves of a bounce tick, which sets the top before the left."""
    lines = []
    index = 0
    for n, sighting in enumerate(seen):
        for j in range(index, len(path)):
            after = path[j + 1] if j + 1 < len(path) else path[j]
            shows = path[j].visible or after.visible
            hides = not path[j].visible or not after.visible
            places = (path[j].at, path[j].at._replace(y=after.at.y))
            if (sighting.mapped and shows and sighting.geometry in places) \
                    or (not sighting.mapped and hides):
                index = j
                break
        else:
            ahead = ", ".join(f"{'' if s.visible else 'hidden '}({s.at.x},{s.at.y})"
                              for s in path[index:index + 4])
            lines.append(f"look {n}: {'shown' if sighting.mapped else 'hidden'} at "
                         f"({sighting.geometry.x},{sighting.geometry.y}) {sighting.geometry.width}x"
                         f"{sighting.geometry.height}; the game was at step {index} of {len(path)}, "
                         f"next {ahead}")
    if not lines:
        return ""
    return f"{len(lines)} of {len(seen)} looks off the game's path:\n" + "\n".join(lines[:12])
