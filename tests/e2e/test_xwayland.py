"""The game in a Plasma or GNOME Wayland session, through XWayland (kwin_wayland
or mutter, headless, default settings; $E2E_DESKTOP names it: kwin_wayland or
mutter_wayland): the scene in the screen's corner above the program that had the
focus, clicks beside the silhouette reaching the window beneath, a closed menu
leaving nothing behind in the figure's box, and a balloon. Under kwin_wayland what the screen shows is
taken by kwin itself; mutter's screen cannot be read here, and there the checks
of pixels say so and are skipped (see desktops.DESKTOPS).

The compositors draw override-redirect windows above everything, so the windows
of the test's own under the figure are managed ones: a desktop window over the
whole screen (in desktops.BACKGROUND) and another program's window."""

import unittest

import Xlib.display
import Xlib.X

import balloon_checks
import desktops
import harness
import play
import xquery
from desktops import BACKGROUND
from harness import Game
from model import BASIN, DARK_RED, FIGURE_STANDING as FIGURE, OFF_SILHOUETTE, basin_box, figure_box
from xquery import PlainWindow, Rect, holds

SESSION = desktops.chosen("kwin_wayland")
OTHER_COLOUR = (40, 160, 40)
HOLD_SECONDS = 1.0  # kwin hides a utility window 200 ms after its program stops being active


def setUpModule():
    global X, DESKTOP
    X = unittest.enterModuleContext(desktops.start(SESSION))
    DESKTOP = PlainWindow(X, Rect(0, 0, X.conn.width, X.conn.height), BACKGROUND,
                                   kind="desktop", name="desktop")


class BesideAnotherProgram:
    """Started while another program's window, over the right half of the corner, is active."""

    @classmethod
    def setUpClass(cls):
        usable = X.workarea()  # kwin_wayland publishes none: the whole screen
        cls.box = figure_box(usable)
        cls.other = PlainWindow(X, Rect(cls.box.x + 16, usable.bottom - 200, 300, 200), OTHER_COLOUR)
        cls.addClassCleanup(cls.other.destroy)
        X.activate(cls.other.id)
        cls.game = cls.enterClassContext(Game(X, b"[Data]\r\ncolor=2\r\n"))
        cls.figure = cls.game.wait_window("Form1", mapped=True)
        cls.basin = cls.game.wait_window("Form2", mapped=True)

    def expected_screen(self) -> dict[tuple[int, int], tuple[int, int, int]]:
        """The colour of each pixel of the figure's box: the figure inside its
        silhouette, else whichever window lies beneath."""
        inside = FIGURE.translated(self.box.x, self.box.y)
        return {(x, y): DARK_RED if (x, y) in inside else
                OTHER_COLOUR if self.other.rect.contains(x, y) else BACKGROUND
                for x, y in self.box.points()}

    def assert_screen_shows_the_figure(self, timeout: float = 10) -> None:
        if not X.can_screenshot:
            self.skipTest(X.no_screenshot)
        expected = self.expected_screen()

        def check():
            shot = X.screenshot(self.box)
            wrong = {p: shot.pixel(*p) for p, colour in expected.items() if shot.pixel(*p) != colour}
            if wrong:
                kept = harness.keep(shot, self.id())
                self.fail(f"{len(wrong)} pixels of the figure's box show the wrong colour, e.g. "
                          + ", ".join(f"{p}: {c}" for p, c in list(wrong.items())[:8])
                          + f" (the box as seen: {kept})")
        xquery.eventually(check, timeout)


class FramePlaces:
    """Where the window manager makes and puts its frames, as the server reports it
    (CreateNotify and ConfigureNotify of the root's children), from before the game
    starts."""

    def __init__(self):
        self.display = Xlib.display.Display(X.display)
        self.display.screen().root.change_attributes(event_mask=Xlib.X.SubstructureNotifyMask)
        self.display.sync()
        self.seen: dict[int, list[Rect]] = {}

    def of(self, window: int) -> list[Rect]:
        self.display.sync()
        while self.display.pending_events():
            event = self.display.next_event()
            if event.type in (Xlib.X.CreateNotify, Xlib.X.ConfigureNotify):
                self.seen.setdefault(event.window.id, []).append(Rect(event.x, event.y, event.width, event.height))
        return self.seen.get(window, [])

    def close(self) -> None:
        self.display.close()


