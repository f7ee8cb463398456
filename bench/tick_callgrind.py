#!/usr/bin/python3
"""Where a falling tick's instructions go, the game beside the Xlib floor, under
callgrind, on a private Xvfb with openbox (the end-to-end harness's). Each
program is started under valgrind, its figure clicked; once the challenge's
balloon has gone (the basin falls in sight), callgrind's counts are zeroed,
and SECONDS later dumped. A tick is one move of the basin (a ConfigureWindow
request: xcb_configure_window in the game, XMoveWindow in the floor).

    bench/tick_callgrind.py GAME FLOOR [SECONDS] [TOP]

Prints, per program, the instructions and system calls per tick, the code
executed (distinct 64-byte lines and 4 KiB pages: what a tick brings into the
caches after 50 ms asleep), and the TOP functions by their own instructions
per tick. Counts, not times: they hold on a busy machine."""
import collections
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import desktops  # noqa: E402
from harness import Game  # noqa: E402
from xquery import wait_for  # noqa: E402


def profile(server, program: str, work: Path, seconds: float) -> Path:
    name = Path(program).name
    wrapper = work / name
    wrapper.write_text(f"#!/bin/sh\nexec valgrind --tool=callgrind --dump-instr=yes --dump-line=no "
                       f"--callgrind-out-file={work}/{name}.%p.out {program}\n")
    wrapper.chmod(0o755)
    game = Game(server, b"[Data]\r\ncolor=0\r\n", binary_path=wrapper)
    try:
        figure = game.wait_window("Form1", mapped=True, timeout=120)
        time.sleep(4)  # what the program does once it stands is done before the click
        at = figure.geometry()
        game.click(at.x + 16, at.y + 15)
        balloon = game.wait_window("MakeRGNTalkWindowTitle", mapped=True, timeout=60)
        wait_for(lambda: not balloon.mapped(), 60, "the balloon to go as the basin starts to fall")
        subprocess.run(["callgrind_control", "-z", str(game.pid)], check=True, stdout=subprocess.DEVNULL)
        time.sleep(seconds)
        subprocess.run(["callgrind_control", "-d", str(game.pid)], check=True, stdout=subprocess.DEVNULL)
        return work / f"{name}.{game.pid}.out.1"
    finally:
        game.close()


def calls_of(tree: str, function: str) -> int:
    """How many times function was called, from callgrind_annotate's caller tree."""
    lines = tree.splitlines()
    for i, line in enumerate(lines):
        if "*  " in line and re.search(r"[:\s]" + re.escape(function) + r"[\s(\[]", line):
            total, j = 0, i - 1
            while j >= 0 and "<" in lines[j]:
                m = re.search(r"\((\d+)x\)", lines[j])
                total += int(m.group(1)) if m else 0
                j -= 1
            return total
    return 0


def code_lines(dump: Path) -> tuple[int, int]:
    """Distinct 64-byte lines and 4 KiB pages of code executed in the dump."""
    lines, pages, at = set(), set(), 0
    for text in dump.open(errors="replace"):
        if not text or text[0] not in "0123456789+-*":
            continue
        token = text.split()[0]
        if token.startswith("0x"):
            at = int(token, 16)
        elif token[0] in "+-":
            step = int(token[1:], 16) if token[1:].startswith("0x") else int(token[1:])
            at += step if token[0] == "+" else -step
        lines.add(at >> 6)
        pages.add(at >> 12)
    return len(lines), len(pages)


def report(dump: Path, tick_function: str, top: int) -> None:
    tree = subprocess.run(["callgrind_annotate", "--tree=caller", "--inclusive=yes", "--threshold=100", str(dump)],
                          capture_output=True, text=True, check=True).stdout
    flat = subprocess.run(["callgrind_annotate", "--threshold=100", str(dump)],
                          capture_output=True, text=True, check=True).stdout
    ticks = max(calls_of(tree, tick_function), 1)
    summary = re.search(r"^summary:\s+(\d+)", dump.read_text(errors="replace"), re.M)
    total = int(summary.group(1)) if summary else 0
    lines, pages = code_lines(dump)
    print(f"{dump.name}: {ticks} ticks, {total / ticks:.0f} instructions a tick; code executed: "
          f"{lines} lines of 64 bytes, {pages} pages")
    # The functions' own counts; those holding nearly everything are the call
    # chain's roots (main, the event loop), listed with it when run with instructions.
    rows = [row for row in flat.splitlines()
            if re.match(r"^\s*[\d,]+ \(\s*[\d.]+%\)\s", row) and "PROGRAM TOTALS" not in row
            and int(row.split()[0].replace(",", "")) < 0.9 * total]
    for row in rows[:top]:
        m = re.match(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$", row)
        print(f"  {int(m.group(1).replace(',', '')) / ticks:8.0f}  {m.group(2)[-130:]}")


def main() -> None:
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    game, floor = (str(Path(p).resolve()) for p in sys.argv[1:3])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    top = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    with tempfile.TemporaryDirectory(prefix="basindrop-tick-callgrind-") as folder, desktops.start("openbox") as server:
        dumps = [profile(server, p, Path(folder), seconds) for p in (game, floor)]
        report(dumps[0], "xcb_configure_window", top)
        report(dumps[1], "XMoveWindow", top)


if __name__ == "__main__":
    main()
