"""The harness leaves nothing behind, however a test ends: a test process starts
X servers, window managers, desktop sessions and the program, and then returns,
fails, is ended by SIGTERM or killed by SIGKILL (as ctest ends a test that
overstays). Once it has gone, nothing it started may be left: no process, no
folder, no X socket or lock file of its displays, and no program that carries
its mark (a window manager's helper started detached, a session bus's service).
What it started is read from its ledger (see leftovers.py). A program of
someone else's on the same display number (another user's, in namespaces of
its own) is no business of the test's: it is left running and not counted.

A program run as another user under the sanitizers writes its report where
that user may, and the report reaches the folder it was meant for, to be shown
on a failure and counted; a report that could not be written fails the test."""

import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import desktops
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


NOBODY = 65534
AS_ROOT = os.geteuid() == 0
SANITIZED = os.environ.get("BASINDROP_SANITIZED") == "1"

# A program run as nobody under the sanitizers, with log_path=REPORTS/asan in its
# ASAN_OPTIONS (a folder nobody may not write: the harness must give it one it
# may). LAUNCHER, started by the harness in the program's place, becomes the
# program as nobody under the same process id (see as_nobody_launcher). With
# LOSE_REPORT set, the report goes to that folder, beyond nobody's reach.
AS_NOBODY_FILE = """
import sys, unittest
sys.path.insert(0, {here!r})
import desktops, harness

class AsNobody(unittest.TestCase):
    def play(self, x, args, env=None):
        env = dict({{"ASAN_OPTIONS": "log_path={reports}/asan"}}, **(env or {{}}))
        return self.enterContext(harness.Game(x, None, args=args, binary_path={launcher!r}, env=env))

    def test_a_report_of_a_run_as_nobody(self):
        with desktops.start("xvfb") as x:
            self.assertEqual(self.play(x, ["--no-such-option"]).wait_exit(), 0)

    def test_a_report_that_cannot_be_written(self):
        with desktops.start("xvfb") as x:
            self.play(x, ["--version"], {{"LOSE_REPORT": {reports!r}}}).wait_exit()

harness.main()
"""

# What the launcher runs as nobody, before the program. A sanitized program is
# asked for a report of its own (atexit=1:print_stats=1: AddressSanitizer writes
# its statistics to the report file as the program ends); for the plain build the launcher writes one in its
# name where the options say, and says what the sanitizer says when it cannot.
AS_NOBODY_SANITIZED = """
if [ -n "$LOSE_REPORT" ]; then ASAN_OPTIONS="log_path=$LOSE_REPORT/asan"; fi
ASAN_OPTIONS="$ASAN_OPTIONS:atexit=1:print_stats=1"
export ASAN_OPTIONS
exec "$0" "$@"
"""
AS_NOBODY_PLAIN = """
log=${ASAN_OPTIONS##*log_path=}; log=${log%%:*}
if [ -n "$LOSE_REPORT" ]; then log=$LOSE_REPORT/asan; fi
if ! echo "==$$==ERROR: LeakSanitizer: a report of a run as nobody" 2>/dev/null >"$log.$$"; then
    echo "==$$==ERROR: Can't open file: $log.$$ (reason: 13)" >&2
    exit 1
fi
exec "$0" "$@"
"""


def as_nobody_launcher(path: Path, program: Path) -> None:
    script = AS_NOBODY_SANITIZED if SANITIZED else AS_NOBODY_PLAIN
    path.write_text(f"#!/bin/sh\nexec setpriv --reuid={NOBODY} --regid={NOBODY} --clear-groups "
                    f"/bin/sh -c {shlex.quote(script)} {shlex.quote(str(program))} \"$@\"\n")
    path.chmod(0o755)


def run_test_file(test: unittest.TestCase, text: str, *names: str) -> subprocess.CompletedProcess:
    """Runs the tests `names` of a test file of its own; the run."""
    folder = Path(tempfile.mkdtemp(prefix="basindrop-failing-"))
    harness._keeper.path(folder)
    test.addCleanup(lambda: subprocess.run(["rm", "-rf", str(folder)]))
    test_file = folder / "test_file.py"
    test_file.write_text(text)
    return subprocess.run([sys.executable, str(test_file), str(harness.binary()), *names], capture_output=True,
                          text=True, timeout=90)


