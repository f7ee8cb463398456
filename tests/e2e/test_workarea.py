"""The scene in the usable area of the primary monitor: with a panel on the left,
the top or the bottom edge (a dock window that reserves a strut), with two
monitors side by side, the primary on either side, with a bar that reserves
nothing along the top edge (as dwm's and spectrwm's), with a work area that
leaves nothing (of no size, or negative) and with no output active. The
figure stands in the usable area's bottom-left corner, the basin straight
above it just below the usable area's top, nothing of the parked balloon shows
on any monitor, and a challenge's balloon stands beside the figure."""

import subprocess
import unittest

import Xlib.display
import Xlib.X

import desktops
import harness
import play
import xquery
from desktops import BACKGROUND
from harness import Game
from model import TORSO, basin_box, figure_box
from play import BALLOON
from xquery import Rect, StrutDock as Dock

BALLOON_HEIGHT = 18
DOCK = Dock.COLOUR


def run(x: xquery.XServer, *command: str) -> None:
    subprocess.run(command, env=x.env, check=True, capture_output=True, timeout=20)


class SceneChecks:
    """What every layout must show. A subclass sets up X, game, usable (the
    primary monitor's usable area), monitors and own (rectangles of the test's
    own windows, which the screenshots leave out)."""

    X: xquery.XServer
    game: Game
    usable: Rect
    monitors: list[Rect]
    own: list[Rect] = []

    @classmethod
    def start_game(cls) -> None:
        cls.game = cls.enterClassContext(Game(cls.X))
        cls.figure = cls.game.wait_window("Form1", mapped=True)
        cls.basin = cls.game.wait_window("Form2", mapped=True)
        cls.balloon = cls.game.wait_window("Form4", mapped=True)

    def figure_box(self) -> Rect:
        return figure_box(self.usable)

    def basin_box(self) -> Rect:
        return basin_box(self.usable)

    def test_1_figure_stands_in_the_usable_areas_bottom_left_corner(self):
        self.assertEqual(self.figure.geometry(), self.figure_box(), self.game.describe())

    def test_1_basin_waits_straight_above_the_figure_below_the_usable_top(self):
        self.assertEqual(self.basin.geometry(), self.basin_box(), self.game.describe())
        self.assertGreaterEqual(self.basin.geometry().y, self.usable.y)

    def test_2_parked_balloon_lies_beyond_every_monitor(self):
        right = max(m.right for m in self.monitors)
        self.assertGreaterEqual(self.balloon.geometry().x, right, self.balloon.geometry())
        self.assertTrue(self.balloon.mapped())

    def test_2_every_monitor_shows_only_the_figure_and_the_basin(self):
        game_boxes = [self.figure_box(), self.basin_box()]

        allowed = game_boxes + self.own
        background_row = bytes(BACKGROUND)

        def check():
            for monitor in self.monitors:
                shot = self.X.screenshot(monitor)
                stray = {}
                row_bytes = 3 * monitor.width
                for row in range(monitor.height):
                    line = shot.rgb[row * row_bytes:(row + 1) * row_bytes]
                    if line == background_row * monitor.width:
                        continue  # the common case, at C speed
                    y = monitor.y + row
                    for column in range(monitor.width):
                        colour = tuple(line[3 * column:3 * column + 3])
                        x = monitor.x + column
                        if colour != BACKGROUND and not any(r.contains(x, y) for r in allowed):
                            stray[colour] = stray.get(colour, 0) + 1
                if stray:
                    path = harness.keep(shot, f"workarea-{type(self).__name__}-{monitor.x}")
                    self.fail(f"on the monitor {monitor}: {stray} beside the game's windows (see {path})")

        xquery.eventually(check)

    def test_3_a_challenges_balloon_stands_beside_the_figure(self):
        box = self.figure_box()
        self.game.click(box.x + TORSO[0], box.y + TORSO[1])
        balloon = self.game.wait_window(
            BALLOON, mapped=True, condition=lambda w: w.geometry().x < max(m.right for m in self.monitors))
        g = balloon.geometry()
        # The tail's tip on the figure's top-right corner, the balloon rising to the right.
        self.assertEqual((g.x, g.bottom), (box.right, box.y), g)
        self.assertEqual(g.height, BALLOON_HEIGHT)


