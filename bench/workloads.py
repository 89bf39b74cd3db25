"""The workloads, each a statement timed in a loop against one storer class.

A workload is built by `make(name, storer_class)`, which sets up a storer
over a trivial filesystem and returns a `Timed`: `run(loops)` executes the
statement `loops * inner` times and returns the seconds it took, with the
set-up outside the timing. The same workloads serve the timing runs and
the allocation count, so both measure exactly the same statement.
"""

import io
import itertools
import time
from dataclasses import dataclass

from trivial_fs import TrivialFileSystem, make_tree

# Short statements are repeated inside the loop body, so the loop's own
# cost is spread over several calls.
UNROLL = 10

WRITE_BYTES = 256 * 1024 * 1024
WALK_DIRECTORIES = 100
WALK_FILES_PER_DIRECTORY = 1000
WALK_FILES = WALK_DIRECTORIES * WALK_FILES_PER_DIRECTORY


@dataclass(frozen=True)
class Workload:
    name: str
    title: str
    statement: str
    inner: int = UNROLL       # calls per loop (statement repetitions or items)
    unroll: bool = True       # repeat the statement UNROLL times in the loop body
    kind: str = "time"        # "time": seconds per call; "rate": MB/s
    target: str = "ratio>=0.95"


WORKLOADS = [
    Workload("mkdir", "mkdir call (call and binding)", "storer.mkdir(location)"),
    Workload("exists", "exists on a trivial fs", "storer.exists(location)"),
    Workload("keyword_call", "keyword-argument call (exists)", "storer.exists(location=location)"),
    Workload("get_data_path", "get_data_path via the class",
             "cls.get_data_path('src1', 'orders', 'db1.public.items', '7')", target="ratio>=3"),
    Workload("join", "join of three parts", "storer.join('gs://bucket', 'topic', 'part-00001')",
             target="ratio>=3"),
    Workload("read", "read, trivial opened object", "storer.read(location)"),
    Workload("remove", "remove (exists, then rm)", "storer.remove(location)"),
    Workload("get_file_size", "get_file_size", "storer.get_file_size(location)"),
    Workload("construct", "construction with fs=", "cls(fs=fs)"),
    Workload("stream_cycle", "stream cycle (call, next, next)",
             "stream = storer.get_io_stream(location); next(stream); next(stream, None)", target="ratio>1"),
    Workload("walk_file", f"walk_file, per path of {WALK_FILES:,} files",
             "for path in storer.walk_file('bucket/topic'): pass",
             inner=WALK_FILES, unroll=False, target="ratio>1"),
    Workload("write", "write 256 MiB from BytesIO (MB/s)", "storer.write(source, location)",
             inner=1, unroll=False, kind="rate", target="vs bare copy>=0.95"),
]
BY_NAME = {w.name: w for w in WORKLOADS}

# The physical limit of the copy: the same reads as write's copy loop, and
# no write at all.
BARE_COPY = """\
source.seek(0)
chunk = source.read(1048576)
while chunk:
    chunk = source.read(1048576)
"""


@dataclass
class Timed:
    run: object   # run(loops) -> seconds
    inner: int


def compile_loop(statement, names, repeat):
    """A function run(loops) timing `statement` repeated `repeat` times per
    pass, with every name of `names` a local variable."""
    body = "\n".join(statement for _ in range(repeat))
    lines = [f"def run(loops, _repeat=_repeat, _clock=_clock, {', '.join(f'{n}={n}' for n in names)}):",
             "    _start = _clock()",
             "    for _ in _repeat(None, loops):"]
    lines += ["        " + line for line in body.splitlines()]
    lines += ["    return _clock() - _start"]
    namespace = dict(names, _repeat=itertools.repeat, _clock=time.perf_counter)
    exec(compile("\n".join(lines), f"<workload {statement[:40]}>", "exec"), namespace)
    return namespace["run"]


def source_stream(size=WRITE_BYTES):
    """A 256 MiB in-memory stream, positioned at its end as after a fill."""
    source = io.BytesIO(b"\xa5" * size)
    source.seek(0, io.SEEK_END)
    return source


def make_storer(storer_class, fs):
    """A storer over `fs`; built without its initializer while the class has
    none yet, so that the other methods can be measured meanwhile."""
    try:
        return storer_class(fs=fs)
    except NotImplementedError:
        storer = storer_class.__new__(storer_class)
        storer.fs = fs
        return storer


def available(name, storer_class):
    """False while the workload's method is still a stub (tried on a small
    stream and tree, so the check costs no memory to speak of)."""
    try:
        make(name, storer_class, small=True).run(1)
    except NotImplementedError:
        return False
    return True


def make(name, storer_class, small=False):
    """The timed loop of workload `name` over `storer_class`."""
    workload = BY_NAME[name]
    tree = ()
    if name == "walk_file":
        tree = make_tree(1, 2) if small else make_tree(WALK_DIRECTORIES, WALK_FILES_PER_DIRECTORY)
    fs = TrivialFileSystem(tree)
    names = {"cls": storer_class, "storer": make_storer(storer_class, fs), "fs": fs,
             "location": "bucket/topic/object"}
    if name == "write":
        names["source"] = source_stream(1024 if small else WRITE_BYTES)
    repeat = UNROLL if workload.unroll else 1
    return Timed(compile_loop(workload.statement, names, repeat), workload.inner)


def make_bare_copy():
    return Timed(compile_loop(BARE_COPY, {"source": source_stream()}, 1), 1)