def foreign_program(display: str) -> subprocess.Popen:
    """A program of someone else's on display `display`: not started under any test
    process's mark; as root also another user's, in mount and network namespaces
    of its own (as another user's desktop in a container is)."""
    elsewhere = ["unshare", "--mount", "--net", "setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                 "--clear-groups"] if AS_ROOT else []
    program = subprocess.Popen([*elsewhere, "sleep", "600"], env=dict(leftovers.without_mark(), DISPLAY=display),
                               stdin=subprocess.DEVNULL)
    harness._keeper.process(program.pid)  # the harness's test ends it, whatever happens
    harness.wait_for(lambda: leftovers._command(program.pid).startswith("sleep"), desktops.START_TIMEOUT,
                     f"the program on {display} to start")
    return program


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
            displays = sorted({f":{line.split()[1]}" for entry in ledger.glob("*")
                               for line in entry.read_text().splitlines() if line.startswith("display ")})
            foreign = [foreign_program(display) for display in displays]
            for program in foreign:
                self.addCleanup(harness._end, program)
            if mode == "sigterm":
                child.send_signal(signal.SIGTERM)
            elif mode == "sigkill":
                child.send_signal(signal.SIGKILL)
            child.wait(60)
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

        # one each; mutter holds a second one of its own
        self.assertGreaterEqual(len(displays), len(setup), f"the ledger's displays: {displays}")
        entries = list(ledger.glob("*"))
        self.assertTrue(any(line.startswith("path ") for entry in entries
                            for line in entry.read_text().splitlines()), "the ledger lists no folder")
        self.assertTrue(any(line.startswith("mark ") for entry in entries
                            for line in entry.read_text().splitlines()), "the ledger lists no mark")

        # The reaper says when it is done: ending what is left (3 s, then SIGKILL,
        # waited for), then the sockets they held (30 s at most). What is left then stays.
        harness.wait_for(lambda: all(leftovers.reaped(entry) for entry in entries), 100,
                         "the test process's reaper to finish")
        left = leftovers.check(ledger)
        self.assertEqual(left, [], "left behind by the test process")
        for program, display in zip(foreign, displays):
            self.assertTrue(leftovers.alive(program.pid),
                            f"the reaper ended another's program on {display}: {program.args}")

    @unittest.skipUnless(AS_ROOT, "only root runs the program as another user")
    def test_a_report_of_a_run_as_another_user_is_kept_and_shown(self):
        folder, reports = self.as_nobody_folders()
        run = run_test_file(self, self.as_nobody_file(folder, reports), "AsNobody.test_a_report_of_a_run_as_nobody")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("AssertionError: 2 != 0", run.stderr)
        self.assertNotIn("Can't open file", run.stderr)
        kept = list(reports.glob("asan.*"))
        self.assertEqual(len(kept), 1, f"reports in {reports}: {kept}\n{run.stderr}")
        self.assertEqual(kept[0].stat().st_uid, NOBODY, "the report's owner: who wrote it")
        self.assertIn(f"--- sanitizer report {kept[0]}:", run.stderr)
        self.assertIn("AddressSanitizer exit stats:" if SANITIZED else "LeakSanitizer: a report of a run as nobody",
                      run.stderr)

    @unittest.skipUnless(AS_ROOT, "only root runs the program as another user")
    def test_a_report_that_cannot_be_written_fails_the_test(self):
        folder, reports = self.as_nobody_folders()
        run = run_test_file(self, self.as_nobody_file(folder, reports),
                            "AsNobody.test_a_report_that_cannot_be_written")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("AssertionError: the sanitizers could not write a report of the program's run", run.stderr)
        self.assertIn(f"ERROR: Can't open file: {reports}/asan.", run.stderr)
        self.assertEqual(list(reports.iterdir()), [])

    def as_nobody_folders(self) -> tuple[Path, Path]:
        """A folder nobody may enter, with the program in it, and a reports folder
        only its owner may write: as a clone's build folder in a folder of mktemp -d."""
        folder = Path(tempfile.mkdtemp(prefix="basindrop-as-nobody-"))
        harness._keeper.path(folder)
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(folder)]))
        folder.chmod(0o755)
        shutil.copy2(harness.binary(), folder / harness.binary().name)
        as_nobody_launcher(folder / "launch", folder / harness.binary().name)
        reports = folder / "closed" / "reports"
        reports.mkdir(parents=True)
        (folder / "closed").chmod(0o700)
        return folder, reports

    def as_nobody_file(self, folder: Path, reports: Path) -> str:
        return AS_NOBODY_FILE.format(here=str(HERE), reports=str(reports), launcher=str(folder / "launch"))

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
