"""The speech balloon: parked out of sight beyond the right edge of the screen
after start-up, then, at the first challenge, a white, black-bordered bubble
with "1回目の挑戦" whose tail's tip sits on the figure's top-right corner."""

import unittest

import desktops
import harness
import play
import xquery
from balloon_checks import (CHECKS, Sample, check_anchor, check_border, check_inside_and_text, check_outline,
                            check_outside, check_size)
from desktops import BACKGROUND
from harness import Game
from xquery import Rect

BALLOON = play.BALLOON



def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))


class ParkedBalloon(unittest.TestCase):
    """Right after start-up."""

    @classmethod
    def setUpClass(cls):
        cls.game = cls.enterClassContext(Game(X))
        cls.game.wait_window("Form1", mapped=True)
        cls.balloon = cls.game.wait_window("Form4", mapped=True)

    def test_balloon_window_is_shown_entirely_beyond_the_right_edge(self):
        def check():
            self.assertGreaterEqual(self.balloon.geometry().x, X.conn.width, self.balloon.geometry())
        xquery.eventually(check)
        self.assertTrue(self.balloon.mapped())

    def test_nothing_of_it_shows_at_the_right_edge(self):
        strip = Rect(X.conn.width - 40, 0, 40, X.conn.height)

        def check():
            colours = X.screenshot(strip).colours(strip.points())
            self.assertEqual(colours, {BACKGROUND: strip.width * strip.height},
                             "colours along the screen's right edge")
        xquery.eventually(check)

    def test_balloon_window_is_topmost(self):
        self.assertIn("_NET_WM_STATE_ABOVE", self.balloon.net_wm_state())
        for caption in ("Form1", "Form2"):
            with self.subTest(caption):
                self.assertGreater(self.balloon.stacking_index(), self.game.window(caption).stacking_index())

    def test_balloon_window_has_no_taskbar_button(self):
        self.assertTrue(self.balloon.override_redirect()
                        or "_NET_WM_STATE_SKIP_TASKBAR" in self.balloon.net_wm_state())


class FirstChallengeBalloon(unittest.TestCase):
    """Right after a left click on the figure: the announcement of challenge 1."""

    @classmethod
    def setUpClass(cls):
        cls.game = cls.enterClassContext(Game(X))
        cls.game.wait_window("Form1", mapped=True)
        cls.game.wait_window("Form4", mapped=True)
        usable = X.workarea()
        cls.anchor = (32, usable.bottom - 32)  # the figure's top-right corner
        cls.game.click(16, usable.bottom - 32 + 15)  # the figure's chest
        cls.sample = cls.look_until_drawn()

    @classmethod
    def take_sample(cls) -> Sample | None:
        with X.conn.grabbed():
            window = cls.game.window(BALLOON)
            if window is None or not window.mapped():
                return None
            g = window.geometry()
            if g.x >= X.conn.width:
                return None
            screen = Rect(0, 0, X.conn.width, X.conn.height)
            around = Rect(g.x - 2, g.y - 2, g.width + 4, g.height + 4).intersection(screen)
            below = {w.caption for w in cls.game.windows()
                     if w.caption in ("Form1", "Form2") and w.stacking_index() < window.stacking_index()}
            return Sample(g, window.shape(), X.screenshot(around), window.net_wm_state(), below)

    @classmethod
    def look_until_drawn(cls) -> Sample | None:
        """The balloon shows for about 1.5 s and is drawn just after it moves into
        place: look until a look finds it complete, else keep the last look."""
        return play.look_until_complete(
            cls.take_sample, lambda sample: not any(check(sample, cls.anchor) for check in CHECKS))

    def assert_sound(self, check) -> None:
        if self.sample is None:
            self.fail("the balloon never showed beside the figure in 10 s")
        found = check(self.sample, self.anchor)
        if found:
            kept = harness.keep(self.sample.image, self.id())
            self.fail("\n".join(found) + f"\n(the balloon as it was seen: {kept})")

    def test_balloon_is_18_pixels_high_and_wider_than_its_ends(self):
        self.assert_sound(check_size)

    def test_tail_tip_sits_on_the_figures_top_right_corner(self):
        self.assert_sound(check_anchor)

    def test_outline_is_the_two_ends_joined_by_the_middle_strip(self):
        self.assert_sound(check_outline)

    def test_border_is_black_and_closed(self):
        self.assert_sound(check_border)

    def test_nothing_shows_outside_the_outline(self):
        self.assert_sound(check_outside)

    def test_inside_is_white_but_for_dark_text_within_the_body(self):
        self.assert_sound(check_inside_and_text)

    def test_balloon_is_topmost(self):
        if self.sample is None:
            self.fail("the balloon never showed beside the figure in 10 s")
        self.assertIn("_NET_WM_STATE_ABOVE", self.sample.state)
        self.assertEqual(self.sample.stacked_above, {"Form1", "Form2"},
                         "the game's windows that lie below the balloon")


if __name__ == "__main__":
    harness.main()
