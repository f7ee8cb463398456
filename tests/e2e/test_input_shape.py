"""Where the pointer finds the game's shaped windows: each one's X input shape
is its outline, the same as its bounding shape, so that a click beside the
outline but inside the window's box goes to whatever lies beneath. An X server
sends such a click beneath by the bounding shape alone, but XWayland gives a
window's Wayland surface the input region of its input shape alone: without
one, a Wayland window beneath the figure's box would never get the click.

Looked at on the 100 % screen and at 150 % (where Qt sets the outline in
device pixels): the figure, the basin and the game's other window after
start-up, the announcement balloon, the basin all through a fall and once it
is stopped, the points balloon beside it, and the figure flattened by a fall
that is not stopped."""

import time
import unittest
from typing import NamedTuple

import desktops
import harness
import xquery
from harness import Game
from model import (BASIN, FIGURE_FLATTENED, FIGURE_STANDING, SHOWING_MARGIN, TORSO, balloon_outline, logical_size,
                   scaled, span)
from play import Scene, look_until_complete
from xquery import Rect, Region, XError

INPUT = xquery.XConnection.SHAPE_INPUT


class Look(NamedTuple):
    """A window as one look under a server grab found it."""
    at: float
    mapped: bool
    geometry: Rect
    bounding: Region  # window coordinates
    input: Region


def look(window) -> Look | None:
    """The window's shapes, or None once it is gone or unmapped."""
    try:
        with window.conn.grabbed():
            if not window.mapped():
                return None
            return Look(time.monotonic(), True, window.geometry(), window.shape(), window.shape(INPUT))
    except XError as error:
        if error.code in (3, 9):  # destroyed meanwhile
            return None
        raise


def settled(window, complete=lambda seen: True, timeout: float = 10.0) -> Look | None:
    """Looks until `complete` accepts a look at the window (its bounding shape the
    one awaited), then for a moment more until its input shape is its bounding
    shape: a shape just set may be looked at between the two. The last look."""
    seen = look_until_complete(lambda: look(window), complete, timeout)
    if seen is None or not complete(seen):
        return seen
    return look_until_complete(lambda: look(window), lambda s: s.input == s.bounding and complete(s), 2.0) or seen


class ScaledScene(Scene):
    """The scene on a screen scaled by `factor`: the figure's torso is where its logical pixel lies."""

    def __init__(self, x: xquery.XServer, game: Game, factor: float):
        self.factor = factor
        super().__init__(x, game)

    def torso(self) -> tuple[int, int]:
        g = self.figure.geometry()
        return (g.x + span(TORSO[0], self.factor)[0], g.y + span(TORSO[1], self.factor)[0])


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))


class InputShapeCase:
    FACTOR: float

    @classmethod
    def setUpClass(cls):
        f = cls.FACTOR
        X.env["QT_SCALE_FACTOR"] = f"{f:g}"
        try:
            cls.game = cls.enterClassContext(Game(X))
        finally:
            del X.env["QT_SCALE_FACTOR"]
        scene = ScaledScene(X, cls.game, f)
        cls.scene = scene
        cls.started = {name: settled(cls.game.wait_window(name, mapped=True)) for name in ("Form1", "Form2", "Form4")}

        # A stopped challenge: the announcement, the basin on its way down, stopped by a click
        # once it shows again near the figure, and the points beside it.
        announcement = scene.start_challenge()
        cls.announcement = settled(announcement, lambda seen: seen.bounding == cls.balloon(seen.geometry))
        # It shows again this close to the usable bottom, in logical pixels.
        cls.showing_line = scene.usable.bottom - round(SHOWING_MARGIN * f)
        x, y = scene.torso()
        cls.falling: list[Look] = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            seen = look(scene.basin)
            if seen is not None:
                cls.falling.append(seen)
                if seen.geometry.y >= cls.showing_line:
                    cls.game.click(x, y)
                    break
            time.sleep(0.002)

        def points():
            g = scene.basin.geometry()
            return scene.balloon_beside((g.right, g.y))
        points_balloon = cls.game.wait_for(points, 10, "the points balloon beside the stopped basin")
        cls.points = settled(points_balloon, lambda seen: seen.bounding == cls.balloon(seen.geometry))
        cls.stopped = settled(scene.basin)

        # A challenge left to fall: the basin flattens the figure.
        scene.start_challenge()
        flattened = scaled(FIGURE_FLATTENED, f)
        cls.flattened = settled(scene.figure, lambda seen: seen.bounding == flattened, 30)

    @classmethod
    def balloon(cls, geometry: Rect) -> Region:
        """A balloon's outline in device pixels, for a window as wide as the one looked at."""
        return scaled(balloon_outline(logical_size(geometry.width, cls.FACTOR) - 15), cls.FACTOR)

    def assert_input_is_outline(self, seen: Look | None, outline: Region | None, what: str) -> None:
        self.assertIsNotNone(seen, f"{what} never showed")
        self.assertEqual(seen.input, seen.bounding, f"{what}: input shape against bounding shape\n"
                         + seen.input.report(seen.bounding))
        if outline is not None:
            self.assertEqual(seen.input, outline, f"{what}: input shape against the outline\n"
                             + seen.input.report(outline))

    def test_after_start_up_each_window_takes_the_pointer_on_its_outline_only(self):
        outlines = {"Form1": scaled(FIGURE_STANDING, self.FACTOR), "Form2": scaled(BASIN, self.FACTOR),
                    "Form4": None}  # not shaped: its input shape is its bounding shape, the whole window
        for name, outline in outlines.items():
            with self.subTest(name):
                self.assert_input_is_outline(self.started[name], outline, name)

    def test_the_announcement_balloon_takes_the_pointer_on_its_outline_only(self):
        seen = self.announcement
        self.assert_input_is_outline(seen, seen and self.balloon(seen.geometry), "the announcement balloon")

    def test_the_falling_basin_takes_the_pointer_on_its_outline_only_wherever_it_stands(self):
        outline = scaled(BASIN, self.FACTOR)
        self.assertTrue(self.falling, "the basin was never seen on its way down")
        # From the start height down to the figure, where the click stopped it.
        self.assertGreaterEqual(self.falling[-1].geometry.y, self.showing_line, "the basin never came near")
        wrong = [(s.geometry.y, len(s.input), len(s.bounding)) for s in self.falling
                 if s.input != s.bounding or s.input != outline]
        self.assertEqual(wrong[:8], [], f"{len(wrong)} of {len(self.falling)} looks wrong, as (top, input pixels, "
                                        f"bounding pixels); the outline has {len(outline)} pixels")

    def test_the_stopped_basin_and_its_points_balloon_take_the_pointer_on_their_outlines_only(self):
        seen = self.points
        for what, look_, outline in (("the stopped basin", self.stopped, scaled(BASIN, self.FACTOR)),
                                     ("the points balloon", seen, seen and self.balloon(seen.geometry))):
            with self.subTest(what):
                self.assert_input_is_outline(look_, outline, what)

    def test_the_flattened_figure_takes_the_pointer_on_its_new_outline_only(self):
        self.assert_input_is_outline(self.flattened, scaled(FIGURE_FLATTENED, self.FACTOR), "the flattened figure")


class At100(InputShapeCase, unittest.TestCase):
    FACTOR = 1.0


class At150(InputShapeCase, unittest.TestCase):
    FACTOR = 1.5


if __name__ == "__main__":
    harness.main()
