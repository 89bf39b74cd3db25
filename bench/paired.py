"""Paired timings of cases in one process: the plain class and the module
over filesystems of the same shape, their loops alternated many times, so that what the
machine does meanwhile falls on both alike. Prints the median time per
call of each and their ratio (baseline / module: above 1.00× the module
is faster).

    .venv-bench-3.X/bin/python bench/paired.py [--only w1,w2] [--build-dir DIR]

A quicker and steadier look at a few rows than bench/run.py's rounds of
worker processes, which it does not replace: both run in one process
here, with one hash seed and one layout of memory.
"""

import argparse
import statistics
import sys

import implementations
import workloads

LOOPS = 200          # passes of each case's loop per sample
SAMPLES = 301        # samples of each implementation, alternated


def paired(name, classes, loops, samples):
    timed = {impl: workloads.make(name, cls) for impl, cls in classes.items()}
    for each in timed.values():
        each.run(loops)  # warm: caches filled, code specialised
    times = {impl: [] for impl in timed}
    order = list(timed)
    for i in range(samples):
        for impl in (order if i % 2 == 0 else reversed(order)):
            times[impl].append(timed[impl].run(loops) / (loops * timed[impl].inner))
    return {impl: statistics.median(values) for impl, values in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(implementations.DEFAULT_BUILD_DIR))
    parser.add_argument("--only", default="", help="comma-separated workload or case names")
    parser.add_argument("--loops", type=int, default=LOOPS)
    parser.add_argument("--samples", type=int, default=SAMPLES)
    args = parser.parse_args()
    classes = implementations.load(args.build_dir, with_peers=False)
    only = [name for name in args.only.split(",") if name]
    print("| workload | filesystem | baseline | module | baseline / module |")
    print("|---|---|---|---|---|")
    for case in workloads.cases(only):
        if not case.workload.unroll:  # a walk or a write: one call is a whole run
            continue
        medians = paired(case.name, classes, args.loops, args.samples)
        base, module = medians["baseline"], medians["module"]
        print(f"| {case.title} | {case.shape_title} | {base * 1e9:,.1f} ns | {module * 1e9:,.1f} ns "
              f"| {base / module:.2f}× |", flush=True)
    print(f"\nMedians of {args.samples} samples of {args.loops} loops each, the implementations alternated "
          f"in one process; CPython {sys.version.split()[0]}.")


if __name__ == "__main__":
    main()
