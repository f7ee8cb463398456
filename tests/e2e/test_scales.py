"""The game on a scaled screen (QT_SCALE_FACTOR 2 and 1.5, and 1.25 for
the scene, on the 1024 x 768 Xvfb); the desktop's scale going from 100 % to
200 % while the game waits (XSETTINGS' Xft/DPI, which the game must follow as
a fresh start at 200 % would look); and a desktop at 80 dpi, below 100 %,
where the pixel art stays whole at 100 %.

The game's numbers stay in logical pixels; the X server sees device pixels. A
logical pixel x covers the device pixels from round(x * factor) up to
round((x + 1) * factor), halves rounded up as Qt rounds window sizes and masks:
at 150 % the pixels 0, 1, 2 cover two, one and two device pixels. Seen from
outside, every window must stand where the game puts it and be exactly as
large as its outline so scaled (no row of the outline outside its window), its
pictures must follow the outline pixel for pixel (nearest pixel, no blending),
the balloon's border must stay closed, and its text must be drawn at the
screen's resolution, not a 100 % rendering scaled up."""

import contextlib
import signal
import subprocess
import unittest
from typing import NamedTuple

import desktops
import harness
import xquery
from desktops import BACKGROUND
from harness import Game
from model import (BASIN, BASIN_PIXEL_COLOUR, DARK_RED, FIGURE_STANDING as FIGURE, TORSO, WHITE, balloon_border,
                   balloon_outline, basin_box, edge, logical_size, scaled, scaled_colours, span)
from balloon_checks import border_faults
from play import BALLOON, look_until_complete
from xquery import Image, Rect, Region, XError


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))


def start_game(factor: float, ini: bytes | None = None) -> Game:
    """The program started with QT_SCALE_FACTOR=factor."""
    X.env["QT_SCALE_FACTOR"] = f"{factor:g}"
    try:
        return Game(X, ini)
    finally:
        del X.env["QT_SCALE_FACTOR"]


class ServedDpi:
    """An xsettingsd of the test's own on `server`, serving Xft/DPI as the
    desktop's settings daemon does; serve() changes it while it runs."""

    def __init__(self, stack, server: xquery.XServer, dpi: int):
        self.server = server
        self.config = server.tmpdir / "xsettingsd.conf"
        self.config.write_text(f"Xft/DPI {dpi * 1024}\n")
        log = server.tmpdir / "xsettingsd.log"
        self.daemon = desktops._spawn(stack, "xsettingsd", ["xsettingsd", "-c", str(self.config)],
                                      server.env, log)
        xquery.wait_for(self.owned, 10, "xsettingsd to own the XSETTINGS selection")

    def owned(self) -> bool:
        return self.server.conn.selection_owner("_XSETTINGS_S0") != 0

    def serve(self, dpi: int) -> None:
        self.config.write_text(f"Xft/DPI {dpi * 1024}\n")
        self.daemon.process.send_signal(signal.SIGHUP)  # read again, and the change told


def scaled_desktop(case, factor: int):
    """Starts a desktop of the case's own at 96 dpi, the game on it and, once its
    scene stands, turns the desktop's scale to `factor` (Xft/DPI 96 * factor);
    waits for the figure to stand in the corner at that scale."""
    case.X = case.enterClassContext(desktops.start("openbox"))
    served = ServedDpi(case.enterClassContext(contextlib.ExitStack()), case.X, 96)
    game = case.enterClassContext(Game(case.X, case.INI))
    figure = game.wait_window("Form1", mapped=True)
    basin = game.wait_window("Form2", mapped=True)
    game.wait_window("Form4", mapped=True)
    served.serve(96 * factor)
    bottom = round(case.X.workarea().bottom / factor)  # in logical pixels
    corner = Rect(0, edge(bottom - 32, factor), edge(32, factor), edge(32, factor))
    start = basin_box(Rect(0, 0, 0, bottom))
    above = Rect(0, edge(start.y, factor), edge(32, factor), edge(6, factor))
    game.wait_for(lambda: figure.geometry() == corner and basin.geometry() == above, 10,
                  f"the figure at {corner} and the basin at {above}, at {factor * 100:g} %")
    return game


