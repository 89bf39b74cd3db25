"""Instructions per call of every case under callgrind, each implementation.

    .venv-bench-3.X/bin/python bench/instructions.py [--fast] [--only w1,w2]
        [--impls baseline,module] [--generic-build-dir DIR] [--jobs N]

A count of executed instructions does not depend on what else the machine
is doing, so it complements the timings of `make bench` on a shared or
noisy machine (it does not replace them: a cache miss costs no
instruction). Each case (a workload on one filesystem shape, see
bench/workloads.py) runs in a process of its own under
`valgrind --tool=callgrind` (bench/profile.py), the collection limited to
the timed calls, twice: N calls and 2N calls, so that the difference over
N is the cost of one call, without the window's own set-up. The import is
one first import, the collection around the import alone (the plain model
from its cached bytecode, the dependencies loaded before).

The implementations: the plain class (baseline), the module, the module's
generic build (every speed switch off; with --generic-build-dir), and the
plain class compiled by Cython and by mypyc. Writes
bench/results/instructions.md and instructions-<version>.md (a run with
--only or --impls just prints its rows).
"""

import argparse
import concurrent.futures
import json
import math
import os
import py_compile
import re
import subprocess
import sys

import helper
import implementations
import peers
import workloads

RESULTS = implementations.BENCH / "results"

# Calls per window (N; the second window makes 2N): enough to make the
# loop's set-up negligible against the difference. A walk is one walk of
# its paths, a write one write, whatever N (bench/profile.py).
DEFAULT_CALLS = 20000
FAST_CALLS = 2000
# Cases per profiled process: the processes run side by side.
CASES_PER_PROCESS = 4

# Each column: (name, implementation given to profile.py, which build).
COLUMNS = [("baseline", "baseline", "default"), ("module", "module", "default"),
           ("generic", "module", "generic"), ("cython", "cython", "default"), ("mypyc", "mypyc", "default")]


def profile(cases, column, build_dirs, fast):
    """{case: instructions of one call} of column `column` (the import: of
    the first import), all cases in one process."""
    _, impl, build = next(c for c in COLUMNS if c[0] == column)
    command = [sys.executable, str(implementations.BENCH / "profile.py"), ",".join(cases), "--impl", impl,
               "--build-dir", build_dirs[build],
               # Apart for each build directory (one per version): runs side by side never share a file.
               "--tag", f".{column}.{os.path.basename(build_dirs[build])}"]
    if cases == ["import"]:
        output = subprocess.run([*command, "--calls", "1"], check=True, capture_output=True, text=True).stdout
        found = re.search(r": ([\d,]+) instructions in the window", output)
        return {"import": int(found.group(1).replace(",", ""))}
    command += ["--pairs", "--calls", str(FAST_CALLS if fast else DEFAULT_CALLS)]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return {case: round(value) for case, value in json.loads(output.splitlines()[-1]).items()}


def geomean(ratios):
    return math.exp(sum(math.log(r) for r in ratios) / len(ratios)) if ratios else None


