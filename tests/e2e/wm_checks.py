"""The game on one desktop, the checks test_wm.py runs under each window manager
and test_panels.py on desktops with their real panels: the scene stands where
the game puts it, borderless and without task-bar entries, nothing else of the
game shows anywhere on the screen, a challenge's announcement stands beside the
figure, and a challenge that is not stopped moves the basin exactly along the
game's path, out past the usable bottom, before the failure message ends the
program. Window managers place, constrain and decorate managed windows by their
own rules; none of that may show here. What is sent to the root for the window
manager about the game's windows (the About box's own request for its frame, a
pager's) has the game write nothing on stderr.

``cases(desktop)`` makes the checks for one desktop; a test file names them:

    CASES = wm_checks.cases(desktops.chosen("openbox"))
    setUpModule = CASES.setUpModule
    class SceneUnderTheWindowManager(CASES.Scene): pass
"""

import types
import unittest

from Xlib import X as XLIB

import balloon_checks
import desktops
import harness
import play
import xquery
from harness import Game
from model import (BASIN, BASIN_PIXEL_COLOUR, DARK_RED, FIGURE_FLATTENED, FIGURE_STANDING, basin_box, failing_fall,
                   figure_box)
from play import (ABOUT, BALLOON, TITLE, Scene, close_request, gone, message_boxes, off_the_path, type_into,
                  wait_message_box)
from xquery import Rect

SETTINGS = b"[Data]\r\ncolor=2\r\n"


def is_shade_of(colour: tuple[int, int, int], base: tuple[int, int, int]) -> bool:
    """Whether `colour` is `base` or `base` darkened (each channel scaled by the same
    factor, to a rounding's error, and by no more than a quarter)."""
    factor = max(colour) / max(base)
    return 0.75 <= factor <= 1 and all(abs(c - b * factor) <= 1 for c, b in zip(colour, base))


def crop(image: xquery.Image, box: Rect) -> bytes:
    """The pixels of `image` in `box` (inside it), as a screenshot of `box` has them."""
    return b"".join(bytes(image.pixel(x, y)) for y in range(box.y, box.bottom) for x in range(box.x, box.right))


