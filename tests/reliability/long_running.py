"""Long writes and long walks whose loops run in C code only.

The source stream's `read`, the stream's `write`, the walk's iterators and
`join` are all built-in callables here, so nothing but the module's own
pending-work check can hand the interpreter lock to another thread, run a
signal handler or deliver an asynchronous exception while the loop runs.
Each exposes how far it has got (`done()`), readable from another thread.
"""

import collections
import functools
import io
import itertools
import types

PIECES = 400_000
FILES = 300_000


class Opened:
    """A context manager around a stream; counts exits and keeps the type
    of the exception each was given."""

    def __init__(self, stream):
        self.stream = stream
        self.exit_types = []

    def __enter__(self):
        return self.stream

    def __exit__(self, exc_type, exc, traceback):
        self.exit_types.append(exc_type)
        return None


class _Source(io.RawIOBase):
    pass


class LongWrite:
    """write(source, location) copies PIECES one-byte pieces."""

    def __init__(self, GcsStorer, pieces=PIECES):
        self.total = pieces
        self.remaining = itertools.repeat(b"x", pieces)
        self.source = _Source()
        # read(size) is next(pieces, size): the pieces, then b"" for ever.
        self.source.read = functools.partial(next, itertools.chain(self.remaining, itertools.repeat(b"")))
        self.source.seek = int
        self.sink = collections.deque(maxlen=1)
        self.opened = Opened(types.SimpleNamespace(write=self.sink.append))
        self.storer = GcsStorer.__new__(GcsStorer)
        self.storer.fs = types.SimpleNamespace(open=lambda location, mode: self.opened)
        self.location = "long-write"

    def done(self):
        return self.total - self.remaining.__length_hint__()

    def run(self):
        return self.storer.write(self.source, self.location)


class LongWalk:
    """walk_file(root) over one directory of FILES files, joined natively."""

    def __init__(self, GcsStorer, files=FILES):
        self.total = files
        self.names = iter(["f"] * files)
        walk = [("root", [], self.names)]
        self.storer = GcsStorer.__new__(GcsStorer)
        self.storer.fs = types.SimpleNamespace(walk=lambda root_path, topdown=True: walk)

    def done(self):
        return self.total - self.names.__length_hint__()

    def generator(self):
        return self.storer.walk_file("root")

    def run(self):
        # Consumed in C: deque's extend resumes the object without bytecode.
        return collections.deque(self.generator(), maxlen=1)
