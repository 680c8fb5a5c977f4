#!/usr/bin/env python3
"""Pictures of a bench run: the alert delays and, for the soak and the chaos run, memory over
time. Each picture's data goes beside it as a plain text file, with the gnuplot script that
draws it from that file, so that it can be drawn again by hand.

    bench/figures.py WORK MODE OUT

WORK is the run's work folder (alerts.tsv, memory.tsv, chaos-counted.json), MODE the bench's
mode (compare, soak, hidden, chaos), OUT the folder the files go to.
"""
import json
import os
import subprocess
import sys

TARGET_MEDIAN = 0.7
TARGET_WORST = 1.2
# An alert with no sound within the listening span is drawn at its top, marked apart.
LISTEN = 6.0
LOG_FOOT = 0.1


def rows(path):
    try:
        with open(path) as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]
    except OSError:
        return []


def gnuplot(out, name, script):
    path = os.path.join(out, name + ".gp")
    with open(path, "w") as f:
        f.write(script)
    # Run from OUT, so that the script names its data file and picture without a folder.
    done = subprocess.run(["gnuplot", name + ".gp"], cwd=out, capture_output=True, text=True)
    if done.returncode != 0:
        print(f"figures: gnuplot failed on {path}: {done.stderr.strip()}", file=sys.stderr)
        return False
    return True


def blocks(out, name, header, series):
    # One gnuplot data block per series (index 0, 1, ...), each headed by its name.
    with open(os.path.join(out, name + ".dat"), "w") as f:
        f.write(header)
        for k, (title, points) in enumerate(series):
            f.write(("\n\n" if k else "") + f"# {title}\n")
            for point in points:
                f.write("\t".join(str(v) for v in point) + "\n")


def alert_series(work, mode):
    """[(title, [(x, delay), ...])], the x axis' label, the count of alerts not heard, and
    the chaos run's faults as (start, end, kind) on the x axis."""
    if mode == "chaos":
        try:
            with open(os.path.join(work, "chaos-counted.json")) as f:
                counted = json.load(f)
        except (OSError, ValueError):
            return [], "", 0, []
        posts = counted.get("posts", [])
        heard = [p for p in posts if p.get("delay") is not None]
        if not heard:
            return [], "", len(posts), []
        t0 = min(p["t"] for p in posts)
        faults = [((f["start"] - t0) / 60, (f.get("end", f["start"]) - t0) / 60, f["kind"])
                  for f in counted.get("faults", []) if "start" in f and "kind" in f]
        kinds = sorted({p.get("fault") or "" for p in heard}, key=lambda k: (k != "", k))
        series = []
        for kind in kinds:
            points = [(f"{(p['t'] - t0) / 60:.3f}", f"{p['delay']:.3f}")
                      for p in heard if (p.get("fault") or "") == kind]
            series.append(("outside faults" if not kind else f"in or after {kind}", points))
        # The axis is logarithmic: a message posted while a call already rang is alerted by
        # that ring at once (0 s), and is drawn at its foot.
        series = [(title, [pt for pt in points if float(pt[1]) >= LOG_FOOT])
                  for title, points in series]
        at_once = [(f"{(p['t'] - t0) / 60:.3f}", f"{LOG_FOOT:.3f}") for p in heard
                   if p["delay"] < LOG_FOOT]
        if at_once:
            series.append(("0 s: a call rang already", at_once))
        missed = [(f"{(p['t'] - t0) / 60:.3f}", f"{LISTEN:.3f}") for p in posts
                  if p.get("delay") is None]
        if missed:
            series.append(("not heard (at 6 s)", missed))
        return series, "minutes since the first post", len(missed), faults

    by_tag = {}
    for row in rows(os.path.join(work, "alerts.tsv")):
        if len(row) >= 3 and row[0] != "warm":
            by_tag.setdefault(row[0], []).append((float(row[1]), row[2]))
    series, missed = [], []
    # Rounds side by side at each alert number, a little apart, so that none hides another.
    step = 0.6 / max(len(by_tag), 1) if mode == "compare" else 0.0
    for k, (tag, got) in enumerate(by_tag.items()):
        shift = (k - (len(by_tag) - 1) / 2) * step
        points = [(f"{n + shift:.2f}", value) for n, (_, value) in enumerate(got, 1)
                  if value != "miss"]
        missed += [(n, f"{LISTEN:.3f}") for n, (_, value) in enumerate(got, 1) if value == "miss"]
        title = {"soak": "soak", "hidden": "after hiding"}.get(tag, f"round {tag.lstrip('r')}")
        series.append((title, points))
    if missed:
        series.append(("not heard (at 6 s)", missed))
    xlabel = "alert number" + (" in its round" if mode == "compare" else "")
    return series, xlabel, len(missed), []


