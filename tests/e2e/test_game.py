"""Whole games played by watching the screen: five challenges stopped as soon as the
basin shows above the figure, each scored in a balloon beside the stopped basin, the
total announced and kept as the new best; a total that does not beat the best leaves
the file alone; a basin left to fall hits the figure and the failure message ends
the program without touching the settings file."""

import unittest

import desktops
import harness
from harness import Game
from model import FIGURE_FLATTENED
from play import (BALLOON, TITLE, Scene, gone, ini_entries, message_boxes, shown_in_hidden_band, type_into,
                  wait_message_box)

CHALLENGES = 5


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))


class GameTest(unittest.TestCase):
    def assert_message_box(self, box) -> None:
        """A modal box with the application's title as its caption."""
        self.assertEqual(box.name, TITLE, "the message box's caption")
        self.assertIn("_NET_WM_STATE_MODAL", box.net_wm_state())

    def play_five_challenges(self, scene: Scene) -> list[int]:
        """Plays a whole game; the points of each challenge as the stopped basin's
        position gives them. Leaves the final message box open."""
        game = scene.game
        points = []
        for challenge in range(1, CHALLENGES + 1):
            played = False
            with self.subTest(challenge=challenge):
                scene.start_challenge()
                # The start click puts the basin back at its start height at the left edge.
                self.assertEqual(scene.basin.geometry(), scene.start,
                                 "the basin while the challenge is announced")

                seen = scene.watch_fall(stop=True)
                self.assertTrue(any(not s.mapped for s in seen),
                                "the basin never hid on its way down")
                self.assertEqual(shown_in_hidden_band(scene, seen), "")

                # The points show in a balloon whose tail touches the basin's top-right corner.
                def stopped_with_points():
                    g = scene.basin.geometry()
                    return scene.balloon_beside((g.right, g.y)) and g
                stopped = game.wait_for(stopped_with_points, 10, "the points balloon beside the basin")
                self.assertTrue(scene.basin.mapped(), "the stopped basin is hidden")
                self.assertEqual(stopped.x, scene.start.x, "the basin drifted sideways")
                self.assertTrue(scene.showing_line <= stopped.y <= scene.head_line,
                                f"the basin stopped with its top at {stopped.y}, not shown "
                                f"above the head line {scene.head_line}")
                points.append(scene.points_for_stop_at(stopped.y))
                if challenge < CHALLENGES:
                    self.assertEqual(message_boxes(game), [], "a message box after a challenge")
                played = True
            if not played:
                self.fail(f"the game cannot go on after challenge {challenge}")
        return points


class NewBestTotal(GameTest):
    """No settings file: any total beats the best total of 0."""

    def test_five_stopped_challenges_save_the_total_and_end_the_program(self):
        game = self.enterContext(Game(X))
        scene = Scene(X, game)
        points = self.play_five_challenges(scene)
        total = sum(points)
        # A basin stopped while showing above the figure had at most five ticks to go.
        self.assertTrue(all(80 <= p <= 100 for p in points), points)

        box = wait_message_box(game)
        self.assert_message_box(box)
        saved = game.settings()
        self.assertIsNotNone(saved, "no settings file while the final message is open")
        self.assertEqual(ini_entries(saved), {("data", "maxpoint"): str(total)},
                         f"the settings file while the final message is open: {saved!r} "
                         f"(points {points})")
        self.assertTrue(game.running(), "the program ended before the message was closed")

        type_into(game, box, "Return")
        self.assertEqual(game.wait_exit(), 0)
        self.assertEqual(game.settings(), saved, "the settings file changed as the program ended")


class NoNewBestTotal(GameTest):
    """The best total is 500, the most a game can score: an equal total is no record."""

    SETTINGS = (b"; kept by hand\r\n[Data]\r\nmaxpoint=500\r\ncolor=0\r\n"
                b"\r\n[Other]\r\nmaxpoint=1\r\n")

    def test_five_stopped_challenges_leave_the_settings_file_alone(self):
        game = self.enterContext(Game(X, self.SETTINGS))
        scene = Scene(X, game)
        points = self.play_five_challenges(scene)
        self.assertTrue(all(80 <= p <= 100 for p in points), points)

        box = wait_message_box(game)
        self.assert_message_box(box)
        self.assertEqual(game.settings(), self.SETTINGS, "the settings file while the message is open")
        type_into(game, box, "Return")
        self.assertEqual(game.wait_exit(), 0)
        self.assertEqual(game.settings(), self.SETTINGS)


class Failure(GameTest):
    """A basin that is not stopped hits the figure."""

    SETTINGS = (b"; the figure's colour and the best so far\r\n[Data]\r\ncolor=2\r\n"
                b"maxpoint=120\r\n; end\r\n[Elsewhere]\r\nkey = value\r\n")

    def test_hit_flattens_the_figure_and_the_failure_message_ends_the_program(self):
        game = self.enterContext(Game(X, self.SETTINGS))
        scene = Scene(X, game)
        scene.start_challenge()
        seen = scene.watch_fall(stop=False)
        self.assertEqual(shown_in_hidden_band(scene, seen), "")
        box = wait_message_box(game)
        self.assert_message_box(box)

        # The figure lies flattened, and the basin, which bounced off to the right by
        # 2 pixels a tick, has dropped out of the screen. From the head line to the
        # usable bottom is the figure's and the basin's height, 38 pixels: the bounce
        # that starts at -15 pixels a tick and slows by 2 pixels a tick passes it on
        # the 17th tick after the hit.
        shape = scene.figure.shape()
        self.assertEqual(shape, FIGURE_FLATTENED, shape.report(FIGURE_FLATTENED))
        basin = scene.basin.geometry()
        self.assertGreaterEqual(basin.y, scene.usable.bottom, f"the basin at {basin}")
        self.assertEqual(basin.x, scene.start.x + 2 * 17, f"the basin at {basin}")
        self.assertEqual([w for w in game.windows(BALLOON) if w.mapped()], [],
                         "a balloon shows after the hit")
        self.assertEqual(game.settings(), self.SETTINGS, "the settings file while the message is open")

        type_into(game, box, "Return")
        self.assertEqual(game.wait_exit(), 0)
        self.assertTrue(gone(box))
        self.assertEqual(game.settings(), self.SETTINGS)


if __name__ == "__main__":
    harness.main()
