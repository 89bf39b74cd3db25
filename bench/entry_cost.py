"""What a call of a Python function costs when C makes it, against the same
call made inline by the interpreter: for each function that the storer
calls on the plain-class rows (the operations of bench/trivial_fs.py and
its opened object's), in instructions (callgrind, N and 2N calls) and in
time (medians of alternated samples in one process).

    .venv-bench-3.X/bin/python bench/entry_cost.py [--build-dir DIR] [--no-instructions] [--no-time]

- direct: a C loop calling the function through the module's own
  src/interpreter/function_call.c (bench/entry_helper.c, linked with the
  module's objects from the build directory),
  less the same loop taking and dropping a reference where the call's
  result is dropped.
- public: the same through PyObject_Vectorcall.
- inline: a Python loop whose body calls the function ten times, less the
  same loop whose body loads the function and its arguments and pops each,
  plus the pops that the second loop has and the first has not (each half
  of a load and pop pair, measured alike).
- premium: direct - inline, (public - inline) in brackets: what a caller
  in C pays beyond the interpreter for one call of the function.
"""

import argparse
import functools
import os
import pathlib
import sys

import alternated
import helper
import implementations
import profile
import trivial_fs

CALLS = 2000         # calls in one window of the count (and 2N in the next)
TIME_CALLS = 2000    # calls in one timed sample
SAMPLES = 301        # samples of each loop, alternated

ENTRY_SOURCE = implementations.BENCH / "entry_helper.c"
REPEAT = 10          # calls, or loads, in one pass of a Python loop


def build_entry_helper(build_dir):
    """The directory holding _entry_helper, compiled from its source and
    linked with the module's own objects in the build directory (built
    there by the module's build), if missing or stale."""
    objects = sorted((pathlib.Path(build_dir) / "CMakeFiles" / "storer.dir").rglob("*.o"))
    if not objects:
        raise SystemExit(f"{build_dir}: no objects of the module; build it there first (make bench does)")
    # The module's own options for its C sources (CMakeLists.txt, a Release build).
    options = ["-std=c11", "-O3", "-DNDEBUG", "-Wextra", f"-I{implementations.ROOT / 'src'}"]
    return helper.compile_extension(build_dir, "_entry_helper", [ENTRY_SOURCE, *objects], options)


def load_entry_helper(build_dir):
    entry = helper.import_from(build_entry_helper(build_dir), "_entry_helper")
    entry.init((lambda: None).__code__)
    return entry


def callees():
    """name -> (title, function, arguments): the storer's callees on the plain-class rows."""
    ops = trivial_fs.PlainFileSystem()
    opened, stream = ops.opened, ops.sink
    location = trivial_fs.LOCATION
    operations, opened_class = trivial_fs.TrivialOperations, trivial_fs.TrivialOpened
    return {
        "exists": ("`exists` (self, path)", operations.exists, (ops, location)),
        "rm": ("`rm` (self, path)", operations.rm, (ops, location)),
        "info": ("`info` (self, path)", operations.info, (ops, location)),
        "open": ("`open` (self, path, mode)", operations.open, (ops, location, "rb")),
        "__enter__": ("`__enter__` (self)", opened_class.__enter__, (opened,)),
        "read": ("`read` (self)", trivial_fs.TrivialStream.read, (stream,)),
        "__exit__": ("`__exit__` (self, a, b, c)", opened_class.__exit__, (opened, None, None, None)),
    }


# The Python functions the module enters in one call of each plain-class
# row's statement (bench/workloads.py), as its profiles show them.
ROW_CALLEES = {
    "exists": ("exists",),
    "keyword_call": ("exists",),
    "remove": ("exists", "rm"),
    "get_file_size": ("info",),
    "read": ("open", "__enter__", "read", "__exit__"),
    "stream_cycle": ("open", "__enter__", "__exit__"),
}


def python_loop(arity, body):
    """A function (f, a0, ..., n) running `body` REPEAT times per pass, n // REPEAT passes."""
    names = [f"a{i}" for i in range(arity)]
    source = (f"def run(f, {''.join(name + ', ' for name in names)}n):\n"
              f"    for _ in range(n // {REPEAT}):\n"
              + f"        {body(names)}\n" * REPEAT)
    space = {}
    exec(compile(source, f"<{body.__name__}>", "exec"), space)
    return space["run"]


