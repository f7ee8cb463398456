"""The game beside another program, as a user starts it on a desktop: the figure
comes up above the program that had the focus (not below it, not hidden, not
marked "demands attention"), keeps no task-bar entry, and stays shown while the
user works in the other program, which may cover it (the figure is not topmost).

One window manager per run, named by $E2E_DESKTOP: kwin_x11 or mutter
(KDE's and GNOME's, default settings) or another desktop of desktops.DESKTOPS."""

import unittest

import desktops
import harness
import xquery
from harness import Game
from model import DARK_RED, FIGURE_STANDING as FIGURE, figure_box
from xquery import PlainWindow, Rect, holds

SESSION = desktops.chosen("kwin_x11")
OTHER_COLOUR = (40, 160, 40)  # the other program's window: no colour the game paints
# kwin hides a utility window 200 ms after its program stops being the active one.
HOLD_SECONDS = 1.0


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(SESSION))


def shown(window: xquery.Window) -> bool:
    """Mapped and not hidden by the window manager."""
    return window.mapped() and "_NET_WM_STATE_HIDDEN" not in window.net_wm_state()


class Checks:
    def assert_shown_without_taskbar_entry(self, window: xquery.Window) -> None:
        state = window.net_wm_state()
        self.assertTrue(window.mapped(), f"{window} is not mapped: {state}")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", state)
        if not window.override_redirect():  # else no window manager lists it anywhere
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
            self.assertIn("_NET_WM_STATE_SKIP_PAGER", state)


class StartedWhileAnotherProgramIsActive(Checks, unittest.TestCase):
    """Another program's window, over the corner, has the focus when the game starts."""

    @classmethod
    def setUpClass(cls):
        usable = X.workarea()
        cls.box = figure_box(usable)
        cls.other = PlainWindow(X, Rect(usable.x, usable.bottom - 200, 300, 200), OTHER_COLOUR)
        cls.addClassCleanup(cls.other.destroy)
        X.activate(cls.other.id)
        cls.game = cls.enterClassContext(Game(X, b"[Data]\r\ncolor=2\r\n"))
        cls.figure = cls.game.wait_window("Form1", mapped=True)
        cls.basin = cls.game.wait_window("Form2", mapped=True)

    def test_figure_comes_up_above_the_other_program_and_stays(self):
        def above():
            return shown(self.figure) and self.figure.stacking_index() > self.other.stacking_index()

        xquery.wait_for(above, 10, "the figure to stand above the other program's window")
        holds(above, HOLD_SECONDS, "the figure standing shown above the other program")
        self.assertNotIn("_NET_WM_STATE_DEMANDS_ATTENTION", self.figure.net_wm_state())
        self.assertEqual(self.figure.geometry(), self.box)

    def test_figure_and_basin_keep_no_taskbar_entry(self):
        for window in (self.figure, self.basin):
            with self.subTest(window.caption):
                self.assert_shown_without_taskbar_entry(window)

    def test_figure_is_announced_as_a_plain_window(self):
        # A tool window for the game, but a utility window (hidden with the game
        # inactive, mapped below the focus) or one transient for the game (a
        # dialog of it) would not come up and stay as a program just started.
        conn = self.figure.conn
        self.assertIsNone(conn.property(self.figure.id, "WM_TRANSIENT_FOR"))
        types = conn.property_atoms(self.figure.id, "_NET_WM_WINDOW_TYPE") or []
        self.assertNotIn("_NET_WM_WINDOW_TYPE_UTILITY", types)
        self.assertEqual(types[-1:], ["_NET_WM_WINDOW_TYPE_NORMAL"])

    def test_screen_shows_the_figure_over_the_other_program(self):
        inside = FIGURE.translated(self.box.x, self.box.y)
        outside = xquery.Region(self.box.points()) - inside

        def check():
            shot = X.screenshot(self.box)
            self.assertEqual(shot.colours(inside), {DARK_RED: len(inside)}, "inside the silhouette")
            self.assertEqual(shot.colours(outside), {OTHER_COLOUR: len(outside)},
                             "in the figure's box outside the silhouette")
        xquery.eventually(check, 10)


class UserTurnsToAnotherProgram(Checks, unittest.TestCase):
    """The game runs; the user opens another program over the corner and works in it."""

    @classmethod
    def setUpClass(cls):
        cls.game = cls.enterClassContext(Game(X))
        cls.figure = cls.game.wait_window("Form1", mapped=True)
        cls.basin = cls.game.wait_window("Form2", mapped=True)
        usable = X.workarea()
        cls.other = PlainWindow(X, Rect(usable.x, usable.bottom - 200, 300, 200), OTHER_COLOUR)
        cls.addClassCleanup(cls.other.destroy)
        X.activate(cls.other.id)

    def test_other_program_may_cover_the_figure(self):
        xquery.wait_for(lambda: self.other.stacking_index() > self.figure.stacking_index(), 10,
                         "the active program's window to stand above the figure")
        self.assertNotIn("_NET_WM_STATE_ABOVE", self.figure.net_wm_state())

    def test_figure_and_basin_stay_shown(self):
        for window in (self.figure, self.basin):
            with self.subTest(window.caption):
                holds(lambda: shown(window), HOLD_SECONDS,
                               f"{window.caption} shown while another program is active")
                self.assert_shown_without_taskbar_entry(window)


if __name__ == "__main__":
    harness.main()
