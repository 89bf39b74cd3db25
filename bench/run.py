"""`make bench`: runs every benchmark and reports the module against the baseline.

Every case is a workload on one filesystem shape (bench/workloads.py): the
workloads that call the filesystem run on the gcsfs subclass and on the
plain class. Rounds of pyperf runs, each round running every case's
baseline, module and peer benchmarks back to back (the order swapped
between rounds), and, with --generic-build-dir, the generic build's module
in a process of its own before or after them (swapped too), all appended
to one pyperf file; then the import benchmark likewise; then the
allocation count; then the instruction counts (bench/instructions.py, the
same cases and builds). Prints the table of medians and writes it, as
markdown and CSV, with a bar chart, to bench/results/ (the table also to
results-<version>.md, kept per interpreter version).

    .venv-bench-3.X/bin/python bench/run.py [--fast] [--only w1,w2] [--build-dir DIR]
        [--generic-build-dir DIR] [--no-instructions]
"""

import argparse
import csv
import json
import os
import pathlib
import py_compile
import subprocess
import sys
import time

import implementations
import workloads

RESULTS = implementations.BENCH / "results"
PYTHON_VERSION = "%d.%d" % sys.version_info[:2]
# Each version's own, so that the versions' runs can go side by side.
RAW_CALLS = RESULTS / f"calls-{PYTHON_VERSION}.json"
RAW_IMPORT = RESULTS / f"import-{PYTHON_VERSION}.json"
IMPORT_CASE = workloads.Case("import", workloads.Workload("import", "import of the module (deps loaded)", "", inner=1,
                                                         calls_fs=False), "gcsfs")


# ---------------------------------------------------------------- running


def pyperf_round(script, raw, round_index, args, extra):
    """One round of `script`: the default build's process, and the generic
    build's, in an order that alternates between rounds."""
    runs = [("default", [args.build_dir])]
    if args.generic_build_dir:
        runs.append(("generic", [args.generic_build_dir, "--as-generic"]))
    if round_index % 2:
        runs.reverse()
    for build, (build_dir, *more) in runs:
        command = [sys.executable, str(implementations.BENCH / script), "--quiet", "--append", str(raw),
                   "--build-dir", build_dir, *more, *extra]
        if round_index % 2:
            command.append("--module-first")
        print(f"  round {round_index + 1}/{args.rounds}: {script}, {build} build", flush=True)
        subprocess.run(command, check=True, cwd=implementations.ROOT)


def available_workloads(args):
    """Names of the cases whose method exists in both implementations."""
    classes = implementations.load(args.build_dir)
    ready, pending = [], []
    for case in workloads.cases(args.only):
        if all(workloads.available(case.name, c) for c in classes.values()):
            ready.append(case.name)
        else:
            pending.append(case.name)
    return ready, pending


def check_generic(args):
    """The generic build directory if it holds a module, else None with a note."""
    if not args.generic_build_dir:
        return None
    found = list(pathlib.Path(args.generic_build_dir).glob("storer*.so")) + \
        list(pathlib.Path(args.generic_build_dir).glob("storer*.pyd"))
    if not found:
        print(f"{args.generic_build_dir}: no module built there; no generic column", flush=True)
        return None
    return str(pathlib.Path(args.generic_build_dir).resolve())


