"""What an end-to-end test leaves behind: nothing, however it ends.

Every test process marks its environment (BASINDROP_E2E_RUN=PID-STARTTIME, see
Keeper), and so every process it starts and all they start in turn carry the
mark: X servers, window managers, sessions and what their session bus starts
for them, the program, also when run as another user. What carries a test
process's mark is its own, whoever started it; a program that merely uses the
same display number (another user's, in another namespace) is not.

The harness (harness.py) tells two keepers about every X server, process,
process group and folder it starts:

- the reaper: one process per test process, started by it but outside its
  process tree (ctest ends a test that overstays with its whole tree), that
  waits for the test process to end. It then ends whatever of the test's is
  still running (what it was told of, and every process carrying the test's
  mark) and removes the folders and the X sockets and lock files
  (/tmp/.X11-unix/XN, /tmp/.XN-lock) that no running server holds: also when
  the test process was killed with SIGKILL, which no code in it sees. What the
  test ended itself it has told the reaper to forget. Sanitizer reports that
  programs wrote into a shared folder (see harness.py) are moved to where they
  were meant to go first. Once done it writes "reaped TIME" to the ledger,
  TIME when the test process had gone.
- the ledger: with E2E_LEDGER set to a folder, one file per test process lists
  what it started (a process with its start time, so that a number used again
  is not taken for it; a display with the times its server started and ended,
  so that what another server leaves there later is not taken for it; its
  mark). The check ``python3 leftovers.py check LEDGER`` fails naming whatever of it is
  still there once the tests have ended; ``clear LEDGER`` empties the ledger
  (ctest runs the two as the setup and cleanup of a fixture that every
  end-to-end test requires). Only what this suite started is looked at: other
  programs' X servers, and programs on the same display numbers, on the same
  machine at the same time, are not.

``python3 leftovers.py reap`` is the reaper itself (the harness starts it).
"""

from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

X_SOCKETS = Path("/tmp/.X11-unix")
# The environment variable that marks what a test process started.
MARK = "BASINDROP_E2E_RUN"
# The one that marks what a desktop session started (its folder's name), for
# the session's own end: what it started outside its process group goes with it.
SESSION_MARK = "BASINDROP_E2E_SESSION"


