"""Fakes for the reliability tests: a filesystem, its opened objects, streams,
source streams and walk results whose every call goes through one `Script`.

The script numbers the calls the storer makes on the fakes, can make any one
of them raise a fresh `Injected` exception, and keeps nothing between runs
but what a run needs (reset() drops the call names and the raised exception),
so the same world can be driven thousands of times in a leak measurement.

    world = World(GcsStorer)
    world.script.reset(fail_at=2)          # the third call raises
    world.storer.read(world.location)      # -> Injected, world.script.raised

`DRIVERS` are the ways to exercise each method on a world, and
EXPECTED_CALLS the calls each makes on the fakes when nothing fails.
"""

import io
import sys

import gcsfs


class Injected(Exception):
    """The exception a fake raises at the call the script chose to fail."""


class Script:
    """Numbers calls on the fakes; raises at `fail_at`."""

    def __init__(self):
        self.calls = []
        self.fail_at = None
        self.raised = None

    def reset(self, fail_at=None):
        self.calls.clear()
        self.fail_at = fail_at
        self.raised = None

    def __call__(self, name):
        index = len(self.calls)
        self.calls.append(name)
        if index == self.fail_at:
            self.raised = Injected(name)
            raise self.raised


def own_objects(objects):
    """Leaves out the objects the interpreter shares (None, small ints, the
    empty text...), whose reference counts move with everything else."""
    shared = (None, True, False, "", b"", ())
    return [obj for obj in objects
            if not any(obj is s for s in shared) and not (type(obj) is int and -5 <= obj <= 256)]


def fresh_text(stem):
    """A text object of its own (not interned, not shared), so its reference
    count tells only about what was done with it."""
    return "".join([stem, "-", str(id(object()))])


class Truth:
    """A value whose truth test is a call the script sees."""

    def __init__(self, script, name, value):
        self.script = script
        self.name = name
        self.value = value

    def __bool__(self):
        self.script(self.name)
        return self.value


class Stream:
    """What __enter__ hands out. Reads give `content`; writes are counted."""

    def __init__(self, script, content):
        self.script = script
        self.content = content
        self.writes = 0

    def read(self, *args):
        self.script("stream.read")
        return self.content

    def write(self, chunk):
        self.script("stream.write")
        self.writes += 1
        return len(chunk)


class Opened:
    """The result of fs.open. Counts its enters and exits; keeps only the
    type of the last exception its exit was given."""

    def __init__(self, script, stream, exit_result=None):
        self.script = script
        self.stream = stream
        self.exit_result = exit_result
        self.entered = 0
        self.exits = 0
        self.exit_type = None

    def reset(self):
        self.entered = self.exits = 0
        self.exit_type = None

    def __enter__(self):
        self.script("opened.__enter__")
        self.entered += 1
        return self.stream

    def __exit__(self, exc_type, exc, traceback):
        self.exits += 1
        self.exit_type = exc_type
        self.script("opened.__exit__")
        return self.exit_result


class Source(io.RawIOBase):
    """A source stream for write: `pieces` reads of a small chunk, then b""."""

    def __init__(self, script, pieces=2, chunk=b"0123456789"):
        super().__init__()
        self.script = script
        self.pieces = pieces
        self.chunk = chunk
        self.left = pieces

    def seek(self, offset, whence=0):
        self.script("source.seek")
        self.left = self.pieces
        return 0

    def read(self, size=-1):
        self.script("source.read")
        if self.left == 0:
            return b""
        self.left -= 1
        return self.chunk


class Scripted:
    """An iterable whose __iter__ and __next__ are calls the script sees."""

    def __init__(self, script, name, items):
        self.script = script
        self.name = name
        self.items = items
        self.position = 0

    def __iter__(self):
        self.script(self.name + ".__iter__")
        self.position = 0
        return self

    def __next__(self):
        self.script(self.name + ".__next__")
        if self.position == len(self.items):
            raise StopIteration
        self.position += 1
        return self.items[self.position - 1]


class Info:
    """What fs.info gives: true through a scripted __bool__, `get` scripted."""

    def __init__(self, script, size):
        self.script = script
        self.size = size

    def __bool__(self):
        self.script("info.__bool__")
        return True

    def get(self, key):
        self.script("info.get")
        return self.size


class FileSystem:
    """A filesystem object that answers from the world. Not a GCSFileSystem:
    only construction checks the type, and the methods never do."""

    def __init__(self, world):
        self.world = world

    def exists(self, location):
        self.world.script("fs.exists")
        return self.world.exists_result

    def rm(self, location):
        self.world.script("fs.rm")

    def open(self, location, mode):
        self.world.script("fs.open")
        self.world.modes.append(mode)
        return self.world.opened

    def info(self, location):
        self.world.script("fs.info")
        return self.world.info_result

    def walk(self, root_path, topdown=True):
        self.world.script("fs.walk")
        return self.world.make_walk()


