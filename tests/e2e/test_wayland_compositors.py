"""The game through XWayland under the Wayland compositors that offer neither
KDE's nor GNOME's ways ($E2E_DESKTOP: "sway", headless wlroots, or "weston",
its headless back end), started as a program of the session is, with only the
display variables set (weston sets no desktop variable, and the game must not
depend on sway's): one line on standard error says what the player will see,
and the figure stands in the corner of the screen, drawn in its silhouette. The
About box, opened and closed, adds nothing to that line.

sway refuses to run as root: as root the test runs it as "nobody", which lets
root's programs on its X display (xhost). Its screen is read with grim, weston's
with weston-screenshooter (weston --debug offers it)."""

import time
import unittest
from unittest import mock

import desktops
import harness
import play
import xquery
from harness import Game
from model import DARK_RED, FIGURE_STANDING as FIGURE, figure_box
from xquery import Rect, Region, XError, holds

SESSION = desktops.chosen("sway")
WIDTH, HEIGHT = 1024, 768
SCREEN = Rect(0, 0, WIDTH, HEIGHT)  # no usable area published: the figure stands in the screen's corner
# The middle of the About box's button, within the box (at 15 twips a pixel).
ABOUT_BUTTON = (231, 19)
LINES = {
    "sway": "basindrop: sway draws the X windows it does not manage above every other window, so the "
            "figure, the basin and the balloons stay in front of your programs",
    "weston": "basindrop: weston does not follow the game's X windows as they hide and move, so the basin "
              "stays in sight where it should hide and the balloon with the points does not show",
}


def setUpModule():
    global X, EMPTY
    # Ready once the compositor has drawn its desktop (weston's shell draws it a moment after it starts).
    X = unittest.enterModuleContext(desktops.start(SESSION))
    corner = figure_box(SCREEN)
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
        box = figure_box(SCREEN)
        for asked in ("wayland", "wayland;xcb", "wayland-egl"):
            with self.subTest(QT_QPA_PLATFORM=asked):
                with Game(X, b"[Data]\r\ncolor=2\r\n", env={"QT_QPA_PLATFORM": asked}) as game:
                    figure = game.wait_window("Form1", mapped=True)
                    xquery.wait_for(lambda: figure.geometry() == box, 5, f"the figure at {box}")
                    shape = figure.shape()
                    self.assertEqual(shape, FIGURE, shape.report(FIGURE))
                    self.assertEqual(game.output()[1].splitlines(), [LINES[SESSION]], game.output()[1])


class StartUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.game = cls.enterClassContext(Game(X, b"[Data]\r\ncolor=2\r\n"))
        cls.figure = cls.game.wait_window("Form1", mapped=True)
        cls.box = figure_box(SCREEN)

    def test_one_line_says_what_the_player_will_see(self):
        stderr = self.game.output()[1]
        # The game's one line and nothing else: no word of Qt's beside it.
        self.assertEqual(stderr.splitlines(), [LINES[SESSION]], stderr)

    def test_figure_stands_in_the_corner_in_its_outline_without_a_frame(self):
        # A window manager may move or tile a window a moment after it is mapped.
        xquery.wait_for(lambda: self.figure.geometry() == self.box, 5, f"the figure at {self.box}")
        holds(lambda: self.figure.geometry() == self.box, 1.0, f"the figure at {self.box}")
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
        xquery.eventually(check, 10, 0.2)

    def test_the_about_box_adds_no_line(self):
        # Sorted after the checks above, which take a second or more: by now the
        # game has had its first look at the desktop, and where it found no work
        # area it follows the root's windows, and gets a copy of what is sent to
        # the root for the window manager, the About box's own request for its frame.
        play.open_menu(self.game, self.figure)
        play.choose(self.game, *play.TO_ABOUT, "Return")
        box = self.game.wait_window(play.ABOUT, mapped=True)
        # Closed with its button: weston's window manager does not give it the keyboard.
        # It may place the box a moment after it is mapped, so a click that came
        # before is made again where the box stands then, as a player's would.
        deadline = time.monotonic() + 10
        while True:
            try:
                inside = box.geometry()
            except XError as error:
                if error.code != 3:
                    raise
                break  # closed meanwhile
            self.game.click(inside.x + ABOUT_BUTTON[0], inside.y + ABOUT_BUTTON[1])
            try:
                self.game.wait_for(lambda: play.gone(box), 2, "the About box to close on its button")
                break
            except AssertionError:
                if time.monotonic() >= deadline:
                    raise
        # The game takes its events in order: once the menu a later press opens
        # has shown, the copy has been read.
        play.open_menu(self.game, self.figure)
        play.choose(self.game, "Escape")
        stderr = self.game.output()[1]
        self.assertEqual(stderr.splitlines(), [LINES[SESSION]], stderr)


if __name__ == "__main__":
    harness.main()