def setUpModule():
    global ONE_SCREEN
    ONE_SCREEN = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))


class StartUpMaps(unittest.TestCase):
    """Every window of the scene is mapped where it is to stand, never first at a
    default place and moved there afterwards: seen in the server's own order of
    events (CreateNotify, ConfigureNotify, MapNotify of the root's children).
    A balloon window that held a balloon is destroyed and made afresh for the
    next, so each new one must come up parked too: here the points of a
    challenge and the next announcement."""

    def test_each_window_is_mapped_in_its_place(self):
        display = Xlib.display.Display(ONE_SCREEN.display)
        self.addCleanup(display.close)
        display.screen().root.change_attributes(event_mask=Xlib.X.SubstructureNotifyMask)
        display.sync()
        game = self.enterContext(Game(ONE_SCREEN))
        windows = {caption: game.wait_window(caption, mapped=True) for caption in ("Form1", "Form2", "Form4")}
        scene = play.Scene(ONE_SCREEN, game)
        balloons = [scene.start_challenge()]
        scene.watch_fall(stop=True)
        # The announcement's window may still be on its way out beside the new one.
        def points_balloon() -> xquery.Window | None:
            for w in game.windows(BALLOON):
                try:
                    if w.id != balloons[0].id and w.mapped() and w.geometry().x < 1024:
                        return w
                except xquery.XError as error:
                    if error.code not in (3, 9):  # destroyed meanwhile
                        raise
            return None
        balloons.append(game.wait_for(points_balloon, 10, "the points balloon, in a window of its own"))
        balloons.append(scene.start_challenge())

        places: dict[int, Rect] = {}
        maps: list[tuple[int, Rect | None]] = []
        display.sync()
        while display.pending_events():
            event = display.next_event()
            if event.type in (Xlib.X.CreateNotify, Xlib.X.ConfigureNotify):
                places[event.window.id] = Rect(event.x, event.y, event.width, event.height)
            elif event.type == Xlib.X.MapNotify:
                maps.append((event.window.id, places.get(event.window.id)))

        def first_map(window_id: int) -> tuple[int, Rect | None]:
            found = [(i, place) for i, (w, place) in enumerate(maps) if w == window_id]
            self.assertTrue(found, f"no map of window {window_id:#x} among {maps}")
            return found[0]

        usable = Rect(0, 0, 1024, 768)
        # openbox maps the figure's frame, borderless: the figure's own box.
        figure_at = first_map(windows["Form1"].frame())[1]
        basin_index, basin_at = first_map(windows["Form2"].id)
        balloon_index, balloon_at = first_map(windows["Form4"].id)
        self.assertEqual(figure_at, figure_box(usable))
        self.assertEqual(basin_at, basin_box(usable))
        self.assertGreaterEqual(balloon_at.x, usable.right, f"the balloon window was first mapped at {balloon_at}")
        self.assertLess(basin_index, balloon_index, "the parked balloon was mapped before the basin")

        # The first announcement goes into the start-up window; every later
        # balloon into a window of its own, which must come up parked as well.
        ids = list(dict.fromkeys([windows["Form4"].id] + [b.id for b in balloons]))
        self.assertEqual(len(ids), 3, f"the balloon windows: {[hex(i) for i in ids]}")
        for number, window_id in enumerate(ids):
            at = first_map(window_id)[1]
            self.assertIsNotNone(at, f"balloon window {number} ({window_id:#x}) mapped before any place was seen")
            self.assertGreaterEqual(at.x, usable.right, f"balloon window {number} ({window_id:#x}) was first "
                                                        f"mapped at {at}, not parked")


