"""Without an X display the program says so in one line and ends with status 1,
never with Qt's abort and core dump; --help and --version need no display."""

import os
import re
import resource
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness


def free_display_number() -> int:
    """A display number no X server listens on."""
    return next(n for n in range(917, 2000)
                if not Path(f"/tmp/.X11-unix/X{n}").exists() and not Path(f"/tmp/.X{n}-lock").exists())


class WithoutDisplay(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="basindrop-nodisplay-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.exe = self.dir / harness.binary().name
        shutil.copy2(harness.binary(), self.exe)
        runtime = self.dir / "runtime"
        runtime.mkdir(mode=0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("QT_", "WAYLAND_")) and k not in ("DISPLAY", "XAUTHORITY")}
        self.env["XDG_RUNTIME_DIR"] = str(runtime)

    def run_program(self, *args, **env):
        def allow_core_dumps():  # so that a crash would leave its core behind
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        return subprocess.run([str(self.exe), *args], cwd=self.dir, env=dict(self.env, **env),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=20,
                              preexec_fn=allow_core_dumps)

    def left_behind(self) -> list[str]:
        return sorted(p.name for p in self.dir.iterdir() if p.name not in (self.exe.name, "runtime"))

    def test_ends_with_status_1_and_one_line_when_no_display_can_be_reached(self):
        cases = {
            "DISPLAY unset": {},
            "DISPLAY names no display": {"DISPLAY": ":nonexistent"},
            "no server on the display": {"DISPLAY": f":{free_display_number()}"},
            "X platform asked for, DISPLAY unset": {"QT_QPA_PLATFORM": "xcb"},
        }
        for case, env in cases.items():
            with self.subTest(case):
                result = self.run_program(**env)
                self.assertEqual(result.returncode, 1, f"stderr: {result.stderr!r}")
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"\A[^\n]*display[^\n]*\n\Z",
                                 "one line on stderr that speaks of the display")
                self.assertEqual(self.left_behind(), [], "files left in the program's folder")

    def test_help_needs_no_display(self):
        result = self.run_program("--help")
        self.assertEqual(result.returncode, 0, f"stderr: {result.stderr!r}")
        self.assertTrue(result.stdout.startswith("Usage: basindrop"), result.stdout)
        self.assertEqual(result.stderr, "")

    def test_version_needs_no_display(self):
        result = self.run_program("--version")
        self.assertEqual(result.returncode, 0, f"stderr: {result.stderr!r}")
        version = os.environ.get("BASINDROP_VERSION")
        expected = re.escape(version) if version else r"\d+\.\d+\.\d+"
        self.assertRegex(result.stdout, rf"\Abasindrop {expected}\n\Z")
        self.assertEqual(result.stderr, "")


if __name__ == "__main__":
    harness.main()