def run_benchmarks(args, ready):
    for raw in (RAW_CALLS, RAW_IMPORT):
        raw.unlink(missing_ok=True)
    py_compile.compile(str(implementations.MODEL), doraise=True)
    timing = ["--processes", str(args.processes), "--values", str(args.values), "--warmups", str(args.warmups)]
    print(f"timing {len(ready)} workloads, {args.rounds} rounds", flush=True)
    for round_index in range(args.rounds):
        pyperf_round("bench_calls.py", RAW_CALLS, round_index, args, [*timing, "--only", ",".join(ready)])
    if "import" in ready:
        per_round = max(args.import_processes // args.rounds, 1)
        for round_index in range(args.rounds):
            pyperf_round("bench_import.py", RAW_IMPORT, round_index, args, ["--processes", str(per_round)])
    print("counting allocations", flush=True)
    counted = subprocess.run([sys.executable, str(implementations.BENCH / "allocations.py"),
                              "--build-dir", args.build_dir, "--only", ",".join(ready)],
                             check=True, capture_output=True, text=True, cwd=implementations.ROOT)
    return json.loads(counted.stdout)


def count_instructions(args):
    """bench/instructions.py over the same cases and builds; its table."""
    command = [sys.executable, str(implementations.BENCH / "instructions.py"), "--build-dir", args.build_dir]
    if args.generic_build_dir:
        command += ["--generic-build-dir", args.generic_build_dir]
    if args.fast:
        command.append("--fast")
    if args.only:
        command += ["--only", ",".join(args.only)]
    print("counting instructions under callgrind", flush=True)
    return subprocess.run(command, check=True, capture_output=True, text=True, cwd=implementations.ROOT).stdout


# ---------------------------------------------------------------- reporting


def medians():
    import pyperf

    found = {}
    for raw in (RAW_CALLS, RAW_IMPORT):
        if raw.exists():
            for bench in pyperf.BenchmarkSuite.load(str(raw)).get_benchmarks():
                values = bench.get_values()
                found[bench.get_name()] = {"median": bench.median(), "values": len(values),
                                           "mad": bench.median_abs_dev()}
    return found


def format_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def rate_of(seconds):
    """MB/s (10^6 bytes) of one 256 MiB write taking `seconds`."""
    return workloads.WRITE_BYTES / seconds / 1e6


def target_met(workload, speedup, copy_share):
    if workload.target == "ratio>=3":
        return speedup >= 3.0
    if workload.target == "ratio>1":
        return speedup > 1.0
    if workload.target == "vs bare copy>=0.95":
        return copy_share >= 0.95
    return speedup >= 0.95


# Where the chart marks each target on the speed-up axis (the copy's target
# is a share of the bare copy, not a speed-up: no mark).
SPEEDUP_GOAL = {"ratio>=0.95": 0.95, "ratio>=3": 3.0, "ratio>1": 1.0}

TARGET_TEXT = {"ratio>=0.95": "≥ 0.95×", "ratio>=3": "≥ 3×", "ratio>1": "> 1×",
               "vs bare copy>=0.95": "≥ 0.95 of bare copy"}


def table_rows(found, counts, ready, pending):
    rows = []
    for case in [*workloads.cases(), IMPORT_CASE]:
        name, workload = case.name, case.workload
        alloc = counts.get(name, {})
        shape = case.shape_title if name != "import" else "(none)"
        if name in pending or f"{name}[module]" not in found:
            if name in pending:
                rows.append({"workload": workload.title, "fs": shape, "baseline": "", "module": "pending",
                             "speed-up": "", "allocations": "", "target": TARGET_TEXT[workload.target], "met": ""})
            continue
        base, mod = found[f"{name}[baseline]"], found[f"{name}[module]"]
        speedup = base["median"] / mod["median"]
        copy_share = None
        if workload.kind == "rate":
            bare = found["write[bare copy]"]
            copy_share = bare["median"] / mod["median"]
            shown = (f"{rate_of(base['median']):,.0f} MB/s", f"{rate_of(mod['median']):,.0f} MB/s")
        else:
            shown = (format_time(base["median"]), format_time(mod["median"]))
        allocations = ""
        if alloc.get("baseline") is not None and alloc.get("module") is not None:
            allocations = f"{alloc['baseline']:.2f} → {alloc['module']:.2f}"
        met = target_met(workload, speedup, copy_share)
        target = TARGET_TEXT[workload.target]
        if copy_share is not None:
            target += f" (is {copy_share:.3f})"
        other_speedups = {other: f"{base['median'] / found[f'{name}[{other}]']['median']:.2f}×"
                          for other in OTHERS if f"{name}[{other}]" in found}
        rows.append({"workload": workload.title, "fs": shape, "baseline": shown[0], "module": shown[1],
                     "speed-up": f"{speedup:.2f}×", **other_speedups, "allocations": allocations, "target": target,
                     "met": "yes" if met else "NO",
                     "_speedup": speedup, "_name": name, "_target": workload.target, "_met": met,
                     "_baseline_s": base["median"], "_module_s": mod["median"],
                     "_values": min(base["values"], mod["values"])})
        if copy_share is not None and name == "write":  # the limit once, under the first write
            bare = found["write[bare copy]"]
            rows.append({"workload": "bare copy, same reads, no write (limit)", "fs": "",
                         "baseline": f"{rate_of(bare['median']):,.0f} MB/s", "module": "", "speed-up": "",
                         "allocations": f"{alloc.get('bare copy', 0):.2f}" if alloc else "", "target": "",
                         "met": "", "_bare_s": bare["median"]})
    return rows


# The columns beside the module's: the generic build's, then the peers'.
OTHERS = ("generic", *implementations.PEERS)
COLUMNS = ["workload", "fs", "baseline", "module", "speed-up", *OTHERS, "allocations", "target", "met"]
HEADINGS = ["workload", "filesystem", "baseline (median)", "module (median)", "speed-up",
            *(f"{other} speed-up" for other in OTHERS), "allocations/call (baseline → module)",
            "target", "met"]


def markdown_table(rows):
    # A column nobody has (no generic build given) is left out.
    kept = [i for i, c in enumerate(COLUMNS) if c not in OTHERS or any(row.get(c) for row in rows)]
    lines = ["| " + " | ".join(HEADINGS[i] for i in kept) + " |", "|" + "---|" * len(kept)]
    lines += ["| " + " | ".join(row.get(COLUMNS[i], "") for i in kept) + " |" for row in rows]
    return "\n".join(lines)


def describe_run(args):
    generic = ("the generic build (every speed switch off) timed in processes of its own, interleaved with the "
               "default build's" if args.generic_build_dir else "no generic build given: no generic column")
    return (f"{args.rounds} interleaved rounds × {args.processes} worker processes × {args.values} values "
            f"(+{args.warmups} warm-up) per benchmark; import: {args.import_processes} processes, one first import "
            f"each; median of all values; {generic}. CPython {sys.version.split()[0]}, {os.cpu_count()} CPUs, "
            f"{time.strftime('%Y-%m-%d %H:%M')}.")


def write_chart(rows, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    timed = [r for r in rows if "_speedup" in r]
    copy = next((r for r in rows if r.get("_name") == "write"), None)
    bare = next((r for r in rows if "_bare_s" in r), None)
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 0.45 * len(timed) + 2),
                                      gridspec_kw={"width_ratios": [3, 1.3]})
    other_shapes = {title for shape, title in workloads.SHAPE_TITLES.items() if shape != "gcsfs"}
    names = [r["workload"] + (f" ({r['fs']} fs)" if r["fs"] in other_shapes else "") for r in timed]
    speedups = [r["_speedup"] for r in timed]
    colours = ["tab:green" if r["_met"] else "tab:red" for r in timed]
    positions = range(len(timed))
    left.barh(positions, speedups, color=colours)
    left.set_yticks(list(positions), names)
    left.invert_yaxis()
    left.axvline(1.0, color="black", linewidth=0.8)
    left.set_xscale("log")
    low, high = min(0.5, min(speedups) / 1.3), max(speedups) * 1.8
    left.set_xlim(low, high)
    left.set_xticks([t for t in (0.25, 0.5, 1, 2, 3, 5, 10, 20) if low <= t <= high])
    left.xaxis.set_major_formatter(matplotlib.ticker.FormatStrFormatter("%g×"))
    left.xaxis.set_minor_locator(matplotlib.ticker.NullLocator())
    left.set_xlabel("speed-up over the pure-Python baseline (log scale); black mark: target; red: missed")
    for y, row in zip(positions, timed):
        goal = SPEEDUP_GOAL.get(row["_target"])
        if goal is not None:
            left.plot([goal, goal], [y - 0.42, y + 0.42], color="black", linewidth=1.5)
        label_at = max(row["_speedup"], goal or 0) * 1.03
        left.text(label_at, y, f"{row['_speedup']:.2f}×", va="center", fontsize=8)
    if copy and bare:
        labels = ["baseline", "module", "bare copy"]
        rates = [rate_of(copy["_baseline_s"]), rate_of(copy["_module_s"]), rate_of(bare["_bare_s"])]
        right.bar(labels, rates, color=["tab:gray", "tab:blue", "tab:olive"])
        for x, value in enumerate(rates):
            right.text(x, value, f"{value:,.0f}", ha="center", va="bottom", fontsize=8)
        right.set_ylabel("MB/s")
        right.set_title("write: 256 MiB from BytesIO", fontsize=10)
    else:
        right.axis("off")
    fig.suptitle("storer: GcsStorer (C++ module) against the same class in Python")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def write_reports(rows, description):
    RESULTS.mkdir(exist_ok=True)
    table = markdown_table(rows)
    report = f"{table}\n\n{description}\n"
    (RESULTS / "results.md").write_text(report)
    # Each version's latest table stays beside the latest run's.
    (RESULTS / f"results-{PYTHON_VERSION}.md").write_text(report)
    with open(RESULTS / "results.csv", "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["workload", "filesystem", "baseline_median_s", "module_median_s", "speedup", "allocations",
                         "target", "met"])
        for row in rows:
            writer.writerow([row["workload"], row["fs"], row.get("_baseline_s", row.get("_bare_s", "")),
                             row.get("_module_s", ""), f"{row['_speedup']:.4f}" if "_speedup" in row else "",
                             row["allocations"], row["target"], row["met"]])
    write_chart(rows, RESULTS / "results.png")
    return table


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(implementations.DEFAULT_BUILD_DIR))
    parser.add_argument("--generic-build-dir", default="",
                        help="a build with STORER_GENERIC=ON, measured beside the default one")
    parser.add_argument("--no-instructions", action="store_true", help="no instruction counts")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--processes", type=int, default=2, help="worker processes per benchmark and round")
    parser.add_argument("--values", type=int, default=6)
    parser.add_argument("--warmups", type=int, default=1)
    parser.add_argument("--import-processes", type=int, default=24, help="in all rounds together")
    parser.add_argument("--fast", action="store_true", help="fewer rounds and processes, for a quick look")
    parser.add_argument("--only", default="", help="comma-separated workload or case names (import included)")
    parser.add_argument("--report-only", action="store_true", help="tabulate the last run again")
    args = parser.parse_args()
    if args.fast:
        args.rounds, args.processes, args.values, args.import_processes = 2, 1, 3, 8
    args.only = [name for name in args.only.split(",") if name]
    args.build_dir = str(pathlib.Path(args.build_dir).resolve())
    args.generic_build_dir = check_generic(args)
    ready, pending = available_workloads(args)
    if not args.only or "import" in args.only:
        ready.append("import")
    last_run = RESULTS / f"last_run-{PYTHON_VERSION}.json"
    if args.report_only:
        saved = json.loads(last_run.read_text())
    else:
        saved = {"allocations": run_benchmarks(args, ready), "description": describe_run(args)}
        last_run.write_text(json.dumps(saved, indent=1))
    rows = table_rows(medians(), saved["allocations"], ready, pending)
    print()
    print(write_reports(rows, saved["description"]))
    print()
    print(saved["description"])
    print(f"written to {RESULTS.relative_to(implementations.ROOT)}/results.md (and results-{PYTHON_VERSION}.md), "
          "results.csv and results.png")
    if not args.report_only and not args.no_instructions:
        print()
        print(count_instructions(args))


if __name__ == "__main__":
    main()