class StartUp(BesideAnotherProgram, unittest.TestCase):
    """The scene as it comes up, before any click (a click raises the window it lands on).

    kwin makes its frame for a new window 1 x 1 at 0, 0, maps it and only then
    moves and sizes it: a look in between finds the figure's window at 0, 0, where
    nothing of it can show. So the figure's place is read once its frame has the
    figure's size, and the frame's every place at that size is checked: a frame
    shown at the figure's size anywhere else would be a flash a player sees."""

    @classmethod
    def setUpClass(cls):
        cls.frames = FramePlaces()
        cls.addClassCleanup(cls.frames.close)
        super().setUpClass()

    def test_figure_comes_up_above_the_other_program_and_stays(self):
        def above():
            return self.figure.mapped() and "_NET_WM_STATE_HIDDEN" not in self.figure.net_wm_state() \
                and self.figure.stacking_index() > self.other.stacking_index()

        xquery.wait_for(above, 10, "the figure to stand above the other program's window")
        holds(above, HOLD_SECONDS, "the figure standing shown above the other program")
        state = self.figure.net_wm_state()
        self.assertNotIn("_NET_WM_STATE_DEMANDS_ATTENTION", state)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", state)

    def test_figure_and_basin_stand_in_the_corner_in_their_shapes_without_frames(self):
        xquery.wait_for(lambda: self.figure.frame_geometry()[2:] == self.box[2:], 10,
                         "the window manager to give the figure's frame the figure's size")
        frame = self.figure.frame()
        places = xquery.wait_for(lambda: [r for r in self.frames.of(frame) if r[2:] == self.box[2:]], 10,
                                  "the server to report the figure's frame at the figure's size")
        self.assertEqual(set(places), {self.box}, "the figure's frame at the figure's size, in order: "
                         f"{self.frames.of(frame)}")
        self.assertEqual(self.figure.geometry(), self.box)
        self.assertEqual(self.figure.frame_geometry(), self.box, "the figure's frame")
        shape = self.figure.shape()
        self.assertEqual(shape, FIGURE, shape.report(FIGURE))
        # kwin_wayland publishes no usable area: the screen down to the figure's bottom.
        self.assertEqual(self.basin.geometry(), basin_box(Rect(self.box.x, 0, X.conn.width, self.box.bottom)))
        shape = self.basin.shape()
        self.assertEqual(shape, BASIN, shape.report(BASIN))

    def test_screen_shows_the_figure_over_what_lies_beneath(self):
        self.assert_screen_shows_the_figure()


class Clicks(BesideAnotherProgram, unittest.TestCase):
    """Clicks on the scene and the menu."""

    def test_click_beside_the_silhouette_reaches_the_desktop_beneath(self):
        DESKTOP.presses()  # forget earlier ones
        x, y = play.on(self.figure, OFF_SILHOUETTE)
        self.game.click(x, y)
        presses = xquery.wait_for(DESKTOP.presses, 10, "the desktop window to receive the click")
        self.assertEqual([(p.root_x, p.root_y, p.button) for p in presses], [(x, y, 1)])
        balloon = self.game.window(play.BALLOON)
        self.assertTrue(balloon is None or not balloon.mapped(), "a click beside the figure started a challenge")

    def test_closed_menu_leaves_nothing_in_the_figures_box(self):
        if X.can_screenshot:
            self.assert_screen_shows_the_figure()
        menu = play.open_menu(self.game, self.figure)
        drawn = menu.geometry()
        self.assertTrue(Rect(*drawn).intersection(self.box).width > 0
                        and Rect(*drawn).intersection(self.box).height > 0,
                        f"the menu {drawn} opened clear of the figure's box {self.box}: nothing to check")
        play.choose(self.game, "Escape")
        self.assert_screen_shows_the_figure(5)