class World:
    """One storer and every fake it meets, wired to one script."""

    def __init__(self, GcsStorer, *, exit_result=None, content=b"content", pieces=2, scripted_join=True):
        self.GcsStorer = GcsStorer
        self.script = Script()
        self.location = fresh_text("location")
        self.data = bytes(fresh_text("data"), "ascii")
        self.stream = Stream(self.script, content)
        self.opened = Opened(self.script, self.stream, exit_result)
        self.source = Source(self.script, pieces)
        self.modes = []
        self.exists_result = Truth(self.script, "exists.__bool__", True)
        self.info_result = Info(self.script, 1234)
        self.walk_items = [
            ("root-a", [], ["f1", "f2"]),
            ("root-b", ["d"], []),
            ("root-c", [], ["f3"]),
        ]
        self.fs = FileSystem(self)
        self.storer = GcsStorer.__new__(GcsStorer)
        self.storer.fs = self.fs
        if scripted_join:
            native_join = GcsStorer.join

            def join(*parts):
                self.script("storer.join")
                return native_join(self.storer, *parts)

            self.storer.join = join

    def make_walk(self):
        script = self.script
        return Scripted(script, "walk", [
            Scripted(script, "item", [root, dirs, Scripted(script, "files", files)])
            for root, dirs, files in self.walk_items
        ])

    def reset(self, fail_at=None):
        self.script.reset(fail_at)
        if isinstance(self.opened, Opened):
            self.opened.reset()
        self.modes.clear()

    def tracked(self):
        """The objects handed to the storer or to it by the fakes: their
        reference counts must come back after every run."""
        return own_objects([self.storer, self.fs, self.opened, self.stream, self.source, self.location, self.data,
                            self.exists_result, self.info_result, getattr(self.opened, "exit_result", None)])

    def expected_paths(self):
        return [f"{root}/{name}" for root, _, files in self.walk_items for name in files]


# Drivers: the ways to exercise each method on a world; name -> run(world).

def _walk(world):
    return list(world.storer.walk_file(world.location))


def _stream(method):
    def run(world):
        generator = getattr(world.storer, method)(world.location)
        stream = next(generator)
        assert stream is world.stream
        try:
            next(generator)
        except StopIteration:
            return "stopped"
        raise AssertionError("a stream object handed out a second value")

    return run


def _stream_closed(method):
    def run(world):
        generator = getattr(world.storer, method)(world.location)
        next(generator)
        return generator.close()

    return run


DRIVERS = {
    "exists": lambda w: w.storer.exists(w.location),
    "remove": lambda w: w.storer.remove(w.location),
    "read": lambda w: w.storer.read(w.location),
    "write bytes": lambda w: w.storer.write(w.data, w.location),
    "write stream": lambda w: w.storer.write(w.source, w.location),
    "get_file_size": lambda w: w.storer.get_file_size(w.location),
    "walk_file": _walk,
    "get_io_stream": _stream("get_io_stream"),
    "get_io_wb_stream": _stream("get_io_wb_stream"),
    "get_io_stream closed": _stream_closed("get_io_stream"),
}


def normal_outcome(world, driver):
    """What a driver gives when nothing fails."""
    return {
        "exists": world.exists_result,
        "remove": True,
        "read": world.stream.content,
        "write bytes": world.location,
        "write stream": world.location,
        "get_file_size": world.info_result.size,
        "walk_file": world.expected_paths(),
        "get_io_stream": "stopped",
        "get_io_wb_stream": "stopped",
        "get_io_stream closed": None,
    }[driver]


def suppressed_outcome(world, driver):
    """What a driver gives when __exit__ suppressed an exception from inside
    the block: read gives None, write its location."""
    return {"read": None, "write bytes": world.location, "write stream": world.location}[driver]


def dry_run(GcsStorer, driver):
    """The calls a driver makes on a fresh world when nothing fails."""
    world = World(GcsStorer)
    DRIVERS[driver](world)
    return list(world.script.calls)


# The calls each driver makes on the fakes, in order, when nothing fails; the
# fault-injection and leak tables make each of them raise in turn.
_WALK_ITEM_WITH_FILES = ["item.__iter__"] + ["item.__next__"] * 4 + ["files.__iter__"]


def _files(count):
    return ["files.__next__", "storer.join"] * count + ["files.__next__"]


EXPECTED_CALLS = {
    "exists": ["fs.exists"],
    "remove": ["fs.exists", "exists.__bool__", "fs.rm"],
    "read": ["fs.open", "opened.__enter__", "stream.read", "opened.__exit__"],
    "write bytes": ["fs.open", "opened.__enter__", "stream.write", "opened.__exit__"],
    "write stream": [
        "fs.open", "opened.__enter__", "source.seek",
        "source.read", "stream.write", "source.read", "stream.write", "source.read",
        "opened.__exit__",
    ],
    "get_file_size": ["fs.info", "info.__bool__", "info.get"],
    "walk_file": (
        ["fs.walk", "walk.__iter__"]
        + ["walk.__next__"] + _WALK_ITEM_WITH_FILES + _files(2)
        + ["walk.__next__"] + _WALK_ITEM_WITH_FILES + _files(0)
        + ["walk.__next__"] + _WALK_ITEM_WITH_FILES + _files(1)
        + ["walk.__next__"]
    ),
    "get_io_stream": ["fs.open", "opened.__enter__", "opened.__exit__"],
    "get_io_wb_stream": ["fs.open", "opened.__enter__", "opened.__exit__"],
    "get_io_stream closed": ["fs.open", "opened.__enter__", "opened.__exit__"],
}


def inside_block(driver, index):
    """True when call `index` happens after __enter__ returned and before
    __exit__ was called: where a true exit result suppresses its exception."""
    calls = EXPECTED_CALLS[driver]
    if "opened.__enter__" not in calls:
        return False
    return calls.index("opened.__enter__") < index < calls.index("opened.__exit__")


def faults():
    """(driver, index, call name) for every call of every driver."""
    return [(driver, index, name) for driver, calls in EXPECTED_CALLS.items() for index, name in enumerate(calls)]


class GcsFileSystem(gcsfs.GCSFileSystem):
    """A real GCSFileSystem for construction: anonymous, uncached, never used."""

    cachable = False

    def __init__(self):
        super().__init__(token="anon")


def refcounts(objects):
    return [sys.getrefcount(obj) for obj in objects]
