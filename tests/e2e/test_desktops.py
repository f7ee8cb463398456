"""The game's windows go where the figure goes, under the window manager named by
$E2E_DESKTOP: on another virtual desktop, and while the desktop is shown,
no window of the game shows (the basin and the balloon stand where no window
manager moves them, so they follow the figure only because the game hides them),
and back with the figure everything is as it was. A challenge left mid-fall
waits: no failure message opens where the figure is not, and back on its desktop
the basin goes on along its path. After a hit the basin drops behind the bottom
panel, as behind a task bar that keeps above other windows: nothing of it is
ever drawn on the panel."""

import time
import unittest

import desktops
import harness
import xquery
from harness import Game
from model import failing_fall
from play import Scene, Sighting, message_boxes, off_the_path, type_into, wait_message_box
from xquery import Rect, Region, XError, holds

WINDOW_MANAGER = desktops.chosen("openbox")
# Those that hide every window, the figure too, while the desktop is shown
# (kwin leaves a window without a task-bar entry on the screen; fluxbox has no such mode).
SHOWING_DESKTOP_HIDES = {"openbox", "icewm", "metacity", "mutter"}
# The rest of a fall from the moment the basin hides until the failure message,
# with room: 45 falling and 17 bounce ticks of 50 ms.
REST_OF_A_FALL = 4.0


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(WINDOW_MANAGER))
    # kwin starts with one desktop: a pager's request gives it a second.
    X.conn.send_client_message(X.conn.root, "_NET_NUMBER_OF_DESKTOPS", [2])
    X.wait_for(lambda: (X.conn.property_cardinals(X.conn.root, "_NET_NUMBER_OF_DESKTOPS") or [0])[0] >= 2,
               10, "a second desktop")


def figure_shown(figure: xquery.Window) -> bool:
    """The figure as the window manager shows it: mapped, not iconic, not hidden,
    on the current desktop (mutter and kwin keep a window of another desktop mapped)."""
    state = X.conn.property_cardinals(figure.id, "WM_STATE") or [1]
    desktop = X.conn.property_cardinals(figure.id, "_NET_WM_DESKTOP")
    current = X.conn.property_cardinals(X.conn.root, "_NET_CURRENT_DESKTOP")
    return (figure.mapped() and state[0] != 3 and "_NET_WM_STATE_HIDDEN" not in figure.net_wm_state()
            and (not desktop or not current or desktop[0] in (current[0], 0xFFFFFFFF)))


def shown_windows(game: Game) -> list[xquery.Window]:
    """The game's windows that the window manager does not manage and that are mapped."""
    shown = []
    for w in game.windows():
        try:
            if w.override_redirect() and w.mapped():
                shown.append(w)
        except XError as error:
            if error.code != 3:
                raise
    return shown