class PanelScene(SceneChecks):
    """One 1024x768 screen with a dock along one edge."""

    DOCK_RECT: Rect
    STRUT: list[int]
    USABLE: Rect

    @classmethod
    def setUpClass(cls):
        cls.X = ONE_SCREEN
        dock = Dock(cls.X, cls.DOCK_RECT, cls.STRUT)
        cls.addClassCleanup(lambda: xquery.wait_for(lambda: cls.X.workarea() == Rect(0, 0, 1024, 768), 10,
                                                     "openbox to give the panel's strip back"))
        cls.addClassCleanup(dock.destroy)
        xquery.wait_for(lambda: cls.X.workarea() == cls.USABLE, 10,
                         f"openbox to publish the usable area {cls.USABLE}")
        cls.usable = cls.USABLE
        cls.monitors = [Rect(0, 0, 1024, 768)]
        cls.own = [cls.DOCK_RECT]
        cls.start_game()


class LeftPanel(PanelScene, unittest.TestCase):
    # left, right, top, bottom, then the spans: left from row 0 to 767
    DOCK_RECT, STRUT, USABLE = Rect(0, 0, 60, 768), [60, 0, 0, 0, 0, 767, 0, 0, 0, 0, 0, 0], Rect(60, 0, 964, 768)


class TopPanel(PanelScene, unittest.TestCase):
    DOCK_RECT, STRUT, USABLE = Rect(0, 0, 1024, 30), [0, 0, 30, 0, 0, 0, 0, 0, 0, 1023, 0, 0], Rect(0, 30, 1024, 738)


class BottomPanel(PanelScene, unittest.TestCase):
    DOCK_RECT, STRUT, USABLE = (Rect(0, 728, 1024, 40), [0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1023],
                                Rect(0, 0, 1024, 728))


class TwoMonitors(SceneChecks):
    """One 2048x768 Xvfb screen split into two RandR monitors, a 1024x768 one on
    the left and a 1024x600 one on the right; PRIMARY names the primary one."""

    PRIMARY: str
    LEFT = Rect(0, 0, 1024, 768)
    RIGHT = Rect(1024, 0, 1024, 600)
    # A panel on the primary monitor: its rectangle, its strut and what it leaves.
    PANEL: tuple[Rect, list[int], Rect] | None = None

    @classmethod
    def setUpClass(cls):
        cls.X = cls.enterClassContext(desktops.start("openbox", width=2048, height=768))
        # The left monitor takes Xvfb's only output, so that its own whole-screen monitor goes.
        for name, rect, output in (("left", cls.LEFT, "screen"), ("right", cls.RIGHT, "none")):
            star = "*" if name == cls.PRIMARY else ""
            mm = (round(rect.width * 25.4 / 96), round(rect.height * 25.4 / 96))
            run(cls.X, "xrandr", "--setmonitor", f"{star}{name}",
                f"{rect.width}/{mm[0]}x{rect.height}/{mm[1]}+{rect.x}+{rect.y}", output)
        listed = subprocess.run(["xrandr", "--listmonitors"], env=cls.X.env, capture_output=True, text=True,
                                timeout=20).stdout
        assert f"*{cls.PRIMARY}" in listed, listed
        cls.monitors = [cls.LEFT, cls.RIGHT]
        cls.usable = cls.LEFT if cls.PRIMARY == "left" else cls.RIGHT
        if cls.PANEL:
            rect, strut, cls.usable = cls.PANEL
            before = cls.X.workarea()
            dock = Dock(cls.X, rect, strut)
            cls.addClassCleanup(dock.destroy)
            xquery.wait_for(lambda: cls.X.workarea() != before, 10, "openbox to take the panel's strip")
            cls.own = [rect]
        cls.start_game()


class PrimaryOnTheLeft(TwoMonitors, unittest.TestCase):
    PRIMARY = "left"


class PrimaryOnTheRight(TwoMonitors, unittest.TestCase):
    """The primary monitor's origin is 1024, 0 and it is 168 rows shorter than the other."""
    PRIMARY = "right"


class PrimaryOnTheLeftWithALeftPanel(TwoMonitors, unittest.TestCase):
    PRIMARY = "left"
    PANEL = (Rect(0, 0, 60, 768), [60, 0, 0, 0, 0, 767, 0, 0, 0, 0, 0, 0], Rect(60, 0, 964, 768))