def cases(desktop: str, settle: float = 0.3) -> types.SimpleNamespace:
    """The checks on desktop `desktop` (a name of desktops.DESKTOPS): its
    setUpModule, which starts it and takes the screen before the game once it has
    kept still for `settle` seconds, and the test classes, to be named in a test file."""
    WINDOW_MANAGER = desktop
    X = EMPTY = None  # the XServer and the screen before the game, once setUpModule has run

    def setUpModule():
        nonlocal X, EMPTY
        X = unittest.enterModuleContext(desktops.start(desktop))
        # The screen before the game: the background and the desktop's own bars and panels.
        EMPTY = X.steady_screenshot(settle=settle)

    def managed_by_the_window_manager(window_id: int) -> bool:
        return window_id in (X.conn.property_cardinals(X.conn.root, "_NET_CLIENT_LIST") or [])

    def shown_in_place(box: Rect, colour: tuple[int, int, int]) -> xquery.Image:
        """What the screen shows in `box` for a plain window of the test's own in
        `colour` standing there, before the game starts; the screen is as empty again
        on return. The desktop may draw over a window there: xfwm4 4.20, compositing
        as by default (show_dock_shadow), casts a bottom panel's shadow up over the
        lowest rows of every window that stands right above the panel and below it
        in the stack, a few shades darker the nearer the panel; xfwm4 4.18 draws none."""
        window = X.helper_window(box, colour)
        try:
            # A compositing window manager shows the window a little after it is mapped.
            empty = xquery.Image(box, crop(EMPTY, box))
            X.wait_for(lambda: len(X.screenshot(box).difference(empty)) == box.width * box.height,
                       10, f"the test's window in {colour} to show all over {box}")
            return X.steady_screenshot(box)
        finally:
            window.destroy()
            X.wait_for(lambda: X.screenshot(box).rgb == crop(EMPTY, box), 10, f"the screen in {box} to be as empty again")

    class SceneUnderTheWindowManager(unittest.TestCase):
        @classmethod
        def setUpClass(cls):
            cls.usable = X.workarea()
            cls.figure_box = figure_box(cls.usable)
            cls.basin_box = basin_box(cls.usable)
            cls.dark_red_in_place = shown_in_place(cls.figure_box, DARK_RED)
            cls.game = cls.enterClassContext(Game(X, SETTINGS))
            cls.figure = cls.game.wait_window("Form1", mapped=True)
            cls.basin = cls.game.wait_window("Form2", mapped=True)
            cls.game.wait_window("Form4", mapped=True)

        def test_figure_stands_in_the_bottom_left_corner_of_the_usable_area_in_its_pose(self):
            # The window manager may move a window after it is mapped: look until it settles.
            xquery.eventually(lambda: self.assertEqual(self.figure.geometry(), self.figure_box))
            shape = self.figure.shape()
            self.assertEqual(shape, FIGURE_STANDING, shape.report(FIGURE_STANDING))

        def test_basin_waits_above_the_figure_one_tick_short_of_the_usable_top(self):
            xquery.eventually(lambda: self.assertEqual(self.basin.geometry(), self.basin_box))
            shape = self.basin.shape()
            self.assertEqual(shape, BASIN, shape.report(BASIN))

        def test_figure_and_basin_keep_off_the_window_managers_bars(self):
            # Also where the window manager publishes no usable area (i3 with its bar, awesome).
            panels = {}
            for window in X.panels():
                if X.conn.attributes(window)[0] == "viewable":
                    panels[window] = X.conn.geometry(window)
            if not panels:
                self.skipTest(f"{WINDOW_MANAGER} shows no bar here")
            xquery.eventually(lambda: self.assertEqual(self.figure.geometry(), self.figure_box))
            for window in (self.figure, self.basin):
                for panel, at in panels.items():
                    with self.subTest(window.caption, panel=hex(panel)):
                        overlap = window.geometry().intersection(at)
                        self.assertTrue(overlap.width == 0 or overlap.height == 0,
                                        f"{window} at {window.geometry()} over the bar at {at}")

        def test_figure_and_basin_have_no_decorations(self):
            for window in (self.figure, self.basin):
                with self.subTest(window.caption):
                    self.assertIn(window.frame_extents(), (None, [0, 0, 0, 0]), "_NET_FRAME_EXTENTS")
                    self.assertEqual(window.frame_geometry(), window.geometry(),
                                     "the window manager's frame is larger than the window")
                    border = X.conn.display.create_resource_object("window", window.frame()).get_geometry()
                    self.assertEqual(border.border_width, 0, "the border round the window's frame")

        def test_no_window_of_the_game_has_a_task_bar_entry(self):
            # A window the window manager leaves alone (override-redirect) never has one; a
            # managed window has none when it says so.
            windows = [w for w in self.game.windows() if w.mapped()]
            self.assertIn("Form1", {w.caption for w in windows})
            for window in windows:
                with self.subTest(window.caption):
                    if not window.override_redirect():
                        self.assertTrue(managed_by_the_window_manager(window.id),
                                        f"{window} is neither override-redirect nor managed")
                        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", window.net_wm_state())

        def test_the_screen_shows_the_figure_and_the_basin_and_nothing_else_of_the_game(self):
            figure = FIGURE_STANDING.translated(self.figure_box.x, self.figure_box.y)
            basin = BASIN.translated(self.basin_box.x, self.basin_box.y)

            # Inside its silhouette the figure shows as a window of the test's own in its
            # colour did in its place before the game: what the desktop draws over
            # either (a panel's shadow) is the desktop's, the same on both. The desktop
            # may only shade that window, so a figure in another colour never matches.
            expected = {(x, y): self.dark_red_in_place.pixel(x, y) for x, y in figure}
            unlike = [f"({x},{y}) {colour}" for (x, y), colour in sorted(expected.items())
                      if not is_shade_of(colour, DARK_RED)]
            self.assertEqual(unlike, [], f"the desktop showed a window in {DARK_RED} in the figure's place "
                             "in other colours than shades of it")

            def check():
                shot = X.screenshot()
                stray = shot.difference(EMPTY, ignore=figure | basin)
                if stray:
                    path = harness.keep(shot, f"wm-{WINDOW_MANAGER}-scene")
                    self.fail(f"{len(stray)} pixels changed outside the figure and the basin, within "
                              f"{stray.bounds()} (screenshot {path}); the game's windows:\n"
                              + self.game.describe())
                wrong = [f"({x},{y}) {shot.pixel(x, y)}, not {expected[x, y]}" for x, y in sorted(figure)
                         if shot.pixel(x, y) != expected[x, y]]
                self.assertEqual(wrong, [], f"pixels inside the figure's silhouette (in all: {shot.colours(figure)}; "
                                 f"a window in {DARK_RED} in its place: {self.dark_red_in_place.colours(figure)})")
                wrong = [f"({x},{y}) {shot.pixel(self.basin_box.x + x, self.basin_box.y + y)}"
                         for (x, y), colour in sorted(BASIN_PIXEL_COLOUR.items())
                         if shot.pixel(self.basin_box.x + x, self.basin_box.y + y) != colour]
                self.assertEqual(wrong, [], "basin pixels in the wrong colour")

            # A compositing window manager draws the screen a little after the windows change.
            xquery.eventually(check)

    def open_about_box(game: Game, figure: xquery.Window) -> xquery.Window:
        play.open_menu(game, figure)
        play.choose(game, *play.TO_ABOUT, "Return")
        return game.wait_window(ABOUT, mapped=True)

    def about_box_closed_by_enter(game: Game, figure: xquery.Window) -> None:
        box = open_about_box(game, figure)
        type_into(game, box, "Return")
        game.wait_for(lambda: gone(box), 10, "the About box to close on Enter")

    def about_box_closed_by_a_pager(game: Game, figure: xquery.Window) -> None:
        box = open_about_box(game, figure)
        close_request(game, box)
        game.wait_for(lambda: gone(box), 10, "the About box to close on the pager's request")

    def pager_asks_for_the_figures_frame(game: Game, figure: xquery.Window) -> None:
        X.conn.send_client_message(figure.id, "_NET_REQUEST_FRAME_EXTENTS", [])

    def pager_raises_the_figure(game: Game, figure: xquery.Window) -> None:
        X.conn.send_client_message(figure.id, "_NET_RESTACK_WINDOW", [2, 0, XLIB.Above])  # source: a pager

    class RequestsForTheWindowManager(unittest.TestCase):
        """What is sent to the root window for the window manager about the game's
        windows, by the game itself (the About box asks for its frame before it shows)
        or by a pager. A window manager that publishes no usable area has the game
        follow the root's windows, and with them comes a copy of each such request;
        none of them has the game write a word."""

        REQUESTS = (
            ("the About box, asking for its frame, closed by Enter", about_box_closed_by_enter),
            ("the About box closed by a pager", about_box_closed_by_a_pager),
            ("a pager asking for the figure's frame", pager_asks_for_the_figures_frame),
            ("a pager raising the figure", pager_raises_the_figure),
        )

        def test_requests_about_the_games_windows_leave_stderr_as_it_was(self):
            game = self.enterContext(Game(X, SETTINGS))
            figure = game.wait_window("Form1", mapped=True)
            if not X.conn.property_cardinals(X.conn.root, "_NET_WORKAREA"):
                # Until the game follows the root's windows no copy reaches it. (Where
                # the window manager selects these events itself, as awesome does,
                # this finds the window manager's choice.)
                game.wait_for(lambda: X.conn.selected_events(X.conn.root) & XLIB.SubstructureNotifyMask, 10,
                              "the game to follow the root's windows")
            # A window manager without EWMH (twm, xmonad's defaults), or one that
            # leaves it out (dwm), closes no window on a pager's request.
            supported = X.conn.property_atoms(X.conn.root, "_NET_SUPPORTED") or []
            for what, request in self.REQUESTS:
                if request is about_box_closed_by_a_pager and "_NET_CLOSE_WINDOW" not in supported:
                    continue
                with self.subTest(what):
                    before = game.output()[1]
                    request(game, figure)
                    # The game takes its events in order: once the menu a later press
                    # opens has shown, the request has been read.
                    play.open_menu(game, figure)
                    play.choose(game, "Escape")
                    self.assertTrue(game.running(), "the game ended")
                    self.assertEqual(game.output()[1], before, "what the game wrote on stderr")

    class AnnouncementUnderTheWindowManager(unittest.TestCase):
        def test_the_first_challenges_balloon_stands_beside_the_figure(self):
            game = self.enterContext(Game(X, SETTINGS))
            scene = Scene(X, game)
            anchor = (scene.usable.x + 32, scene.usable.bottom - 32)  # the figure's top-right corner
            checks = (balloon_checks.check_size, balloon_checks.check_anchor, balloon_checks.check_outline)
            scene.start_challenge()

            def take():
                with X.conn.grabbed():
                    window = game.window(BALLOON)
                    if window is None or not window.mapped() or window.geometry().x >= X.conn.width:
                        return None
                    return balloon_checks.Sample(window.geometry(), window.shape(), None, set(), set())

            sample = play.look_until_complete(take, lambda look: not any(check(look, anchor) for check in checks))
            if sample is None:
                self.fail("the balloon never showed beside the figure\n" + game.describe())
            found = [line for check in checks for line in check(sample, anchor)]
            self.assertEqual(found, [], f"the balloon at {sample.geometry}, the figure at {scene.figure.geometry()}")

    class FailedChallengeUnderTheWindowManager(unittest.TestCase):
        def test_the_basin_follows_the_games_path_out_past_the_usable_bottom_and_the_failure_ends_the_game(self):
            game = self.enterContext(Game(X, SETTINGS))
            scene = Scene(X, game)
            path = failing_fall(scene.usable)
            scene.start_challenge()
            seen = scene.watch_fall(stop=False)
            box = wait_message_box(game)
            seen.append(scene.look())

            wrong = off_the_path(path, seen)
            if wrong:
                self.fail(f"{wrong}\n(usable area {scene.usable})")
            # The looks followed the whole way: waiting at the start, hidden on the way
            # down, bounced off to the right.
            start = path[0].at
            self.assertTrue(any(s.mapped and s.geometry == start for s in seen), "no look at the start")
            self.assertTrue(any(not s.mapped for s in seen), "no look found the basin hidden")
            self.assertTrue(any(s.mapped and s.geometry.x > start.x for s in seen), "no look at the bounce")
            last = seen[-1]
            self.assertEqual((last.mapped, last.geometry), (True, path[-1].at),
                             f"the basin while the failure is announced, its top past the usable "
                             f"bottom {scene.usable.bottom}")
            shape = scene.figure.shape()
            self.assertEqual(shape, FIGURE_FLATTENED, shape.report(FIGURE_FLATTENED))
            self.assertEqual(scene.figure.geometry(), figure_box(scene.usable))

            self.assertEqual(box.name, TITLE, "the message box's caption")
            self.assertEqual([w.id for w in message_boxes(game)], [box.id], "the message boxes")
            screen = Rect(0, 0, X.conn.width, X.conn.height)
            self.assertEqual(screen.intersection(box.frame_geometry()), box.frame_geometry(),
                             "the message box is not wholly on the screen")
            # The box gets the keyboard: Return closes it, and the program ends.
            type_into(game, box, "Return")
            self.assertEqual(game.wait_exit(), 0)

    return types.SimpleNamespace(
        setUpModule=setUpModule, Scene=SceneUnderTheWindowManager, Requests=RequestsForTheWindowManager,
        Announcement=AnnouncementUnderTheWindowManager, FailedChallenge=FailedChallengeUnderTheWindowManager)
