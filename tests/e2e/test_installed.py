"""The game as a user finds it installed: the tree that `cmake --install` makes
(or, with BASINDROP_INSTALLED_ROOT, an unpacked package) holds the program, its
menu entry, icons, metainfo and manual page. Run by a user who cannot write to
the installation (as root: nobody, 65534, through setpriv; otherwise the test's
own user with the tree made read-only), with a HOME of its own: the packager's
settings file beside the program is read as the default and never written, the
colour chosen from the menu is kept in the user's own file and comes back after
a restart, and nothing in the installation changes. A copy of the program in a
folder its user can write keeps its settings file beside itself."""

from __future__ import annotations

import configparser
import gzip
import hashlib
import os
import re
import shlex
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

import desktops
import harness
import xquery
from desktops import BACKGROUND
from harness import Game
from model import DARK_RED, FIGURE_STANDING
from play import TO_COLOURS, TO_EXIT, Scene, choose, menus, open_menu

APP_ID = "io.github.basindrop.BasinDrop"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
NOBODY = 65534
AS_ROOT = os.geteuid() == 0

GREY = (200, 200, 200)  # colour 1, "灰"
# What a packager may ship beside the program: red, and a best total.
DEFAULT = b"; shipped with the game\r\n[Data]\r\ncolor=2\r\nmaxpoint=120\r\n"


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))


