"""The popup menu on the figure, the About box and the ways the program is closed.

A press of the right button on the figure's silhouette opens the menu at the pointer,
one beside the silhouette goes to whatever lies beneath. "人の色" → "灰" turns the figure
light grey, moves the check mark and saves the choice, which the next start shows.
"バージョン情報" opens the About box centred on the screen and on top; Escape leaves it
open, Enter closes it and the game goes on. "終了" during a challenge, Alt+F4 on the
figure and a pager's close request all end the program at once with status 0 and leave
the settings file as it was."""

import time
import unittest

from Xlib import X as protocol

import desktops
import harness
import xquery
from desktops import BACKGROUND
from harness import Game
from model import FIGURE_STANDING, OFF_SILHOUETTE, TORSO, figure_box
from play import (ABOUT, TO_ABOUT, TO_BEST_TOTAL, TO_COLOURS, TO_EXIT, Scene, alive, choose, close_request,
                  gone, keyboard_held_by_another, menus, on, open_menu, type_into)
from xquery import Rect, Region

GREY = (200, 200, 200)
NEAR_BLACK = (40, 40, 40)  # colour 0, "黒"


# A settle time for what cannot be awaited: that something does NOT happen after a key.
SETTLE = 0.5


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))


def figure_colours(scene: Scene) -> tuple[dict, dict]:
    """The colours on the figure's silhouette and around it in its box."""
    box = scene.figure.geometry()
    shot = X.screenshot(box)
    inside = FIGURE_STANDING.translated(box.x, box.y)
    outside = Region(box.points()) - inside
    return shot.colours(inside), shot.colours(outside)


def assert_figure_in(test: unittest.TestCase, scene: Scene, colour) -> None:
    def check():
        inside, outside = figure_colours(scene)
        test.assertEqual(inside, {colour: len(FIGURE_STANDING)}, "colours on the silhouette")
        test.assertEqual(set(outside), {BACKGROUND}, "colours around the silhouette")
    xquery.eventually(check)


def open_colour_submenu(scene: Scene) -> xquery.Window:
    main = open_menu(scene.game, scene.figure)
    scene.game.key(*TO_COLOURS)
    return scene.game.wait_for(lambda: next((m for m in menus(scene.game) if m.id != main.id), None),
                               10, "the colour submenu")