class SceneCase:
    """The figure (dark red) and the waiting basin right after start-up."""

    FACTOR: float
    INI = b"[Data]\r\ncolor=2\r\n"

    @classmethod
    def start(cls) -> Game:
        cls.X = X
        return cls.enterClassContext(start_game(cls.FACTOR, cls.INI))

    @classmethod
    def setUpClass(cls):
        f = cls.FACTOR
        cls.game = cls.start()
        cls.figure = cls.game.wait_window("Form1", mapped=True)
        cls.basin = cls.game.wait_window("Form2", mapped=True)
        cls.usable_bottom = round(cls.X.workarea().bottom / f)  # in logical pixels, as Qt rounds the screen

    def test_figure_stands_in_the_corner_as_large_as_32_logical_pixels(self):
        f = self.FACTOR
        top = self.usable_bottom - 32
        self.assertEqual(self.figure.geometry(), Rect(0, edge(top, f), edge(32, f), edge(32, f)))

    def test_basin_stands_where_the_game_starts_it_as_large_as_32_by_6_logical_pixels(self):
        f = self.FACTOR
        # In logical pixels, where the usable area starts at the top.
        top = basin_box(Rect(0, 0, 0, self.usable_bottom)).y
        self.assertEqual(self.basin.geometry(), Rect(0, edge(top, f), edge(32, f), edge(6, f)))

    def test_outlines_are_the_masks_scaled_and_lie_inside_their_windows(self):
        for window, mask in ((self.figure, FIGURE), (self.basin, BASIN)):
            with self.subTest(window.caption):
                shape = window.shape()
                expected = scaled(mask, self.FACTOR)
                self.assertEqual(shape, expected, shape.report(expected))
                g = window.geometry()
                outside = shape - Region(Rect(0, 0, g.width, g.height).points())
                self.assertEqual(len(outside), 0, f"outline pixels outside the {g.width}x{g.height} window: "
                                 + " ".join(map(str, list(outside)[:16])))

    def test_figure_shows_its_colour_on_every_pixel_of_its_outline_and_nothing_else(self):
        g = self.figure.geometry()
        inside = scaled(FIGURE, self.FACTOR).translated(g.x, g.y)
        outside = Region(g.points()) - inside

        def check():
            shot = self.X.screenshot(g)
            self.assertEqual(shot.colours(inside), {DARK_RED: len(inside)}, "colours inside the silhouette")
            self.assertEqual(shot.colours(outside), {BACKGROUND: len(outside)},
                             "colours in the figure's box outside the silhouette")

        xquery.eventually(check)

    def test_basin_picture_is_nearest_pixel_down_to_its_bottom_outline_row(self):
        f = self.FACTOR
        at = self.basin.geometry()
        box = Rect(at.x, at.y, edge(32, f), edge(6, f))  # what the basin's 32 x 6 pixels cover
        expected = scaled_colours(BASIN_PIXEL_COLOUR, f)
        outside = Region(Rect(0, 0, box.width, box.height).points()) - Region(expected)

        def check():
            shot = self.X.screenshot(box)
            wrong = [f"({x},{y}) {shot.pixel(box.x + x, box.y + y)} instead of {colour}"
                     for (x, y), colour in sorted(expected.items(), key=lambda i: (i[0][1], i[0][0]))
                     if shot.pixel(box.x + x, box.y + y) != colour]
            self.assertEqual(wrong, [], "basin pixels in the wrong colour")
            stray = [p for p in outside if shot.pixel(box.x + p[0], box.y + p[1]) != BACKGROUND]
            self.assertEqual(stray, [], "pixels outside the basin's outline that are not the background")

        xquery.eventually(check)


class Sample(NamedTuple):
    """The balloon as one look under a server grab found it."""
    geometry: Rect
    shape: Region  # window coordinates
    image: Image  # the window and a 2-pixel margin round it