class UserTurnsToAnotherProgram(unittest.TestCase):
    """The game runs; the user opens another program over the corner and works in it."""

    @classmethod
    def setUpClass(cls):
        cls.game = cls.enterClassContext(Game(X))
        cls.figure = cls.game.wait_window("Form1", mapped=True)
        usable = X.workarea()
        cls.other = PlainWindow(X, Rect(usable.x, usable.bottom - 200, 300, 200), OTHER_COLOUR)
        cls.addClassCleanup(cls.other.destroy)
        X.activate(cls.other.id)

    def test_figure_stays_shown_and_may_be_covered(self):
        xquery.wait_for(lambda: self.other.stacking_index() > self.figure.stacking_index(), 10,
                         "the active program's window to stand above the figure")
        holds(lambda: self.figure.mapped() and "_NET_WM_STATE_HIDDEN" not in self.figure.net_wm_state(),
                       HOLD_SECONDS, "the figure shown while another program is active")
        self.assertNotIn("_NET_WM_STATE_ABOVE", self.figure.net_wm_state())


class Balloon(unittest.TestCase):
    """The first challenge's balloon beside the figure, over the desktop."""

    @classmethod
    def setUpClass(cls):
        cls.game = cls.enterClassContext(Game(X))
        cls.game.wait_window("Form1", mapped=True)
        # The top-right corner of the figure's place: read from the window just
        # after its map, it may not have been placed by kwin yet.
        usable = X.workarea()
        cls.anchor = (usable.x + 32, usable.bottom - 32)
        # Without a screenshot only the window's place and outline can be judged.
        cls.checks = balloon_checks.CHECKS if X.can_screenshot else \
            (balloon_checks.check_size, balloon_checks.check_anchor, balloon_checks.check_outline)
        # Clicked again if the first click comes before the game takes clicks.
        play.Scene(X, cls.game).start_challenge()
        cls.sample = cls.look_until_drawn()

    @classmethod
    def take_sample(cls) -> balloon_checks.Sample | None:
        window = cls.game.window(play.BALLOON)
        if window is None or not window.mapped():
            return None
        g = window.geometry()
        if g.x >= X.conn.width:
            return None
        screen = Rect(0, 0, X.conn.width, X.conn.height)
        around = Rect(g.x - 2, g.y - 2, g.width + 4, g.height + 4).intersection(screen)
        image = X.screenshot(around) if X.can_screenshot else None
        if window.geometry() != g:  # it moved while kwin took the picture
            return None
        below = {w.caption for w in cls.game.windows()
                 if w.caption in ("Form1", "Form2") and w.stacking_index() < window.stacking_index()}
        if window.override_redirect():  # nothing but X's stacking order puts it above the others
            below.add("override-redirect")
        return balloon_checks.Sample(g, window.shape(), image, window.net_wm_state(), below)

    @classmethod
    def look_until_drawn(cls) -> balloon_checks.Sample | None:
        """The balloon shows for about 1.5 s: look until a look finds it complete,
        else keep the last look."""
        return play.look_until_complete(
            cls.take_sample, lambda sample: not any(check(sample, cls.anchor) for check in cls.checks))

    def test_balloon_shows_beside_the_figure_as_drawn(self):
        if self.sample is None:
            self.fail("the balloon never showed beside the figure in 10 s")
        for check in balloon_checks.CHECKS:
            with self.subTest(check.__name__):
                if check not in self.checks:
                    self.skipTest(X.no_screenshot)
                found = check(self.sample, self.anchor)
                if found:
                    kept = harness.keep(self.sample.image, self.id())
                    self.fail("\n".join(found) + f"\n(the balloon as it was seen: {kept})")

    def test_balloon_is_stacked_above_the_games_other_windows(self):
        # An override-redirect window is drawn above every managed one here; its
        # _NET_WM_STATE is the window manager's to rewrite (mutter drops the "above").
        if self.sample is None:
            self.fail("the balloon never showed beside the figure in 10 s")
        self.assertTrue("override-redirect" in self.sample.stacked_above
                        or "_NET_WM_STATE_ABOVE" in self.sample.state, self.sample.state)
        self.assertEqual(self.sample.stacked_above - {"override-redirect"}, {"Form1", "Form2"},
                         "the game's windows that lie below the balloon")


if __name__ == "__main__":
    harness.main()
