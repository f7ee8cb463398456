"""The whole scene, the first announcement and a failed challenge (the checks of
wm_checks.py, as test_wm runs them) on two desktops as they ship, each with its
real panel along the bottom ($E2E_DESKTOP): "xfce",
xfwm4 (compositing, as by default) with xfce4-panel; "lxqt", openbox with
lxqt-panel. Each panel runs from a configuration of the test's own in a private
home (the shipped plugins that keep still: no clock), under a session bus of
its own; no other program of either desktop runs."""

import desktops
import harness
import wm_checks

# The screen before the game, with the panel and the window manager's own, once it has kept still for a second.
CASES = wm_checks.cases(desktops.chosen("xfce"), settle=1.0)
setUpModule = CASES.setUpModule


class SceneOnTheDesktop(CASES.Scene):
    pass


class AnnouncementOnTheDesktop(CASES.Announcement):
    pass


class FailedChallengeOnTheDesktop(CASES.FailedChallenge):
    pass


if __name__ == "__main__":
    harness.main()
