"""What the settings file goes through when things go wrong, seen from outside.

A full file system: the colour choice is not saved, the file stays as it was byte for
byte, nothing is left beside it, the game plays on, and once there is room the next
choice is saved. Kills timed to the first change in the settings folder (inotifywait),
many of them, at growing delays, as root in the program's own folder and as a user who
may not write there (the installed case, with the user's file under ~/.config): the
file is always the old one or the new one, whole, and at most one stray file stands
beside it, which the next write takes away. A 3 GiB settings file under a 2 GiB
address-space limit: the figure shows within 2 s, one line on stderr, no abort, the
file untouched. The X server killed, terminated or reset mid-game or with the About
box open: exit status 1, one line, no core, the file untouched."""

import contextlib
import os
import re
import select
import shlex
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import desktops
import harness
import xquery
from harness import Game
from model import TORSO
from play import ABOUT, BALLOON, TO_ABOUT, TO_COLOURS, Scene, menus, on, open_menu

NAME = "basindrop.ini"
STRAY = ".basindrop.ini.new"
NOBODY = 65534
SANITIZED = os.environ.get("BASINDROP_SANITIZED") == "1"
# How long after the first change each kill comes, in turn.
KILL_DELAYS = (0.0, 0.002, 0.005, 0.01, 0.02, 0.04, 0.08, 0.16)
KILLS = 24


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))


