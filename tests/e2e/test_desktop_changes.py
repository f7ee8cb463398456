"""The desktop changes while the game runs, and the game follows it: a new
screen mode (larger, then smaller), a monitor added and taken away, the primary
monitor moved to the other one, a panel added, also under a window manager
that publishes no usable area. Each time the figure stands in
the bottom-left corner of the primary monitor's usable area as it is now, the
basin waits straight above it, nothing of the parked balloon shows on any
monitor, and the next challenge plays exactly as it does on a fresh start."""

import re
import unittest

import Xlib.Xatom

import desktops
import harness
import model
import xquery
from desktops import BACKGROUND
from harness import Game
from model import BASIN_HEIGHT, failing_fall
from play import Scene, off_the_path, shown_in_hidden_band, type_into, wait_message_box
from xquery import Rect, StrutDock as Dock

PARKED = re.compile(r"^(Form4|MakeRGNTalkWindowTitle)( — |$)")


class Following:
    """Checks of the scene against the desktop as it is now."""

    X: xquery.XServer
    game: Game

    def add_top_panel(self, monitors: list[Rect]) -> Rect:
        """Adds a 30-pixel panel along the top of the 1024-pixel screen and waits for
        the scene placed below it; returns the usable area left."""
        top = Rect(0, 0, 1024, 30)
        dock = Dock(self.X, top, [0, 0, 30, 0, 0, 0, 0, 0, 0, 1023, 0, 0])
        self.addCleanup(dock.destroy)
        self.own = [top]
        below = Rect(0, 30, 1024, 738)
        self.wait_placed(below, monitors, "below a panel put along the top")
        return below

    def wait_placed(self, usable: Rect, monitors: list[Rect], what: str) -> None:
        """Waits until the figure, the basin and the parked balloon stand where a
        start on this desktop puts them, then checks that every monitor shows the
        figure and the basin and nothing else of the game."""
        figure_box = model.figure_box(usable)
        basin_box = model.basin_box(usable)
        right = max(m.right for m in monitors)

        def placed():
            figure = self.game.window("Form1")
            basin = self.game.window("Form2")
            balloon = self.game.window(PARKED)
            return (figure and basin and balloon and figure.mapped() and basin.mapped()
                    and figure.geometry() == figure_box and basin.geometry() == basin_box
                    and balloon.geometry().x >= right)

        try:
            self.game.wait_for(placed, 10, f"the scene placed anew {what}")
        except AssertionError as error:
            self.fail(f"{error}: figure {figure_box}, basin {basin_box}, balloon beyond x {right}\n"
                      + self.game.describe())
        allowed = [figure_box, basin_box] + getattr(self, "own", [])

        def clean():
            for monitor in monitors:
                shot = self.X.screenshot(monitor)
                background = bytes(BACKGROUND) * monitor.width
                stray = 0
                for row in range(monitor.height):
                    line = shot.rgb[3 * row * monitor.width:3 * (row + 1) * monitor.width]
                    if line == background:
                        continue
                    y = monitor.y + row
                    stray += sum(1 for column in range(monitor.width)
                                 if tuple(line[3 * column:3 * column + 3]) != BACKGROUND
                                 and not any(r.contains(monitor.x + column, y) for r in allowed))
                if stray:
                    path = harness.keep(shot, f"desktop-changes-{monitor.x}-{monitor.width}")
                    self.fail(f"{what}: {stray} pixels of the monitor {monitor} show something beside "
                              f"the figure and the basin (see {path})\n" + self.game.describe())

        xquery.eventually(clean)

    def scene_on(self, usable: Rect) -> Scene:
        """The scene as it stands now, on `usable` (the work area spans every monitor)."""
        scene = Scene.__new__(Scene)
        scene.x, scene.game = self.X, self.game
        scene.figure = self.game.wait_window("Form1", mapped=True)
        scene.basin = self.game.wait_window("Form2", mapped=True)
        scene.usable = usable
        scene.start = scene.basin.geometry()
        scene.head_line = scene.figure.geometry().y - BASIN_HEIGHT
        scene.showing_line = usable.bottom - 100
        return scene

    def play_stopped(self, usable: Rect) -> None:
        """A challenge stopped as soon as the basin shows near the figure: the fall on
        the game's path for this usable area, hidden in between, and its points shown."""
        scene = self.scene_on(usable)
        scene.start_challenge()
        seen = scene.watch_fall(stop=True)
        wrong = off_the_path(failing_fall(usable), seen)
        self.assertFalse(wrong, f"{wrong}\n(usable area {usable})")
        self.assertFalse(shown_in_hidden_band(scene, seen))

        def stopped_with_points():
            g = scene.basin.geometry()
            return scene.balloon_beside((g.right, g.y))

        self.game.wait_for(stopped_with_points, 10, "the points beside the stopped basin")

    def play_failed(self, usable: Rect) -> None:
        """A challenge left to hit: the whole path, then the failure message on the
        screen; Return closes it and the program ends."""
        scene = self.scene_on(usable)
        scene.start_challenge()
        seen = scene.watch_fall(stop=False)
        box = wait_message_box(self.game)
        seen.append(scene.look())
        wrong = off_the_path(failing_fall(usable), seen)
        self.assertFalse(wrong, f"{wrong}\n(usable area {usable})")
        screen = self.X.screen_rect()
        self.assertEqual(screen.intersection(box.frame_geometry()), box.frame_geometry(),
                         "the failure message is not wholly on the screen")
        type_into(self.game, box, "Return")
        self.assertEqual(self.game.wait_exit(), 0)