class BalloonCase:
    """The announcement of the first challenge, beside the figure's top-right corner."""

    FACTOR: float
    INI = None

    @classmethod
    def start(cls) -> Game:
        cls.X = X
        return cls.enterClassContext(start_game(cls.FACTOR))

    @classmethod
    def setUpClass(cls):
        cls.game = cls.start()
        cls.figure = cls.game.wait_window("Form1", mapped=True).geometry()
        cls.game.wait_window("Form4", mapped=True)
        x, y = TORSO
        cls.game.click(cls.figure.x + span(x, cls.FACTOR)[0], cls.figure.y + span(y, cls.FACTOR)[0])
        cls.sample = cls.look_until_drawn()

    @classmethod
    def take_sample(cls) -> Sample | None:
        x = cls.X
        with x.conn.grabbed():
            # The balloon on the screen; for a moment the announcement's window,
            # about to go, may be there beside the points' new one: looked at again.
            shown = []
            for window in cls.game.windows(BALLOON):
                try:
                    if window.mapped() and window.geometry().x < x.conn.width:
                        shown.append(window)
                except XError as error:
                    if error.code not in (3, 9):  # destroyed meanwhile
                        raise
            if len(shown) != 1:
                return None
            window = shown[0]
            g = window.geometry()
            around = Rect(g.x - 2, g.y - 2, g.width + 4, g.height + 4).intersection(
                Rect(0, 0, x.conn.width, x.conn.height))
            return Sample(g, window.shape(), x.screenshot(around))

    @classmethod
    def look_until_drawn(cls) -> Sample | None:
        """Looks until the balloon's border is all black (it is drawn just after it
        moves into place), else keeps the last look."""
        return look_until_complete(cls.take_sample, lambda sample: not cls.border_faults(sample))

    @classmethod
    def text_pixels(cls, sample: Sample) -> int:
        """The text's width in logical pixels: the balloon is 15 logical pixels wider."""
        return logical_size(sample.geometry.width, cls.FACTOR) - 15

    @classmethod
    def border_faults(cls, sample: Sample) -> list[str]:
        return border_faults(sample, cls.text_pixels(sample), cls.FACTOR)

    def sample_or_fail(self) -> Sample:
        if self.sample is None:
            self.fail("the balloon never showed beside the figure in 10 s")
        return self.sample

    def fail_with(self, found: list[str]) -> None:
        if found:
            kept = harness.keep(self.sample.image, self.id())
            self.fail("\n".join(found) + f"\n(the balloon as it was seen: {kept})")

    def test_tail_tip_sits_on_the_figures_top_right_corner(self):
        g = self.sample_or_fail().geometry
        self.assertEqual((g.x, g.bottom), (self.figure.right, self.figure.y))

    def test_window_is_18_logical_pixels_high_and_its_outline_the_balloon_scaled(self):
        sample = self.sample_or_fail()
        self.assertEqual(sample.geometry.height, edge(18, self.FACTOR))
        expected = scaled(balloon_outline(self.text_pixels(sample)), self.FACTOR)
        self.assertEqual(sample.shape, expected, sample.shape.report(expected))

    def test_border_is_black_and_closed(self):
        self.fail_with(self.border_faults(self.sample_or_fail()))

    def test_nothing_shows_outside_the_outline(self):
        sample = self.sample_or_fail()
        g = sample.geometry
        shown = [(x - g.x, y - g.y) for x, y in sample.image.rect.points()
                 if (x - g.x, y - g.y) not in sample.shape and sample.image.pixel(x, y) != BACKGROUND]
        self.fail_with([f"{len(shown)} pixels outside the outline show something: "
                        + " ".join(map(str, shown[:16]))] if shown else [])

    def test_inside_is_white_away_from_the_text(self):
        sample = self.sample_or_fail()
        g = sample.geometry
        f = self.FACTOR
        text_px = self.text_pixels(sample)
        inside = balloon_outline(text_px) - balloon_border(text_px) - Region(self.body(text_px).points())
        marked = [(x, y) for x, y in scaled(inside, f) if sample.image.get(g.x + x, g.y + y) != WHITE]
        self.fail_with([f"{len(marked)} device pixels inside the border and away from the text are not "
                        "white: " + " ".join(map(str, marked[:16]))] if marked else [])

    @staticmethod
    def body(text_px: int) -> Rect:
        """Where the text may ink, in logical pixels: rows 2 to 14 from its start to the right end."""
        return Rect(8, 2, text_px + 2, 13)

    def test_text_is_drawn_at_the_screens_resolution(self):
        sample = self.sample_or_fail()
        g = sample.geometry
        f = self.FACTOR
        text_px = self.text_pixels(sample)
        body = self.body(text_px)
        dark = blocks = uneven = 0
        columns = set()
        for y in range(body.y, body.bottom):
            for x in range(body.x, body.right):
                colours = [sample.image.pixel(g.x + dx, g.y + dy) for dx in span(x, f) for dy in span(y, f)]
                if any(sum(c) < 3 * 96 for c in colours):
                    dark += 1
                    columns.add(x)
                if len(colours) > 1 and any(c != WHITE for c in colours):
                    blocks += 1
                    uneven += len(set(colours)) > 1
        found = []
        extent = max(columns) - min(columns) + 1 if columns else 0
        if dark < 4 * len("1回目の挑戦") or extent < text_px * 3 // 4:
            found.append(f"hardly any text: {dark} logical pixels with dark ink, spanning {extent} "
                         f"of {text_px} columns")
        # A 100 % rendering scaled up fills every logical pixel's device pixels with
        # one colour; text drawn for the screen gives many of them two or more.
        if uneven < blocks // 4:
            found.append(f"the text is a low-resolution rendering scaled up: only {uneven} of the "
                         f"{blocks} inked logical pixels show more than one colour")
        self.fail_with(found)