def marked_items(submenu: xquery.Window, items: int = 3) -> list[int]:
    """The items of a menu whose check mark is drawn: black pixels in the strip left of
    the captions, found in the item's share of the menu's height."""
    g = submenu.geometry()
    shot = X.screenshot(g)
    strip = Rect(g.x + 2, g.y, 24, g.height)
    counts = [0] * items
    for x, y in strip.points():
        if max(shot.pixel(x, y)) < 64:
            counts[min(items - 1, (y - g.y) * items // g.height)] += 1
    return [i for i, n in enumerate(counts) if n >= 5]


class MenuOpening(unittest.TestCase):
    """A window of the test's own lies beneath the figure's box."""

    BENEATH = (255, 160, 0)

    def test_right_press_beside_the_silhouette_goes_beneath_and_on_it_opens_the_menu_at_the_pointer(self):
        box = figure_box(X.workarea())
        beneath = X.helper_window(box, self.BENEATH)
        self.addCleanup(beneath.destroy)
        game = self.enterContext(Game(X))
        scene = Scene(X, game)
        self.assertEqual(scene.figure.geometry(), box)

        game.click(*on(scene.figure, OFF_SILHOUETTE), 3)
        presses = game.wait_for(beneath.presses, 10, "the press beside the silhouette beneath")
        self.assertEqual([(p.button, p.x, p.y) for p in presses], [(3, *OFF_SILHOUETTE)])
        self.assertEqual(menus(game), [], "a menu opened on a press beside the silhouette")

        menu = open_menu(game, scene.figure)
        pointer = on(scene.figure, TORSO)
        g = menu.geometry()
        self.assertEqual(g.x, pointer[0], f"the menu's left edge; the menu at {g}, the pointer at {pointer}")
        self.assertTrue(g.y <= pointer[1] <= g.bottom, f"the menu at {g}, the pointer at {pointer}")
        self.assertEqual(beneath.presses(), [], "the press on the silhouette went through it")

        # The best total's item only closes the menu.
        choose(game, *TO_BEST_TOTAL, "Return")
        time.sleep(SETTLE)
        self.assertTrue(game.running())
        self.assertEqual(game.windows(ABOUT), [], "choosing the best total opened the About box")
        self.assertEqual(menus(game), [])
        self.assertEqual(game.settings(), None, "choosing the best total wrote a settings file")


class MenuOpenedWhileAnotherHoldsTheKeyboard(unittest.TestCase):
    """A window manager may hold the keyboard for a moment as the menu opens (a tiling
    manager still busy with the click that opened it): the menu takes the keyboard
    once it is free, and its keys work."""

    def test_the_menu_takes_the_keyboard_once_it_is_free(self):
        game = self.enterContext(Game(X))
        scene = Scene(X, game)
        conn = game.conn
        root = conn.display.screen().root
        self.assertEqual(root.grab_keyboard(False, protocol.GrabModeAsync, protocol.GrabModeAsync,
                                            protocol.CurrentTime),
                         protocol.GrabSuccess, "the keyboard was not free before the menu")
        conn.display.sync()
        # The menu as it shows, before it can have the keyboard.
        game.click(*on(scene.figure, TORSO), 3)
        try:
            game.wait_for(lambda: menus(game), 10, "the popup menu")
        finally:
            conn.display.ungrab_keyboard(protocol.CurrentTime)
            conn.display.sync()
        game.wait_for(lambda: keyboard_held_by_another(conn), 5, "the menu to take the keyboard once it was free")
        choose(game, *TO_BEST_TOTAL, "Return")
        self.assertTrue(game.running())
        self.assertEqual(game.windows(ABOUT), [])


class ColourChoice(unittest.TestCase):
    SETTINGS = (b"; 0 black, 1 grey, 2 red\r\n[Data]\r\ncolor=0\r\nmaxpoint=70\r\n"
                b"\r\n[Other]\r\ncolor=2\r\n")

    def test_grey_recolours_the_figure_moves_the_mark_is_saved_and_shows_after_a_restart(self):
        with Game(X, self.SETTINGS) as game:
            scene = Scene(X, game)
            assert_figure_in(self, scene, NEAR_BLACK)
            submenu = open_colour_submenu(scene)
            xquery.eventually(lambda: self.assertEqual(marked_items(submenu), [0], "marked before"))
            choose(game, "Down", "Return")  # 黒 → 灰

            assert_figure_in(self, scene, GREY)
            saved = game.settings()
            self.assertEqual(saved, self.SETTINGS.replace(b"[Data]\r\ncolor=0", b"[Data]\r\ncolor=1"),
                             "the settings file after choosing 灰")

            submenu = open_colour_submenu(scene)
            xquery.eventually(lambda: self.assertEqual(marked_items(submenu), [1], "marked after"))
            choose(game, "Escape", "Escape")
            self.assertTrue(game.running())
            self.assertEqual(game.settings(), saved, "closing the menu changed the settings file")

        with Game(X, saved) as game:
            scene = Scene(X, game)
            assert_figure_in(self, scene, GREY)
            submenu = open_colour_submenu(scene)
            xquery.eventually(lambda: self.assertEqual(marked_items(submenu), [1], "marked after a restart"))
            choose(game, "Escape", "Escape")
            self.assertEqual(game.settings(), saved)


class AboutBox(unittest.TestCase):
    def test_about_box_is_centred_on_top_ignores_escape_and_enter_closes_it(self):
        game = self.enterContext(Game(X))
        scene = Scene(X, game)
        screen = Rect(0, 0, X.conn.width, X.conn.height)
        for opening in (1, 2):
            with self.subTest(opening=opening):
                open_menu(game, scene.figure)
                choose(game, *TO_ABOUT, "Return")
                box = game.wait_window(ABOUT, mapped=True)
                self.assertEqual(box.geometry()[2:], (263, 75), "the About box's inside")
                self.assertIn("_NET_WM_STATE_ABOVE", box.net_wm_state())
                self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", box.net_wm_state())
                # The title bar closes the box and does nothing else.
                actions = set(X.conn.property_atoms(box.id, "_NET_WM_ALLOWED_ACTIONS") or ())
                self.assertIn("_NET_WM_ACTION_CLOSE", actions)
                self.assertEqual({"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                  "_NET_WM_ACTION_MAXIMIZE_VERT"} & actions, set(), "title-bar buttons")

                # The whole window, title bar and border included, stands in the middle
                # of the screen (within half a pixel each way when the sizes' parities differ).
                def centred():
                    frame, inside = box.frame_geometry(), box.geometry()
                    off = (2 * frame.x + frame.width - screen.width, 2 * frame.y + frame.height - screen.height)
                    self.assertTrue(all(abs(d) <= 1 for d in off),
                                    f"the About box's frame {frame} (inside {inside}) is "
                                    f"{off[0] / 2:+g}, {off[1] / 2:+g} pixels off the screen's centre")
                with self.subTest("centred", opening=opening):  # the box is closed below all the same
                    xquery.eventually(centred)

                type_into(game, box, "Escape")
                time.sleep(SETTLE)
                self.assertTrue(alive(box), "Escape closed the About box")

                game.key("Return")
                game.wait_for(lambda: gone(box), 10, "the About box to close on Enter")
                self.assertTrue(game.running(), "closing the About box ended the program")
                self.assertTrue(scene.figure.mapped())
                self.assertEqual(menus(game), [])
        self.assertEqual(game.settings(), None, "the About box wrote a settings file")


class Closing(unittest.TestCase):
    SETTINGS = (b"; hand-kept\r\n[Data]\r\ncolor=1\r\nmaxpoint=345\r\n[Other]\r\nkey=value\r\n")

    def assert_ended_cleanly(self, game: Game) -> None:
        self.assertEqual(game.wait_exit(timeout=5), 0)
        self.assertEqual(game.settings(), self.SETTINGS)

    def test_exit_during_a_challenge_ends_at_once_and_saves_nothing(self):
        game = self.enterContext(Game(X, self.SETTINGS))
        scene = Scene(X, game)
        scene.start_challenge()
        open_menu(game, scene.figure)
        # The challenge goes on while the menu is open: the basin starts falling.
        game.wait_for(lambda: scene.look().geometry.y > scene.start.y or not scene.basin.mapped(),
                      10, "the basin to fall while the menu is open")
        self.assertTrue(menus(game), "the menu closed by itself")
        game.key(*TO_EXIT, "Return")
        self.assert_ended_cleanly(game)

    def test_alt_f4_on_the_figure_ends_the_program(self):
        game = self.enterContext(Game(X, self.SETTINGS))
        scene = Scene(X, game)
        X.activate(scene.figure.id)
        game.key("alt+F4")
        self.assert_ended_cleanly(game)

    def test_a_pagers_close_request_for_the_figure_ends_the_program(self):
        game = self.enterContext(Game(X, self.SETTINGS))
        scene = Scene(X, game)
        close_request(game, scene.figure)
        self.assert_ended_cleanly(game)


if __name__ == "__main__":
    harness.main()