def big_settings(colour: int, size: int = 28 * 1024 * 1024) -> bytes:
    """A settings file of about `size` bytes: hand-written comment lines, then the section."""
    line = b"; kept as it is, every byte of it\r\n"
    return line * (size // len(line)) + b"[Data]\r\ncolor=%d\r\nmaxpoint=70\r\n" % colour


def with_colour(data: bytes, colour: int) -> bytes:
    return re.sub(rb"(?m)^color=\d", b"color=%d" % colour, data, count=1)


def colour_of(data: bytes) -> int:
    return int(re.search(rb"(?m)^color=(\d)", data).group(1))


def launcher(folder: Path, program: Path, user: int | None = None, home: Path | None = None,
             address_limit_kib: int | None = None) -> Path:
    """A script the harness copies and starts in place of the program: it runs `program`
    where it lies, maybe as another user with a home of its own, maybe with an
    address-space limit, under the same process id."""
    command = ""
    if address_limit_kib:
        command += f"ulimit -v {address_limit_kib}\n"
    if user is not None:
        runtime = home / "runtime"
        command += (f"exec setpriv --reuid={user} --regid={user} --clear-groups "
                    f"env -u XDG_CONFIG_HOME HOME={shlex.quote(str(home))} "
                    f"XDG_RUNTIME_DIR={shlex.quote(str(runtime))} ")
    else:
        command += "exec "
    command += f"{shlex.quote(str(program))} \"$@\"\n"
    script = folder / "launch" / program.name
    script.parent.mkdir(parents=True, exist_ok=True)
    script.write_text("#!/bin/sh\n" + command)
    script.chmod(0o755)
    return script


def install(folder: Path, owner: int | None = None) -> Path:
    """The program copied into folder, which is made (and given to owner)."""
    folder.mkdir(parents=True, exist_ok=True)
    program = folder / harness.binary().name
    shutil.copy2(harness.binary(), program)
    if owner is not None:
        os.chown(folder, owner, owner)
    return program


def beside(folder: Path) -> set[str]:
    """The names in the settings folder other than the settings file."""
    return {p.name for p in folder.iterdir()} - {NAME, harness.binary().name, "launch"}


class Watch:
    """inotifywait on a folder: the moment of its first change."""

    EVENTS = "create,modify,attrib,moved_to,moved_from,delete,close_write"

    def __init__(self, folder: Path):
        self.process = subprocess.Popen(
            ["inotifywait", "-m", "-q", "-e", self.EVENTS, "--format", "%e %f", str(folder)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # -q keeps "Watches established" quiet: look for the watch from outside.
        xquery.wait_for(lambda: self._watching(), 10, "inotifywait to watch the folder")

    def _watching(self) -> bool:
        fds = Path(f"/proc/{self.process.pid}/fdinfo")
        try:
            return any("inotify wd:" in p.read_text() for p in fds.iterdir())
        except (FileNotFoundError, ProcessLookupError):
            return False

    def first_change(self, timeout: float) -> str | None:
        ready = select.select([self.process.stdout], [], [], timeout)[0]
        return self.process.stdout.readline().decode().strip() if ready else None

    def close(self) -> None:
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


def choose_colour(game: Game, scene: Scene, current: int) -> int:
    """Opens the colour submenu and picks a colour other than current; the one picked."""
    open_menu(game, scene.figure)
    game.key(*TO_COLOURS)
    xquery.wait_for(lambda: len(menus(game)) >= 2, 10, "the colour submenu")
    # The submenu opens on 黒 (0); one step down is 灰 (1).
    if current == 0:
        game.key("Down", "Return")
        return 1
    game.key("Return")
    return 0


def close_menus(game: Game) -> None:
    """Closes whatever menus are open, one level a key."""
    for _ in range(3):
        shown = len(menus(game))
        if not shown:
            return
        game.key("Escape")
        xquery.wait_for(lambda: len(menus(game)) < shown, 10, "a menu level to close")
    xquery.wait_for(lambda: not menus(game), 10, "the menus to close")


class FullDisk(unittest.TestCase):
    """The program and its settings on a small tmpfs that is then filled up."""

    def setUp(self):
        self.mount = Path(tempfile.mkdtemp(prefix="full-", dir=X.tmpdir))
        size = harness.binary().stat().st_size + 8 * 1024 * 1024
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", str(self.mount)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            self.skipTest(f"mounting a tmpfs is not permitted here: {done.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(self.mount)], check=False)

    def fill(self, leave: int) -> Path:
        """Fills the file system up to `leave` free bytes."""
        filler = self.mount / "filler"
        with open(filler, "wb") as out:
            chunk = b"\0" * 65536
            while True:
                free = os.statvfs(self.mount).f_bavail * os.statvfs(self.mount).f_frsize
                if free <= leave:
                    break
                try:
                    out.write(chunk[:max(4096, min(len(chunk), free - leave))])
                    out.flush()
                except OSError:
                    break
        return filler

    def run_case(self, settings: bytes, leave: int):
        folder = self.mount / "game"
        program = install(folder)
        (folder / NAME).write_bytes(settings)
        self.fill(leave)
        before = os.stat(folder / NAME)
        with Game(X, None, binary_path=launcher(X.tmpdir / f"launch-full-{leave}", program),
                  settings_name=str(folder / NAME)) as game:
            scene = Scene(X, game)
            picked = choose_colour(game, scene, colour_of(settings))
            xquery.wait_for(lambda: not menus(game), 10, "the menu to close")
            # The write has failed once the folder is as it was and a new menu opens:
            # the program handles one thing at a time.
            open_menu(game, scene.figure)
            game.key("Escape")
            xquery.wait_for(lambda: not menus(game), 10, "the menu to close")
            self.assertTrue(game.running(), "the game ended after a failed write")
            self.assertEqual((folder / NAME).read_bytes(), settings, "the settings file changed")
            self.assertEqual(os.stat(folder / NAME).st_ino, before.st_ino)
            self.assertEqual(beside(folder), set(), "files left beside the settings")

            # With room again the next choice is saved.
            (self.mount / "filler").unlink()
            again = choose_colour(game, scene, colour_of(settings))
            self.assertEqual(again, picked)
            xquery.wait_for(lambda: (folder / NAME).read_bytes() == with_colour(settings, picked), 10,
                             "the choice to be saved once there is room")
            self.assertEqual(beside(folder), set())
            # The failed write was said once, with the file and the reason.
            lines = [line for line in game.output()[1].splitlines() if line.strip()]
            self.assertEqual(len(lines), 1, lines)
            self.assertIn(str(folder / NAME), lines[0])
            self.assertIn("No space left on device", lines[0])

    def test_no_room_for_any_byte(self):
        self.run_case(b"; mine\r\n[Data]\r\ncolor=0\r\nmaxpoint=70\r\n", 0)

    def test_room_for_half_the_new_file(self):
        self.run_case(big_settings(1, 2 * 1024 * 1024), 1024 * 1024)


class Kills(unittest.TestCase):
    """The program killed during a colour choice's write, at the first change in the
    settings folder and at growing delays after it."""

    def kill_during_writes(self, folder: Path, launch: Path, settings_path: Path, start: bytes):
        settings_path.write_bytes(start)
        if settings_path.parent != folder:
            os.chown(settings_path, NOBODY, NOBODY)
        torn, strays, kills, late, stray_rounds, landed, lost_choices = [], set(), 0, 0, 0, 0, 0
        current = start
        for round_ in range(KILLS):
            with Game(X, None, binary_path=launch, settings_name=str(settings_path)) as game:
                scene = Scene(X, game)
                watch = Watch(settings_path.parent)
                try:
                    # Under Qt 6.8 a choice typed into the submenu is now and then lost
                    # (the menus stay open, or close having picked the colour already
                    # chosen): about one in 25 on a loaded machine with the sanitized
                    # game. The writes' fate is what this test is for, and the choice
                    # itself has tests of its own, so a lost choice is made again, at
                    # most twice, and counted.
                    for attempt in range(3):
                        picked = choose_colour(game, scene, colour_of(current))
                        change = watch.first_change(20 if attempt == 2 else 10)
                        if change is not None:
                            break
                        lost_choices += 1
                        close_menus(game)
                    self.assertIsNotNone(change, "the choice changed nothing in the settings folder")
                    delay = KILL_DELAYS[round_ % len(KILL_DELAYS)]
                    if delay:
                        time.sleep(delay)  # the moment of the kill, not a wait for a condition
                    if game.running():
                        os.kill(game.pid, signal.SIGKILL)
                        kills += 1
                    status = game.wait_exit(10)
                finally:
                    watch.close()
            if status != -signal.SIGKILL:
                late += 1
            after = settings_path.read_bytes()
            if after not in (current, with_colour(current, picked)):
                torn.append((round_, delay, len(after)))
            else:
                landed += after != current
                current = after
            left = beside(settings_path.parent)
            self.assertLessEqual(len(left), 1, f"stray files pile up: {sorted(left)}")
            strays |= left
            stray_rounds += bool(left)
        print(f"\n{kills} kills, {len(torn)} files torn, {stray_rounds} rounds ended with a stray file "
              f"(names seen: {sorted(strays)}), {landed} saved the new colour before the kill, "
              f"{late} ended before it, {lost_choices} choices lost in the menu and made again", flush=True)
        self.assertEqual(torn, [], "settings files found torn (round, delay, size)")
        self.assertGreaterEqual(kills, KILLS // 2, "too few kills landed while the program ran")

        # One write that is let through takes any stray file away.
        with Game(X, None, binary_path=launch, settings_name=str(settings_path)) as game:
            scene = Scene(X, game)
            picked = choose_colour(game, scene, colour_of(current))
            expected = with_colour(current, picked)
            xquery.wait_for(lambda: settings_path.read_bytes() == expected, 20, "the write let through")
            xquery.wait_for(lambda: not beside(settings_path.parent), 10,
                             "the stray file to go")
        return current

    def test_as_root_in_the_programs_folder(self):
        folder = Path(tempfile.mkdtemp(prefix="kills-root-", dir=X.tmpdir))
        program = install(folder / "game")
        self.kill_during_writes(folder / "game", launcher(folder, program), folder / "game" / NAME, big_settings(0))

    def test_as_a_user_of_an_installed_game(self):
        if os.geteuid() != 0:
            self.skipTest("only root can run the program as another user")
        top = Path(tempfile.mkdtemp(prefix="kills-user-"))
        self.addCleanup(shutil.rmtree, top, True)
        top.chmod(0o755)
        program = install(top / "games")  # root's: the user may not write there
        default = b"; the packager's\r\n[Data]\r\ncolor=0\r\n"
        (top / "games" / NAME).write_bytes(default)
        home = top / "home"
        (home / "runtime").mkdir(parents=True, mode=0o700)
        own = home / ".config" / "basindrop"
        own.mkdir(parents=True)
        for path in (home, home / "runtime", home / ".config", own):
            os.chown(path, NOBODY, NOBODY)
        self.kill_during_writes(top / "games", launcher(top, program, NOBODY, home), own / NAME, big_settings(0))
        self.assertEqual((top / "games" / NAME).read_bytes(), default, "the default beside the program changed")
        self.assertEqual(beside(top / "games"), set(), "something was written into the installation")


class HugeFile(unittest.TestCase):
    """A sparse settings file of 3 GiB beside the program, under a 2 GiB address-space limit."""

    SIZE = 3 * 1024 ** 3
    HEAD = b"[Data]\r\ncolor=2\r\n"
    TAIL = b"\r\nmaxpoint=345\r\n"

    def test_figure_shows_within_2_s_and_the_file_stays(self):
        if SANITIZED:
            self.skipTest("AddressSanitizer reserves terabytes of address space: no run under a 2 GiB limit")
        folder = Path(tempfile.mkdtemp(prefix="huge-", dir=X.tmpdir))
        program = install(folder / "game")
        path = folder / "game" / NAME
        with open(path, "wb") as out:
            out.write(self.HEAD)
            out.seek(self.SIZE - len(self.TAIL))
            out.write(self.TAIL)
        before = os.stat(path)

        started = time.monotonic()
        with Game(X, None, binary_path=launcher(folder, program, address_limit_kib=2097152),
                  settings_name=str(path)) as game:
            game.wait_window("Form1", mapped=True, timeout=10)
            shown = time.monotonic() - started
            scene = Scene(X, game)
            choose_colour(game, scene, 2)
            xquery.wait_for(lambda: not menus(game), 10, "the menu to close")
            open_menu(game, scene.figure)  # the choice has been handled
            game.key("Escape")
            xquery.wait_for(lambda: not menus(game), 10, "the menu to close")
            self.assertTrue(game.running(), "the game ended")
            lines = [line for line in game.output()[1].splitlines() if line.strip()]
        print(f"\nfigure shown {shown:.2f} s after the start", flush=True)
        self.assertLess(shown, 2.0)
        self.assertEqual(len(lines), 1, f"stderr: {lines}")
        self.assertTrue(lines[0].startswith("basindrop: "), lines[0])
        self.assertIn("larger than 64 MiB", lines[0])
        after = os.stat(path)
        self.assertEqual((after.st_ino, after.st_size, after.st_mtime_ns), (before.st_ino, before.st_size, before.st_mtime_ns))
        self.assertEqual(self.data_of(path), [(0, self.HEAD), (self.SIZE - len(self.TAIL), self.TAIL)])
        self.assertEqual(beside(folder / "game"), set())

    @staticmethod
    def data_of(path: Path) -> list[tuple[int, bytes]]:
        """The file's data outside its holes, as (offset, bytes), all of it: checked whole
        without reading 3 GiB of zeros."""
        found = []
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            offset = 0
            while offset < size:
                try:
                    start = os.lseek(f.fileno(), offset, os.SEEK_DATA)
                except OSError:
                    break
                end = os.lseek(f.fileno(), start, os.SEEK_HOLE)
                f.seek(start)
                data = f.read(end - start).rstrip(b"\0")
                stripped = data.lstrip(b"\0")
                if stripped:
                    found.append((start + len(data) - len(stripped), stripped))
                offset = end
        return found


class XServerGone(unittest.TestCase):
    """The X server goes under the game, whatever stops it and whatever the game is
    doing: exit status 1, one line on stderr, no core, the settings file untouched.
    With the About box open the game can hear of it through Xlib as well as through
    Qt's own reader, which on its own said two or three lines in some runs: those
    cases are run a few times."""

    def go(self, how: signal.Signals, doing: str, rounds: int = 1) -> None:
        mine = os.getpid()

        def xvfb_children() -> set[int]:
            found = set()
            for entry in Path("/proc").iterdir():
                try:
                    if entry.name.isdigit() and (entry / "comm").read_text().strip() == "Xvfb" \
                            and int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1]) == mine:
                        found.add(int(entry.name))
                except (FileNotFoundError, ProcessLookupError, ValueError):
                    pass
            return found

        others = xvfb_children()
        settings = b"; mine\r\n[Data]\r\ncolor=1\r\nmaxpoint=70\r\n"
        for round_ in range(rounds):
            with desktops.start("openbox") as own_x:
                (server,) = xvfb_children() - others
                game = Game(own_x, settings)
                try:
                    scene = Scene(own_x, game)
                    if doing == "challenge":
                        game.click(*on(scene.figure, TORSO))  # a challenge begins: the timer ticks
                        xquery.wait_for(lambda: game.window(BALLOON) is not None, 10, "the challenge's balloon")
                    else:
                        open_menu(game, scene.figure)
                        game.key(*TO_ABOUT, "Return")
                        game.wait_window(ABOUT, mapped=True)
                    # A write to the server after it has closed the connection must not end
                    # the game by SIGPIPE, which leaves no line at all (seen once in a reset round).
                    ignored = next(int(line.split()[1], 16) for line in
                                   Path(f"/proc/{game.pid}/status").read_text().splitlines()
                                   if line.startswith("SigIgn:"))
                    self.assertTrue(ignored & (1 << (signal.SIGPIPE - 1)), "the game does not ignore SIGPIPE")
                    os.kill(server, how)
                    status = game.wait_exit(20)
                    lines = [line for line in game.output()[1].splitlines() if line.strip()]
                    self.assertEqual(status, 1, f"round {round_}, stderr: {lines}")
                    self.assertEqual(len(lines), 1, f"round {round_}, stderr: {lines}")
                    self.assertIn("went away", lines[0])
                    self.assertEqual(game.settings(), settings)
                    self.assertEqual([p.name for p in game.dir.iterdir() if p.name.startswith("core")], [])
                    self.assertEqual(beside(game.dir) - {"stdout.txt", "stderr.txt"}, set())
                finally:
                    if game.running():
                        os.kill(game.pid, signal.SIGKILL)
                        game.wait_exit(10)
                    # Its display is gone: there are no windows left to wait for.
                    with contextlib.suppress(Exception):
                        game.close()
        print(f"\n{rounds} round(s), each: status 1, stderr: {lines[0]}", flush=True)

    def test_x_server_killed_mid_challenge(self):
        self.go(signal.SIGKILL, "challenge")

    def test_x_server_terminated_mid_challenge(self):
        self.go(signal.SIGTERM, "challenge")

    def test_x_server_terminated_with_the_about_box_open(self):
        self.go(signal.SIGTERM, "about", rounds=4)

    def test_x_server_killed_with_the_about_box_open(self):
        self.go(signal.SIGKILL, "about", rounds=4)

    def test_x_server_reset_with_the_about_box_open(self):
        self.go(signal.SIGHUP, "about", rounds=4)  # SIGHUP: the server closes every client and starts afresh


if __name__ == "__main__":
    harness.main()
