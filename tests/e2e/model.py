"""The game's model as the end-to-end tests know it: how large its pictures are
and what they look like, where it puts the figure and the basin, the path the
basin falls along, the balloon's outline, and how that all scales. Positions are
the game's own, in twips (15 a pixel at 96 DPI); the tests compare what the X
server holds with what this module says.
"""

from __future__ import annotations

import math
from typing import NamedTuple

from xquery import Image, Rect, Region

DARK_RED = (128, 0, 0)  # colour 2, "赤"
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
BASIN_WIDTH = 32

TWIPS_PER_PIXEL = 15  # Xvfb at 96 DPI
BASIN_HEIGHT = 6
FIGURE_SIZE = 32
SPEED_CAP_PX = 15  # the basin's top speed: 15 pixels a tick
SHOWING_MARGIN = 100  # the basin shows again once its top is this close to the usable bottom

# Points on the figure, in its window: the torso (row 9 spans columns 10 to 21
# in the standing pose) and a corner of its box that the silhouette leaves out.
TORSO = (15, 9)
OFF_SILHOUETTE = (2, 2)

FIGURE_STANDING = Region.from_mask("""
01 ..............XXXX..............
02 .............XXXXXX.............
03 .............XXXXXX.............
04 .............XXXXXX.............
05 ..............XXXX..............
06 ...............XX...............
07 .............XXXXXX.............
08 ...........XXXXXXXXXX...........
09 ..........XXXXXXXXXXXX..........
10 ........XXXX.XXXXXX.XXXX........
11 .......XXX...XXXXXX...XXX.......
12 .......XXXX...XXXX...XXXX.......
13 ........XXXXX.XXXX.XXXXX........
14 ...........XXXXXXXXXX...........
15 ............XXXXXXXX............
16 ...........XXXXXXXXXX...........
17 ...........XXXXXXXXXX...........
18 .............XXXXXX.............
19 .............XX..XX.............
20 .............XX..XX.............
21 ............XXX..XXX............
22 ............XX....XX............
23 ............XX....XX............
24 ............XX....XX............
25 ...........XX......XX...........
26 ...........XX......XX...........
27 ...........XX......XX...........
28 ..........XXX......XXX..........
29 ..........XX........XX..........
30 .......XXXXX........XXXXX.......
31 .......XXXXX........XXXXX.......
""")

# The last pose of the hit: the figure flattened into the bottom six rows.
FIGURE_FLATTENED = Region.from_mask("""
26 ......XX...............XX.......
27 ......XXX.....XXX.....XXX.......
28 ......XXXX.XXXXXXXXX.XXXX.......
29 .......XXXXXXXXXXXXXXXXX........
30 .......XXXXXXXXXXXXXXXXX........
31 ........XXX..XXXXX..XXX.........
""")

assert (len(FIGURE_STANDING), len(FIGURE_FLATTENED)) == (220, 75), "the drawings above were mistyped"
assert TORSO in FIGURE_STANDING and OFF_SILHOUETTE not in FIGURE_STANDING

# The basin picture in its 32 x 6 box: g grey, s silver, w white, m magenta
# (the picture's background, which the basin's outline leaves out).
BASIN_PICTURE = """
00 mmmmmmgggggggggggggggggggmmmmmmm
01 mmmmmmmgwwsssssssssssgsgmmmmmmmm
02 mmmmmmmgwwssssssssssssggmmmmmmmm
03 mmmmmmmgwssssssssssssgsgmmmmmmmm
04 mmmmmmmgwwssssssssssssggmmmmmmmm
05 mmmmmmmmgggggggggggggggmmmmmmmmm
"""
BASIN_COLOURS = {"g": (128, 128, 128), "s": (192, 192, 192), "w": (255, 255, 255)}
BASIN = Region.from_mask(BASIN_PICTURE, "g") | Region.from_mask(BASIN_PICTURE, "s") \
    | Region.from_mask(BASIN_PICTURE, "w")
BASIN_PIXEL_COLOUR = {(x, int(number)): BASIN_COLOURS[c]
                      for number, row in (line.split() for line in BASIN_PICTURE.split("\n") if line)
                      for x, c in enumerate(row) if c in BASIN_COLOURS}

assert len(BASIN) == 102, "the basin's picture above was mistyped"


# --- where the game puts the basin, tick by tick ------------------------------


class BasinStep(NamedTuple):
    """The basin window as the game leaves it after one tick: its place and whether it shows."""
    at: Rect
    visible: bool


FIGURE_TWIPS = FIGURE_SIZE * TWIPS_PER_PIXEL
BASIN_TWIPS = BASIN_HEIGHT * TWIPS_PER_PIXEL
ANNOUNCEMENT_TICKS = 31  # the balloon's delay before the basin falls


