"""The fake filesystem of every test: a real gcsfs.GCSFileSystem subclass
(anonymous, never cached, never on the network) that answers what a test
chooses. Its operations, and the opened objects and streams it hands out,
record each call in one CallLog, so the order of every call is visible in
one place; the log can make any one call, by its number, raise.

    fs = FakeFileSystem(exists=True)       # an answer: a value,
    fs.answers["info"] = lambda path: {}   # or a function of the arguments,
    fs.answers["rm"] = OSError("denied")   # or an exception to raise
    fs.log.reset(fail_at=2)                # the third call raises Injected
    fs.log  ->  [("exists", ("a",), {}), ...]

`open` answers by default with a new FakeOpened around a FakeStream whose
reads give `fs.content`; `fs.opened` keeps those.
"""

import sys

import gcsfs


class Injected(Exception):
    """What the call a CallLog was told to fail raises."""


def answer(given, args=(), kwargs=None):
    """An exception (class or instance) is raised, a function is called
    with the arguments, anything else is the answer itself."""
    if isinstance(given, BaseException) or (isinstance(given, type) and issubclass(given, BaseException)):
        raise given
    if callable(given):
        return given(*args, **(kwargs or {}))
    return given


class CallLog(list):
    """The calls made on the fakes, in order, as (name, args, kwargs).

    Call number `fail_at` (counted from 0 since the last reset) raises a
    fresh Injected, kept as `raised`.
    """

    def __init__(self):
        super().__init__()
        self.fail_at = None
        self.raised = None

    def record(self, name, *args, **kwargs):
        index = len(self)
        self.append((name, args, kwargs))
        if index == self.fail_at:
            self.raised = Injected(name)
            raise self.raised

    def names(self):
        return [entry[0] for entry in self]

    def reset(self, fail_at=None):
        """Forgets the calls and what they were given; the next run counts from 0."""
        self.clear()
        self.fail_at = fail_at
        self.raised = None


class FakeStream:
    """What an opened object hands out. Reads give `content` (an exception
    instance is raised instead); writes are kept in `written`."""

    def __init__(self, log, content=b""):
        self.log = log
        self.content = content
        self.written = []

    def read(self, *args):
        self.log.record("stream.read", *args)
        if isinstance(self.content, BaseException):
            raise self.content
        return self.content

    def write(self, chunk):
        self.log.record("stream.write", len(chunk))
        self.written.append(bytes(chunk))
        return len(chunk)


class FakeOpened:
    """What fs.open gives: a context manager entering to its stream.

    __exit__ returns `exit_result` (an exception instance is raised
    instead); `exit_args` keeps what each exit was given and `handled` the
    exception being handled while it ran.
    """

    def __init__(self, log, stream, exit_result=None):
        self.log = log
        self.stream = stream
        self.exit_result = exit_result
        self.entered = 0
        self.exit_args = []
        self.handled = []

    @property
    def exits(self):
        return len(self.exit_args)

    @property
    def exit_type(self):
        """The exception type the last exit was given (None for a normal exit or none at all)."""
        return self.exit_args[-1][0] if self.exit_args else None

    def reset(self):
        self.entered = 0
        self.exit_args.clear()
        self.handled.clear()

    def __enter__(self):
        self.log.record("__enter__")
        self.entered += 1
        return self.stream

    def __exit__(self, *exc_info):
        # Counted before the call is recorded: an exit made to fail has run.
        self.exit_args.append(exc_info)
        self.handled.append(sys.exception())
        self.log.record("__exit__", *exc_info)
        if isinstance(self.exit_result, BaseException):
            raise self.exit_result
        return self.exit_result


class FakeFileSystem(gcsfs.GCSFileSystem):
    """Every operation the storer uses is recorded, then answered from
    `answers`, by operation name (None when the test gave nothing)."""

    cachable = False

    def __init__(self, **answers):
        super().__init__(token="anon")
        self.log = CallLog()
        self.answers = answers
        self.content = b""
        self.opened = []

    def _call(self, name, *args, **kwargs):
        self.log.record(name, *args, **kwargs)
        return answer(self.answers.get(name), args, kwargs)

    def exists(self, path, *args, **kwargs):
        return self._call("exists", path, *args, **kwargs)

    def rm(self, path, *args, **kwargs):
        return self._call("rm", path, *args, **kwargs)

    def info(self, path, *args, **kwargs):
        return self._call("info", path, *args, **kwargs)

    def walk(self, path, *args, **kwargs):
        return self._call("walk", path, *args, **kwargs)

    def open(self, path, *args, **kwargs):
        if "open" in self.answers:
            return self._call("open", path, *args, **kwargs)
        self.log.record("open", path, *args, **kwargs)
        opened = FakeOpened(self.log, FakeStream(self.log, self.content))
        self.opened.append(opened)
        return opened

    def names(self):
        """The names of the calls, in order."""
        return self.log.names()
