"""pyperf script: the import of each implementation, one import per worker.

A module is loaded once per process (the interpreter keeps an extension's
first load), so every worker times exactly one first import, with loops,
values and warm-ups all 1, 1 and 0; many workers give the distribution.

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

def forward_arguments(cmd, args):
    cmd.extend(["--build-dir", args.build_dir])
    if args.module_first:
        cmd.append("--module-first")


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
    args = runner.parse_args()
    order = ("module", "baseline") if args.module_first else ("baseline", "module")
    for impl in order:
        runner.bench_time_func(f"import[{impl}]", lambda loops, impl=impl: time_first_import(impl, args.build_dir))


if __name__ == "__main__":
    main()
