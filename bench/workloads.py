"""The workloads, each a statement timed in a loop against one storer class.

A workload is built by `make(case, storer_class)`, which sets up a storer
over a trivial filesystem and returns a `Timed`: `run(loops)` executes the
statement `loops * inner` times and returns the seconds it took, with the
set-up outside the timing. The same workloads serve the timing runs, the
instruction counts and the allocation count, so all measure exactly the
same statement.

A case is a workload on one filesystem shape (bench/trivial_fs.py): the
workload's name alone on the gcsfs subclass, "<name>@<shape>" on another
("<name>@plain" on the plain class, "<name>@builtin" on the builtin
operations); only the workloads that call the filesystem have the other
shapes, and the builtin shape has only those of single calls (no `with`).
"""

import io
import itertools
import time
from dataclasses import dataclass

from trivial_fs import LOCATION, SHAPE_TITLES, SHAPES, TrivialFileSystem, make_tree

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
    calls_fs: bool = True     # calls the filesystem's methods: measured on the other shapes
    builtin: bool = True      # and on the builtin operations (a workload that calls the fs)


WORKLOADS = [
    Workload("mkdir", "mkdir call (call and binding)", "storer.mkdir(location)", calls_fs=False),
    Workload("exists", "exists on a trivial fs", "storer.exists(location)"),
    Workload("keyword_call", "keyword-argument call (exists)", "storer.exists(location=location)"),
    Workload("get_data_path", "get_data_path via the class",
             "cls.get_data_path('src1', 'orders', 'db1.public.items', '7')", target="ratio>=3", calls_fs=False),
    Workload("join", "join of three parts", "storer.join('gs://bucket', 'topic', 'part-00001')",
             target="ratio>=3", calls_fs=False),
    Workload("read", "read, trivial opened object", "storer.read(location)", builtin=False),
    Workload("remove", "remove (exists, then rm)", "storer.remove(location)"),
    Workload("get_file_size", "get_file_size", "storer.get_file_size(location)"),
    # The constructor takes a gcsfs filesystem only: one shape.
    Workload("construct", "construction with fs=", "cls(fs=fs)", calls_fs=False),
    Workload("stream_cycle", "stream cycle (call, next, next)",
             "stream = storer.get_io_stream(location); next(stream); next(stream, None)", target="ratio>1",
             builtin=False),
    Workload("walk_file", f"walk_file, per path of {WALK_FILES:,} files",
             "for path in storer.walk_file('bucket/topic'): pass",
             inner=WALK_FILES, unroll=False, target="ratio>1", builtin=False),
    Workload("write", "write 256 MiB from BytesIO (MB/s)", "storer.write(source, location)",
             inner=1, unroll=False, kind="rate", target="vs bare copy>=0.95", builtin=False),
]
BY_NAME = {w.name: w for w in WORKLOADS}


@dataclass(frozen=True)
class Case:
    name: str        # "<workload>" or "<workload>@<shape>"
    workload: Workload
    shape: str       # a key of trivial_fs.SHAPES

    @property
    def title(self):
        return self.workload.title

    @property
    def shape_title(self):
        return SHAPE_TITLES[self.shape] if self.workload.calls_fs else "(no fs call)"


def shapes_of(workload):
    """The filesystem shapes a workload is measured on, in table order."""
    if not workload.calls_fs:
        return ["gcsfs"]
    return ["gcsfs", "plain"] + (["builtin"] if workload.builtin else [])


def cases(only=()):
    """Every case in table order: each workload, then its cases on the
    plain class and on the builtin operations."""
    found = []
    for workload in WORKLOADS:
        for shape in shapes_of(workload):
            found.append(Case(workload.name if shape == "gcsfs" else f"{workload.name}@{shape}", workload, shape))
    return [c for c in found if not only or c.name in only or c.workload.name in only]


def case(name):
    workload, _, shape = name.partition("@")
    return Case(name, BY_NAME[workload], shape or "gcsfs")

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
    """The timed loop of case `name` over `storer_class`."""
    chosen = case(name)
    workload = chosen.workload
    tree = ()
    if workload.name == "walk_file":
        tree = make_tree(1, 2) if small else make_tree(WALK_DIRECTORIES, WALK_FILES_PER_DIRECTORY)
    fs = TrivialFileSystem(tree)
    storer = make_storer(storer_class, fs)
    if chosen.shape != "gcsfs":
        fs = SHAPES[chosen.shape](tree)
        storer.fs = fs
    names = {"cls": storer_class, "storer": storer, "fs": fs, "location": LOCATION}
    if workload.name == "write":
        names["source"] = source_stream(1024 if small else WRITE_BYTES)
    repeat = UNROLL if workload.unroll else 1
    return Timed(compile_loop(workload.statement, names, repeat), workload.inner)


def make_bare_copy():
    return Timed(compile_loop(BARE_COPY, {"source": source_stream()}, 1), 1)
