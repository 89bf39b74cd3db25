"""pyperf script: every call workload, baseline and module side by side.

Run by bench/run.py, once per round; each benchmark is named
"<workload>[<implementation>]", and the pair of one workload runs back to
back, in an order that alternates between rounds.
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
    runner.argparser.add_argument("--only", default="", help="comma-separated workload names")
    args = runner.parse_args()
    classes = implementations.load(args.build_dir)
    order = ("module", "baseline") if args.module_first else ("baseline", "module")
    order += implementations.PEERS
    selected = [w for w in workloads.WORKLOADS if not args.only or w.name in args.only.split(",")]
    for workload in selected:
        for impl in order:
            make = (lambda w=workload.name, c=classes[impl]: workloads.make(w, c))
            runner.bench_time_func(f"{workload.name}[{impl}]", Lazy(make), inner_loops=workload.inner)
        if workload.name == "write":
            runner.bench_time_func("write[bare copy]", Lazy(workloads.make_bare_copy), inner_loops=1)


if __name__ == "__main__":
    main()
