"""Profiles one workload of one implementation under callgrind.

    .venv/bin/python bench/profile.py WORKLOAD [--impl module] [--calls N]

Runs the workload's statement N times inside the collection window of
_bench_helper.profiled (imports and set-up are not collected), writes
bench/results/callgrind.<workload>.<impl>.out and prints the instructions
per call with callgrind_annotate's inclusive summary. A run with
--no-valgrind just executes the window once, for use under perf record.
"""

import argparse
import importlib
import re
import subprocess
import sys

import helper
import implementations
import workloads


def window(args):
    """In the profiled process: set up, then run the calls inside the window
    (for "import": the first import of the implementation, dependencies
    loaded before)."""
    bench_helper = helper.load(args.build_dir)
    if args.workload == "import":
        import bench_import

        implementations.add_paths(args.build_dir, first=args.impl)
        bench_import.preload_dependencies()
        bench_import.answer_default_at_once()
        name = implementations.MODULE_NAMES[args.impl]
        bench_helper.profiled(lambda: importlib.import_module(name))
        return
    classes = implementations.load(args.build_dir, with_peers=args.impl in implementations.PEERS)
    if args.workload == "bare_copy":
        timed = workloads.make_bare_copy()
    else:
        timed = workloads.make(args.workload, classes[args.impl])
    loops = max(args.calls // timed.inner, 1)
    timed.run(max(loops // 10, 1))  # warm, outside the window
    bench_helper.profiled(lambda: timed.run(loops))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("workload")
    parser.add_argument("--impl", default="module", choices=implementations.IMPLEMENTATIONS)
    parser.add_argument("--calls", type=int, default=20000)
    parser.add_argument("--build-dir", default=str(implementations.DEFAULT_BUILD_DIR))
    parser.add_argument("--tag", default="", help="added to the output file's name")
    parser.add_argument("--no-valgrind", action="store_true")
    parser.add_argument("--in-window", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--annotate", default="--inclusive=yes", help="options for callgrind_annotate")
    args = parser.parse_args()
    if args.in_window or args.no_valgrind:
        window(args)
        return
    helper.build(args.build_dir)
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
        print(f"{args.workload} [{args.impl}]: {instructions / args.calls:,.0f} instructions per call")
    print(annotated)


if __name__ == "__main__":
    main()
