"""Turns the raw figures that bench/run collected into its report.

Every figure is a median with its spread: the interquartile range [q1 - q3]
where there are enough samples, and a ratio against a baseline that ran in
the same session, on the same machine, at the same time.
"""
import json
import os
import re
import statistics
import sys
import typing
import unicodedata


def load(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return json.load(f)


def quartiles(values):
    values = sorted(values)
    if len(values) < 4:
        return values[0], statistics.median(values), values[-1]
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q2, q3


def percentile(values, p):
    values = sorted(values)
    k = (len(values) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def fmt(value, unit):
    """A number in a readable unit: unit is the unit the value is in."""
    if unit == "ns":
        if value >= 1e6:
            return f"{value / 1e6:.2f} ms"
        if value >= 1e3:
            return f"{value / 1e3:.2f} µs"
        return f"{value:.1f} ns"
    if unit == "ms":
        return f"{value:.2f} ms" if value < 100 else f"{value:.0f} ms"
    if unit == "MB":
        return f"{value:.1f} MB"
    return f"{value:.3g} {unit}"


def spread(values, unit):
    q1, q2, q3 = quartiles(values)
    return f"{fmt(q2, unit)} [{fmt(q1, unit).split()[0]}–{fmt(q3, unit)}]"


def ratio(values, baseline):
    """The ratio of the medians, and the widest ratio the two quartile ranges allow."""
    q1, q2, q3 = quartiles(values)
    b1, b2, b3 = quartiles(baseline)
    return f"{q2 / b2:.2f}× [{q1 / b3:.2f}–{q3 / b1:.2f}]"


def verdict(ok):
    return "within aim" if ok else "OVER AIM"


class Aim(typing.NamedTuple):
    """One aim: the figure it judges is met when it is at most the limit."""
    limit: float
    words: str  # as the report prints the aim, {limit} standing for the limit

    def text(self):
        return self.words.format(limit=self.limit)

    def met(self, value):
        return value is not None and value <= self.limit

    def judged(self, value):
        return f"{self.text()}: {verdict(self.met(value))}"


# Every aim, once: each place of the report that prints or checks one takes it from here.
# Each limit applies to the figure named beside it.
AIMS = {
    # the game's CPU from start until settled, over the minimal Qt window's
    "startup_cpu": Aim(1.15, "≤ {limit:g}× Qt"),
    # the game's peak memory (VmHWM) once settled, MB over the minimal Qt window's
    "peak_memory": Aim(2, "≤ +{limit:g} MB"),
    # the game's instructions until 3 s after the map, over the minimal Qt window's
    "startup_instructions": Aim(1.3, "≤ {limit:g}× Qt"),
    # the first click's balloon shown, over a later click's
    "first_click": Aim(1.2, "first ≤ {limit:g}× later"),
    # the game's CPU per falling tick, over the Xlib floor's
    "tick_cpu": Aim(2, "≤ {limit:g}× floor"),
    # the game's wake-ups per falling tick
    "tick_wakeups": Aim(2, "≤ {limit:g}"),
    # X round trips per falling tick
    "tick_round_trips": Aim(0, "{limit:g}"),
    # X round trips before the figure's map, over the minimal Qt window's
    "map_round_trips": Aim(0, "≤ {limit:+g} over Qt's"),
    # process start until the figure is mapped, over the minimal Qt window's
    "map_time": Aim(1.05, "≤ {limit:g}× Qt"),
    # the game's wake-ups while it waits for a click
    "idle_wakeups": Aim(0, "{limit:g}"),
    # MB of resident memory gained (or lost) over thousands of balloons
    "balloon_memory": Aim(1, "flat, within {limit:g} MB"),
    # ms from the timer's interval, the 99th percentile while the basin falls
    "tick_p99": Aim(2, "≤ {limit:g} ms on an idle machine"),
}


def pad(text, width):
    """text padded to width columns on a terminal, where a wide character takes two."""
    text = str(text)
    columns = sum(2 if unicodedata.east_asian_width(ch) in "WF" else 1 for ch in text)
    return text + " " * max(1, width - columns)


def row(label, *cells, widths=(42, 30, 28, 22)):
    """A table row: the label and the cells in their columns, any further cells after them."""
    parts = [pad(label, widths[0])]
    for cell, width in zip(cells, widths[1:]):
        parts.append(pad(cell, width))
    parts.extend(str(c) for c in cells[len(widths) - 1:])
    return "  " + "".join(parts).rstrip()


def benchmark_runs(report):
    """Per benchmark name, its repetitions' times in nanoseconds per iteration, and counters."""
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    runs = {}
    for b in report["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b.get("run_name", b["name"]).split("/")[0]
        runs.setdefault(name, []).append(b)
    times = {n: [b["real_time"] * scale[b["time_unit"]] for b in bs] for n, bs in runs.items()}
    return times, runs


def header(folder):
    meta = load(folder, "meta.json")
    print("Basin Drop benchmarks")
    print(f"  {meta['date']} on {meta['host']}: {meta['cpus']} CPUs, load average (1, 5, 15 min) {meta['load']} at the"
          f" start, {meta.get('load_end', '?')} at the end")
    context = load(folder, "ticks.json")["context"]
    print(f"  build {meta['build']} ({meta['build_type']}), Qt {context.get('qt', '?')}, "
          f"Google Benchmark library built as {context.get('library_build_type', '?')}")
    print("  X: Xvfb 1024x768x24 at 96 DPI, -noreset, with openbox; private runtime, config and cache folders")
    print("  Each figure: median [interquartile range] over the runs or repetitions named;")
    print("  ratios compare with the baseline measured in this same run (median ratio [widest from the ranges]).")
    print("  Benchmarks are not tests: an aim that is missed is reported, nothing fails.")


BUSES = (("nobus", "no session bus"), ("bus", "a session bus"))

XTRACE_LINE = re.compile(r"^(\d+):([<>]):([0-9a-f]{4}):\s*\d+: (.*)$")


def round_trips(path):
    """The X round trips of a program's connection before its first MapWindow and before its
    figure's: the times it had every request answered and then asked again, that is, waited."""
    sent = 0
    waited = 0
    answered = False
    first_map = figure_map = None
    figure = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = XTRACE_LINE.match(line)
            if not m or m.group(1) != "000":
                continue
            direction, seq, text = m.group(2), int(m.group(3), 16), m.group(4)
            if direction == "<":
                if answered:
                    waited += 1
                    answered = False
                sent = seq
                if "ChangeProperty" in text and '("WM_NAME")' in text and "data='Form1" in text:
                    figure = re.search(r"window=(0x[0-9a-f]+)", text).group(1)
                if "Request(8): MapWindow" in text:
                    window = re.search(r"window=(0x[0-9a-f]+)", text).group(1)
                    if first_map is None:
                        first_map = waited
                    if window == figure:
                        figure_map = waited
                        break
            elif text.startswith("Reply") and seq == sent:
                answered = True
    return first_map, figure_map


def callgrind_total(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise ValueError(f"no totals in {path}")


def aims_section(folder):
    """Every aim, the game beside the minimal Qt window and the Xlib floor measured in this run."""
    print()
    print("0. Aims: the game beside the minimal Qt window and the Xlib floor (the same windows and ticks in plain")
    print("   Xlib), all measured in this run, interleaved; no session bus unless said")
    print(row("", "Xlib floor", "minimal Qt", "the game", "game / Qt, game / floor; aim", widths=(40, 22, 22, 22)))
    met = {}

    def line(label, floor, minimal, game, ratios, aim, value):
        ok = AIMS[aim].met(value)
        print(row(label, floor, minimal, game, f"{ratios}; {AIMS[aim].judged(value)}", widths=(40, 22, 22, 22)))
        met[label] = ok

    program, minimal, floor = startup_programs(folder, "nobus")

    def yardstick(what, value, against):
        print(row(f"  {what}: Qt window + first Japanese text", "", value, "", f"game / it: {against}",
                  widths=(40, 22, 22, 22)))

    key = lambda runs, k, scale=1: [r[k] * scale for r in runs["runs"]]
    settle = load(folder, "startup.json")["settle_ms"] / 1000
    pc, mc, fc = key(program, "cpu_ms"), key(minimal, "cpu_ms"), key(floor, "cpu_ms")
    text = text_yardstick(folder)
    line(f"CPU, start-up + {settle:g} s (all threads)", spread(fc, "ms"), spread(mc, "ms"), spread(pc, "ms"),
         f"{ratio(pc, mc)}, {statistics.median(pc) / statistics.median(fc):.1f}×", "startup_cpu",
         statistics.median(pc) / statistics.median(mc))
    tc = key(text, "cpu_ms")
    yardstick("CPU", spread(tc, "ms"), ratio(pc, tc))
    ph, mh, fh, th = (key(x, "vmhwm_kib", 1 / 1024) for x in (program, minimal, floor, text))
    diff = statistics.median(ph) - statistics.median(mh)
    line(f"peak memory (VmHWM) {settle:g} s after the map", spread(fh, "MB"), spread(mh, "MB"), spread(ph, "MB"),
         f"{diff:+.1f} MB over Qt", "peak_memory", diff)
    yardstick("peak memory", spread(th, "MB"), f"{statistics.median(ph) - statistics.median(th):+.1f} MB")

    names = ("bench_xlib_floor", "bench_minimal_window", "basindrop")
    total = {n: callgrind_total(os.path.join(folder, f"callgrind3-nobus-{n}.out")) for n in names}
    clicks = load(folder, "clicks-nobus.json")
    first = statistics.median(r["ms"] for r in clicks["first"])
    later = statistics.median(r["ms"] for r in clicks["later"])
    f, m, g = (total[n] for n in names)
    line("instructions, start-up + 3 s", f"{f / 1e6:.1f} M", f"{m / 1e6:.1f} M", f"{g / 1e6:.1f} M",
         f"{g / m:.2f}×, {g / f:.0f}×", "startup_instructions", g / m)
    t = callgrind_total(os.path.join(folder, "callgrind3-nobus-bench_minimal_text.out"))
    yardstick("instructions", f"{t / 1e6:.1f} M", f"{g / t:.2f}×")
    line("  click → balloon shown, first / later", "", "", f"{first:.1f} / {later:.1f} ms",
         f"{first / later:.2f}×", "first_click", first / later)

    def per_tick(data, k, scale):
        fall = [x for x in data["stretches"] if x["kind"] == "fall"]
        return [x[k] * scale / (x["ms"] / 50) for x in fall]

    floor_clicks = load(folder, "clicks-floor.json")
    gt, ft = per_tick(clicks, "game_cpu_ms", 1e3), per_tick(floor_clicks, "game_cpu_ms", 1e3)
    line("process CPU per falling tick", spread(ft, "µs"), "–", spread(gt, "µs"), ratio(gt, ft) + " floor",
         "tick_cpu", statistics.median(gt) / statistics.median(ft))
    gw, fw = per_tick(clicks, "game_wakeups", 1), per_tick(floor_clicks, "game_wakeups", 1)
    line("wake-ups per falling tick", spread(fw, "wake-ups"), "–", spread(gw, "wake-ups"),
         f"{statistics.median(gw) / statistics.median(fw):.1f}× floor", "tick_wakeups", statistics.median(gw))
    gs, fs = (per_tick(d, "server_cpu_ms", 1e3) for d in (clicks, floor_clicks))
    print(row("  X server CPU per falling tick", spread(fs, "µs"), "–", spread(gs, "µs"), widths=(40, 22, 22, 22)))

    trips = {n: round_trips(os.path.join(folder, f"xtrace-nobus-{n}.txt"))[1] for n in names}
    f, m, g = (trips[n] for n in names)
    line("X round trips before the figure's map", f, m, g, f"{g - m:+d} over Qt" if None not in (g, m) else "?",
         "map_round_trips", g - m if None not in (g, m) else None)

    # The aims kept from before.
    pt = statistics.median(r["mapped_ms"] for r in program["runs"])
    mt = statistics.median(r["mapped_ms"] for r in minimal["runs"])
    ft_ = statistics.median(r["mapped_ms"] for r in floor["runs"])
    line("exec → figure mapped", f"{ft_:.1f} ms", f"{mt:.1f} ms", f"{pt:.1f} ms", f"{pt / mt:.2f}×", "map_time",
         pt / mt)
    idle = load(folder, "idle.json")["programs"]
    line(f"wake-ups in {load(folder, 'idle.json')['seconds']:.0f} s of waiting", idle[2]["voluntary_switches"],
         idle[1]["voluntary_switches"], idle[0]["voluntary_switches"], "", "idle_wakeups",
         idle[0]["voluntary_switches"])
    memory = load(folder, "memory-xcb.json")["checkpoints"]
    grew = (memory[-1]["vmrss_kib"] - memory[0]["vmrss_kib"]) / 1024
    line(f"resident memory over {memory[-1]['builds'] - memory[0]['builds']:,} balloons", "", "", f"{grew:+.2f} MB",
         "", "balloon_memory", abs(grew))
    def traced(name):
        with open(os.path.join(folder, f"ticktrace-{name}.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    gtr, ftr = traced("basindrop"), traced("bench_xlib_floor")
    ticks = lambda r: r["ms"] / 50
    g_trips = [r["answered"] / ticks(r) for r in gtr]
    f_trips = [r["answered"] / ticks(r) for r in ftr]
    line("X round trips per falling tick", spread(f_trips, "per tick"), "–", spread(g_trips, "per tick"),
         f"{len(gtr)} recorded seconds each", "tick_round_trips", statistics.median(g_trips))
    g_req = [r["requests"] / max(1, r["moves"]) for r in gtr]
    f_req = [r["requests"] / max(1, r["moves"]) for r in ftr]
    print(row("  requests per move of the basin", spread(f_req, "requests"), "–", spread(g_req, "requests"),
              widths=(40, 22, 22, 22)))
    dev, nominal = tick_deviation(load(folder, "interval.json"))
    line(f"p99 of |tick interval − {nominal} ms|, falling", "", "", f"{dev:.2f} ms", "", "tick_p99", dev)
    missed = [k.strip() for k, ok in met.items() if not ok]
    print(f"  {len(met) - len(missed)} of {len(met)} aims met" + (f"; missed: {'; '.join(missed)}" if missed else ""))


def clicks_section(folder):
    print()
    print("1b. Clicks on the figure, seen from outside (XTEST click → a new balloon mapped and on the screen)")
    for bus, label in BUSES:
        data = load(folder, f"clicks-{bus}.json")
        print(f"  with {label}: {len(data['first'])} first clicks (each a fresh start-up, {data['settle_ms']} ms after"
              f" the figure is mapped), {len(data['later'])} later ones")
        print(row("", "first click", "later clicks", "first / later"))
        for key, unit, label2 in (("ms", "ms", "click → balloon on screen"),
                                  ("cpu_ms", "ms", f"CPU until {data['after_balloon_ms']} ms after")):
            f = [r[key] for r in data["first"]]
            lt = [r[key] for r in data["later"]]
            print(row(f"    {label2}", spread(f, unit), spread(lt, unit), ratio(f, lt)))
        f = [r["rss_growth_kib"] / 1024 for r in data["first"]]
        lt = [r["rss_growth_kib"] / 1024 for r in data["later"]]
        print(row("    resident memory added", spread(f, "MB"), spread(lt, "MB")))
        stretches = data["stretches"]
        print(row("    per 50 ms", "falling", "waiting (baseline)", "difference"))
        for key, scale, label2 in (("game_cpu_ms", 1e3, "game CPU, µs"), ("game_wakeups", 1, "game wake-ups"),
                                   ("server_cpu_ms", 1e3, "X server CPU, µs"), ("server_wakeups", 1, "X server wake-ups"),
                                   ("manager_cpu_ms", 1e3, "openbox CPU, µs"), ("manager_wakeups", 1, "openbox wake-ups")):
            per = {kind: [s[key] * scale / (s["ms"] / 50) for s in stretches if s["kind"] == kind]
                   for kind in ("fall", "wait")}
            fall, wait = statistics.median(per["fall"]), statistics.median(per["wait"])
            print(row(f"      {label2}", f"{fall:.1f} [{min(per['fall']):.1f}–{max(per['fall']):.1f}]",
                      f"{wait:.1f}", f"{fall - wait:+.1f}"))


def text_yardstick(folder):
    """The start-ups of the minimal window that draws the balloon's first text (no session bus)."""
    return load(folder, "startup.json")["programs"][6]


def startup_programs(folder, bus):
    """The start-ups of basindrop and of the minimal window with the bus given or not."""
    programs = load(folder, "startup.json")["programs"]
    return programs[0:3] if bus == "nobus" else programs[3:6]


def startup_section(folder, bus="nobus", label="no session bus"):
    data = load(folder, "startup.json")
    program, minimal, _ = startup_programs(folder, bus)
    p = program["runs"]
    m = minimal["runs"]
    n = len(p)
    print()
    print(f"1. Start-up on X with {label}: {n} runs of each, the six kinds interleaved, after one unmeasured run each")
    print(row("", "basindrop", "minimal Qt window", "ratio / difference", "aim"))
    pt = [r["mapped_ms"] for r in p]
    mt = [r["mapped_ms"] for r in m]
    pairs = [a / b for a, b in zip(pt, mt)]
    q1, q2, q3 = quartiles(pairs)
    print(row("process start → Form1 mapped", spread(pt, "ms"), spread(mt, "ms"),
              f"{statistics.median(pt) / statistics.median(mt):.2f}×",
              AIMS["map_time"].judged(statistics.median(pt) / statistics.median(mt))))
    print(row("  run by run (each with its neighbour)", "", "", f"{q2:.2f}× [{q1:.2f}–{q3:.2f}]"))
    ph = [r["vmhwm_kib"] / 1024 for r in p]
    mh = [r["vmhwm_kib"] / 1024 for r in m]
    diff = statistics.median(ph) - statistics.median(mh)
    print(row("peak memory (VmHWM)", spread(ph, "MB"), spread(mh, "MB"), f"{diff:+.1f} MB",
              AIMS["peak_memory"].judged(diff)))
    pr = [r["maxrss_kib"] / 1024 for r in p]
    mr = [r["maxrss_kib"] / 1024 for r in m]
    print(row("max RSS at exit (wait4)", spread(pr, "MB"), spread(mr, "MB"),
              f"{statistics.median(pr) - statistics.median(mr):+.1f} MB"))
    pc = [r["cpu_ms"] for r in p]
    mc = [r["cpu_ms"] for r in m]
    print(row(f"CPU time, start + {data['settle_ms']} ms shown", spread(pc, "ms"), spread(mc, "ms"),
              ratio(pc, mc)))
    late = sum(r["late"] for r in p + m)
    if late:
        print(f"  note: {late} run(s) had mapped before the watcher saw the window: their time is a little late")


def phases_section(folder):
    def read(name):
        if not os.path.exists(os.path.join(folder, name)):  # BENCH_RUNS=1 takes no steps
            return []
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    program = read("phases-program.jsonl")
    minimal = read("phases-minimal.jsonl")
    if not program or not minimal:
        return
    print(f"  where the CPU goes, timed from inside ({len(program)} runs each; ms of CPU, median):")

    def med(runs, key):
        return statistics.median(r[key] for r in runs)

    shared = ["loading, before main", "QApplication"]
    for key in shared:
        print(row(f"    {key}", f"{med(program, key):.2f}", f"{med(minimal, key):.2f}"))
    print(row("    first window shown", f"{med(program, 'first window of any program'):.2f}",
              f"{med(minimal, 'window shown'):.2f}"))
    own = [k for k in program[0] if k not in shared and k not in ("first window of any program",
                                                                    "events of the first 300 ms")]
    for key in own:
        print(row(f"    {key}", f"{med(program, key):.2f}", "–"))
    key = "events of the first 300 ms"
    print(row(f"    {key}", f"{med(program, key):.2f}", f"{med(minimal, key):.2f}"))
    total_p = statistics.median(sum(r.values()) for r in program)
    total_m = statistics.median(sum(r.values()) for r in minimal)
    print(row("    total", f"{total_p:.2f}", f"{total_m:.2f}", f"{total_p / total_m:.2f}×"))


def idle_section(folder):
    data = load(folder, "idle.json")
    program, minimal = data["programs"][:2]
    print()
    print(f"3c. Ticks while waiting for a click: {data['seconds']:.1f} s of \"wait\" on X, after start-up and 1 s to settle")
    print(row("", "basindrop", "minimal Qt window", "difference", "aim"))
    print(row("CPU time (utime + stime)", f"{program['cpu_ms']:.0f} ms", f"{minimal['cpu_ms']:.0f} ms",
              f"{program['cpu_ms'] - minimal['cpu_ms']:+.0f} ms"))
    print(row("time on a CPU (schedstat)", f"{program['scheduled_ms']:.3f} ms", f"{minimal['scheduled_ms']:.3f} ms",
              f"{program['scheduled_ms'] - minimal['scheduled_ms']:+.3f} ms"))
    wake = program["voluntary_switches"]
    print(row("wake-ups (voluntary switches)", f"{wake} ({program['threads']} threads)",
              f"{minimal['voluntary_switches']} ({minimal['threads']} threads)",
              f"{wake - minimal['voluntary_switches']:+d}",
              AIMS["idle_wakeups"].judged(wake)))
    print(row("  of the main thread", program["main_thread_voluntary_switches"],
              minimal["main_thread_voluntary_switches"]))
    print(row("preemptions (involuntary)", program["involuntary_switches"], minimal["involuntary_switches"]))


def balloon_section(folder):
    print()
    print("2. One speech balloon, rebuilt from scratch (old window unloaded and deleted, new one loaded)")
    for platform in ("offscreen", "xcb"):
        times, runs = benchmark_runs(load(folder, f"balloon-{platform}.json"))
        reps = len(times["BM_Balloon"])
        where = "Qt's offscreen platform" if platform == "offscreen" else "X (Xvfb, openbox)"
        print(f"  on {where}, {reps} repetitions, interleaved:")
        print(row("  balloon \"3回目の挑戦\"", spread(times["BM_Balloon"], "ns")))
        print(row("  baseline: bare window", spread(times["BM_PlainWindow"], "ns"),
                  "balloon / it: " + ratio(times["BM_Balloon"], times["BM_PlainWindow"])))
        print(row("  baseline: text on an image", spread(times["BM_TextOnImage"], "ns"),
                  "balloon / it: " + ratio(times["BM_Balloon"], times["BM_TextOnImage"])))
    for platform in ("xcb", "offscreen"):
        memory = load(folder, f"memory-{platform}.json")
        points = memory["checkpoints"]
        first, last = points[0], points[-1]
        grew = (last["vmrss_kib"] - first["vmrss_kib"]) / 1024
        heap = (last["heap_bytes"] - first["heap_bytes"]) / 1024
        where = "X" if platform == "xcb" else "offscreen"
        print(f"  memory on {where}: resident after {first['builds']} builds {first['vmrss_kib'] / 1024:.2f} MB, "
              f"after {last['builds']:,} {last['vmrss_kib'] / 1024:.2f} MB: {grew:+.2f} MB "
              f"({AIMS['balloon_memory'].judged(abs(grew))})")
        print(f"    heap in use {heap:+.0f} KiB; {last['top_level_widgets']} top-level widget(s) left; "
              f"{(last['elapsed_ms'] - first['elapsed_ms']) / (last['builds'] - first['builds']):.2f} ms a build")
        trend = ", ".join(f"{p['builds']:,}: {p['vmrss_kib'] / 1024:.2f}" for p in points)
        print(f"    resident MB by builds: {trend}")


def ticks_section(folder):
    times, runs = benchmark_runs(load(folder, "ticks.json"))
    base = times["BM_RegionTranslate"]
    reps = len(base)
    print()
    print(f"3a. One tick's CPU cost, figure window loaded, offscreen; {reps} repetitions of 100 passes through each state")
    print(row("", "per tick", "ticks a pass", "vs region translate"))
    labels = {
        "BM_Tick_Fall0": "fall0 (balloon shown, waiting)",
        "BM_Tick_Fall": "fall (basin moving)",
        "BM_Tick_Stop": "stop (out of sight)",
        "BM_Tick_Hit": "hit (figure crumples)",
        "BM_Tick_Clear": "clear (the score's balloon)",
    }
    for name, label in labels.items():
        ticks = [b["ticks"] for b in runs[name]]
        per_tick = [t / n for t, n in zip(times[name], ticks)]
        print(row(label, spread(per_tick, "ns"), f"{statistics.median(ticks):.0f}", ratio(per_tick, base)))
    print(row("baseline: QRegion translate", spread(base, "ns"), "", "1.00×"))
    print(row("floor: an empty call", spread(times["BM_EmptyCall"], "ns"), "", ratio(times["BM_EmptyCall"], base)))


def intervals(ticks, states):
    """The intervals between ticks, each ending in one of the states."""
    return [b["fired_ms"] - a["fired_ms"] for a, b in zip(ticks, ticks[1:]) if b["state"] in states]


def tick_deviation(data):
    """The 99th percentile of how far the falling ticks' intervals are from the timer's, and the timer's."""
    nominal = data["nominal_ms"]
    return percentile([abs(v - nominal) for v in intervals(data["ticks"], {"fall0", "fall"})], 99), nominal


def interval_section(folder):
    data = load(folder, "interval.json")
    ticks = data["ticks"]
    nominal = data["nominal_ms"]
    tolerance = AIMS["tick_p99"].limit
    print()
    print(f"3b. Tick intervals on X over one whole challenge left to fail (nominal {nominal} ms), {len(ticks)} ticks")
    print(row("", "median", "p99", "min – max", f"late by > {tolerance:g} ms"))

    def line(label, states):
        iv = intervals(ticks, states)
        if not iv:
            return None
        late = sum(1 for v in iv if v > nominal + tolerance)
        print(row(f"{label} ({len(iv)})", f"{statistics.median(iv):.2f} ms", f"{percentile(iv, 99):.2f} ms",
                  f"{min(iv):.2f} – {max(iv):.2f} ms", f"{late}"))
        return iv

    line("fall0 and fall", {"fall0", "fall"})
    line("hit", {"hit"})
    line("all", {"fall0", "fall", "hit"})
    dev, _ = tick_deviation(data)
    print(f"  p99 of |interval − {nominal} ms| while falling: {dev:.2f} ms ({AIMS['tick_p99'].judged(dev)});"
          f" drift over the challenge {ticks[-1]['fired_ms'] - ticks[0]['fired_ms'] - nominal * (len(ticks) - 1):+.1f} ms")
    work = [t["work_us"] for t in ticks if t["work_us"] >= 0]
    print(f"  the ticks' own work on X: median {statistics.median(work):.1f} µs, p99 {percentile(work, 99):.1f} µs,"
          f" max {max(work):.1f} µs")
    print(f"  ended with the message \"{data['message']}\"")


def main():
    folder = sys.argv[1]
    header(folder)
    aims_section(folder)
    for bus, label in BUSES:
        startup_section(folder, bus, label)
    phases_section(folder)
    clicks_section(folder)
    balloon_section(folder)
    ticks_section(folder)
    interval_section(folder)
    idle_section(folder)


if __name__ == "__main__":
    main()
