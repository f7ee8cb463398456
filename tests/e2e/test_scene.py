"""The scene as the player first sees it: the figure in the bottom-left corner of
the usable screen, the basin straight above it near the top, both borderless,
without task-bar buttons, shaped to the pixel, clicks outside the figure's
silhouette going to whatever lies beneath."""

import unittest

import desktops
import harness
import xquery
from desktops import BACKGROUND
from harness import Game
from model import (BASIN, BASIN_HEIGHT, BASIN_PIXEL_COLOUR, BASIN_WIDTH, DARK_RED, FIGURE_STANDING as FIGURE, basin_box,
                   figure_box)
from xquery import Rect, Region


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))


class StartUpScene(unittest.TestCase):
    """The program started with the dark-red figure colour stored."""

    @classmethod
    def setUpClass(cls):
        cls.game = cls.enterClassContext(Game(X, b"[Data]\r\ncolor=2\r\n"))
        cls.figure = cls.game.wait_window("Form1", mapped=True)
        cls.basin = cls.game.wait_window("Form2", mapped=True)
        cls.usable = X.workarea()
        cls.figure_box = figure_box(cls.usable)

    def test_figure_stands_on_the_bottom_of_the_usable_screen_at_the_left(self):
        self.assertEqual(self.figure.geometry(), self.figure_box)

    def test_figure_outline_is_the_standing_pose(self):
        shape = self.figure.shape()
        self.assertEqual(shape, FIGURE, shape.report(FIGURE))

    def test_figure_shows_its_colour_inside_the_silhouette_and_nothing_outside(self):
        box = self.figure_box

        def check():
            shot = X.screenshot(box)
            inside = FIGURE.translated(box.x, box.y)
            outside = Region(box.points()) - inside
            self.assertEqual(shot.colours(inside), {DARK_RED: len(inside)},
                             "colours inside the silhouette")
            self.assertEqual(shot.colours(outside), {BACKGROUND: len(outside)},
                             "colours in the figure's box outside the silhouette")

        xquery.eventually(check)

    def test_basin_starts_straight_above_the_figure_one_tick_short_of_the_top(self):
        # 768 usable pixels: the head line at 730 pixels, the start 150 twips (10 pixels) down
        self.assertEqual(self.basin.geometry(), basin_box(self.usable))

    def test_basin_outline_is_the_basin_shape(self):
        shape = self.basin.shape()
        self.assertEqual(shape, BASIN, shape.report(BASIN))

    def test_basin_shows_its_picture_inside_its_outline_and_no_magenta(self):
        g = self.basin.geometry()

        def check():
            shot = X.screenshot(Rect(g.x, g.y, BASIN_WIDTH, BASIN_HEIGHT))
            wrong = [f"({x},{y}) {shot.pixel(g.x + x, g.y + y)} instead of {colour}"
                     for (x, y), colour in sorted(BASIN_PIXEL_COLOUR.items())
                     if shot.pixel(g.x + x, g.y + y) != colour]
            self.assertEqual(wrong, [], "basin pixels in the wrong colour")
            outside = Region(Rect(g.x, g.y, BASIN_WIDTH, BASIN_HEIGHT).points()) - BASIN.translated(g.x, g.y)
            self.assertEqual(shot.colours(outside), {BACKGROUND: len(outside)},
                             "colours in the basin's box outside its outline")

        xquery.eventually(check)

    def test_figure_and_basin_are_borderless(self):
        for window in (self.figure, self.basin):
            with self.subTest(window.caption):
                self.assertIn(window.frame_extents(), (None, [0, 0, 0, 0]), "_NET_FRAME_EXTENTS")
                self.assertEqual(window.frame_geometry(), window.geometry(),
                                 "the window manager's frame is larger than the window")

    def test_figure_and_basin_have_no_taskbar_button(self):
        for window in (self.figure, self.basin):
            with self.subTest(window.caption):
                self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", window.net_wm_state())


class ClicksOnTheFigure(unittest.TestCase):
    """A window of the test's own lies beneath the figure's box."""

    BENEATH = (255, 160, 0)

    @classmethod
    def setUpClass(cls):
        usable = X.workarea()
        cls.box = figure_box(usable)
        cls.beneath = X.helper_window(cls.box, cls.BENEATH)
        cls.addClassCleanup(cls.beneath.destroy)
        cls.game = cls.enterClassContext(Game(X, b"[Data]\r\ncolor=2\r\n"))
        cls.figure = cls.game.wait_window("Form1", mapped=True)
        cls.balloon = cls.game.wait_window("Form4", mapped=True)

    def test_clicks_outside_the_silhouette_reach_the_window_beneath_and_inside_start_a_challenge(self):
        box = self.box
        self.assertLess(self.beneath.stacking_index(), self.figure.stacking_index(),
                        "the test's window lies beneath the figure")

        def beneath_shows_through():
            shot = X.screenshot(box)
            outside = Region(box.points()) - FIGURE.translated(box.x, box.y)
            self.assertEqual(shot.colours(outside), {self.BENEATH: len(outside)},
                             "colours in the figure's box outside the silhouette")

        xquery.eventually(beneath_shows_through)

        # a corner of the box, the gap between arm and body, the gap between the legs
        for x, y in ((1, 1), (12, 10), (16, 28)):
            with self.subTest(point=(x, y)):
                self.game.click(box.x + x, box.y + y)
                presses = xquery.wait_for(self.beneath.presses, 5, f"the click at ({x},{y}) beneath")
                self.assertEqual([(p.button, p.x, p.y) for p in presses], [(1, x, y)])
        self.assertEqual(self.game.window("MakeRGNTalkWindowTitle"), None,
                         "a click outside the silhouette started a challenge")

        # on the figure's chest: the figure takes it and announces the first challenge
        self.game.click(box.x + 16, box.y + 15)
        self.game.wait_window("MakeRGNTalkWindowTitle", mapped=True,
                              condition=lambda w: w.geometry().x < X.conn.width)
        self.assertEqual(self.beneath.presses(), [], "the click on the figure went through it")


if __name__ == "__main__":
    harness.main()
