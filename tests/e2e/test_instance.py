"""One game per X display. A second start while a game runs ends with status 0 and
one line on stderr, shows no window of its own, and brings the running game's figure
up above the program that covered it; the running game is left as it was (its
windows where they were, the claim still its own, its settings untouched) and plays
on: a challenge starts after it. Two starts at the same moment leave one game. A game
killed with SIGKILL leaves no claim behind: the next start plays. A second start from
a launcher that shows a busy cursor (DESKTOP_STARTUP_ID) tells the launcher it is over.

Under openbox, and under KDE's and GNOME's window managers (E2E_DESKTOP=kwin_x11
or mutter, each with its own session bus)."""

import os
import signal
import time
import unittest

import Xlib.X
import Xlib.display

import desktops
import harness
import xquery
from harness import Game
from model import TORSO, figure_box
from play import BALLOON, Scene, on
from xquery import PlainWindow, Rect

CLAIM = "_BASINDROP_S0"
SETTINGS = b"; mine\r\n[Data]\r\ncolor=2\r\nmaxpoint=70\r\n"
OTHER_COLOUR = (40, 160, 40)  # the program over the figure: no colour the game paints


SESSION = desktops.chosen("openbox")


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(SESSION))


def stderr_lines(game: Game) -> list[str]:
    return [line for line in game.output()[1].splitlines() if line.strip()]


def figures_on_display() -> int:
    """The windows named Form1 anywhere on the display, whoever made them."""
    conn = X.conn
    count, level = 0, [conn.root]
    for _ in range(4):
        names = conn.properties(level, "_NET_WM_NAME")
        count += sum(1 for w in level if (conn._text(names.get(w)) or "").startswith("Form1"))
        level = [child for _, children in conn.trees(level).values() for child in children]
    return count


