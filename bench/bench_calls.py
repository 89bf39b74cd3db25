"""pyperf script: every call case, baseline and module side by side.

Run by bench/run.py, once per round; each benchmark is named
"<case>[<implementation>]" (a case is a workload on one filesystem shape,
bench/workloads.py), and the implementations of one case run back to
back, in an order that alternates between rounds. With --as-generic the
build directory holds the generic build, and only its module is timed,
as "<case>[generic]" (it cannot share a process with the default build:
both are the module `storer`).
"""

import pyperf

import implementations
import workloads


def forward_arguments(cmd, args):
    cmd.extend(["--build-dir", args.build_dir])
    if args.module_first:
        cmd.append("--module-first")
    if args.only:
        cmd.extend(["--only", args.only])
    if args.as_generic:
        cmd.append("--as-generic")


class Lazy:
    """A time function whose workload is set up at its first call, in the
    worker that runs it, and outside the timing."""

    def __init__(self, make):
        self.make = make
        self.timed = None

    def __call__(self, loops):
        if self.timed is None:
            self.timed = self.make()
        return self.timed.run(loops)


def main():
    runner = pyperf.Runner(add_cmdline_args=forward_arguments)
    runner.argparser.add_argument("--build-dir", default=str(implementations.DEFAULT_BUILD_DIR))
    runner.argparser.add_argument("--module-first", action="store_true")
    runner.argparser.add_argument("--only", default="", help="comma-separated case names")
    runner.argparser.add_argument("--as-generic", action="store_true", help="time the module alone, as generic")
    args = runner.parse_args()
    if args.as_generic:
        classes = {"generic": implementations.load(args.build_dir, with_peers=False)["module"]}
        order = ("generic",)
    else:
        classes = implementations.load(args.build_dir)
        order = ("module", "baseline") if args.module_first else ("baseline", "module")
        order += implementations.PEERS
    selected = [c for c in workloads.cases() if not args.only or c.name in args.only.split(",")]
    for case in selected:
        for impl in order:
            make = (lambda name=case.name, c=classes[impl]: workloads.make(name, c))
            runner.bench_time_func(f"{case.name}[{impl}]", Lazy(make), inner_loops=case.workload.inner)
        if case.name == "write" and not args.as_generic:
            runner.bench_time_func("write[bare copy]", Lazy(workloads.make_bare_copy), inner_loops=1)


if __name__ == "__main__":
    main()