def install(base: Path) -> Path:
    """The installed tree in base/root: a copy of the given unpacked package, or
    what `cmake --install` makes of the build."""
    root = base / "root"
    given = os.environ.get("BASINDROP_INSTALLED_ROOT")
    if given:
        shutil.copytree(given, root, symlinks=True)
    else:
        build = os.environ.get("BASINDROP_BUILD_DIR") or str(harness.binary().parent)
        result = subprocess.run(["cmake", "--install", build], env=dict(os.environ, DESTDIR=str(root)),
                                capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise AssertionError(f"cmake --install failed: {result.stdout}{result.stderr}")
    return root


def installed_program(root: Path) -> Path:
    found = [p for p in root.rglob("basindrop")
             if p.is_file() and os.access(p, os.X_OK) and p.parent.name in ("bin", "games")]
    if len(found) != 1:
        raise AssertionError(f"not one installed program in {root}: {found}")
    return found[0]


def snapshot(root: Path) -> dict[str, tuple]:
    """Every entry of the tree: its kind and mode, size, modification time and bytes."""
    entries = {}
    for path in sorted(root.rglob("*")):
        info = path.lstat()
        digest = hashlib.sha256(path.read_bytes()).hexdigest() if stat.S_ISREG(info.st_mode) else None
        entries[str(path.relative_to(root))] = (info.st_mode, info.st_size, info.st_mtime_ns, digest)
    return entries


def make_read_only(root: Path) -> None:
    """For a user who may write everything it owns: the tree says no to it."""
    for path in [root, *root.rglob("*")]:
        if not path.is_symlink():
            path.chmod(path.stat().st_mode & ~0o222)


def make_writable_again(root: Path) -> None:
    for path in [root, *root.rglob("*")]:
        if not path.is_symlink():
            path.chmod(path.stat().st_mode | 0o200)


def give(path: Path) -> Path:
    """Hands a file or folder to the player."""
    if AS_ROOT:
        os.chown(path, NOBODY, NOBODY)
    return path


class Player:
    """A user with a HOME and a runtime folder of its own, and nothing else set."""

    def __init__(self, base: Path, name: str, root: bool = False):
        self.base = base
        self.root = root  # root itself, who may write into the installation
        hand = (lambda p: p) if root else give
        self.home = hand(Path(tempfile.mkdtemp(prefix=f"home-{name}-", dir=base)))
        self.runtime = hand(Path(tempfile.mkdtemp(prefix=f"runtime-{name}-", dir=base)))
        self.runtime.chmod(0o700)
        self.env = {"DISPLAY": X.display, "HOME": str(self.home), "XDG_RUNTIME_DIR": str(self.runtime),
                    "LANG": "C.UTF-8", "PATH": "/usr/bin:/bin", **harness.run_mark()}
        # A sanitized build's options (suppressions, where reports go) hold for this user too.
        self.env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})

    def own_settings(self) -> Path:
        return self.home / ".config" / "basindrop" / "basindrop.ini"

    def command(self, program: Path, *args: str) -> list[str]:
        user = (["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
                if AS_ROOT and not self.root else [])
        return [*user, "env", "-i", *(f"{k}={v}" for k, v in self.env.items()), str(program), *args]

    def launcher(self, program: Path) -> Path:
        """A script that becomes the program run by this player: the harness starts
        it and knows its windows by its process id, which exec keeps."""
        script = Path(tempfile.mkstemp(prefix="launch-", dir=self.base)[1])
        # Bytes: a folder's name need not be UTF-8.
        script.write_bytes(os.fsencode("#!/bin/sh\nexec " + shlex.join(self.command(program)) + "\n"))
        script.chmod(0o755)
        return script

    def play(self, program: Path) -> Game:
        return Game(X, binary_path=self.launcher(program))

    def run(self, program: Path, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run(self.command(program, *args), capture_output=True, text=True, timeout=30,
                              stdin=subprocess.DEVNULL)


def assert_figure_in(test: unittest.TestCase, scene: Scene, colour) -> None:
    def check():
        box = scene.figure.geometry()
        shot = X.screenshot(box)
        inside = FIGURE_STANDING.translated(box.x, box.y)
        test.assertEqual(shot.colours(inside), {colour: len(FIGURE_STANDING)}, "colours on the silhouette")
        test.assertEqual(set(shot.colours(set(box.points()) - set(inside))), {BACKGROUND})
    xquery.eventually(check)


def choose_grey(game: Game, scene: Scene) -> None:
    main = open_menu(game, scene.figure)
    game.key(*TO_COLOURS)
    game.wait_for(lambda: next((m for m in menus(game) if m.id != main.id), None), 10, "the colour submenu")
    choose(game, "Down", "Return")  # 黒 → 灰


def base_folder(test_case) -> Path:
    """A folder every user may enter, gone after the test class."""
    base = Path(tempfile.mkdtemp(prefix="basindrop-installed-"))
    base.chmod(0o755)
    test_case.addClassCleanup(shutil.rmtree, base, ignore_errors=True)
    return base


class InstalledGame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = base_folder(cls)
        cls.root = install(cls.base)
        cls.program = installed_program(cls.root)
        cls.default = cls.program.with_name("basindrop.ini")
        cls.default.write_bytes(DEFAULT)
        cls.default.chmod(0o644)
        if not AS_ROOT:
            make_read_only(cls.root)
            cls.addClassCleanup(make_writable_again, cls.root)
        cls.before = snapshot(cls.root)

    def test_installation_holds_the_menu_entry_icons_metainfo_and_manual_page(self):
        entries = list(self.root.rglob(f"applications/{APP_ID}.desktop"))
        self.assertEqual(len(entries), 1, f"menu entries: {entries}")
        share = entries[0].parent.parent
        self.assertEqual(share.parent, self.program.parent.parent, "the data beside the program's prefix")
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(entries[0], encoding="utf-8")
        self.assertEqual(entry["Desktop Entry"]["Exec"].split()[0], "/" + str(self.program.relative_to(self.root)),
                         "the menu entry starts the installed program")
        self.assertEqual(entry["Desktop Entry"]["Icon"], APP_ID)
        for size in ICON_SIZES:
            icon = share / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{APP_ID}.png"
            self.assertTrue(icon.is_file(), icon)
        self.assertTrue((share / "metainfo" / f"{APP_ID}.metainfo.xml").is_file())
        pages = list((share / "man" / "man6").glob("basindrop.6*"))
        self.assertTrue(pages, "the manual page in section 6")
        # Its SEE ALSO names a folder of the installation that holds the README.
        # A Debian package ships it compressed.
        page = (gzip.decompress(pages[0].read_bytes()) if pages[0].suffix == ".gz"
                else pages[0].read_bytes()).decode("utf-8")
        self.assertIn(".SH AUTHORS", page)
        see_also = re.search(r"^\.SH SEE ALSO\n(.*?)(?=^\.SH|\Z)", page, re.M | re.S)
        self.assertIsNotNone(see_also, "no SEE ALSO")
        folder = re.search(r"^\.IR (/\S+?)/? ,?$", see_also.group(1), re.M)
        self.assertIsNotNone(folder, see_also.group(1))
        self.assertTrue(list((self.root / folder.group(1).lstrip("/")).glob("README*")),
                        f"no README in {folder.group(1)}")

    def test_settings_path_names_the_users_own_file(self):
        player = Player(self.base, "path")
        result = player.run(self.program, "--settings-path")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, f"{player.own_settings()}\n")

    def test_colour_from_the_menu_comes_back_after_a_restart_and_the_installation_stays_as_it_was(self):
        player = Player(self.base, "colour")
        with player.play(self.program) as game:
            scene = Scene(X, game)
            assert_figure_in(self, scene, DARK_RED)  # the packager's default, read
            choose_grey(game, scene)
            assert_figure_in(self, scene, GREY)
            saved = game.wait_for(lambda: player.own_settings().is_file() and player.own_settings().read_bytes(),
                                  10, "the user's own settings file")
            self.assertEqual(saved, DEFAULT.replace(b"color=2", b"color=1"),
                             "the user's file starts from the default's bytes")
        with player.play(self.program) as game:
            scene = Scene(X, game)
            assert_figure_in(self, scene, GREY)
            open_menu(game, scene.figure)
            game.key(*TO_EXIT, "Return")
            self.assertEqual(game.wait_exit(), 0, "the exit status after 終了")
        self.assertEqual(player.own_settings().read_bytes(), saved, "a restart changed the user's file")
        self.assertEqual(self.default.read_bytes(), DEFAULT, "the file beside the program was written")
        after = snapshot(self.root)
        self.assertEqual(sorted(set(after) ^ set(self.before)), [], "entries added to or gone from the installation")
        self.assertEqual({k for k in after if after[k] != self.before[k]}, set(), "entries of the installation changed")


    def test_root_keeps_its_settings_in_its_home_and_nothing_under_the_prefix(self):
        # Root may write into the installation: that makes it no portable copy.
        if not AS_ROOT:
            self.skipTest("only root may write into the installation")
        player = Player(self.base, "root", root=True)
        self.assertEqual(player.run(self.program, "--settings-path").stdout, f"{player.own_settings()}\n")
        with player.play(self.program) as game:
            scene = Scene(X, game)
            assert_figure_in(self, scene, DARK_RED)
            choose_grey(game, scene)
            assert_figure_in(self, scene, GREY)
            game.wait_for(lambda: player.own_settings().is_file() and player.own_settings().read_bytes(),
                          10, "root's own settings file")
        self.assertEqual(player.own_settings().read_bytes(), DEFAULT.replace(b"color=2", b"color=1"))
        after = snapshot(self.root)
        self.assertEqual(sorted(set(after) ^ set(self.before)), [], "entries added to or gone from the installation")
        self.assertEqual({k for k in after if after[k] != self.before[k]}, set(), "entries of the installation changed")


class PortableCopy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = base_folder(cls)
        cls.installed = installed_program(install(cls.base))

    def assert_grey_saved_beside(self, player: "Player", program: Path, beside: Path) -> None:
        """The player picks grey in the copy at `program`: it shows, and is saved to `beside`."""
        with player.play(program) as game:
            scene = Scene(X, game)
            choose_grey(game, scene)
            assert_figure_in(self, scene, GREY)
            saved = game.wait_for(lambda: beside.is_file() and beside.read_bytes(), 10,
                                  "the settings file beside the copy")
        self.assertEqual(saved, b"[Data]\r\ncolor=1\r\n")

    def test_a_copy_in_a_folder_its_user_can_write_keeps_its_settings_beside_itself(self):
        player = Player(self.base, "portable")
        folder = give(Path(tempfile.mkdtemp(prefix="portable-", dir=self.base)))
        program = give(Path(shutil.copy2(self.installed, folder / "basindrop")))
        beside = folder / "basindrop.ini"
        self.assert_grey_saved_beside(player, program, beside)
        self.assertFalse(player.own_settings().parent.exists(), "a portable copy wrote into ~/.config")
        self.assertEqual(player.run(program, "--settings-path").stdout, f"{beside}\n")

    def test_a_copy_in_a_folder_whose_name_is_no_utf8_keeps_its_settings_beside_itself(self):
        player = Player(self.base, "latin1")
        folder = self.base / os.fsdecode(b"Spiele-M\xfcller")  # Latin-1, as an old archive names it
        folder.mkdir()
        give(folder)
        program = give(Path(shutil.copy2(self.installed, folder / "basindrop")))
        beside = folder / "basindrop.ini"
        self.assert_grey_saved_beside(player, program, beside)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["basindrop", "basindrop.ini"])
        self.assertFalse((player.home / ".config").exists(), "a portable copy wrote into ~/.config")
        shown = subprocess.run(player.command(program, "--settings-path"), capture_output=True, timeout=30,
                               stdin=subprocess.DEVNULL).stdout
        self.assertEqual(shown, os.fsencode(beside) + b"\n")


if __name__ == "__main__":
    harness.main()
