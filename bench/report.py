#!/usr/bin/python3
"""The tables of bench/run.sh, from the runs it recorded:

    bench/report.py RUNS MESSAGES ATTACHMENT_BYTES

RUNS holds one tab-separated line per run: table (speed|memory), tool, target (ram, disk or a
folder), round, wall seconds, user seconds, system seconds, peak KiB, output KiB, and what went
wrong ("-" if nothing). Each figure is the median of its runs; a run that went wrong is listed
under the tables and still counted, so a broken format shows up rather than vanishing.
"""
import statistics
import sys
from collections import defaultdict

MIB = 1024 * 1024


def read_runs(path):
    runs = defaultdict(list)
    problems = []
    with open(path) as f:
        for line in f:
            table, tool, target, rnd, wall, user, sys_, peak, out, problem = \
                line.rstrip("\n").split("\t")
            runs[(table, tool, target)].append({
                "wall": float(wall), "cpu": float(user) + float(sys_),
                "peak": int(peak) * 1024, "out": int(out) * 1024})
            if problem != "-":
                problems.append(f"{tool} {target} round {rnd}: {problem}")
    return runs, problems


def median(runs, key):
    return statistics.median(r[key] for r in runs)


def speed_table(runs, messages):
    rows = [(tool, target, v) for (table, tool, target), v in runs.items() if table == "speed"]
    eml = {t: median(v, "wall") for tool, t, v in rows if tool == "eml"}
    wire = next((median(v, "wall") for tool, _, v in rows if tool == "wire"), None)

    def ratio(s, base):
        return f"{s / base:7.2f}" if base else f"{'-':>7}"

    print(f"{'tool':<8} {'target':<6} {'seconds':>8} {'x EML':>7} {'x wire':>7} "
          f"{'msgs/s':>8} {'cores':>6} {'peak MiB':>9}")
    for tool, target, v in rows:
        s = median(v, "wall")
        cores = statistics.median(r["cpu"] / r["wall"] for r in v)
        print(f"{tool:<8} {target:<6} {s:8.3f} {ratio(s, eml.get(target))} {ratio(s, wire)} "
              f"{messages / s:8.0f} {cores:6.2f} {median(v, 'peak') / MIB:9.1f}")


def memory_table(runs, attachment):
    formats = [tool for (table, tool, target) in runs if table == "memory" and target == "Plain"]
    print(f"{'format':<8} {'base MiB':>9} {'with MiB':>9} {'extra MiB':>10} "
          f"{'x attachment':>13} {'output MiB':>11}")
    for tool in formats:
        base, big = runs[("memory", tool, "Plain")], runs.get(("memory", tool, "Attachment"))
        if not big:
            continue
        b, w = median(base, "peak"), median(big, "peak")
        print(f"{tool:<8} {b / MIB:9.1f} {w / MIB:9.1f} {(w - b) / MIB:10.1f} "
              f"{(w - b) / attachment:13.2f} {median(big, 'out') / MIB:11.1f}")


def main():
    path, messages, attachment = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    runs, problems = read_runs(path)
    speed_table(runs, messages)
    if any(table == "memory" for table, _, _ in runs):
        print(f"\nmemory with one {attachment / MIB:.0f} MiB attachment "
              f"(base: the same folder without it)")
        memory_table(runs, attachment)
    if problems:
        print("\nruns that went wrong (their figures are in the tables all the same):")
        for p in problems:
            print(f"  {p}")


if __name__ == "__main__":
    main()
