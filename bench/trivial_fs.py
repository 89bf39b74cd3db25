"""Filesystem objects that answer at once, so that a benchmark measures the
storer's own steps, in two shapes: a real gcsfs.GCSFileSystem subclass
(anonymous, never cached, never on the network) whose operations return a
fixed value, and a plain class with the same operations as plain
functions, no base class and no metaclass (the shape of a test double or a
thin wrapper, and the interpreter's best case: its loads of the attribute
and of the method are specialised, and the call runs the function inside
the caller's eval loop). Both hand out an opened object that is its own
trivial context manager, and a write sink that only counts bytes.

A third shape is the control for the second: a plain class whose
operations are builtins (bound methods of C objects), so that no call the
storer makes enters a Python function. It has the operations of the
storer's single calls (exists, rm, info): a `with` statement calls its
object's __enter__ and __exit__ as the type's methods, and a builtin of the
class is no method, so the compiled peers and the interpreter would not
call one alike. Against the plain class it leaves out what entering a
Python function costs the caller: inline for the interpreter, a fresh run
of the eval loop for a caller written in C.
"""

import gcsfs

CONTENT = b"x" * 64


class TrivialStream:
    """What the opened object hands out: reads give a fixed text, writes are counted."""

    __slots__ = ("written",)

    def __init__(self):
        self.written = 0

    def read(self):
        return CONTENT

    def write(self, chunk):
        self.written += len(chunk)


class TrivialOpened:
    """The result of `open`: enters to its stream, exits without a word."""

    __slots__ = ("stream",)

    def __init__(self, stream):
        self.stream = stream

    def __enter__(self):
        return self.stream

    def __exit__(self, exc_type, exc, traceback):
        return None


class TrivialOperations:
    """Every operation the storer uses, returning at once.

    `open` hands out one opened object for every call, so that opening
    allocates nothing; `walk` answers with the tree given in `tree`.
    """

    def __init__(self, tree=()):
        self.sink = TrivialStream()
        self.opened = TrivialOpened(self.sink)
        self.tree = tree
        self.size_info = {"size": len(CONTENT)}

    def exists(self, path):
        return True

    def rm(self, path):
        return None

    def info(self, path):
        return self.size_info

    def walk(self, path, topdown=True):
        return self.tree

    def open(self, path, mode="rb"):
        return self.opened


class TrivialFileSystem(TrivialOperations, gcsfs.GCSFileSystem):
    """The trivial operations on a gcsfs subclass, ahead of gcsfs's own."""

    cachable = False

    def __init__(self, tree=()):
        gcsfs.GCSFileSystem.__init__(self, token="anon")
        TrivialOperations.__init__(self, tree)


class PlainFileSystem(TrivialOperations):
    """The trivial operations on a plain class, whose methods are plain
    functions.

    The storer's constructor takes only a gcsfs filesystem, so a storer is
    built over a TrivialFileSystem and then given this one as its `fs`.
    """


# The path every workload names (bench/workloads.py): the builtin shape
# answers for it alone.
LOCATION = "bucket/topic/object"
SIZE_INFO = {"size": len(CONTENT)}


class BuiltinFileSystem:
    """The operations of the storer's single calls, as builtins bound to C
    objects: they answer for LOCATION as the other shapes do."""

    exists = frozenset((LOCATION,)).__contains__
    rm = set().discard
    info = {LOCATION: SIZE_INFO}.get

    def __init__(self, tree=()):
        pass


SHAPES = {"gcsfs": TrivialFileSystem, "plain": PlainFileSystem, "builtin": BuiltinFileSystem}
SHAPE_TITLES = {"gcsfs": "gcsfs subclass", "plain": "plain class", "builtin": "builtin operations"}


def make_tree(directories, files_per_directory):
    """A walk result: `directories` items of (root, [], names)."""
    names = [f"part-{i:05d}.parquet" for i in range(files_per_directory)]
    return [(f"bucket/topic/d{d:04d}", [], names) for d in range(directories)]