class SceneAt200(SceneCase, unittest.TestCase):
    FACTOR = 2.0


class SceneAt150(SceneCase, unittest.TestCase):
    FACTOR = 1.5


# 125 %: sizes of 6 and 32 pixels come to 7.5 and 40 device pixels.
class SceneAt125(SceneCase, unittest.TestCase):
    FACTOR = 1.25


class BalloonAt200(BalloonCase, unittest.TestCase):
    FACTOR = 2.0


class BalloonAt150(BalloonCase, unittest.TestCase):
    FACTOR = 1.5


class SceneChangedTo200(SceneCase, unittest.TestCase):
    """Started at 100 %, the scene once the desktop has gone to 200 % while the game waits."""
    FACTOR = 2.0

    @classmethod
    def start(cls) -> Game:
        return scaled_desktop(cls, 2)

    def test_input_shapes_are_the_outlines_scaled(self):
        # A click beside the outline goes to what lies beneath, at the new scale too.
        for window, mask in ((self.figure, FIGURE), (self.basin, BASIN)):
            with self.subTest(window.caption):
                shape = window.shape(xquery.XConnection.SHAPE_INPUT)
                expected = scaled(mask, self.FACTOR)
                self.assertEqual(shape, expected, shape.report(expected))


class BalloonChangedTo200(BalloonCase, unittest.TestCase):
    """Started at 100 %, the announcement once the desktop has gone to 200 %; then the challenge plays."""
    FACTOR = 2.0

    @classmethod
    def start(cls) -> Game:
        return scaled_desktop(cls, 2)

    def test_the_challenge_plays_on_and_its_points_show_beside_the_stopped_basin(self):
        self.sample_or_fail()
        f = self.FACTOR
        basin = self.game.wait_window("Form2")
        # The basin shows again 100 logical pixels above the usable area's bottom.
        showing = edge(round(self.X.workarea().bottom / f) - 100, f)
        x, y = self.figure.x + span(TORSO[0], f)[0], self.figure.y + span(TORSO[1], f)[0]

        def near():
            with self.X.conn.grabbed():
                return basin.mapped() and basin.geometry().y >= showing

        self.game.wait_for(near, 30, "the basin showing near the figure")
        self.game.click(x, y)

        def points():
            g = basin.geometry()
            for window in self.game.windows(BALLOON):
                try:
                    w = window.geometry()
                    if window.mapped() and (w.x, w.bottom) == (g.right, g.y):
                        return w
                except XError as error:
                    if error.code not in (3, 9):  # the announcement's window, destroyed meanwhile
                        raise
            return None

        self.game.wait_for(points, 10, "the points beside the stopped basin")
        # Drawn at 200 % like the announcement: closed and black all round.
        self.sample = look_until_complete(self.take_sample, lambda sample: not self.border_faults(sample))
        self.fail_with(self.border_faults(self.sample_or_fail()))
        g = basin.geometry()
        self.assertEqual((g.width, g.height), (edge(32, f), edge(6, f)))


class SceneAt80Dpi(SceneCase, unittest.TestCase):
    """The scene on a desktop whose X resources ask for 80 dpi, below 100 %: the
    pixel art stays whole, at 100 %."""
    FACTOR = 1.0

    @classmethod
    def start(cls) -> Game:
        cls.X = cls.enterClassContext(desktops.start("openbox"))
        subprocess.run(["xrdb", "-merge"], input=b"Xft.dpi: 80\n", env=cls.X.env, check=True, timeout=10)
        return cls.enterClassContext(Game(cls.X, cls.INI))


if __name__ == "__main__":
    harness.main()
