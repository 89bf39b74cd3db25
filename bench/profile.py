"""Profiles one case of one implementation under callgrind (or, with
--pairs, counts several).

    .venv-bench-3.X/bin/python bench/profile.py CASE [--impl module] [--calls N]

CASE is a workload's name (on the gcsfs filesystem subclass) or
"<name>@plain" (on the plain filesystem class), "<name>@builtin" (on the
builtin operations), or "import". Runs the
case's statement N times inside the collection window of
_bench_helper.profiled (imports and set-up are not collected), writes
bench/results/callgrind.<case>.<impl>.out and prints the instructions in
the window and per call with callgrind_annotate's inclusive summary. A run with
--no-valgrind just executes the window once, for use under perf record.
With --pairs (bench/instructions.py), the cases run one after the other in
one process, each with a window of N calls and one of 2N, and what is
printed is one call's count of each, as JSON; the dumps go to the build
directory and are removed.
"""

import argparse
import importlib
import json
import os
import pathlib
import re
import subprocess
import sys

import helper
import implementations
import peers
import workloads


# The calls of one window for the cases that are not repeated N times: a
# walk is N = its 100,000 paths, a write N = 1.
FIXED_CALLS = {"walk_file": workloads.WALK_FILES, "write": 1, "bare_copy": 1}


def calls_of(case, default):
    return FIXED_CALLS.get(case.partition("@")[0], default)


def window(args):
    """In the profiled process: set up, then run the calls inside the window
    (for "import": the first import of the implementation, dependencies
    loaded before). With --pairs, each case of the list in turn, N calls
    then 2N calls, each in a window of its own."""
    bench_helper = helper.load(args.build_dir)
    if args.workload == "import":
        import bench_import

        implementations.add_paths(args.build_dir, first=args.impl)
        if args.impl in implementations.PEERS:
            sys.path.insert(0, str(peers.peer_dir(args.build_dir)))
        bench_import.preload_dependencies()
        bench_import.answer_default_at_once()
        name = implementations.MODULE_NAMES[args.impl]
        bench_helper.profiled(lambda: importlib.import_module(name))
        return
    classes = implementations.load(args.build_dir, with_peers=args.impl in implementations.PEERS)
    for case in args.workload.split(","):
        if case == "bare_copy":
            timed = workloads.make_bare_copy()
        else:
            timed = workloads.make(case, classes[args.impl])
        calls = calls_of(case, args.calls) if args.pairs else args.calls
        loops = max(calls // timed.inner, 1)
        timed.run(max(loops // 10, 1))  # warm, outside the window
        bench_helper.profiled(lambda timed=timed: timed.run(loops))
        if args.pairs:
            bench_helper.profiled(lambda timed=timed: timed.run(2 * loops))
        del timed


def dump_total(path):
    """The event total of one callgrind dump (its "totals:" or "summary:" line)."""
    with open(path) as dump:
        for line in dump:
            if line.startswith(("totals:", "summary:")):
                return int(line.split()[1])
    raise RuntimeError(f"{path}: no total")


def window_totals(script, arguments, out):
    """Runs `script arguments --in-window` under callgrind with a dump after
    each collection window, and returns each window's instruction total,
    in order; the dumps (`out`.N) are removed."""
    command = ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=bench_profiled",
               "--dump-after=bench_profiled", f"--callgrind-out-file={out}", sys.executable, str(script),
               *arguments, "--in-window"]
    for old in out.parent.glob(out.name + "*"):
        old.unlink()
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    dumps = sorted((p for p in out.parent.glob(out.name + ".*") if p.suffix[1:].isdigit()),
                   key=lambda p: int(p.suffix[1:]))
    totals = [dump_total(p) for p in dumps]
    for p in out.parent.glob(out.name + "*"):
        p.unlink()
    return totals


def pairs(args, out):
    """Under callgrind, one dump after each window: the instructions of one
    call of each case, (2N calls - N calls) / N."""
    totals = window_totals(__file__, [args.workload, "--impl", args.impl, "--calls", str(args.calls),
                                      "--build-dir", args.build_dir, "--pairs"], out)
    cases = args.workload.split(",")
    if len(totals) != 2 * len(cases):
        raise RuntimeError(f"{len(totals)} dumps for {len(cases)} cases")
    return {case: (totals[2 * i + 1] - totals[2 * i]) / calls_of(case, args.calls) for i, case in enumerate(cases)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("workload", metavar="case")
    parser.add_argument("--impl", default="module", choices=implementations.IMPLEMENTATIONS)
    parser.add_argument("--calls", type=int, default=20000)
    parser.add_argument("--build-dir", default=str(implementations.DEFAULT_BUILD_DIR))
    parser.add_argument("--tag", default="", help="added to the output file's name")
    parser.add_argument("--no-valgrind", action="store_true")
    parser.add_argument("--in-window", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--pairs", action="store_true",
                        help="cases comma-separated, each counted as (2N calls - N calls) / N; prints JSON")
    parser.add_argument("--annotate", default="--inclusive=yes", help="options for callgrind_annotate")
    args = parser.parse_args()
    if args.in_window or args.no_valgrind:
        window(args)
        return
    helper.build(args.build_dir)
    if args.pairs:
        scratch = pathlib.Path(args.build_dir) / "profiles"
        scratch.mkdir(exist_ok=True)
        out = scratch / f"callgrind.pairs.{args.impl}{args.tag}.{os.getpid()}.out"
        print(json.dumps(pairs(args, out)))
        return
    out = implementations.BENCH / "results" / f"callgrind.{args.workload}.{args.impl}{args.tag}.out"
    command = ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=bench_profiled",
               f"--callgrind-out-file={out}", sys.executable, __file__, args.workload, "--impl", args.impl,
               "--calls", str(args.calls), "--build-dir", args.build_dir, "--in-window"]
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    annotated = subprocess.run(["callgrind_annotate", *args.annotate.split(), str(out)],
                               check=True, capture_output=True, text=True).stdout
    total = re.search(r"([\d,]+) \(100.0%\)\s+PROGRAM TOTALS", annotated)
    if total:
        instructions = int(total.group(1).replace(",", ""))
        print(f"{args.workload} [{args.impl}]: {instructions:,} instructions in the window")
        print(f"{args.workload} [{args.impl}]: {instructions / args.calls:,.0f} instructions per call")
    print(annotated)


if __name__ == "__main__":
    main()
