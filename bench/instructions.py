"""Instructions per call of every workload under callgrind, baseline and module.

    .venv/bin/python bench/instructions.py [--only w1,w2] [--impls baseline,module] [--jobs N]

A count of executed instructions does not depend on what else the machine
is doing, so it complements the timings of `make bench` on a shared or
noisy machine (it does not replace them: a cache miss costs no
instruction). Each workload runs in a process of its own under
`valgrind --tool=callgrind` (bench/profile.py), the collection limited to
the timed calls. Writes bench/results/instructions.md and
instructions-<version>.md (a run with --only or --impls just prints its
rows: --impls baseline,module against a build with some speed switches off,
say, which needs no peer built).
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

import implementations
import workloads

RESULTS = implementations.BENCH / "results"

# Calls per profile: enough to make the loop's set-up negligible.
CALLS = {"walk_file": workloads.WALK_FILES, "write": 1, "import": 1, "bare_copy": 1}


def count(workload, impl, build_dir):
    command = [sys.executable, str(implementations.BENCH / "profile.py"), workload, "--impl", impl,
               "--calls", str(CALLS.get(workload, 20000)), "--build-dir", build_dir]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    found = re.search(r": ([\d,]+) instructions per call", output)
    return int(found.group(1).replace(",", ""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=str(implementations.DEFAULT_BUILD_DIR))
    parser.add_argument("--only", default="")
    parser.add_argument("--impls", default="", help="implementations to count, of " + ",".join(implementations.IMPLEMENTATIONS))
    parser.add_argument("--jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) // 2)))
    args = parser.parse_args()
    names = [w.name for w in workloads.WORKLOADS] + ["import"]
    if args.only:
        names = [n for n in names if n in args.only.split(",")]
    # The peers are compiled modules of the model: no import of their own to count.
    impls = [i for i in implementations.IMPLEMENTATIONS if not args.impls or i in args.impls.split(",")]
    tasks = [(n, impl) for n in names for impl in impls
             if n != "import" or impl not in implementations.PEERS]
    if "write" in names and "module" in impls:
        tasks.append(("bare_copy", "module"))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        counted = dict(zip(tasks, pool.map(lambda t: count(*t, args.build_dir), tasks)))
    titles = {w.name: w.title for w in workloads.WORKLOADS}
    titles["import"] = "import of the module (deps loaded)"
    peers = [p for p in implementations.PEERS if p in impls]
    peer_heads = "".join(f" {p} |" for p in peers)
    peer_ratio_heads = "".join(f" baseline / {p} |" for p in peers)
    lines = ["| workload | baseline | module |" + peer_heads + " baseline / module |" + peer_ratio_heads,
             "|---|---|---|" + "---|" * (2 * len(peers) + 1)]
    for name in names:
        base, mod = counted.get((name, "baseline")), counted.get((name, "module"))
        peer_counts = [counted.get((name, p)) for p in peers]
        shown = "".join(f" {c:,} |" if c else "  |" for c in peer_counts)
        ratios = "".join(f" {base / c:.2f}× |" if c and base else "  |" for c in peer_counts)
        ratio = f"{base / mod:.2f}×" if base and mod else ""
        lines.append(f"| {titles[name]} | {base or 0:,} | {mod or 0:,} |{shown} {ratio} |{ratios}")
    if ("bare_copy", "module") in counted:
        lines.append(f"| bare copy, same reads, no write (limit) | {counted[('bare_copy', 'module')]:,} |"
                     + " |" * (2 * len(peers) + 2))
    table = "\n".join(lines)
    note = ("Instructions executed per call (per path for walk_file, per 256 MiB write, per first import), "
            "counted by callgrind; CPython " + sys.version.split()[0] + ".")
    if not args.only and not args.impls:  # a partial table is printed, never kept
        RESULTS.mkdir(exist_ok=True)
        (RESULTS / "instructions.md").write_text(f"{table}\n\n{note}\n")
        version = "%d.%d" % sys.version_info[:2]
        (RESULTS / f"instructions-{version}.md").write_text(f"{table}\n\n{note}\n")
    print(table)
    print()
    print(note)


if __name__ == "__main__":
    main()
