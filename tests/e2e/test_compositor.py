"""The game under openbox with an X compositing manager ($E2E_DESKTOP:
"openbox+picom", Debian's picom with its defaults and shadows on, as `picom
--backend xrender -c` starts it; "openbox+xcompmgr", plain compositing): the desktop round the figure and the
basin looks as it did before the game started. A compositor that draws shadows
draws them round a window's whole box unless the window asks it not to, which
would darken the gaps of the figure's silhouette and a frame round the basin."""

import unittest

import desktops
import harness
import xquery
from harness import Game
from model import BASIN, DARK_RED, FIGURE_STANDING, basin_box, figure_box
from xquery import Rect

DESKTOP = desktops.chosen("openbox+picom")
COMPOSITOR = desktops.DESKTOPS[DESKTOP].programs[-1]
# How far round the windows the screen is compared: farther than the shadows
# reach (picom's radius is 12 pixels, offset by -15).
MARGIN = 40


def setUpModule():
    global X, EMPTY
    # Ready once the compositing manager draws the screen.
    X = unittest.enterModuleContext(desktops.start(DESKTOP))
    EMPTY = X.steady_screenshot(settle=0.5)


class WindowManagerLeaving(unittest.TestCase):
    """When the window manager ends it puts its windows back on the root: the hint
    against shadows then stays on the figure itself, and none is written on the root."""

    def test_the_shadow_hint_follows_the_frame_and_never_lands_on_the_root(self):
        if COMPOSITOR != "picom":
            self.skipTest("the hint is picom's: one run shows it")
        server = self.enterContext(desktops.start("xvfb"))
        conn = server.conn

        def openbox():
            started = desktops.start_program(None, server, "openbox")
            self.addCleanup(started.end)
            return started

        def hinted_frame():
            frame = figure.frame()
            return frame != figure.id and conn.property_cardinals(frame, "_COMPTON_SHADOW") == [0] and frame

        first = openbox()
        game = self.enterContext(Game(server, b"[Data]\r\ncolor=2\r\n"))
        figure = game.wait_window("Form1", mapped=True)
        xquery.wait_for(hinted_frame, 10, "the figure's frame to say no shadow")
        first.end()
        xquery.wait_for(lambda: figure.frame() == figure.id, 10, "the figure back on the root")
        # The game handles its events in order: once the next frame has the hint, the move back is handled.
        openbox()
        xquery.wait_for(hinted_frame, 10, "the next frame to say no shadow")
        self.assertEqual(conn.property_cardinals(figure.id, "_COMPTON_SHADOW"), [0])
        self.assertIsNone(conn.property_cardinals(conn.root, "_COMPTON_SHADOW"), "the hint is on the root")
        self.assertTrue(game.running())


class SceneUnderTheCompositor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.game = cls.enterClassContext(Game(X, b"[Data]\r\ncolor=2\r\n"))
        cls.game.wait_window("Form1", mapped=True)
        cls.game.wait_window("Form2", mapped=True)
        usable = X.workarea()
        cls.figure_box = figure_box(usable)
        cls.basin_box = basin_box(usable)

    def test_nothing_changes_round_the_figure_and_the_basin(self):
        figure = FIGURE_STANDING.translated(self.figure_box.x, self.figure_box.y)
        basin = BASIN.translated(self.basin_box.x, self.basin_box.y)
        screen = Rect(0, 0, X.conn.width, X.conn.height)

        def check():
            shot = X.screenshot()
            self.assertEqual(shot.colours(figure), {DARK_RED: len(figure)}, "inside the figure's silhouette")
            for name, box, silhouette in (("figure", self.figure_box, figure), ("basin", self.basin_box, basin)):
                around = Rect(box.x - MARGIN, box.y - MARGIN, box.width + 2 * MARGIN,
                              box.height + 2 * MARGIN).intersection(screen)
                changed = shot.difference(EMPTY, ignore=silhouette) & xquery.Region(around.points())
                if changed:
                    path = harness.keep(shot, f"compositor-{COMPOSITOR}-{name}")
                    self.fail(f"{len(changed)} pixels round the {name} changed, within {changed.bounds()}, "
                              f"e.g. {shot.pixel(*next(iter(changed)))} where the desktop showed "
                              f"{EMPTY.pixel(*next(iter(changed)))} (screenshot {path})\n" + self.game.describe())

        # The compositor draws the windows a little after they change.
        xquery.eventually(check, 5)


if __name__ == "__main__":
    harness.main()
