"""Allocation requests per call of every case, baseline and module.

Prints one JSON object {case: {implementation: requests per call}}.
The requests are those that reach the interpreter's "mem" and "object"
allocators (free lists and the frame stack ask for nothing), counted by
the small helper bench/bench_helper.c (see helper.py).
Objects that a call returns and that are dropped afterwards count too.
"""

import argparse
import json
import sys

import helper
import implementations
import workloads


def requests_per_call(timed, counter, loops):
    timed.run(max(loops // 10, 1))  # warm: caches, free lists, specialised instructions
    counter.start()
    timed.run(loops)
    requests = counter.stop()
    return requests / (loops * timed.inner)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=str(implementations.DEFAULT_BUILD_DIR))
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    counter = helper.load(args.build_dir)

    classes = implementations.load(args.build_dir)
    counts = {}
    for case in workloads.cases():
        if args.only and case.name not in args.only.split(","):
            continue
        loops = 2 if case.workload.name in ("write", "walk_file") else 2000
        row = {}
        for impl, storer_class in classes.items():
            if not workloads.available(case.name, storer_class):
                row[impl] = None
                continue
            row[impl] = requests_per_call(workloads.make(case.name, storer_class), counter, loops)
        if case.name == "write":
            row["bare copy"] = requests_per_call(workloads.make_bare_copy(), counter, loops)
        counts[case.name] = row
    json.dump(counts, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
