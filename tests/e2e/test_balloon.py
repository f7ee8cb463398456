"""The speech balloon: parked out of sight beyond the right edge of the screen
after start-up, then, at the first challenge, a white, black-bordered bubble
with "1回目の挑戦" whose tail's tip sits on the figure's top-right corner."""

import unittest
from typing import NamedTuple

import desktops
import harness
import play
from harness import BACKGROUND, Game, Image, Rect, Region

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
BALLOON = "MakeRGNTalkWindowTitle"

# The balloon's pieces, in pixels from the piece's top-left corner (left, top, right, bottom).
LEFT_END_WITH_TAIL = Region.from_edges([
    (7, 1, 8, 2), (5, 2, 8, 3), (3, 3, 8, 5), (2, 5, 8, 6), (1, 6, 8, 11), (2, 11, 8, 14),
    (1, 14, 8, 16), (0, 16, 5, 17), (0, 17, 3, 18)])
RIGHT_END = Region.from_edges([
    (0, 1, 1, 2), (0, 2, 3, 3), (0, 3, 5, 5), (0, 5, 6, 6), (0, 6, 7, 11), (0, 11, 6, 12),
    (0, 12, 5, 14), (0, 14, 3, 15), (0, 15, 1, 16)])
LEFT_END_BORDER = Region.from_edges([
    (7, 1, 8, 2), (5, 2, 7, 3), (3, 3, 5, 4), (3, 4, 4, 5), (2, 5, 3, 6), (1, 6, 2, 11),
    (2, 11, 3, 12), (2, 12, 4, 13), (2, 13, 3, 14), (1, 14, 2, 15), (1, 15, 2, 16),
    (5, 15, 8, 16), (0, 16, 1, 17), (3, 16, 5, 17), (0, 17, 3, 18)])
RIGHT_END_BORDER = Region.from_edges([
    (0, 1, 1, 2), (1, 2, 3, 3), (3, 3, 5, 4), (4, 4, 5, 5), (5, 5, 6, 6), (6, 6, 7, 11),
    (5, 11, 6, 12), (4, 12, 5, 13), (3, 13, 5, 14), (1, 14, 3, 15), (0, 15, 1, 16)])

assert (len(LEFT_END_WITH_TAIL), len(RIGHT_END), len(LEFT_END_BORDER), len(RIGHT_END_BORDER)) \
    == (95, 75, 27, 19), "the pieces above were mistyped"


def balloon_outline(text_px: int) -> Region:
    """A balloon with the tail at the bottom left around text `text_px` pixels wide."""
    middle = Region.from_edges([(8, 1, text_px + 8, 16)])
    return LEFT_END_WITH_TAIL | middle | RIGHT_END.translated(text_px + 8, 0)


def balloon_border(text_px: int) -> Region:
    """Its one-pixel black border: the ends' borders and the two straight lines."""
    lines = Region.from_edges([(8, 1, text_px + 8, 2), (8, 15, text_px + 8, 16)])
    return LEFT_END_BORDER | lines | RIGHT_END_BORDER.translated(text_px + 8, 0)


class Sample(NamedTuple):
    """The balloon window as one look under a server grab found it."""
    geometry: Rect
    shape: Region  # window coordinates
    image: Image  # the window and a 2-pixel margin round it, as far as the screen goes
    state: set
    stacked_above: set  # captions of the game's windows below the balloon


# Each check tells what is wrong with a look at the balloon; `anchor` is the
# point the tail's tip must touch.

def text_width(sample: Sample) -> int:
    """T / 15: the balloon is 15 pixels wider than its text."""
    return sample.geometry.width - 15


def check_size(sample, anchor):
    g = sample.geometry
    found = []
    if g.height != 18:
        found.append(f"the balloon is {g.height} pixels high, not 18")
    if g.width <= 15:
        found.append(f"the balloon is {g.width} pixels wide: no room for the text")
    return found