def alerts_figure(work, mode, out):
    series, xlabel, missed, faults = alert_series(work, mode)
    # An empty block would shift the numbers of the blocks after it.
    series = [(title, points) for title, points in series if points]
    if not series:
        return None
    # Each fault's span, shaded behind the points, and written beside the data.
    shading = ""
    if faults:
        with open(os.path.join(out, "faults.dat"), "w") as f:
            f.write("# the chaos run's faults: start and end (minutes since the first post), "
                    "kind\n")
            for start, end, kind in faults:
                f.write(f"{start:.3f}\t{end:.3f}\t{kind}\n")
        for k, (start, end, kind) in enumerate(faults, 1):
            # A fault with no span (a killed renderer) gets a visible sliver.
            shading += (f"set object {k} rect from {start:.3f}, graph 0 "
                        f"to {max(end, start + 0.05):.3f}, graph 1 "
                        f"behind fillcolor rgb '#e8e8e8' fillstyle solid noborder\n"
                        f"set label {k} '{kind}' at {start:.3f}, graph 0.97 font 'sans,7' front\n")
    blocks(out, "alerts",
           f"# bench/run ({mode}): client alert delays, seconds from the visitor's post at the\n"
           f"# service to the first sound on the null sink. Columns: {xlabel}; delay (s).\n",
           series)
    plots = [f"'alerts.dat' index {i} using 1:2 with points pt {5 + 2 * (i % 6)} ps 0.9 "
             f"title '{title}'" for i, (title, points) in enumerate(series)]
    plots.append(f"{TARGET_MEDIAN} with lines dt 2 lw 2 lc rgb '#1a7f37' "
                 f"title 'target, median {TARGET_MEDIAN} s'")
    plots.append(f"{TARGET_WORST} with lines dt 4 lw 2 lc rgb '#cf222e' "
                 f"title 'target, worst {TARGET_WORST} s'")
    # The chaos run's delays during a fault are the fault's length (20 s and more).
    scale = (f"set logscale y\nset yrange [{LOG_FOOT * 0.9:g}:*]\n" if mode == "chaos"
             else "set yrange [0:*]\n")
    notes = (f", {missed} not heard" if missed else "") + ("; grey: the faults" if faults else "")
    script = (f"set terminal pngcairo size 1000,560 font 'sans,10'\n"
              f"set output 'alerts.png'\n"
              f"set title 'Alert delay of every alert ({mode} run{notes})'\n"
              f"set xlabel '{xlabel}'\nset ylabel 'delay from post to sound (s)'\n"
              f"{scale}{shading}set grid\nset key outside right top\n"
              f"plot " + ", \\\n     ".join(plots) + "\n")
    return "alerts.png" if gnuplot(out, "alerts", script) else None


def memory_figure(work, mode, out):
    samples = []
    for row in rows(os.path.join(work, "memory.tsv")):
        if len(row) >= 5:
            samples.append((float(row[0]), row[1], row[2], row[3], row[4]))
    if len(samples) < 2:
        return None
    samples.sort()
    t0 = samples[0][0]
    mib = lambda v: "NaN" if v in ("na", "") else f"{float(v) / 1024:.1f}"
    with open(os.path.join(out, "memory.dat"), "w") as f:
        f.write(f"# bench/run ({mode}): the client's memory each time the bench took it (MiB)\n"
                "# minutes since the first sample; PSS; tree-unique resident; private; label\n")
        for t, label, pss, unique, private in samples:
            f.write(f"{(t - t0) / 60:.2f}\t{mib(pss)}\t{mib(unique)}\t{mib(private)}\t{label}\n")
    titles = (("PSS", 2, 7), ("tree-unique resident", 3, 5), ("private", 4, 9))
    plots = [f"'memory.dat' using 1:{col} with linespoints pt {pt} lw 2 title '{title}'"
             for title, col, pt in titles]
    script = ("set terminal pngcairo size 1000,560 font 'sans,10'\n"
              "set output 'memory.png'\n"
              f"set title 'Client memory over the {mode} run (first sample after the warm-up)'\n"
              "set xlabel 'minutes since the first sample'\nset ylabel 'MiB'\n"
              "set yrange [0:*]\nset grid\nset key outside right top\n"
              "plot " + ", \\\n     ".join(plots) + "\n")
    return "memory.png" if gnuplot(out, "memory", script) else None


def main():
    work, mode, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    made = [alerts_figure(work, mode, out)]
    if mode in ("soak", "chaos"):
        made.append(memory_figure(work, mode, out))
    made = [m for m in made if m]
    if made:
        print(f"bench: figures in {out}: {', '.join(made)} (data beside them: *.dat, *.gp)")


if __name__ == "__main__":
    main()
