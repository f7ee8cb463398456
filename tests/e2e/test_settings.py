"""The settings file shared and in the way, seen from outside.

Two games on two X displays share one portable copy's settings file: the second
game started before the first one ended with its best total, so it read no best;
its colour choice and the first game's best both stay, and its lower total at the
end overwrites nothing. A stale ".basindrop.ini.new" that no save of ours left
behind (a folder, a named pipe, a symbolic link, a file another program holds
locked) stops the colour's save: one line on stderr naming it, the game plays on,
and once it is taken away the next choice is saved. One of our own that we may not
open (mode 0000) is taken away and the save goes through, silently."""

import fcntl
import os
import shlex
import shutil
import tempfile
import time
import unittest
from pathlib import Path

import desktops
import harness
import xquery
from harness import Game
from play import (BALLOON, TO_COLOURS, Scene, ini_entries, menus, message_boxes, open_menu, type_into,
                  wait_message_box)

NAME = "basindrop.ini"
STRAY = ".basindrop.ini.new"
CHALLENGES = 5


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))


def portable_copy(name: str) -> tuple[Path, Path]:
    """The program in a folder of its own, and a script that runs it there (the
    harness copies and starts the script, which execs the program in place)."""
    folder = Path(tempfile.mkdtemp(prefix=f"{name}-", dir=X.tmpdir))
    program = folder / "game" / harness.binary().name
    program.parent.mkdir()
    shutil.copy2(harness.binary(), program)
    script = folder / "launch" / program.name
    script.parent.mkdir()
    script.write_text(f"#!/bin/sh\nexec {shlex.quote(str(program))} \"$@\"\n")
    script.chmod(0o755)
    return program.parent, script


def choose_grey(game: Game, scene: Scene) -> None:
    open_menu(game, scene.figure)
    game.key(*TO_COLOURS)
    xquery.wait_for(lambda: len(menus(game)) >= 2, 10, "the colour submenu")
    game.key("Down", "Return")  # 黒 → 灰
    xquery.wait_for(lambda: not menus(game), 10, "the menu to close")


def stderr_lines(game: Game) -> list[str]:
    return [line for line in game.output()[1].splitlines() if line.strip()]


def play_challenge(scene: Scene, early: bool) -> None:
    """One challenge, stopped as soon as the basin shows above the figure (80 to 100
    points) or, early, as soon as it has left its start height (0 points)."""
    game = scene.game
    scene.start_challenge()
    if early:
        x, y = scene.torso()
        game.move_pointer(x, y)
        xquery.wait_for(lambda: (lambda s: s.mapped and s.geometry.y > scene.start.y)(scene.look()), 10,
                         "the basin to start falling")
        game.click(x, y)
    else:
        scene.watch_fall(stop=True)

    def points_balloon():
        g = scene.basin.geometry()
        return scene.balloon_beside((g.right, g.y))
    game.wait_for(points_balloon, 15, "the points balloon beside the basin")


class SharedFile(unittest.TestCase):
    def test_two_games_on_two_displays_keep_each_others_saves(self):
        folder, launch = portable_copy("shared")
        settings = folder / NAME
        other_x = self.enterContext(desktops.start("openbox"))
        first = self.enterContext(Game(X, binary_path=launch))
        second = self.enterContext(Game(other_x, binary_path=launch))
        first_scene, second_scene = Scene(X, first), Scene(other_x, second)

        choose_grey(second, second_scene)
        xquery.wait_for(lambda: settings.is_file() and ini_entries(settings.read_bytes()), 10,
                         "the second game's colour")
        for _ in range(CHALLENGES):
            play_challenge(first_scene, early=False)
        wait_message_box(first)
        entries = ini_entries(settings.read_bytes())
        best = int(entries[("data", "maxpoint")])
        self.assertGreaterEqual(best, 400)
        self.assertEqual(entries[("data", "color")], "1", "the first game's best lost the second's colour")

        # The second game read no best at its start; its total of 80 to 100 is no record now.
        for challenge in range(CHALLENGES):
            play_challenge(second_scene, early=challenge < CHALLENGES - 1)
        wait_message_box(second)
        self.assertEqual(ini_entries(settings.read_bytes()), {("data", "color"): "1", ("data", "maxpoint"): str(best)},
                         "the second game's lower total overwrote the best")
        for game in (first, second):
            type_into(game, wait_message_box(game), "Return")
            self.assertEqual(game.wait_exit(), 0)
            self.assertEqual(stderr_lines(game), [])
        self.assertEqual({p.name for p in folder.iterdir()}, {harness.binary().name, NAME})


class StaleTemporary(unittest.TestCase):
    START = b"; mine\r\n[Data]\r\ncolor=0\r\n"

    def run_case(self, kind: str) -> None:
        folder, launch = portable_copy(f"stale-{kind}")
        settings = folder / NAME
        settings.write_bytes(self.START)
        stray = folder / STRAY
        other = folder / "other"
        other.write_bytes(b"someone else's\n")
        holder = None
        if kind == "folder":
            stray.mkdir()
        elif kind == "named pipe":
            os.mkfifo(stray)
        elif kind == "symbolic link":
            stray.symlink_to("other")
        elif kind == "held":
            holder = open(stray, "wb")
            fcntl.flock(holder, fcntl.LOCK_EX)
        elif kind == "mode 0000":
            stray.write_bytes(b"[Data]\r\ncolor=0\r\n; cut sh")
            stray.chmod(0)

        with Game(X, binary_path=launch) as game:
            scene = Scene(X, game)
            choose_grey(game, scene)
            grey = self.START.replace(b"color=0", b"color=1")
            if kind == "mode 0000":
                # Ours, left by a cut write: taken away, the save goes through.
                xquery.wait_for(lambda: settings.read_bytes() == grey, 10, "the colour to be saved")
                self.assertFalse(os.path.lexists(stray), "the stale file stayed")
                self.assertEqual(stderr_lines(game), [])
                return
            lines = game.wait_for(lambda: stderr_lines(game), 10, "a line on stderr")
            self.assertEqual(len(lines), 1, lines)
            self.assertIn(str(stray), lines[0])
            self.assertTrue(game.running(), "the game ended")
            self.assertEqual(settings.read_bytes(), self.START)
            self.assertEqual(other.read_bytes(), b"someone else's\n")
            # Said once: a second choice that fails the same way adds no line. The
            # program handles one thing at a time, so once a menu opens after the
            # choice, its save is over.
            choose_grey(game, scene)
            open_menu(game, scene.figure)
            game.key("Escape")
            xquery.wait_for(lambda: not menus(game), 10, "the menu to close")
            self.assertEqual(stderr_lines(game), lines, "the same failure was said again")
            self.assertEqual(settings.read_bytes(), self.START)

            if holder:
                holder.close()
            if stray.is_dir() and not stray.is_symlink():
                stray.rmdir()
            elif os.path.lexists(stray):
                stray.unlink()
            choose_grey(game, scene)
            xquery.wait_for(lambda: settings.read_bytes() == grey, 10, "the colour to be saved")
            self.assertFalse(os.path.lexists(stray))
            self.assertEqual(len(stderr_lines(game)), 1, "the failure was said again")

    def test_a_folder(self):
        self.run_case("folder")

    def test_a_named_pipe(self):
        self.run_case("named pipe")

    def test_a_symbolic_link(self):
        self.run_case("symbolic link")

    def test_a_file_another_program_holds_locked(self):
        self.run_case("held")

    def test_our_own_file_of_mode_0000(self):
        self.run_case("mode 0000")


if __name__ == "__main__":
    harness.main()
