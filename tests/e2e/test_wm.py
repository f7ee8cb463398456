"""The game under the window manager named by $E2E_DESKTOP (openbox, icewm,
metacity, fluxbox, xfwm4, and the tiling i3, alone and with its bar, and awesome
with its shipped rules and bar, neither of them publishing a usable area;
CTest runs this file once for each, each on its own X server): the scene stands
where the game puts it, borderless and without task-bar entries, nothing else of
the game shows anywhere on the screen, a challenge's announcement stands beside
the figure, and a challenge that is not stopped moves the basin exactly along the
game's path, out past the usable bottom, before the failure message ends the
program. Window managers place, constrain and decorate managed windows by their
own rules; none of that may show here. What is sent to the root for the window
manager about the game's windows (the About box's own request for its frame, a
pager's) has the game write nothing on stderr."""

import desktops
import harness
import wm_checks

CASES = wm_checks.cases(desktops.chosen("openbox"))
setUpModule = CASES.setUpModule


class SceneUnderTheWindowManager(CASES.Scene):
    pass


class RequestsForTheWindowManager(CASES.Requests):
    pass


class AnnouncementUnderTheWindowManager(CASES.Announcement):
    pass


class FailedChallengeUnderTheWindowManager(CASES.FailedChallenge):
    pass


if __name__ == "__main__":
    harness.main()
