"""The harness leaves nothing behind, however a test ends: a test process starts
X servers, window managers, desktop sessions and the program, and then returns,
fails, is ended by SIGTERM or killed by SIGKILL (as ctest ends a test that
overstays). Once it has gone, nothing it started may be left: no process, no
folder, no X socket or lock file of its displays, and no program still
running on one of them (a window manager's helper started detached). What
it started is read from its ledger (see leftovers.py)."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import harness
import leftovers

HERE = Path(__file__).resolve().parent

# The test process: starts what `setup` names, says "ready" and waits for its end.
CHILD = """
import contextlib, sys, time
sys.path.insert(0, {here!r})
import desktops, harness
from pathlib import Path
harness._binary = Path({binary!r})
mode, setup = {mode!r}, {setup!r}
with contextlib.ExitStack() as stack:
    for name in setup:
        x = stack.enter_context(desktops.start(name))
        game = harness.Game(x, b"[Data]\\r\\ncolor=2\\r\\n")
        game.wait_window("Form1", mapped=True, timeout=60)
    print("ready", flush=True)
    if mode == "fail":
        raise AssertionError("a failing test")
    if mode in ("sigterm", "sigkill"):
        time.sleep(600)  # until the signal comes
"""


# A test file whose test fails on the program's exit status: the program is
# given an option it does not know, and a sanitizer report of its run is there.
FAILING_FILE = """
import os, sys, unittest
sys.path.insert(0, {here!r})
import desktops, harness

class Failing(unittest.TestCase):
    def test_the_program_ends_cleanly(self):
        with desktops.start("xvfb") as x:
            game = self.enterContext(harness.Game(x, None, args=["--no-such-option"],
                                                  env={{"ASAN_OPTIONS": "log_path={reports}/asan"}}))
            with open(f"{reports}/asan.{{game.pid}}", "w") as report:
                report.write("==1==ERROR: LeakSanitizer: a report of this run\\n")
            self.assertEqual(game.wait_exit(), 0)

harness.main()
"""


def now_in_ticks() -> int:
    """The time as /proc gives a process's start: clock ticks since boot."""
    return int(time.clock_gettime(time.CLOCK_BOOTTIME) * os.sysconf("SC_CLK_TCK"))


def programs_on(displays: set[str], before: int) -> list[str]:
    """The running processes started before `before` (clock ticks since boot) whose
    DISPLAY is one of `displays` (":N"); later ones are other tests' on a number
    used again."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or not leftovers.alive(int(entry)) \
                or (leftovers.start_time(int(entry)) or before) >= before:
            continue
        try:
            environ = Path(f"/proc/{entry}/environ").read_bytes().split(b"\0")
        except OSError:
            continue
        for variable in environ:
            if variable.startswith(b"DISPLAY=") and variable[8:].decode(errors="replace") in displays:
                found.append(f"{entry}: {leftovers._command(int(entry))}")
    return found


class NothingIsLeftBehind(unittest.TestCase):
    def end_child(self, mode: str, setup: tuple[str, ...] = ()) -> None:
        ledger = Path(tempfile.mkdtemp(prefix="basindrop-ledger-"))
        harness._keeper.path(ledger)  # removed also when this test is killed
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(ledger)]))
        code = CHILD.format(here=str(HERE), binary=str(harness.binary()), mode=mode, setup=setup)
        env = dict(os.environ, E2E_LEDGER=str(ledger))
        child = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        try:
            line = child.stdout.readline()
            if line.strip() != "ready":
                child.kill()
                self.fail(f"the test process did not start ({line!r}): {child.stderr.read()}")
            if mode == "sigterm":
                child.send_signal(signal.SIGTERM)
            elif mode == "sigkill":
                child.send_signal(signal.SIGKILL)
            child.wait(60)
            ended = now_in_ticks() + 1
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            child.stdout.close()
            child.stderr.close()
        if mode == "pass":
            self.assertEqual(child.returncode, 0)
        elif mode == "sigkill":
            self.assertEqual(child.returncode, -signal.SIGKILL)
        else:
            self.assertNotEqual(child.returncode, 0)

        displays = {f":{line.split()[1]}" for entry in ledger.glob("*")
                    for line in entry.read_text().splitlines() if line.startswith("display ")}
        # one each; mutter holds a second one of its own
        self.assertGreaterEqual(len(displays), len(setup), f"the ledger's displays: {displays}")
        self.assertTrue(any(line.startswith("path ") for entry in ledger.glob("*")
                            for line in entry.read_text().splitlines()), "the ledger lists no folder")

        def clean():
            return not leftovers.check(ledger) and not programs_on(displays, ended)
        try:
            # The reaper gives what it ends 3 s, then removes what they held for up to 30 s.
            harness.wait_for(clean, 60, "nothing of the test process to be left")
        except AssertionError as error:
            raise AssertionError(f"{error}:\n" + "\n".join(leftovers.check(ledger) + programs_on(displays, ended))) \
                from None

    def test_a_failure_about_the_program_says_what_it_wrote_and_what_the_sanitizers_said(self):
        folder = Path(tempfile.mkdtemp(prefix="basindrop-failing-"))
        harness._keeper.path(folder)
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(folder)]))
        (folder / "reports").mkdir()
        test_file = folder / "test_failing.py"
        test_file.write_text(FAILING_FILE.format(here=str(HERE), reports=str(folder / "reports")))
        run = subprocess.run([sys.executable, str(test_file), str(harness.binary())], capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("AssertionError: 2 != 0", run.stderr)
        self.assertIn("ended with status 2) wrote to stderr:\nbasindrop: unknown option --no-such-option",
                      run.stderr)
        self.assertIn(f"--- sanitizer report {folder}/reports/asan.", run.stderr)
        self.assertIn("LeakSanitizer: a report of this run", run.stderr)

    def test_a_test_that_passes(self):
        self.end_child("pass", ("openbox", "fluxbox"))

    def test_a_test_that_fails(self):
        self.end_child("fail", ("metacity", "icewm"))

    def test_a_test_ended_by_sigterm(self):
        self.end_child("sigterm", ("openbox", "kwin_x11"))

    def test_a_test_killed_with_sigkill(self):
        self.end_child("sigkill", ("metacity", "fluxbox", "kwin_x11", "mutter"))

    def test_a_wayland_session_killed_with_sigkill(self):
        self.end_child("sigkill", ("kwin_wayland",))

    def test_a_gnome_wayland_session_killed_with_sigkill(self):
        self.end_child("sigkill", ("mutter_wayland",))


if __name__ == "__main__":
    harness.main()
