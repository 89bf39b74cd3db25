"""The reliability tests' world: one storer over a FakeFileSystem and the
objects it hands out, wired to one CallLog, with source streams, walk
results and truth values whose calls go through the same log.

The log numbers the calls the storer makes on the fakes, can make any one
of them raise a fresh `Injected` exception, and keeps nothing between runs
but what a run needs (reset() drops the calls and the raised exception),
so the same world can be driven thousands of times in a leak measurement.

    world = World(GcsStorer)
    world.reset(fail_at=2)                 # the third call raises
    world.storer.read(world.location)      # -> Injected, world.log.raised

`DRIVERS` are the ways to exercise each method on a world, and
EXPECTED_CALLS the calls each makes on the fakes when nothing fails.
"""

import io
import sys

from fake_fs import FakeFileSystem, FakeOpened, FakeStream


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
    """A value whose truth test is a call in the log."""

    def __init__(self, log, name, value):
        self.log = log
        self.name = name
        self.value = value

    def __bool__(self):
        self.log.record(self.name)
        return self.value


class Source(io.RawIOBase):
    """A source stream for write: `pieces` reads of a small chunk, then b""."""

    def __init__(self, log, pieces=2, chunk=b"0123456789"):
        super().__init__()
        self.log = log
        self.pieces = pieces
        self.chunk = chunk
        self.left = pieces

    def seek(self, offset, whence=0):
        self.log.record("source.seek")
        self.left = self.pieces
        return 0

    def read(self, size=-1):
        self.log.record("source.read")
        if self.left == 0:
            return b""
        self.left -= 1
        return self.chunk


class Scripted:
    """An iterable whose __iter__ and __next__ are calls in the log."""

    def __init__(self, log, name, items):
        self.log = log
        self.name = name
        self.items = items
        self.position = 0

    def __iter__(self):
        self.log.record(self.name + ".__iter__")
        self.position = 0
        return self

    def __next__(self):
        self.log.record(self.name + ".__next__")
        if self.position == len(self.items):
            raise StopIteration
        self.position += 1
        return self.items[self.position - 1]


class Info:
    """What fs.info gives: true through a __bool__ in the log, `get` in the log too."""

    def __init__(self, log, size):
        self.log = log
        self.size = size

    def __bool__(self):
        self.log.record("info.__bool__")
        return True

    def get(self, key):
        self.log.record("info.get")
        return self.size


class World:
    """One storer and every fake it meets, wired to one log."""

    def __init__(self, GcsStorer, *, exit_result=None, content=b"content", pieces=2, scripted_join=True):
        self.GcsStorer = GcsStorer
        # Answered from the world, so that a test may replace any of them.
        self.fs = FakeFileSystem(
            exists=lambda location: self.exists_result,
            open=lambda location, mode: self.opened,
            info=lambda location: self.info_result,
            walk=lambda root_path, topdown=True: self.make_walk(),
        )
        self.log = self.fs.log
        self.location = fresh_text("location")
        self.data = bytes(fresh_text("data"), "ascii")
        self.stream = FakeStream(self.log, content)
        self.opened = FakeOpened(self.log, self.stream, exit_result)
        self.source = Source(self.log, pieces)
        self.exists_result = Truth(self.log, "exists.__bool__", True)
        self.info_result = Info(self.log, 1234)
        self.walk_items = [
            ("root-a", [], ["f1", "f2"]),
            ("root-b", ["d"], []),
            ("root-c", [], ["f3"]),
        ]
        self.storer = GcsStorer.__new__(GcsStorer)
        self.storer.fs = self.fs
        if scripted_join:
            native_join = GcsStorer.join

            def join(*parts):
                self.log.record("storer.join")
                return native_join(self.storer, *parts)

            self.storer.join = join

    def make_walk(self):
        log = self.log
        return Scripted(log, "walk", [
            Scripted(log, "item", [root, dirs, Scripted(log, "files", files)])
            for root, dirs, files in self.walk_items
        ])

    def reset(self, fail_at=None):
        self.log.reset(fail_at)
        if isinstance(self.opened, FakeOpened):
            self.opened.reset()
        self.stream.written.clear()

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
    return world.log.names()


# The calls each driver makes on the fakes, in order, when nothing fails; the
# fault-injection and leak tables make each of them raise in turn.
_WALK_ITEM_WITH_FILES = ["item.__iter__"] + ["item.__next__"] * 4 + ["files.__iter__"]


def _files(count):
    return ["files.__next__", "storer.join"] * count + ["files.__next__"]


EXPECTED_CALLS = {
    "exists": ["exists"],
    "remove": ["exists", "exists.__bool__", "rm"],
    "read": ["open", "__enter__", "stream.read", "__exit__"],
    "write bytes": ["open", "__enter__", "stream.write", "__exit__"],
    "write stream": [
        "open", "__enter__", "source.seek",
        "source.read", "stream.write", "source.read", "stream.write", "source.read",
        "__exit__",
    ],
    "get_file_size": ["info", "info.__bool__", "info.get"],
    "walk_file": (
        ["walk", "walk.__iter__"]
        + ["walk.__next__"] + _WALK_ITEM_WITH_FILES + _files(2)
        + ["walk.__next__"] + _WALK_ITEM_WITH_FILES + _files(0)
        + ["walk.__next__"] + _WALK_ITEM_WITH_FILES + _files(1)
        + ["walk.__next__"]
    ),
    "get_io_stream": ["open", "__enter__", "__exit__"],
    "get_io_wb_stream": ["open", "__enter__", "__exit__"],
    "get_io_stream closed": ["open", "__enter__", "__exit__"],
}


def inside_block(driver, index):
    """True when call `index` happens after __enter__ returned and before
    __exit__ was called: where a true exit result suppresses its exception."""
    calls = EXPECTED_CALLS[driver]
    if "__enter__" not in calls:
        return False
    return calls.index("__enter__") < index < calls.index("__exit__")


def faults():
    """(driver, index, call name) for every call of every driver."""
    return [(driver, index, name) for driver, calls in EXPECTED_CALLS.items() for index, name in enumerate(calls)]


def refcounts(objects):
    return [sys.getrefcount(obj) for obj in objects]