class SecondStart(unittest.TestCase):
    def test_second_start_brings_the_figure_up_and_the_first_plays_on(self):
        with Game(X, SETTINGS) as first:
            scene = Scene(X, first)
            usable = X.workarea()
            # kwin maps the figure first and places it a moment later.
            figure_at = figure_box(usable)
            xquery.wait_for(lambda: scene.figure.geometry() == figure_at, 10, "the figure in its corner")
            basin_at = scene.basin.geometry()
            claim = X.conn.selection_owner(CLAIM)
            self.assertNotEqual(claim, 0, "the running game holds no claim")

            other = PlainWindow(X, Rect(usable.x, usable.bottom - 200, 300, 200), OTHER_COLOUR)
            self.addCleanup(other.destroy)
            X.activate(other.id)
            xquery.wait_for(lambda: scene.figure.stacking_index() < other.stacking_index(), 10,
                             "the other program to cover the figure")

            started = time.monotonic()
            with Game(X, SETTINGS) as second:
                status = second.wait_exit(10)
                took = time.monotonic() - started
                lines = stderr_lines(second)
                self.assertEqual(status, 0, f"stderr: {lines}")
                self.assertEqual(len(lines), 1, f"stderr: {lines}")
                self.assertIn("already running", lines[0])
                self.assertIn("its figure is brought to the front", lines[0])
                self.assertEqual(second.windows(), [])
            print(f"\nsecond start ended after {took:.2f} s: {lines[0]}", flush=True)

            xquery.wait_for(lambda: scene.figure.stacking_index() > other.stacking_index(), 10,
                             "the figure to come up above the other program")
            self.assertEqual(figures_on_display(), 1)
            self.assertTrue(first.running())
            self.assertEqual(X.conn.selection_owner(CLAIM), claim)
            self.assertEqual((scene.figure.geometry(), scene.basin.geometry()), (figure_at, basin_at))
            self.assertEqual(stderr_lines(first), [])

            # The first game still takes its clicks: a challenge begins.
            first.click(*on(scene.figure, TORSO))
            first.wait_window(BALLOON, mapped=True)
            self.assertEqual(first.settings(), SETTINGS)

    def test_two_starts_at_the_same_moment_leave_one_game(self):
        with Game(X, SETTINGS) as a, Game(X, SETTINGS) as b:
            ended = xquery.wait_for(lambda: [g for g in (a, b) if not g.running()], 10,
                                     "one of the two to end")
            self.assertEqual(len(ended), 1, "both ended")
            (loser,) = ended
            (winner,) = [g for g in (a, b) if g is not loser]
            self.assertEqual(loser.wait_exit(), 0, f"stderr: {stderr_lines(loser)}")
            self.assertEqual(len(stderr_lines(loser)), 1, f"stderr: {stderr_lines(loser)}")
            winner.wait_window("Form1", mapped=True)
            self.assertTrue(winner.running())
            self.assertEqual(figures_on_display(), 1)

    def test_a_second_start_from_a_launcher_ends_its_startup_notification(self):
        listener = Xlib.display.Display(X.display)
        self.addCleanup(listener.close)
        root = listener.screen().root
        root.change_attributes(event_mask=Xlib.X.PropertyChangeMask)
        listener.sync()
        begin, more = listener.intern_atom("_NET_STARTUP_INFO_BEGIN"), listener.intern_atom("_NET_STARTUP_INFO")
        with Game(X, SETTINGS) as first:
            first.wait_window("Form1", mapped=True)
            with Game(X, SETTINGS, env={"DESKTOP_STARTUP_ID": "launcher-42_TIME0"}) as second:
                self.assertEqual(second.wait_exit(10), 0, f"stderr: {stderr_lines(second)}")

            # The messages sent to the root window, in 20-byte pieces, each message ending in a 0 byte.
            # A receiver puts the pieces together by the window they name, made for the message.
            messages, current, windows = [], {}, []

            def complete():
                while listener.pending_events():
                    event = listener.next_event()
                    if event.type != Xlib.X.ClientMessage or event.client_type not in (begin, more):
                        continue
                    window = event.window.id
                    if event.client_type == begin:
                        current[window] = b""
                    if window not in current:
                        continue
                    current[window] += bytes(event.data[1])
                    if b"\0" in current[window]:
                        messages.append(current.pop(window).split(b"\0", 1)[0].decode())
                        windows.append(window)
                return bool(messages)

            xquery.wait_for(complete, 10, "a startup notification message")
            self.assertEqual(messages, ['remove: ID="launcher-42_TIME0"'])
            self.assertNotEqual(windows, [root.id], "the message names the root window")
            self.assertTrue(first.running())

    def test_a_second_start_while_the_first_shows_no_figure_yet_says_so(self):
        # The claim taken as a game takes it, before its figure is named on it.
        claimant = Xlib.display.Display(X.display)
        self.addCleanup(claimant.close)
        window = claimant.screen().root.create_window(-1, -1, 1, 1, 0, Xlib.X.CopyFromParent,
                                                      Xlib.X.InputOnly, override_redirect=True)
        window.set_selection_owner(claimant.intern_atom(CLAIM), Xlib.X.CurrentTime)
        claimant.sync()
        self.assertEqual(X.conn.selection_owner(CLAIM), window.id)
        with Game(X, SETTINGS) as second:
            self.assertEqual(second.wait_exit(10), 0, f"stderr: {stderr_lines(second)}")
            lines = stderr_lines(second)
            self.assertEqual(len(lines), 1, f"stderr: {lines}")
            self.assertIn("already running", lines[0])
            self.assertIn("still starting", lines[0])
            self.assertNotIn("brought to the front", lines[0])
        self.assertEqual(X.conn.selection_owner(CLAIM), window.id)

    def test_a_start_after_the_game_was_killed_plays(self):
        first = Game(X, SETTINGS)
        try:
            first.wait_window("Form1", mapped=True)
            self.assertNotEqual(X.conn.selection_owner(CLAIM), 0)
            os.kill(first.pid, signal.SIGKILL)
            self.assertEqual(first.wait_exit(10), -signal.SIGKILL)
        finally:
            first.close()
        with Game(X, SETTINGS) as next_game:
            scene = Scene(X, next_game)
            self.assertTrue(next_game.running())
            self.assertEqual(stderr_lines(next_game), [])
            next_game.click(*on(scene.figure, TORSO))
            next_game.wait_window(BALLOON, mapped=True)


if __name__ == "__main__":
    harness.main()
