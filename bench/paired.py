"""Paired timings of cases in one process: the plain class and the module
over filesystems of the same shape, their loops alternated many times, so that what the
machine does meanwhile falls on both alike. Prints the median time per
call of each and their ratio (baseline / module: above 1.00× the module
is faster).

    .venv-bench-3.X/bin/python bench/paired.py [--only w1,w2] [--build-dir DIR] [--entries]

A quicker and steadier look at a few rows than bench/run.py's rounds of
worker processes, which it does not replace: both run in one process
here, with one hash seed and one layout of memory.

With --entries, a plain-class row also times, alternated with its two
implementations, the premium of each Python function the module enters
in one call of its statement (bench/entry_cost.py: the call from C less
the interpreter's inline call), and adds their sum and the ratio with the
module's time less that sum.
"""

import argparse
import sys

import alternated
import entry_cost
import implementations
import workloads

LOOPS = 200          # passes of each case's loop per sample
SAMPLES = 301        # samples of each implementation, alternated


def workload_timer(name, cls, loops):
    """Seconds per call of one sample of a case's loop."""
    timed = workloads.make(name, cls)
    return lambda: timed.run(loops) / (loops * timed.inner)


def entry_timers(entry, callees, steps):
    """(callee, loop) -> timer, for the premium of each callee's entry."""
    known = entry_cost.callees()
    return {(callee, loop): alternated.loop_timer(run, steps)
            for callee in dict.fromkeys(callees)
            for loop, run in entry_cost.loops(entry, *known[callee][1:], public=False).items()}


def entries_premium(medians, callees):
    """Seconds of the entries' premium in one call of the row's statement."""
    known = entry_cost.callees()
    total = 0.0
    for callee in callees:
        per_step = {key[1]: value for key, value in medians.items() if isinstance(key, tuple) and key[0] == callee}
        made = entry_cost.costs(per_step, len(known[callee][2]))
        total += made["direct"] - made["inline"]
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(implementations.DEFAULT_BUILD_DIR))
    parser.add_argument("--only", default="", help="comma-separated workload or case names")
    parser.add_argument("--loops", type=int, default=LOOPS)
    parser.add_argument("--samples", type=int, default=SAMPLES)
    parser.add_argument("--entries", action="store_true",
                        help="on the plain-class rows, also the premium of the module's entries of Python functions")
    args = parser.parse_args()
    classes = implementations.load(args.build_dir, with_peers=False)
    entry = entry_cost.load_entry_helper(args.build_dir) if args.entries else None
    only = [name for name in args.only.split(",") if name]
    extra = " entries' premium | baseline / (module − premium) |" if entry else ""
    print("| workload | filesystem | baseline | module | baseline / module |" + extra)
    print("|---|---|---|---|---|" + ("---|---|" if entry else ""))
    for case in workloads.cases(only):
        if not case.workload.unroll:  # a walk or a write: one call is a whole run
            continue
        timers = {impl: workload_timer(case.name, cls, args.loops) for impl, cls in classes.items()}
        callees = entry_cost.ROW_CALLEES.get(case.workload.name, ()) if entry and case.shape == "plain" else ()
        if callees:
            timers.update(entry_timers(entry, callees, args.loops * workloads.UNROLL))
        medians = alternated.medians(timers, args.samples)
        base, module = medians["baseline"], medians["module"]
        row = (f"| {case.title} | {case.shape_title} | {base * 1e9:,.1f} ns | {module * 1e9:,.1f} ns "
               f"| {base / module:.2f}× |")
        if callees:
            premium = entries_premium(medians, callees)
            row += f" {premium * 1e9:+,.1f} ns | {base / (module - premium):.2f}× |"
        elif entry:
            row += " – | – |"
        print(row, flush=True)
    print(f"\nMedians of {args.samples} samples of {args.loops} loops each, the implementations alternated "
          f"in one process; CPython {sys.version.split()[0]}.")


if __name__ == "__main__":
    main()