def check_anchor(sample, anchor):
    g = sample.geometry
    tip = (g.x, g.bottom)
    found = []
    if tip != anchor:
        found.append(f"the window's bottom-left corner is at {tip}, not at the figure's "
                     f"top-right corner {anchor}")
    if (0, g.height - 1) not in sample.shape:
        found.append("the window's bottom-left pixel is not part of the balloon")
    return found


def check_outline(sample, anchor):
    expected = balloon_outline(text_width(sample))
    if sample.shape != expected:
        return ["the balloon's outline differs:\n" + sample.shape.report(expected)]
    return []


def check_border(sample, anchor):
    g = sample.geometry
    border = balloon_border(text_width(sample))
    wrong = [(x, y) for x, y in border if sample.image.get(g.x + x, g.y + y) != BLACK]
    found = []
    if wrong:
        found.append(f"{len(wrong)} of {len(border)} border pixels are not black: "
                     + " ".join(f"({x},{y})" for x, y in wrong[:16]))
    # Nothing but black pixels stands between the inside and the outside:
    # fill from the margin round the window through every pixel that is not black.
    area = sample.image.rect
    inside = balloon_outline(text_width(sample)) - border
    reached = set()
    todo = [p for p in area.points() if not Rect(g.x, g.y, g.width, g.height).contains(*p)]
    while todo:
        x, y = todo.pop()
        if (x, y) in reached or not area.contains(x, y) or sample.image.pixel(x, y) == BLACK:
            continue
        reached.add((x, y))
        todo += [(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)]
    leaks = sorted((x - g.x, y - g.y) for x, y in reached if (x - g.x, y - g.y) in inside)
    if leaks:
        found.append("the border is open: the outside reaches "
                     + " ".join(f"({x},{y})" for x, y in leaks[:16]))
    return found


def check_outside(sample, anchor):
    g = sample.geometry
    area = sample.image.rect
    outside = [(x, y) for x, y in area.points() if (x - g.x, y - g.y) not in sample.shape
               and sample.image.pixel(x, y) != BACKGROUND]
    if outside:
        return [f"{len(outside)} pixels outside the outline show something: "
                + " ".join(f"({x - g.x},{y - g.y})" for x, y in outside[:16])]
    return []


def check_inside_and_text(sample, anchor):
    g = sample.geometry
    text_px = text_width(sample)
    inside = balloon_outline(text_px) - balloon_border(text_px)
    marked = [(x, y) for x, y in inside if sample.image.get(g.x + x, g.y + y) != WHITE]
    body = Rect(8, 2, text_px + 2, 13)  # rows 2 to 14, from the text's start to the right end
    found = []
    strays = [p for p in marked if not body.contains(*p)]
    if strays:
        found.append(f"{len(strays)} inside pixels away from the text are not white: "
                     + " ".join(f"({x},{y})" for x, y in strays[:16]))
    dark = Region(p for p in marked
                  if sum(sample.image.get(g.x + p[0], g.y + p[1]) or WHITE) < 3 * 96)
    extent = dark.bounds()
    if extent is None or len(dark) < 4 * len("1回目の挑戦"):
        found.append(f"only {len(dark)} dark text pixels")
    elif extent.width < text_px * 3 // 4:
        found.append(f"the text's dark pixels span {extent.width} of its {text_px} pixels")
    return found


CHECKS = (check_size, check_anchor, check_outline, check_border, check_outside,
          check_inside_and_text)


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
        harness.eventually(check)
        self.assertTrue(self.balloon.mapped())

    def test_nothing_of_it_shows_at_the_right_edge(self):
        strip = Rect(X.conn.width - 40, 0, 40, X.conn.height)

        def check():
            colours = X.screenshot(strip).colours(strip.points())
            self.assertEqual(colours, {BACKGROUND: strip.width * strip.height},
                             "colours along the screen's right edge")
        harness.eventually(check)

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
