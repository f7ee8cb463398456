"""Start-up beside settings files of three sizes, on the display bench/run started.

    settings_size.py BENCH_STARTUP PROGRAM WORK RUNS

The program is copied three times, each copy with its own settings file beside it:
a normal one (the section and its two keys), one of 50 MB (hand-written lines, the
section at the end) and a sparse one of 3 GiB (beyond the size a settings file may
have: it reads as empty, the program says so once and goes on). bench_startup starts
them in turn RUNS times each and times each start until the figure's window is mapped.
Prints medians with their interquartile range and ratios against the normal file,
measured in the same run.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys

bench_startup, program, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
NORMAL = b"[Data]\r\ncolor=1\r\nmaxpoint=70\r\n"


def place(name: str) -> tuple[str, str]:
    folder = os.path.join(work, "settings-" + name)
    os.makedirs(folder, exist_ok=True)
    copy = os.path.join(folder, "basindrop")
    shutil.copy2(program, copy)
    return copy, os.path.join(folder, "basindrop.ini")


cases = []
copy, ini = place("normal")
open(ini, "wb").write(NORMAL)
cases.append(("normal settings file", copy))
copy, ini = place("50MB")
line = b"; a hand-written line of the settings file\r\n"
with open(ini, "wb") as f:
    f.write(line * (50 * 1000 * 1000 // len(line)) + NORMAL)
cases.append(("50 MB settings file", copy))
copy, ini = place("3GiB")
with open(ini, "wb") as f:
    f.write(NORMAL)
    f.seek(3 * 1024 ** 3 - 2)
    f.write(b"\r\n")
cases.append(("3 GiB settings file", copy))

done = subprocess.run([bench_startup, "startup", str(runs), "100", *[c for _, c in cases]],
                      capture_output=True, text=True, timeout=600)
if done.returncode != 0:
    sys.exit("settings_size: bench_startup failed: " + done.stderr[-2000:])
programs = json.loads(done.stdout)["programs"]


def spread(values):
    values = sorted(values)
    if len(values) < 4:
        return statistics.median(values), values[0], values[-1]
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q2, q1, q3


print(f"\nStart-up with settings files of three sizes ({runs} runs each, alternating)")
base_ms = spread([r["mapped_ms"] for r in programs[0]["runs"]])[0]
base_kib = spread([r["vmhwm_kib"] for r in programs[0]["runs"]])[0]
for (label, _), measured in zip(cases, programs):
    ms, q1, q3 = spread([r["mapped_ms"] for r in measured["runs"]])
    kib, k1, k3 = spread([r["vmhwm_kib"] for r in measured["runs"]])
    print(f"  {label:22} figure mapped {ms:7.1f} ms [{q1:.1f} - {q3:.1f}]  x{ms / base_ms:.2f}"
          f"   peak memory {kib / 1024:6.1f} MiB [{k1 / 1024:.1f} - {k3 / 1024:.1f}]  x{kib / base_kib:.2f}")
