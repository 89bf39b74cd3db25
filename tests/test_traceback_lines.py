"""The lines that the traceback entries of the storer's frames name: for a
failure in each statement of each method, the module's entries must name
the lines that the plain model's entries name, statement for statement."""

import io
import types

import pytest

import storer_model
from fake_fs import CallLog, FakeFileSystem, FakeOpened, FakeStream
from outcomes import storer_tracebacks


class Failed(Exception):
    pass


def fail(*args, **kwargs):
    raise Failed


class FailingTruth:
    def __bool__(self):
        raise Failed


class FailingStream(FakeStream):
    read = write = fail


class Source(io.RawIOBase):
    """Two one-byte pieces; the call named by `failing` raises."""

    def __init__(self, failing=None):
        super().__init__()
        self.failing = failing
        self.reads = 0

    def seek(self, offset):
        if self.failing == "seek":
            raise Failed

    def read(self, size):
        self.reads += 1
        if self.failing == f"read {self.reads}":
            raise Failed
        return b"x" if self.reads < 3 else b""


def storer(cls, **answers):
    return cls(fs=FakeFileSystem(**answers))


def opening(stream=None, exit_result=None):
    log = CallLog()
    return lambda location, mode: FakeOpened(log, stream or FakeStream(log), exit_result)


def resumed(make, *steps):
    """A resumable object from make(), then each step applied to it."""

    def run():
        gen = make()
        for step in steps:
            step(gen)

    return run


def failing_base(cls):
    base = type("FailingBase", (storer_model.IOStorer,), {"__init__": fail})
    return type("Failing", (cls, base), {})


# label: cls -> an action failing in one statement
CASES = {
    "__init__: base initializer": lambda cls: lambda: failing_base(cls)(fs=None),
    "__init__: refusal": lambda cls: lambda: cls(fs=None),
    "__init__: setting fs": lambda cls: lambda: type("R", (cls,), {"fs": property()})(fs=FakeFileSystem()),
    "get_data_path: root": lambda cls: lambda: type("D", (cls,), {"project_id": None}).get_data_path("q", "t", "a", "s"),
    "get_data_path: split": lambda cls: lambda: cls.get_data_path("q", "t", 5, "s"),
    "get_data_path: level": lambda cls: lambda: cls.get_data_path(
        "q", "t", types.SimpleNamespace(split=lambda separator: [FailingTruth()]), "s"),
    "get_data_path: final join": lambda cls: lambda: cls.get_data_path(1, "t", "a", "s"),
    "exists": lambda cls: lambda: storer(cls, exists=Failed).exists("l"),
    "join": lambda cls: lambda: storer(cls).join("a", 1),
    "read: open": lambda cls: lambda: storer(cls, open=Failed).read("l"),
    "read: body": lambda cls: lambda: storer(cls, open=opening(FailingStream(CallLog()))).read("l"),
    "read: exit": lambda cls: lambda: storer(cls, open=opening(exit_result=Failed())).read("l"),
    "write: open": lambda cls: lambda: storer(cls, open=Failed).write(Source(), "l"),
    "write: seek": lambda cls: lambda: storer(cls, open=opening()).write(Source("seek"), "l"),
    "write: first read": lambda cls: lambda: storer(cls, open=opening()).write(Source("read 1"), "l"),
    "write: piece written": lambda cls: lambda: storer(cls, open=opening(FailingStream(CallLog()))).write(
        Source(), "l"),
    "write: refill read": lambda cls: lambda: storer(cls, open=opening()).write(Source("read 2"), "l"),
    "write: exit": lambda cls: lambda: storer(cls, open=opening(exit_result=Failed())).write(Source(), "l"),
    "write: bytes opened": lambda cls: lambda: storer(cls, open=Failed).write(b"x", "l"),
    "write: bytes written": lambda cls: lambda: storer(cls, open=opening(FailingStream(CallLog()))).write(
        b"x", "l"),
    "write: refusal": lambda cls: lambda: storer(cls).write(None, "l"),
    "remove: exists": lambda cls: lambda: storer(cls, exists=Failed).remove("l"),
    "remove: truth": lambda cls: lambda: storer(cls, exists=FailingTruth()).remove("l"),
    "remove: rm": lambda cls: lambda: storer(cls, exists=True, rm=Failed).remove("l"),
    "get_file_size: info": lambda cls: lambda: storer(cls, info=Failed).get_file_size("l"),
    "get_file_size: truth": lambda cls: lambda: storer(cls, info=FailingTruth()).get_file_size("l"),
    "get_file_size: get": lambda cls: lambda: storer(cls, info=types.SimpleNamespace(get=fail)).get_file_size("l"),
    "walk_file: walk": lambda cls: resumed(lambda: storer(cls, walk=Failed).walk_file("r"), next),
    "walk_file: unpacking": lambda cls: resumed(lambda: storer(cls, walk=[("r", [])]).walk_file("r"), next),
    "walk_file: file names": lambda cls: resumed(lambda: storer(cls, walk=[("r", [], 3)]).walk_file("r"), next),
    "walk_file: join": lambda cls: resumed(lambda: storer(cls, walk=[("r", [], [1])]).walk_file("r"), next),
    "walk_file: thrown into": lambda cls: resumed(
        lambda: storer(cls, walk=[("r", [], ["a"])]).walk_file("r"), next, lambda gen: gen.throw(Failed)),
    "walk_file: thrown into before starting": lambda cls: resumed(
        lambda: storer(cls).walk_file("r"), lambda gen: gen.throw(Failed)),
    "get_io_stream: open": lambda cls: resumed(lambda: storer(cls, open=Failed).get_io_stream("l"), next),
    "get_io_stream: thrown into": lambda cls: resumed(
        lambda: storer(cls).get_io_stream("l"), next, lambda gen: gen.throw(Failed)),
    "get_io_stream: exit": lambda cls: resumed(
        lambda: storer(cls, open=opening(exit_result=Failed())).get_io_stream("l"), next, next),
    "get_io_wb_stream: open": lambda cls: resumed(lambda: storer(cls, open=Failed).get_io_wb_stream("l"), next),
}

# Statements for which the module names the line after the method's first
# line instead (the level producer's own entry is right); the walk names
# its outer loop's line while it starts on the file names of a walk item.
NOT_YET = {
    "__init__: refusal", "__init__: setting fs",
    "get_data_path: root", "get_data_path: split", "get_data_path: level", "get_data_path: final join",
    "read: body",
    "write: open", "write: seek", "write: first read", "write: piece written", "write: refill read", "write: exit",
    "write: bytes opened", "write: bytes written", "write: refusal",
    "remove: rm",
    "walk_file: file names",
}


def entry_lines(action):
    """The exception's type name and (code name, line) of each of the
    storer's traceback entries."""
    try:
        action()
    except Exception as error:  # noqa: BLE001 - Failed, or an error the storer raises itself
        return type(error).__name__, [(entry.tb_frame.f_code.co_name, entry.tb_lineno)
                                      for entry in storer_tracebacks(error)]
    raise AssertionError("nothing failed")


@pytest.mark.parametrize(
    "label",
    [pytest.param(label, marks=pytest.mark.xfail(strict=True, reason="names the line after the first"))
     if label in NOT_YET else label for label in CASES])
def test_each_statement_is_named_by_the_models_line(GcsStorer, label):
    ours = entry_lines(CASES[label](GcsStorer))
    model = entry_lines(CASES[label](storer_model.GcsStorer))
    assert ours[1] and ours == model
