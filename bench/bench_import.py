"""pyperf script: the import of each implementation, one import per worker.

A module is loaded once per process (the interpreter keeps an extension's
first load), so every worker times exactly one first import, with loops,
values and warm-ups all 1, 1 and 0; many workers give the distribution.

The plain model is imported from its cached bytecode (bench/run.py
compiles it first), the peers from their build beside the module's.
What is timed is the implementation's own load: its dependencies (gcsfs,
google.auth, qov_storer, inspect) are imported before the clock starts, and
google.auth.default() is answered at once, so that neither the credentials
file nor a package import stands in the measurement.
"""

import importlib
import sys
import time

import pyperf

import implementations
import peers


def forward_arguments(cmd, args):
    cmd.extend(["--build-dir", args.build_dir])
    if args.module_first:
        cmd.append("--module-first")
    if args.as_generic:
        cmd.append("--as-generic")


def answer_default_at_once():
    import google.auth

    project = "storer-bench"
    google.auth.default = lambda *args, **kwargs: (None, project)


def preload_dependencies():
    import inspect  # noqa: F401  (the module's load sequence imports it)
    import io  # noqa: F401
    import os  # noqa: F401

    import gcsfs  # noqa: F401
    import qov_storer  # noqa: F401


def time_first_import(impl, build_dir):
    implementations.add_paths(build_dir, first=impl)
    if impl in implementations.PEERS:
        sys.path.insert(0, str(peers.peer_dir(build_dir)))
    preload_dependencies()
    answer_default_at_once()
    name = implementations.MODULE_NAMES[impl]
    if name in sys.modules:
        raise RuntimeError(f"{name} is already imported in this worker")
    importlib.invalidate_caches()
    start = time.perf_counter()
    module = importlib.import_module(name)
    elapsed = time.perf_counter() - start
    if module.GcsStorer.project_id != "storer-bench":
        raise RuntimeError("the stub of google.auth.default() was not used")
    return elapsed


def main():
    runner = pyperf.Runner(add_cmdline_args=forward_arguments, loops=1, values=1, warmups=0, processes=20)
    runner.argparser.add_argument("--build-dir", default=str(implementations.DEFAULT_BUILD_DIR))
    runner.argparser.add_argument("--module-first", action="store_true")
    runner.argparser.add_argument("--as-generic", action="store_true",
                                  help="the build directory holds the generic build: its module alone, as generic")
    args = runner.parse_args()
    if args.as_generic:
        runner.bench_time_func("import[generic]", lambda loops: time_first_import("module", args.build_dir))
        return
    order = ("module", "baseline") if args.module_first else ("baseline", "module")
    for impl in (*order, *implementations.PEERS):
        runner.bench_time_func(f"import[{impl}]", lambda loops, impl=impl: time_first_import(impl, args.build_dir))


if __name__ == "__main__":
    main()