class PrimaryOnTheRightWithABottomPanel(TwoMonitors, unittest.TestCase):
    """The strut is counted from the desktop's bottom edge, 168 rows below the monitor's."""
    PRIMARY = "right"
    PANEL = (Rect(1024, 570, 1024, 30), [0, 0, 0, 198, 0, 0, 0, 0, 0, 0, 1024, 2047], Rect(1024, 0, 1024, 570))


class UnbelievableWorkArea(SceneChecks):
    """One 1024x768 screen with no window manager, whose root holds a
    _NET_WORKAREA that leaves nothing of it, set before the game starts: the
    game takes the whole screen."""

    WORKAREA: list[int]

    @classmethod
    def setUpClass(cls):
        cls.X = cls.enterClassContext(desktops.start("xvfb"))
        cls.X.conn.set_property(cls.X.conn.root, "_NET_WORKAREA", "CARDINAL",
                                [value % 2 ** 32 for value in cls.WORKAREA])
        cls.usable = Rect(0, 0, 1024, 768)
        cls.monitors = [cls.usable]
        cls.start_game()


class WorkAreaOfNoSize(UnbelievableWorkArea, unittest.TestCase):
    WORKAREA = [0, 0, 0, 0]


class WorkAreaOfNegativeHeight(UnbelievableWorkArea, unittest.TestCase):
    WORKAREA = [0, 0, 1024, -40]


class NoActiveOutput(SceneChecks, unittest.TestCase):
    """Xvfb's only output turned off before the game starts, as xrandr --output
    screen --off does: no RandR monitor at all, yet the 1024x768 root is still
    there. The game takes the root for the screen."""

    @classmethod
    def setUpClass(cls):
        cls.X = cls.enterClassContext(desktops.start("xvfb"))
        display = cls.X.conn.display
        # Only the current resources: asking Xvfb for its resources afresh turns the output on again.
        resources = display.screen().root.xrandr_get_screen_resources_current()
        for crtc in resources.crtcs:
            display.xrandr_set_crtc_config(crtc, resources.config_timestamp, 0, 0, 0, 1, [])
        assert cls.X.monitors() == [], cls.X.monitors()
        cls.usable = Rect(0, 0, 1024, 768)
        cls.monitors = [cls.usable]
        cls.start_game()
        assert cls.X.monitors() == [], f"an output came on while the game started: {cls.X.monitors()}"


class BarThatReservesNothing(SceneChecks, unittest.TestCase):
    """A bar as dwm's and spectrwm's: an override-redirect window along the whole
    top edge, 20 pixels high, that reserves no strut, on a desktop that publishes
    no work area. The basin waits below it."""

    BAR = Rect(0, 0, 1024, 20)

    @classmethod
    def setUpClass(cls):
        cls.X = cls.enterClassContext(desktops.start("xvfb"))
        assert cls.X.conn.property(cls.X.conn.root, "_NET_WORKAREA") is None, "the desktop publishes a work area"
        bar = cls.X.conn.create_window(cls.BAR, DOCK)
        cls.addClassCleanup(cls.X.conn.destroy_window, bar)
        cls.usable = Rect(0, cls.BAR.bottom, 1024, 768 - cls.BAR.bottom)
        cls.monitors = [Rect(0, 0, 1024, 768)]
        cls.own = [cls.BAR]
        cls.start_game()


class BarMappedWhileTheGameWaits(unittest.TestCase):
    """The same bar, mapped once the game waits: the basin goes below it."""

    def test_the_basin_goes_below_a_bar_that_comes(self):
        X = self.enterContext(desktops.start("xvfb"))
        game = self.enterContext(Game(X))
        basin = game.wait_window("Form2", mapped=True)
        self.assertEqual(basin.geometry(), basin_box(Rect(0, 0, 1024, 768)), game.describe())
        bar = BarThatReservesNothing.BAR
        self.addCleanup(X.conn.destroy_window, X.conn.create_window(bar, DOCK))
        below = basin_box(Rect(0, bar.bottom, 1024, 768 - bar.bottom))
        game.wait_for(lambda: basin.geometry() == below, 10, f"the basin to wait at {below}, below the bar")


if __name__ == "__main__":
    harness.main()