def table(names, counted, columns):
    compared = [c for c in columns if c != "baseline"]
    shown = list(columns)
    lines = ["| workload | filesystem | " + " | ".join(shown) + " | "
             + " | ".join(f"baseline / {c}" for c in compared) + " |",
             "|---|---|" + "---|" * (len(shown) + len(compared))]
    ratios = {(shape, c): [] for shape in workloads.SHAPES for c in compared}
    for name in names:
        if name == "import":
            title, shape_title = "import of the module (deps loaded)", "(none)"
        else:
            case = workloads.case(name)
            title, shape_title = case.title.replace(" (MB/s)", ""), case.shape_title
        counts = [counted.get((name, c)) for c in shown]
        base = counted.get((name, "baseline"))
        cells = [f"{c:,}" if c else "" for c in counts]
        row_ratios = []
        for c in compared:
            value = counted.get((name, c))
            row_ratios.append(f"{base / value:.2f}×" if base and value else "")
            if base and value and name not in ("import", "write", "write@plain"):
                case = workloads.case(name)
                # A row without a filesystem call counts in both shapes' means.
                for shape in (workloads.SHAPES if not case.workload.calls_fs else (case.shape,)):
                    ratios[(shape, c)].append(base / value)
        lines.append(f"| {title} | {shape_title} | " + " | ".join(cells) + " | " + " | ".join(row_ratios) + " |")
    if ("bare_copy", "module") in counted:
        lines.append(f"| bare copy, same reads, no write (limit) | | {counted[('bare_copy', 'module')]:,} |"
                     + " |" * (len(shown) - 1 + len(compared)))
    for shape in workloads.SHAPES:
        means = [geomean(ratios[(shape, c)]) for c in compared]
        if any(means):
            lines.append(f"| geomean of the calls (write aside; the rows without fs calls in both) "
                         f"| {workloads.SHAPE_TITLES[shape]} |"
                         + " |" * len(shown)
                         + "".join(f" {m:.2f}× |" if m else " |" for m in means))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(implementations.DEFAULT_BUILD_DIR))
    parser.add_argument("--generic-build-dir", default="", help="a build with STORER_GENERIC=ON (a column of its own)")
    parser.add_argument("--only", default="", help="comma-separated workload or case names, import included")
    parser.add_argument("--impls", default="", help="columns to count, of " + ",".join(c[0] for c in COLUMNS))
    parser.add_argument("--fast", action="store_true", help=f"N = {FAST_CALLS} calls instead of {DEFAULT_CALLS}")
    parser.add_argument("--jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) // 2)))
    args = parser.parse_args()
    only = [n for n in args.only.split(",") if n]
    names = [c.name for c in workloads.cases(only)]
    if not only or "import" in only:
        names.append("import")
    build_dirs = {"default": os.path.abspath(args.build_dir)}
    if args.generic_build_dir:
        build_dirs["generic"] = os.path.abspath(args.generic_build_dir)
    columns = [c[0] for c in COLUMNS if c[2] in build_dirs and (not args.impls or c[0] in args.impls.split(","))]
    # Built once here, before the profiles run side by side: the helper in
    # each build, the peers, and the model's cached bytecode.
    for build_dir in build_dirs.values():
        helper.build(build_dir)
    if any(c in peers.PEERS for c in columns):
        peers.build(build_dirs["default"])
    py_compile.compile(str(implementations.MODEL), doraise=True)
    calls = [n for n in names if n != "import"]
    groups = [calls[i:i + CASES_PER_PROCESS] for i in range(0, len(calls), CASES_PER_PROCESS)]
    tasks = [(group, c) for group in groups for c in columns]
    if "write" in names and "module" in columns:
        tasks.append((["bare_copy"], "module"))
    if "import" in names:
        tasks += [(["import"], c) for c in columns]
    # The longest first: the imports of the peers, then the writes.
    tasks.sort(key=lambda t: ("import" not in t[0], not any(n.startswith("write") for n in t[0])))
    counted = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for (_group, column), found in zip(tasks, pool.map(lambda t: profile(*t, build_dirs, args.fast), tasks)):
            counted.update({(name, column): value for name, value in found.items()})
    text = table(names, counted, columns)
    calls = FAST_CALLS if args.fast else DEFAULT_CALLS
    note = (f"Instructions executed per call, counted by callgrind as the difference of N and 2N calls over N "
            f"(N = {calls:,}; per path for walk_file, N = one walk of {workloads.WALK_FILES:,} paths; per 256 MiB "
            f"write, N = 1); per first import, the collection around the import alone. CPython "
            f"{sys.version.split()[0]}." + ("" if "generic" in columns else
                                           " No generic build given: no generic column."))
    if not only and not args.impls:  # a partial table is printed, never kept
        RESULTS.mkdir(exist_ok=True)
        (RESULTS / "instructions.md").write_text(f"{text}\n\n{note}\n")
        version = "%d.%d" % sys.version_info[:2]
        (RESULTS / f"instructions-{version}.md").write_text(f"{text}\n\n{note}\n")
    print(text)
    print()
    print(note)


if __name__ == "__main__":
    main()
