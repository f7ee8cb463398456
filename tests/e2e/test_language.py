"""The texts follow the user's languages. With LANGUAGE=en and LANG=en_US.UTF-8
the About box is titled "About Basin Drop" and every window carries the name
"Basin Drop", and the challenge's balloon and the
popup menu show other texts than in a run with Japanese first (LANGUAGE=ja, the
same LANG, so that fontconfig picks the same fonts: their pixels differ). With
LANG=C, and with Japanese first, the About box is titled "バージョン情報" and
the windows carry the name "たらい落とし": the Japanese texts are the program's own."""

import contextlib
import functools
import unittest

import desktops
import harness
import xquery
from desktops import BACKGROUND
from harness import Game
from model import balloon_border
from play import ABOUT, ENGLISH_TITLE, TITLE, TO_ABOUT, Scene, choose, menus, open_menu, type_into
from xquery import Image, Window

ENGLISH = {"LANGUAGE": "en", "LANG": "en_US.UTF-8"}
JAPANESE_FIRST = {"LANGUAGE": "ja", "LANG": "en_US.UTF-8"}
C_LOCALE = {"LANG": "C"}
ENGLISH_ABOUT = "About Basin Drop"
LANGUAGE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))


@contextlib.contextmanager
def languages(settings: dict[str, str]):
    """The display's programs get exactly these language variables, for a while."""
    saved = {k: X.env[k] for k in LANGUAGE_VARIABLES if k in X.env}
    for k in LANGUAGE_VARIABLES:
        X.env.pop(k, None)
    X.env.update(settings)
    try:
        yield
    finally:
        for k in LANGUAGE_VARIABLES:
            X.env.pop(k, None)
        X.env.update(saved)


def pixels(image: Image) -> list:
    return [image.pixel(x, y) for x, y in image.rect.points()]


def drawn(window: Window, name: str, outline: int = 0) -> Image:
    """The window on the screen once its text is drawn (dark pixels on it beyond the
    `outline` pixels of its border; the desktop around a shaped window is none) and
    two screenshots in a row agree."""
    def check():
        first = X.screenshot(window.geometry())
        dark = sum(1 for rgb in pixels(first) if sum(rgb) < 3 * 96 and rgb != BACKGROUND)
        assert dark >= outline + 20, f"{name}: only {dark} dark pixels, {outline} of them its border's"
        second = X.screenshot(window.geometry())
        assert pixels(first) == pixels(second), f"{name}: still being drawn"
        return first
    return xquery.eventually(check)


class Seen:
    """What one run in one language showed."""

    def __init__(self, balloon: Image, menu: Image, about: str, names: list[str]):
        self.balloon = balloon
        self.menu = menu
        self.about = about
        self.names = names  # the full names of the figure and the About box


@functools.cache
def seen_with(settings: tuple) -> Seen:
    with languages(dict(settings)), Game(X) as game:
        scene = Scene(X, game)
        menu = open_menu(game, scene.figure)
        menu_shot = drawn(menu, "the menu")
        choose(game, "Escape")

        open_menu(game, scene.figure)
        choose(game, *TO_ABOUT, "Return")

        def about_box():
            # The menu's windows may go while they are looked at: look again.
            try:
                boxes = [w for w in game.windows() if w.caption not in ("Form1", "Form2", "Form4")
                         and not w.override_redirect() and w.mapped()]
            except xquery.XError:
                return None
            return boxes[0] if len(boxes) == 1 else None
        about = game.wait_for(about_box, 10, "the About box")
        caption = about.caption
        names = [scene.figure.current_name(), about.name]
        type_into(game, about, "Return")
        game.wait_for(lambda: not about_box(), 10, "the About box to close")

        balloon = scene.start_challenge()
        # A balloon shows white in its outline a moment before its border and text are drawn.
        balloon_shot = drawn(balloon, "the balloon", len(balloon_border(balloon.geometry().width - 15)))
        return Seen(balloon_shot, menu_shot, caption, names)


def english() -> Seen:
    return seen_with(tuple(ENGLISH.items()))


def japanese_first() -> Seen:
    return seen_with(tuple(JAPANESE_FIRST.items()))


def c_locale() -> Seen:
    return seen_with(tuple(C_LOCALE.items()))


class Languages(unittest.TestCase):
    def test_english_about_box_is_titled_in_english(self):
        self.assertEqual(english().about, ENGLISH_ABOUT)

    def test_c_locale_about_box_is_titled_in_japanese(self):
        self.assertEqual(c_locale().about, ABOUT)

    def test_japanese_first_in_an_english_locale_titles_the_about_box_in_japanese(self):
        self.assertEqual(japanese_first().about, ABOUT)

    def test_every_window_carries_the_programs_name_in_the_texts_language(self):
        for name, seen, title in (("English", english(), ENGLISH_TITLE), ("C locale", c_locale(), TITLE),
                                  ("Japanese first", japanese_first(), TITLE)):
            with self.subTest(name):
                for full in seen.names:
                    self.assertTrue(full.endswith(title), f"{full!r} does not end with {title!r}")
                    other = TITLE if title == ENGLISH_TITLE else ENGLISH_TITLE
                    self.assertNotIn(other, full)

    def test_english_balloon_shows_another_text_than_the_japanese_one(self):
        en, ja = english().balloon, japanese_first().balloon
        self.assertTrue(en.rect.width != ja.rect.width or pixels(en) != pixels(ja),
                        f"the same balloon in both languages ({harness.keep(en, 'balloon-en')})")

    def test_english_menu_shows_other_captions_than_the_japanese_one(self):
        en, ja = english().menu, japanese_first().menu
        self.assertTrue(en.rect.width != ja.rect.width or pixels(en) != pixels(ja),
                        f"the same menu in both languages ({harness.keep(en, 'menu-en')})")


if __name__ == "__main__":
    harness.main()