class NewScreenMode(Following, unittest.TestCase):
    """The screen grows from 1024x768 to 1600x1200 while the game waits, then
    shrinks back; a panel comes along its bottom, goes, and comes along its top."""

    @classmethod
    def setUpClass(cls):
        cls.X = cls.enterClassContext(desktops.start("openbox", width=1600, height=1200))
        cls.X.set_mode(1024, 768)

    def test_the_scene_follows_each_mode_and_each_challenge_plays_on_it(self):
        self.game = self.enterContext(Game(self.X))
        small, large = Rect(0, 0, 1024, 768), Rect(0, 0, 1600, 1200)
        self.wait_placed(small, [small], "at start-up")

        self.X.set_mode(1600, 1200)
        self.wait_placed(large, [large], "on the larger screen")
        self.play_stopped(large)

        self.X.set_mode(1024, 768)
        self.wait_placed(small, [small], "on the smaller screen again")
        self.play_stopped(small)

        bottom = Rect(0, 728, 1024, 40)
        dock = Dock(self.X, bottom, [0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1023])
        self.own = [bottom]
        self.wait_placed(Rect(0, 0, 1024, 728), [small], "above a panel added along the bottom")
        dock.destroy()
        self.own = []
        self.wait_placed(small, [small], "once the panel has gone")

        below = self.add_top_panel([small])
        self.play_failed(below)


class MonitorsAndPanels(Following, unittest.TestCase):
    """One 2048x768 screen, at first one 1024x768 monitor on its left. A second
    monitor (1024x600) comes on the right, becomes the primary one, goes, comes
    back as the primary, and a panel is put along its bottom: a strip counted
    from the desktop's bottom edge, which only the panels' struts tell (the work
    area spans both monitors)."""

    LEFT = Rect(0, 0, 1024, 768)
    RIGHT = Rect(1024, 0, 1024, 600)

    @classmethod
    def setUpClass(cls):
        cls.X = cls.enterClassContext(desktops.start("openbox", width=2048, height=768, monitors=[cls.LEFT]))

    def test_the_scene_follows_the_monitors_and_the_panel(self):
        self.game = self.enterContext(Game(self.X))
        self.wait_placed(self.LEFT, [self.LEFT], "at start-up on one monitor")

        self.X.set_monitors([self.LEFT, self.RIGHT])
        self.wait_placed(self.LEFT, [self.LEFT, self.RIGHT], "with a monitor added on the right")

        self.X.set_monitors([self.LEFT, self.RIGHT], primary=1)
        self.wait_placed(self.RIGHT, [self.LEFT, self.RIGHT], "with the right monitor the primary one")

        self.X.set_monitors([self.LEFT])
        self.wait_placed(self.LEFT, [self.LEFT], "with the right monitor taken away")
        self.play_stopped(self.LEFT)

        self.X.set_monitors([self.LEFT, self.RIGHT], primary=1)
        self.wait_placed(self.RIGHT, [self.LEFT, self.RIGHT], "with the right monitor back as the primary one")

        panel = Rect(1024, 570, 1024, 30)
        dock = Dock(self.X, panel, [0, 0, 0, 198, 0, 0, 0, 0, 0, 0, 1024, 2047])
        self.addCleanup(dock.destroy)
        self.own = [panel]
        usable = Rect(1024, 0, 1024, 570)
        self.wait_placed(usable, [self.LEFT, self.RIGHT], "above a panel added on the primary monitor")
        self.play_failed(usable)


class PanelsWithoutAWorkArea(Following, unittest.TestCase):
    """i3 publishes no usable area and lists no panel among its clients: a panel
    that comes along the bottom while the game waits, grows, goes, and comes
    along the top is known by its own window and strut alone."""

    SCREEN = Rect(0, 0, 1024, 768)

    @classmethod
    def setUpClass(cls):
        cls.X = cls.enterClassContext(desktops.start("i3"))

    def test_the_scene_follows_the_panels_of_a_window_manager_that_publishes_no_work_area(self):
        screen = self.SCREEN
        self.assertIsNone(self.X.conn.property_cardinals(self.X.conn.root, "_NET_WORKAREA"))
        self.game = self.enterContext(Game(self.X))
        self.wait_placed(screen, [screen], "at start-up")

        bottom = Rect(0, 728, 1024, 40)
        dock = Dock(self.X, bottom, [0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1023])
        self.own = [bottom]
        self.wait_placed(Rect(0, 0, 1024, 728), [screen], "above a panel added along the bottom")

        # The panel grows and says so in its strut alone: nothing on the root changes.
        taller = Rect(0, 708, 1024, 60)
        dock.window.configure(y=taller.y, height=taller.height)
        dock.window.change_property(dock.display.intern_atom("_NET_WM_STRUT_PARTIAL"), Xlib.Xatom.CARDINAL, 32,
                                    [0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 0, 1023])
        dock.display.sync()
        self.own = [taller]
        self.wait_placed(Rect(0, 0, 1024, 708), [screen], "above the panel grown taller")

        dock.destroy()
        self.own = []
        self.wait_placed(screen, [screen], "once the panel has gone")

        below = self.add_top_panel([screen])
        self.play_stopped(below)


if __name__ == "__main__":
    harness.main()