def drop_start(usable: Rect, tpp: int = TWIPS_PER_PIXEL) -> int:
    """The basin's start top in twips below the usable area's top: the fall replayed
    from that top until it reaches the head line, one tick's distance short of it."""
    head_line = (usable.height * tpp - FIGURE_TWIPS) - BASIN_TWIPS
    cap = SPEED_CAP_PX * tpp
    speed = distance = 0
    while head_line > distance:
        speed = speed + 5 if speed < cap else cap
        distance += speed
    return head_line - (distance - speed)


def failing_fall(usable: Rect, tpp: int = TWIPS_PER_PIXEL) -> list[BasinStep]:
    """Every place of the basin from the start click of a challenge that is never
    stopped until the tick that ends the game: the start, the fall (hidden in the band
    from 100 to 200 pixels down, shown again below the showing line), the hit on the
    head line, the bounce that drifts 2 pixels right a tick and drops the basin until its
    top passes the usable bottom. Positions in twips from the usable area's top-left
    corner; a window stands at the nearest pixel, halves to even."""
    height = usable.height * tpp
    head_line = height - FIGURE_TWIPS - BASIN_TWIPS
    cap = SPEED_CAP_PX * tpp

    def at(left: int, top: int) -> Rect:
        return Rect(usable.x + round(left / tpp), usable.y + round(top / tpp), FIGURE_SIZE, BASIN_HEIGHT)

    top = drop_start(usable, tpp)
    left, speed, visible = 0, 0, True
    steps = [BasinStep(at(left, top), visible)] * (1 + ANNOUNCEMENT_TICKS)
    while True:  # the fall
        speed = speed + 5 if speed < cap else cap
        if 100 * tpp < top < 200 * tpp:
            visible = False
        if top > height - SHOWING_MARGIN * tpp:
            visible = True
        top += speed
        hit = head_line < top
        if hit:
            top, speed = head_line, -speed
        steps.append(BasinStep(at(left, top), visible))
        if hit:
            break
    while top <= height:  # the bounce
        speed += 30
        top += speed
        left += 2 * tpp
        steps.append(BasinStep(at(left, top), visible))
    return steps


def basin_box(usable: Rect, tpp: int = TWIPS_PER_PIXEL) -> Rect:
    """The waiting basin's window: straight above the figure, drop_start() below
    the usable area's top, at the nearest pixel."""
    return Rect(usable.x, usable.y + round(drop_start(usable, tpp) / tpp), BASIN_WIDTH, BASIN_HEIGHT)


def figure_box(usable: Rect) -> Rect:
    """The figure's window: the usable area's bottom-left corner."""
    return Rect(usable.x, usable.bottom - FIGURE_SIZE, FIGURE_SIZE, FIGURE_SIZE)


# A worked example: on 768 usable pixels the head line is at 730 pixels (10,950
# twips); the fall reaches it in 71 ticks, the last of 225 twips, so the basin
# starts 150 twips, 10 pixels, down.
assert basin_box(Rect(0, 0, 1024, 768)) == Rect(0, 10, 32, 6), "the basin's start above is miscounted"


# --- the balloon ---------------------------------------------------------------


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


def open_border(image: Image, box: Rect, inside: Region, wall: tuple[int, int, int] = BLACK) -> list[tuple[int, int]]:
    """Where the outside gets in through a border: the pixels of `inside` (in the
    coordinates of the window at `box`) that a fill reaches from the screenshot's
    margin round `box` through every pixel that is not `wall`; empty when the
    border is closed."""
    area = image.rect
    reached = set()
    todo = [p for p in area.points() if not box.contains(*p)]
    while todo:
        x, y = todo.pop()
        if (x, y) in reached or not area.contains(x, y) or image.pixel(x, y) == wall:
            continue
        reached.add((x, y))
        todo += [(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)]
    return sorted((x - box.x, y - box.y) for x, y in reached if (x - box.x, y - box.y) in inside)


# --- at a scale (QT_SCALE_FACTOR) -------------------------------------------------


def edge(e: int, factor: float) -> int:
    """Where logical edge e falls in device pixels."""
    return math.floor(e * factor + 0.5)


def span(x: int, factor: float) -> range:
    """The device pixels logical pixel x covers, along one axis."""
    return range(edge(x, factor), edge(x + 1, factor))


def scaled(region: Region, factor: float) -> Region:
    return Region((dx, dy) for x, y in region for dx in span(x, factor) for dy in span(y, factor))


def scaled_colours(colours: dict, factor: float) -> dict:
    return {(dx, dy): c for (x, y), c in colours.items() for dx in span(x, factor) for dy in span(y, factor)}


def logical_size(device: int, factor: float) -> int:
    """The logical length that scales to `device` device pixels (an AssertionError if none does)."""
    n = round(device / factor)
    if edge(n, factor) != device:
        raise AssertionError(f"{device} device pixels is no whole number of logical pixels at {factor:g}")
    return n
