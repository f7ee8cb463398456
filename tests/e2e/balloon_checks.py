"""What a look at the speech balloon may find wrong: each check takes a
``Sample`` (the balloon window as one look under a server grab found it) and
the point its tail's tip must touch, and returns what is wrong, empty when
nothing is. Shared by the balloon's tests on each desktop."""

from typing import NamedTuple

from desktops import BACKGROUND
from model import BLACK, WHITE, balloon_border, balloon_outline, open_border, scaled
from xquery import Image, Rect, Region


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


def border_faults(sample, text_pixels: int, factor: float = 1) -> list[str]:
    """What is wrong with the black border of a balloon whose text is `text_pixels`
    logical pixels wide, drawn at `factor` device pixels a logical one."""
    g = sample.geometry
    border = scaled(balloon_border(text_pixels), factor)
    wrong = [(x, y) for x, y in border if sample.image.get(g.x + x, g.y + y) != BLACK]
    found = []
    if wrong:
        found.append(f"{len(wrong)} of {len(border)} border pixels are not black: "
                     + " ".join(f"({x},{y})" for x, y in wrong[:16]))
    # Nothing but black pixels stands between the inside and the outside.
    leaks = open_border(sample.image, Rect(g.x, g.y, g.width, g.height),
                        scaled(balloon_outline(text_pixels), factor) - border)
    if leaks:
        found.append("the border is open (a notch): the outside reaches "
                     + " ".join(f"({x},{y})" for x, y in leaks[:16]))
    return found


def check_border(sample, anchor):
    return border_faults(sample, text_width(sample))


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