def _stat(pid: int) -> list[str] | None:
    """The fields of /proc/PID/stat after the command name (field 3 first), or None."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None
    return text[text.rfind(")") + 2:].split()


def start_time(pid: int) -> int | None:
    """When the process started (clock ticks since boot), None when there is none."""
    fields = _stat(pid)
    return int(fields[19]) if fields else None


def alive(pid: int, started: int | None = None) -> bool:
    """Whether process `pid` runs (a zombie does not), and is the one started at `started`."""
    fields = _stat(pid)
    if fields is None or fields[0] in ("Z", "X"):
        return False
    return started is None or int(fields[19]) == started


def group_members(group: int, since: int = 0) -> list[int]:
    """The running processes in process group `group` started at `since` or later."""
    members = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = _stat(int(entry))
            if fields and int(fields[2]) == group and fields[0] not in ("Z", "X") and int(fields[19]) >= since:
                members.append(int(entry))
    return members


def mark_of(pid: int) -> str:
    """The mark of process `pid`: its number and start time, unique since boot."""
    return f"{pid}-{start_time(pid)}"


def marked(mark: str, variable: str = MARK) -> list[int]:
    """The running processes (but this one) whose environment carries `mark` (in
    `variable`), as it was when they started: inherited from the test process or
    given to them."""
    needle = f"{variable}={mark}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            environ = Path(f"/proc/{entry}/environ").read_bytes()
        except OSError:  # gone, or a kernel thread
            continue
        if needle in environ.split(b"\0") and alive(int(entry)):
            found.append(int(entry))
    return found


def without_mark(env: dict[str, str] | None = None) -> dict[str, str]:
    """`env` (this process's environment by default) without any test process's mark."""
    return {k: v for k, v in (os.environ if env is None else env).items() if k != MARK}


def display_files(number: int) -> tuple[Path, Path]:
    return X_SOCKETS / f"X{number}", Path(f"/tmp/.X{number}-lock")


def lock_holder(number: int) -> int | None:
    """The process named in display `number`'s lock file, None without one."""
    try:
        return int(display_files(number)[1].read_text().strip())
    except (FileNotFoundError, ValueError):
        return None


def _answers(path: Path) -> bool:
    """Whether a server listens on the Unix socket `path`."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(2)
        try:
            s.connect(str(path))
            return True
        except OSError:
            return False


def stale_files(number: int, since: float = 0.0, until: float | None = None) -> list[Path]:
    """Display `number`'s socket and lock file that no running server holds (as an X
    server judges them: a socket nobody listens on, a lock naming no running
    process), made at `since` (seconds since the epoch) or later, and not after
    `until` when given (then another server's). Xvfb started with
    -displayfd makes no lock file; XWayland's compositors do."""
    sock, lock = display_files(number)
    stale = []
    for path, unheld in ((sock, lambda: not _answers(sock)),
                         (lock, lambda: lock_holder(number) is None or not alive(lock_holder(number)))):
        try:
            made = path.lstat().st_mtime
        except FileNotFoundError:
            continue
        if made >= since and (until is None or made <= until) and unheld():
            stale.append(path)
    return stale


def displays_held_by(pids: list[int]) -> list[int]:
    """The displays whose lock file names one of `pids` (mutter holds two: the one it
    offers and one of its own)."""
    held = []
    for lock in Path("/tmp").glob(".X*-lock"):
        number = lock.name[2:-5]
        if number.isdigit() and lock_holder(int(number)) in pids:
            held.append(int(number))
    return sorted(held)


def remove_stale_display(number: int, since: float = 0.0, until: float | None = None) -> None:
    """Removes display `number`'s socket and lock file when no running server holds them
    (made between `since` and `until`, when given)."""
    for path in stale_files(number, since, until):
        try:
            path.unlink()
        except FileNotFoundError:
            pass


def end(pids: list[tuple[int, int]], groups: list[tuple[int, int]], grace: float = 3.0,
        marks: list[str] = (), variable: str = MARK) -> None:
    """SIGTERM to the processes and the members of the process groups, each given
    with its start time (a number used again is another process's, left alone),
    and to every process carrying one of `marks` (in `variable`); SIGKILL to what
    is left after `grace` s."""
    def targets() -> list[int]:
        return [p for p, started in pids if alive(p, started)] \
            + [m for g, started in groups for m in group_members(g, started)] \
            + [m for mark in marks for m in marked(mark, variable)]

    def send(sig: int) -> None:
        for pid in targets():
            try:
                os.kill(pid, sig)
            except (ProcessLookupError, PermissionError):
                pass

    def running() -> bool:
        return bool(targets())

    send(signal.SIGTERM)
    deadline = time.monotonic() + grace
    while running() and time.monotonic() < deadline:
        time.sleep(0.05)
    if running():
        send(signal.SIGKILL)
        # gone, so that the sockets and lock files they held are seen as nobody's
        # (SIGKILL always ends them: the wait is long only on a starved machine)
        deadline = time.monotonic() + 60
        while running() and time.monotonic() < deadline:
            time.sleep(0.05)


# --- the reaper ----------------------------------------------------------------------


def reap() -> None:
    """The reaper: reads "+KIND VALUE" / "-KIND VALUE" lines (KIND pid, group, display,
    path, mark, reports ("SHARED\tFOLDER") or ledger) until the test process has
    gone, then ends and removes what is left."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    held: dict[str, dict[str, None]] = {"pid": {}, "group": {}, "display": {}, "path": {}, "mark": {},
                                        "reports": {}, "ledger": {}}
    for line in sys.stdin:
        sign, (kind, value) = line[:1], line[1:].rstrip("\n").split(" ", 1)
        if kind in held:
            if sign == "+":
                held[kind][value] = None
            else:
                held[kind].pop(value, None)
    def numbers(kind: str) -> list[tuple[int, int]]:
        return [(int(v.split()[0]), int(v.split()[1])) for v in held[kind]]

    # What is made after the test process has gone is another server's: a socket
    # between its bind and its listen answers nobody, and must stay.
    gone = time.time()
    end(numbers("pid"), numbers("group"), marks=list(held["mark"]))
    for value in held["reports"]:
        collect_reports(*map(Path, value.split("\t")))
    # A server that is going (a process being torn down still holds its socket)
    # is waited for; a server that took a number since keeps its files.
    deadline = time.monotonic() + 30
    while True:
        for display in held["display"]:
            number, since = display.split()
            remove_stale_display(int(number), float(since), gone)
        def made_before_gone(path: Path) -> bool:
            try:
                return path.lstat().st_mtime <= gone
            except FileNotFoundError:
                return False
        left = [d for d in held["display"] if any(made_before_gone(p) for p in display_files(int(d.split()[0])))]
        if not left or time.monotonic() >= deadline:
            break
        time.sleep(0.2)
    for path in held["path"]:
        shutil.rmtree(path, ignore_errors=True)
    for ledger in held["ledger"]:
        try:  # not made anew where the ledger has been cleared since
            entry = os.open(ledger, os.O_WRONLY | os.O_APPEND)
        except OSError:
            continue
        os.write(entry, f"reaped {gone:.3f}\n".encode())
        os.close(entry)


def collect_reports(shared: Path, folder: Path, name: str | None = None) -> list[Path]:
    """Moves the sanitizer reports in `shared` (those named `name` only, when given)
    into `folder`, where they were meant to go; a name already taken there gets a
    suffix. Their new paths."""
    moved = []
    try:
        entries = sorted(shared.iterdir()) if name is None else [shared / name]
    except FileNotFoundError:
        return moved
    for path in entries:
        if not path.is_file():
            continue
        folder.mkdir(parents=True, exist_ok=True)
        target, n = folder / path.name, 0
        while target.exists():
            n += 1
            target = folder / f"{path.name}.{n}"
        try:
            shutil.move(path, target)
        except FileNotFoundError:
            continue
        moved.append(target)
    return moved


class Keeper:
    """The test process's side: marks its environment and tells the reaper and the
    ledger what it starts and ends."""

    def __init__(self):
        self._reaper: subprocess.Popen | None = None
        self._pipe = None
        self._ledger = None
        self._pid = None
        self._displays: dict[int, str] = {}
        self._processes: dict[int, str] = {}
        self.mark = ""
        self._marked()

    def _marked(self) -> None:
        """Puts this process's own mark in its environment, for every child to inherit
        (a test process started by another has that one's mark until then)."""
        if self.mark != mark_of(os.getpid()):
            self.mark = mark_of(os.getpid())
            os.environ[MARK] = self.mark

    def _ready(self) -> None:
        if self._pid == os.getpid():
            return
        self._pid = os.getpid()
        self._marked()
        read_end, write_end = os.pipe()
        # The reaper leaves the test's process tree at once (a second fork; this
        # process waits for the first), out of reach of a kill of the whole tree;
        # without the mark, which is what it ends.
        starter = subprocess.Popen(
            [sys.executable, __file__, "reap"], stdin=read_end, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True, cwd="/", env=without_mark())
        os.close(read_end)
        starter.wait()
        self._pipe = os.fdopen(write_end, "w", buffering=1)
        ledger = os.environ.get("E2E_LEDGER")
        if ledger:
            Path(ledger).mkdir(parents=True, exist_ok=True)
            path = Path(ledger) / f"{os.getpid()}-{start_time(os.getpid())}"
            self._ledger = open(path, "a", buffering=1)
            self._ledger.write("test " + " ".join([Path(sys.argv[0]).name, *(
                f"{k}={v}" for k, v in os.environ.items() if k == "E2E_DESKTOP")])
                + "\n")
            self._tell("+", "ledger", path.resolve())
        self._tell("+", "mark", self.mark)

    def _tell(self, sign: str, kind: str, value: object, ledger: str | None = None) -> None:
        self._ready()
        try:
            self._pipe.write(f"{sign}{kind} {value}\n")
        except (BrokenPipeError, ValueError):
            pass
        if sign == "+" and self._ledger is not None:
            self._ledger.write(f"{kind} {ledger if ledger is not None else value}\n")

    def process(self, pid: int, group: bool = False) -> None:
        """A process started (with `group`, the leader of a process group of its own)."""
        self._processes[pid] = f"{pid} {start_time(pid) or 0}"
        self._tell("+", "group" if group else "pid", self._processes[pid])

    def process_ended(self, pid: int, group: bool = False) -> None:
        value = self._processes.pop(pid, None)
        if value is not None:
            self._tell("-", "group" if group else "pid", value)

    def display(self, number: int, since: float) -> None:
        """An X display whose server was started at `since` (time.time())."""
        self._displays[number] = f"{number} {since:.3f}"
        self._tell("+", "display", self._displays[number])

    def display_ended(self, number: int) -> None:
        """Its server has been ended: a socket or lock file it left is removed, once
        nothing holds it (a server's child can take a while to go); what is still
        held after 10 s stays with the reaper, which removes it when the test ends."""
        value = self._displays.pop(number, None)
        if value is None:
            return
        since, ended = float(value.split()[1]), time.time()

        def left() -> list[Path]:
            found = []
            for path in display_files(number):
                try:
                    if since <= path.lstat().st_mtime <= ended:
                        found.append(path)
                except FileNotFoundError:
                    pass
            return found

        deadline = time.monotonic() + 10
        while True:
            remove_stale_display(number, since, ended)
            if not left() or time.monotonic() >= deadline:
                break
            time.sleep(0.1)
        if not left():
            self._tell("-", "display", value)
        if self._ledger is not None:  # what is made there from now on is not its
            self._ledger.write(f"display-ended {value} {ended:.3f}\n")

    def path(self, path: os.PathLike | str) -> None:
        """A folder made; the reaper removes it when the test process leaves it behind."""
        self._tell("+", "path", os.fspath(path))

    def path_removed(self, path: os.PathLike | str) -> None:
        self._tell("-", "path", os.fspath(path))

    def reports(self, shared: os.PathLike | str, folder: os.PathLike | str) -> None:
        """A shared folder of sanitizer reports meant for `folder`: the reaper moves
        what is left there into it."""
        self._tell("+", "reports", f"{os.fspath(shared)}\t{os.fspath(folder)}")



# --- the ledger's check ------------------------------------------------------------------


def check(ledger: Path) -> list[str]:
    """What the ledger's tests left behind, as lines for a failure message."""
    found = []
    for entry in sorted(ledger.glob("*")):
        lines = entry.read_text().splitlines()
        test = next((line[5:] for line in lines if line.startswith("test ")), "?")
        origin = f"from {test}, process {entry.name}"
        ended = {tuple(line.split()[1:3]): float(line.split()[3]) for line in lines
                 if line.startswith("display-ended ")}
        # when the test process had gone (its reaper says): what is made on one of
        # its displays after that is another server's
        gone = next((float(line.split()[1]) for line in lines if line.startswith("reaped ")), None)
        for line in lines:
            kind, *values = line.split()
            if kind == "pid":
                pid, started = int(values[0]), int(values[1])
                if alive(pid, started):
                    found.append(f"process {pid} still runs: {_command(pid)} ({origin})")
            elif kind == "group":
                for pid in group_members(int(values[0]), int(values[1])):
                    found.append(f"process {pid} of group {values[0]} still runs: {_command(pid)} ({origin})")
            elif kind == "display":
                # Its server is a process of the ledger's: here only what no server holds.
                stale = stale_files(int(values[0]), float(values[1]), ended.get(tuple(values), gone))
                if stale:
                    state = "ended" if tuple(values) in ended else "never ended"
                    found.append(f"display :{values[0]} ({state}) left {', '.join(map(str, stale))}, "
                                 f"held by no server ({origin})")
            elif kind == "path":
                if Path(values[0]).exists():
                    found.append(f"folder {values[0]} left ({origin})")
            elif kind == "mark":
                for pid in marked(values[0]):
                    found.append(f"process {pid}, started by the test, still runs: {_command(pid)} ({origin})")
    return found


def reaped(entry: Path) -> bool:
    """Whether the reaper of the ledger's entry `entry` has done its work."""
    try:
        return any(line.startswith("reaped ") for line in entry.read_text().splitlines())
    except FileNotFoundError:
        return False


def _command(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def main() -> int:
    if sys.argv[1:] == ["reap"]:
        if os.fork():
            os._exit(0)
        reap()
        return 0
    if len(sys.argv) == 3 and sys.argv[1] in ("check", "clear"):
        ledger = Path(sys.argv[2])
        if sys.argv[1] == "clear":
            shutil.rmtree(ledger, ignore_errors=True)
            ledger.mkdir(parents=True)
            return 0
        if not ledger.is_dir():
            print(f"no ledger at {ledger}")
            return 1
        entries = list(ledger.glob("*"))
        # The reapers of tests that have just ended may still be at work: each says
        # when it is done. One that never says so (itself killed) is waited for
        # as long as a reaper can take (SIGTERM, SIGKILL, the sockets: 45 s), and
        # more on a loaded machine.
        deadline = time.monotonic() + 300
        while not all(reaped(entry) for entry in entries) and time.monotonic() < deadline:
            time.sleep(0.2)
        found = check(ledger)
        for entry in entries:
            if not reaped(entry):
                found.append(f"the reaper of test process {entry.name} did not finish")
        for line in found:
            print(line)
        print(f"{len(entries)} test processes looked at; {len(found)} things left behind")
        return 1 if found else 0
    sys.exit(f"usage: {sys.argv[0]} reap | check LEDGER | clear LEDGER")


if __name__ == "__main__":
    sys.exit(main())