def calls(names):
    return f"f({', '.join(names)})"


def loads(names):
    return "; ".join(["f", *names])


def pair(names):
    return names[0] if names else "f"


def empty(names):
    return "pass"


def loops(helper_module, function, arguments, public=True):
    """name -> a callable of n that runs n steps of that loop (without the
    public vectorcall's with public=False)."""
    arity = len(arguments)
    python = {body.__name__: python_loop(arity, body) for body in (calls, loads, pair, empty)}
    made = {name: functools.partial(loop, function, *arguments) for name, loop in python.items()}
    for name in ("direct", "public", "held") if public else ("direct", "held"):
        made[name] = functools.partial(getattr(helper_module, name), function, arguments)
    return made


def costs(per_step, arity):
    """direct, public and inline cost of one call from the per-step costs of the loops."""
    pop = (per_step["pair"] - per_step["empty"]) / 2
    inline = per_step["calls"] - per_step["loads"] + arity * pop
    made = {"direct": per_step["direct"] - per_step["held"], "inline": inline}
    if "public" in per_step:
        made["public"] = per_step["public"] - per_step["held"]
    return made


def window(args):
    """Under callgrind: each loop of each callee run for N steps, then 2N,
    each in a window of its own."""
    bench_helper = helper.load(args.build_dir)
    entry = load_entry_helper(args.build_dir)
    for _, function, arguments in callees().values():
        for run in loops(entry, function, arguments).values():
            run(args.calls)  # warm, outside the window
            bench_helper.profiled(lambda run=run: run(args.calls))
            bench_helper.profiled(lambda run=run: run(2 * args.calls))


def counted(args):
    """Instructions per step of each loop of each callee, in order."""
    scratch = pathlib.Path(args.build_dir) / "profiles"
    scratch.mkdir(parents=True, exist_ok=True)
    out = scratch / f"callgrind.entry.{os.getpid()}.out"
    totals = profile.window_totals(__file__, ["--build-dir", args.build_dir, "--calls", str(args.calls)], out)
    return [(totals[2 * i + 1] - totals[2 * i]) / args.calls for i in range(len(totals) // 2)]


def cell(measured, unit):
    premium = measured["direct"] - measured["inline"]
    public = measured["public"] - measured["inline"]
    return (f"{measured['direct']:{unit}} / {measured['inline']:{unit}} → **{premium:+{unit}}** "
            f"({public:+{unit}})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(implementations.DEFAULT_BUILD_DIR))
    parser.add_argument("--calls", type=int, default=CALLS)
    parser.add_argument("--samples", type=int, default=SAMPLES)
    parser.add_argument("--no-instructions", action="store_true")
    parser.add_argument("--no-time", action="store_true")
    parser.add_argument("--in-window", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.in_window:
        window(args)
        return
    helper.build(args.build_dir)
    entry = load_entry_helper(args.build_dir)
    rows = {title: {} for title, _, _ in callees().values()}
    if not args.no_instructions:
        steps = iter(counted(args))
        for title, function, arguments in callees().values():
            per_step = {loop: next(steps) for loop in loops(entry, function, arguments)}
            rows[title]["instructions"] = costs(per_step, len(arguments))
    if not args.no_time:
        for title, function, arguments in callees().values():
            timers = {name: alternated.loop_timer(run, TIME_CALLS)
                      for name, run in loops(entry, function, arguments).items()}
            per_step = alternated.medians(timers, args.samples)
            rows[title]["time"] = {k: v * 1e9 for k, v in costs(per_step, len(arguments)).items()}
    print("Cells: direct / inline → **premium** (public vectorcall − inline).\n")
    print("| callee | instructions | time (ns) |")
    print("|---|---|---|")
    for name, measured in rows.items():
        instructions = cell(measured["instructions"], ",.0f") if "instructions" in measured else "–"
        ns = cell(measured["time"], ".1f") if "time" in measured else "–"
        print(f"| {name} | {instructions} | {ns} |")
    print(f"\nInstructions per call as the difference of {args.calls:,} and {2 * args.calls:,} calls; time as "
          f"medians of {args.samples} alternated samples of {TIME_CALLS:,} calls; CPython {sys.version.split()[0]}.")


if __name__ == "__main__":
    main()