class Away(unittest.TestCase):
    def start(self) -> tuple[Game, xquery.Window, dict[str, Rect]]:
        # Whatever happens, the next test starts on the first desktop, the desktop not shown.
        self.addCleanup(X.switch_desktop, 0)
        if WINDOW_MANAGER in SHOWING_DESKTOP_HIDES:
            self.addCleanup(X.show_desktop, False)
        game = self.enterContext(Game(X))
        figure = game.wait_window("Form1", mapped=True)
        places = {c: game.wait_window(c, mapped=True).geometry() for c in ("Form2", "Form4")}
        return game, figure, places

    def assert_nothing_of_the_game_shows(self, game: Game, figure: xquery.Window, what: str) -> None:
        # The window manager's own doing, which a loaded machine (a sanitized run) slows most.
        X.wait_for(lambda: not figure_shown(figure), 30, f"the window manager to hide the figure {what}")
        try:
            X.wait_for(lambda: not shown_windows(game), 10, f"the basin and the balloon to go {what}")
        except AssertionError as error:
            self.fail(f"{error}\n{game.describe()}")

    def assert_back_as_it_was(self, game: Game, figure: xquery.Window, places: dict[str, Rect], what: str):
        X.wait_for(lambda: figure_shown(figure), 30, f"the figure back {what}")

        def back():
            return {w.caption: w.geometry() for w in shown_windows(game)} == places

        try:
            X.wait_for(back, 10, f"the basin and the balloon back where they were {what}")
        except AssertionError as error:
            self.fail(f"{error}: {places}\n{game.describe()}")

    def test_another_desktop_and_the_shown_desktop_take_every_window_of_the_game_along(self):
        game, figure, places = self.start()
        X.switch_desktop(1)
        self.assert_nothing_of_the_game_shows(game, figure, "on another desktop")
        X.switch_desktop(0)
        self.assert_back_as_it_was(game, figure, places, "on the figure's desktop")

        if WINDOW_MANAGER in SHOWING_DESKTOP_HIDES:
            X.show_desktop(True)
            self.assert_nothing_of_the_game_shows(game, figure, "while the desktop is shown")
            X.show_desktop(False)
            self.assert_back_as_it_was(game, figure, places, "once the desktop is no longer shown")

        # Minimised, as a task bar's or a key's request does (ICCCM: to the iconic state),
        # then brought back as a pager does; where the window manager lets it be
        # minimised (mutter does not, for a window kept off the task bar).
        allowed = X.conn.property_atoms(figure.id, "_NET_WM_ALLOWED_ACTIONS")
        if allowed is not None and "_NET_WM_ACTION_MINIMIZE" not in allowed:
            return
        X.conn.send_client_message(figure.id, "WM_CHANGE_STATE", [3])
        self.assert_nothing_of_the_game_shows(game, figure, "while the figure is minimised")
        X.activate(figure.id)
        self.assert_back_as_it_was(game, figure, places, "once the figure is no longer minimised")

    def test_a_challenge_left_mid_fall_waits_for_the_figure_and_fails_on_its_desktop(self):
        game, figure, _ = self.start()
        scene = Scene(X, game)
        scene.start_challenge()
        # Watched until the basin has hidden on its way down.
        seen: list[Sighting] = []
        deadline = time.monotonic() + 10
        while not seen or seen[-1].mapped:
            seen.append(scene.look())
            self.assertLess(time.monotonic(), deadline, "the basin never hid")
            time.sleep(0.002)
        X.switch_desktop(1)
        self.assert_nothing_of_the_game_shows(game, figure, "on another desktop mid-fall")

        def away():
            return game.running() and not message_boxes(game) and not shown_windows(game)

        holds(away, REST_OF_A_FALL, "nothing of the game showing, no failure message, while the "
                       "figure is on another desktop")
        X.switch_desktop(0)
        seen += scene.watch_fall(stop=False)
        box = wait_message_box(game)
        seen.append(scene.look())
        wrong = off_the_path(failing_fall(scene.usable), seen)
        self.assertFalse(wrong, f"{wrong}\n(usable area {scene.usable})")
        self.assertEqual((X.conn.property_cardinals(X.conn.root, "_NET_CURRENT_DESKTOP") or [0])[0], 0)
        self.assertIn((X.conn.property_cardinals(box.id, "_NET_WM_DESKTOP") or [0])[0], (0, 0xFFFFFFFF),
                      "the failure message is on another desktop than the figure")
        type_into(game, box, "Return")
        self.assertEqual(game.wait_exit(), 0)


class FailureAboveABottomPanel(unittest.TestCase):
    """icewm's and fluxbox's task bars, or a 40-pixel dock of the test's own."""

    def test_the_basin_drops_behind_the_panel_and_is_never_drawn_on_it(self):
        if WINDOW_MANAGER in ("kwin_x11", "mutter"):
            self.skipTest("kwin_x11 and mutter leave a dock of the test's own out of their work area")
        if X.workarea().bottom == X.screen_rect().bottom:
            dock = X.dock("bottom", 40)
            self.addCleanup(dock.destroy)
        usable = X.workarea()
        panel = Rect(0, usable.bottom, X.conn.width, X.conn.height - usable.bottom)
        game = self.enterContext(Game(X))
        scene = Scene(X, game)
        looks: list[tuple[Sighting, Region]] = []

        def look() -> tuple[Sighting, Region]:
            with X.conn.grabbed():
                mapped, g = scene.basin.mapped(), scene.basin.geometry()
                shape = scene.basin.shape_on_screen() if mapped else Region()
            return Sighting(time.monotonic(), mapped, g), shape & Region.from_rects([tuple(g)])

        scene.start_challenge()
        deadline = time.monotonic() + 30
        while game.running() and not message_boxes(game):
            looks.append(look())
            self.assertLess(time.monotonic(), deadline, "no failure message")
            time.sleep(0.002)
        box = wait_message_box(game)
        looks.append(look())

        wrong = off_the_path(failing_fall(usable), [s for s, _ in looks])
        self.assertFalse(wrong, f"{wrong}\n(usable area {usable})")
        on_panel = [(s.geometry, len(shown & Region.from_rects([tuple(panel)]))) for s, shown in looks
                    if shown & Region.from_rects([tuple(panel)])]
        self.assertEqual(on_panel, [], f"the basin drawn on the panel {panel} (its place, pixels on the panel)")
        # It did reach the panel: its last place, as the failure is announced, lies below the usable bottom.
        self.assertGreater(looks[-1][0].geometry.y, usable.bottom)
        self.assertTrue(any(s.mapped and s.geometry.bottom > usable.bottom for s, _ in looks),
                        "no look found the basin crossing the usable bottom")
        type_into(game, box, "Return")
        self.assertEqual(game.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
