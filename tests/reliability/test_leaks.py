"""No behaviour of the module leaks: each one, normal path and error path
alike, is repeated many times after a warm-up, and the reference counts of
the objects it was handed, the objects the collector tracks, the traced
memory and the C heap all come back (reliability_measure).

Every row of the table is a maker: given the class and the module it builds
the objects a behaviour needs and returns (action, objects handed in). The
action runs the behaviour once and checks that it took the path it names.
"""

import ctypes
import gc
import inspect
import io
import sys
import traceback
import types
import weakref

import pytest

from reliability_fakes import (
    DRIVERS, EXPECTED_CALLS, GcsFileSystem, Injected, World, faults, fresh_text, inside_block, normal_outcome,
    own_objects, suppressed_outcome,
)
from reliability_measure import frozen_heap, measure

ROWS = []


def row(name):
    def register(make):
        ROWS.append(pytest.param(make, id=name))
        return make

    return register


def raises(exception_type, action, *args, message=None, **kwargs):
    try:
        action(*args, **kwargs)
    except exception_type as error:
        if message is not None:
            assert str(error) == message, str(error)
        return error
    raise AssertionError(f"{exception_type.__name__} not raised")


# Every driver, normal path; then every call it makes raising in turn, with an
# exit method that lets the exception through and with one that suppresses it.

def _driver_row(driver, fail_at=None, exit_result=None):
    def make(GcsStorer, module):
        world = World(GcsStorer, exit_result=exit_result)
        run = DRIVERS[driver]

        def action():
            world.reset(fail_at)
            if fail_at is None:
                assert run(world) == normal_outcome(world, driver)
            elif exit_result is True and inside_block(driver, fail_at):
                assert run(world) == suppressed_outcome(world, driver)
            else:
                assert raises(Injected, run, world) is world.script.raised

        return action, world.tracked()

    return make


for _driver in DRIVERS:
    row(f"{_driver}: normal")(_driver_row(_driver))
for _driver, _index, _name in faults():
    row(f"{_driver}: {_name} #{_index} raises")(_driver_row(_driver, _index))
    if inside_block(_driver, _index):
        row(f"{_driver}: {_name} #{_index} raises, exit suppresses")(_driver_row(_driver, _index, True))


# Argument binding errors, through the class, an instance and the classmethod.

SIGNATURES = {
    "__init__": 0, "get_data_path": 4, "exists": 1, "walk_file": 1, "join": None, "read": 1, "write": 2,
    "remove": 1, "mkdir": 1, "get_io_stream": 1, "get_io_wb_stream": 1, "get_file_size": 1,
}


def _binding_row(name, count):
    def make(GcsStorer, module):
        instance = GcsStorer.__new__(GcsStorer)
        argument = fresh_text("argument")
        method = getattr(instance, name)
        function = GcsStorer.__dict__[name]
        function = getattr(function, "__func__", function)
        wrong = [
            lambda: method(**{1: argument}),
            lambda: method(argument, **{"nope": argument}),
            lambda: function(),
        ]
        if count is not None:
            wrong += [lambda: method(*[argument] * (count + 1)), lambda: method(*[argument] * count, self=argument)]
            if count:
                wrong.append(lambda: method(*[argument] * (count - 1)))
        if name == "__init__":
            wrong.append(lambda: GcsStorer(argument))
        if name == "get_data_path":
            wrong.append(lambda: GcsStorer.get_data_path(argument, qov_id=argument))

        def action():
            for call in wrong:
                raises(TypeError, call)

        return action, [instance, argument, method, function]

    return make


for _name, _count in SIGNATURES.items():
    row(f"binding errors: {_name}")(_binding_row(_name, _count))


class _Key(str):
    """A keyword name of a text subclass, compared by its own __eq__."""


class _KeyRaises(str):
    def __eq__(self, other):
        raise Injected("compared")

    __hash__ = str.__hash__


_vectorcall = ctypes.pythonapi.PyObject_Vectorcall
_vectorcall.restype = ctypes.py_object
_vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]


@row("binding: keywords of text subclasses")
def _(GcsStorer, module):
    instance = GcsStorer.__new__(GcsStorer)
    location = fresh_text("location")
    matching, raising = {_Key("path"): location}, {_KeyRaises("path"): location}

    def action():
        assert instance.mkdir(**matching) is None
        raises(Injected, lambda: instance.mkdir(**raising))

    return action, [instance, location, *matching, *raising]


@row("binding: raw vectorcall with repeated and non-text names")
def _(GcsStorer, module):
    function = GcsStorer.__dict__["mkdir"]
    instance = GcsStorer.__new__(GcsStorer)
    path = fresh_text("path")
    values = (ctypes.py_object * 3)(instance, path, path)
    repeated, not_text = ("path", "path"), ("path", 1)

    def action():
        for names in (repeated, not_text):
            raises(TypeError, _vectorcall, function, ctypes.cast(values, ctypes.c_void_p), 1, id(names))

    return action, [function, instance, path]


@row("mkdir: normal")
def _(GcsStorer, module):
    storer = GcsStorer.__new__(GcsStorer)
    path = fresh_text("path")
    return lambda: storer.mkdir(path), [storer, path]


# Data paths.

@row("join: parts")
def _(GcsStorer, module):
    storer = GcsStorer.__new__(GcsStorer)
    parts = [fresh_text("part") for _ in range(5)]

    def action():
        assert storer.join(*parts) == "/".join(parts)
        assert storer.join() == ""

    return action, [storer, *parts]


@row("join: many parts")
def _(GcsStorer, module):
    storer = GcsStorer.__new__(GcsStorer)
    parts = tuple(fresh_text("p") for _ in range(2000))

    def action():
        assert len(storer.join(*parts)) > len(parts)

    return action, [storer, parts[0], parts[-1]]


@row("join: a part that is not a text")
def _(GcsStorer, module):
    storer = GcsStorer.__new__(GcsStorer)
    part, other = fresh_text("part"), object()
    return lambda: raises(TypeError, storer.join, part, other), [storer, part, other]


class _Levels(str):
    """A table name whose split gives what the test chooses."""

    def split(self, separator):
        return self.levels


class _FalseRaises:
    def __bool__(self):
        raise Injected("truth")


def _data_path_row(result, table_levels=None, project_id=None, qov_id=None, exception=None):
    def make(GcsStorer, module):
        cls = GcsStorer
        if project_id is not None:
            cls = type("Sub", (GcsStorer,), {"project_id": project_id()})
        table = fresh_text("db..items")
        if table_levels is not None:
            table = _Levels(table)
            table.levels = table_levels()
        qov = qov_id() if qov_id is not None else fresh_text("qov")
        topic, start = fresh_text("topic"), fresh_text("7")
        instance = cls.__new__(cls)

        def action():
            if exception is None:
                assert cls.get_data_path(qov, topic, table, start).count("/") == result
                assert instance.get_data_path(qov, topic, table, start).count("/") == result
            else:
                raises(exception, cls.get_data_path, qov, topic, table, start)

        tracked = [cls, table, qov, topic, start, instance]
        if table_levels is not None:
            tracked.append(table.levels)
        return action, tracked

    return make


row("get_data_path: normal")(_data_path_row(8))
row("get_data_path: project_id None")(_data_path_row(None, project_id=lambda: None, exception=TypeError))
row("get_data_path: split result not iterable")(_data_path_row(None, table_levels=lambda: 5, exception=TypeError))
row("get_data_path: a level whose truth test raises")(
    _data_path_row(None, table_levels=lambda: ["a", _FalseRaises(), "b"], exception=Injected))
row("get_data_path: a level that is not a text")(_data_path_row(None, table_levels=lambda: ["a", 1], exception=TypeError))
row("get_data_path: empty levels")(_data_path_row(8, table_levels=lambda: ["", "", ""]))
row("get_data_path: qov_id not a text")(_data_path_row(None, qov_id=lambda: 10**30, exception=TypeError))


@row("get_data_path: table_id an int")
def _(GcsStorer, module):
    qov, topic, start = fresh_text("q"), fresh_text("t"), fresh_text("s")
    table = 10**40
    return lambda: raises(AttributeError, GcsStorer.get_data_path, qov, topic, table, start), [qov, topic, start, table]


# Object operations beyond the drivers.

@row("remove: nothing there")
def _(GcsStorer, module):
    world = World(GcsStorer)
    world.exists_result = False

    def action():
        world.reset()
        assert world.storer.remove(world.location) is True
        assert world.script.calls == ["fs.exists"]

    return action, world.tracked()


for _info in ({}, None, 0):
    def _size_row(info=_info):
        def make(GcsStorer, module):
            world = World(GcsStorer)
            world.info_result = info

            def action():
                world.reset()
                assert world.storer.get_file_size(world.location) is None

            return action, world.tracked()

        return make

    row(f"get_file_size: info {_info!r}")(_size_row())


for _data in (bytearray(b"x"), "text", None, memoryview(b"view"), 12):
    def _refused_row(data=_data):
        def make(GcsStorer, module):
            world = World(GcsStorer)
            world.data = data

            def action():
                world.reset()
                raises(TypeError, world.storer.write, data, world.location)
                assert world.script.calls == []

            return action, world.tracked()

        return make

    row(f"write: {type(_data).__name__} refused")(_refused_row())


@row("write: bytes subclass, empty")
def _(GcsStorer, module):
    world = World(GcsStorer)
    world.data = type("Data", (bytes,), {})(b"")

    def action():
        world.reset()
        assert world.storer.write(world.data, world.location) is world.location
        assert world.stream.writes

    return action, world.tracked()


@row("write: source whose read gives None")
def _(GcsStorer, module):
    world = World(GcsStorer)
    world.source.read = lambda size: None

    def action():
        world.reset()
        assert world.storer.write(world.source, world.location) is world.location

    return action, world.tracked()


@row("write: BytesIO over several pieces")
def _(GcsStorer, module):
    world = World(GcsStorer)
    world.source = io.BytesIO(b"x" * (2 * 1048576 + 10))

    def action():
        world.reset()
        world.stream.writes = 0
        assert world.storer.write(world.source, world.location) is world.location
        assert world.stream.writes == 3

    return action, world.tracked()


class _ClassRaises:
    @property
    def __class__(self):
        raise Injected("__class__")


@row("write: isinstance test raises")
def _(GcsStorer, module):
    world = World(GcsStorer)
    world.data = _ClassRaises()
    return lambda: raises(Injected, world.storer.write, world.data, world.location), world.tracked()


@row("write: module name io missing")
def _(GcsStorer, module):
    world = World(GcsStorer)

    def action():
        saved = module.io
        del module.io
        try:
            raises(NameError, world.storer.write, world.data, world.location, message="name 'io' is not defined")
        finally:
            module.io = saved

    return action, world.tracked()


class _NoEnter:
    def __exit__(self, *args):
        raise AssertionError("exit without enter")


class _NoExit:
    def __init__(self):
        self.entered = 0

    def __enter__(self):
        self.entered += 1
        return self


for _method in ("read", "get_io_stream"):
    for _opened in (_NoEnter, _NoExit):
        def _protocol_row(method=_method, opened_type=_opened):
            def make(GcsStorer, module):
                world = World(GcsStorer)
                world.opened = opened_type()
                world.opened.__enter__ = lambda: None  # only the type counts

                def run():
                    result = getattr(world.storer, method)(world.location)
                    if method == "get_io_stream":
                        next(result)

                def action():
                    world.reset()
                    raises(TypeError, run)

                return action, world.tracked() + [world.opened]

            return make

        row(f"{_method}: opened object without {'__enter__' if _opened is _NoEnter else '__exit__'}")(_protocol_row())


class _Truth:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


for _exit, _outcome in ((_Truth(True), "suppressed"), (_Truth(False), "raised"), (_Truth(RuntimeError()), "bool raised"),
                        (1, "suppressed"), ("", "raised"), (False, "raised")):
    def _exit_row(exit_result=_exit, outcome=_outcome):
        def make(GcsStorer, module):
            world = World(GcsStorer, exit_result=exit_result)
            read_fails = EXPECTED_CALLS["read"].index("stream.read")

            def action():
                world.reset(read_fails)
                if outcome == "suppressed":
                    assert world.storer.read(world.location) is None
                elif outcome == "raised":
                    assert raises(Injected, world.storer.read, world.location) is world.script.raised
                else:
                    error = raises(RuntimeError, world.storer.read, world.location)
                    assert error.__context__ is world.script.raised
                    error.__context__ = None
                    exit_result.value.__traceback__ = None
                    exit_result.value.__context__ = None

            return action, world.tracked()

        return make

    row(f"read: exit result {_exit!r} {_outcome}")(_exit_row())


@row("read: traceback frames walked and their locals read")
def _(GcsStorer, module):
    world = World(GcsStorer)
    fail_at = EXPECTED_CALLS["read"].index("stream.read")

    def action():
        world.reset(fail_at)
        error = raises(Injected, world.storer.read, world.location)
        for frame, _ in traceback.walk_tb(error.__traceback__):
            frame.f_locals, frame.f_back, frame.f_code, frame.f_lineno
        traceback.extract_tb(error.__traceback__)

    return action, world.tracked()


# Construction.

@row("__init__: with a GCSFileSystem")
def _(GcsStorer, module):
    fs = GcsFileSystem()

    def action():
        assert GcsStorer(fs=fs).fs is fs

    return action, [fs]


@row("__init__: without fs, a cached GCSFileSystem made")
def _(GcsStorer, module):
    option = fresh_text("option")

    def action():
        assert type(GcsStorer(token="anon", option=option).fs) is module.gcsfs.GCSFileSystem

    return action, [option]


for _fs in (None, object(), 10**50, "fs"):
    def _wrong_fs_row(fs=_fs):
        def make(GcsStorer, module):
            return (lambda: raises(TypeError, GcsStorer, fs=fs, message="GCSStorer Must have GCS based Filesystem"),
                    [fs])

        return make

    row(f"__init__: fs={type(_fs).__name__} refused")(_wrong_fs_row())


@row("__init__: isinstance test raises")
def _(GcsStorer, module):
    fs = _ClassRaises()
    return lambda: raises(Injected, GcsStorer, fs=fs), [fs]


@row("__init__: base initializer raises")
def _(GcsStorer, module):
    class Raising(GcsStorer.__bases__[0]):
        def __init__(self, **kwargs):
            raise Injected("base")

    Sub = type("Sub", (GcsStorer, Raising), {})
    fs = GcsFileSystem()
    return lambda: raises(Injected, Sub, fs=fs), [Sub, fs]


@row("__init__: setting fs refused")
def _(GcsStorer, module):
    class Sub(GcsStorer):
        def __setattr__(self, name, value):
            raise Injected(name)

    fs = GcsFileSystem()
    return lambda: raises(Injected, Sub, fs=fs), [Sub, fs]


@row("__init__: the GCSFileSystem constructor raises")
def _(GcsStorer, module):
    def refuse(**kwargs):
        raise Injected("constructor")

    fake = types.SimpleNamespace(GCSFileSystem=refuse)
    option = fresh_text("option")

    def action():
        saved = module.gcsfs
        module.gcsfs = fake
        try:
            raises(Injected, GcsStorer, option=option)
        finally:
            module.gcsfs = saved

    return action, [fake, option]


@row("__init__: module name gcsfs missing")
def _(GcsStorer, module):
    fs = GcsFileSystem()

    def action():
        saved = module.gcsfs
        del module.gcsfs
        try:
            raises(NameError, GcsStorer, fs=fs)
        finally:
            module.gcsfs = saved

    return action, [fs]


@row("__init__: empty __class__ cell")
def _(GcsStorer, module):
    cell = GcsStorer.__init__.__closure__[0]
    instance = GcsStorer.__new__(GcsStorer)

    def action():
        del cell.cell_contents
        try:
            raises(NameError, GcsStorer.__init__, instance)
        finally:
            cell.cell_contents = GcsStorer

    return action, [instance, cell]


@row("__init__: called on None")
def _(GcsStorer, module):
    fs = GcsFileSystem()
    return lambda: raises(TypeError, GcsStorer.__init__, None, fs=fs), [fs]


# Resumable objects: every way to start, stop and drop them.

def _generator_row(method, steps):
    def make(GcsStorer, module):
        world = World(GcsStorer)
        hook_calls = []

        def action():
            world.reset()
            saved_hook = sys.unraisablehook
            sys.unraisablehook = lambda args: hook_calls.append(args.exc_type)
            try:
                # Handed over without a local of its own: the steps hold the
                # only reference, so dropping it finalises the object.
                steps(world, getattr(world.storer, method)(world.location))
            finally:
                sys.unraisablehook = saved_hook
            hook_calls.clear()

        return action, world.tracked()

    return make


def _created_dropped(world, generator):
    del generator
    assert world.script.calls == []


def _created_closed(world, generator):
    assert generator.close() is None


def _created_thrown(world, generator):
    error = ValueError("created")
    assert raises(ValueError, generator.throw, error) is error
    assert raises(StopIteration, next, generator)


def _created_sent(world, generator):
    raises(TypeError, generator.send, 1)
    next(generator)
    generator.close()


def _exhausted(world, generator):
    for _ in generator:
        pass
    for _ in range(3):
        raises(StopIteration, next, generator)
    raises(StopIteration, generator.send, None)
    assert generator.close() is None


def _suspended_closed(world, generator):
    next(generator)
    assert generator.close() is None


def _suspended_thrown(world, generator):
    next(generator)
    error = KeyError("thrown")
    assert raises(KeyError, generator.throw, error) is error
    raises(StopIteration, next, generator)


def _suspended_thrown_class(world, generator):
    next(generator)
    raises(LookupError, generator.throw, LookupError, "text", None)


def _suspended_dropped(world, generator):
    next(generator)
    del generator


def _suspended_introspected(world, generator):
    next(generator)
    frame = generator.gi_frame
    frame.f_locals, frame.f_lineno, frame.f_code
    generator.gi_code, generator.gi_running, generator.gi_yieldfrom, repr(generator)
    assert inspect.getgeneratorstate(generator) == inspect.GEN_SUSPENDED
    generator.__name__ = fresh_text("renamed")
    generator.close()


def _throw_argument_errors(world, generator):
    raises(TypeError, generator.throw, ValueError(), 1)
    raises(TypeError, generator.throw, ValueError, None, 5)
    raises(TypeError, generator.throw, 42)
    raises(TypeError, generator.throw)
    generator.close()


def _sent_values(world, generator):
    next(generator)
    try:
        generator.send(fresh_text("ignored"))
    except StopIteration:
        pass
    generator.close()


GENERATOR_STEPS = {
    "created, dropped": _created_dropped,
    "created, closed": _created_closed,
    "created, thrown into": _created_thrown,
    "created, sent a value": _created_sent,
    "exhausted": _exhausted,
    "suspended, closed": _suspended_closed,
    "suspended, thrown into": _suspended_thrown,
    "suspended, thrown a class and value": _suspended_thrown_class,
    "suspended, dropped": _suspended_dropped,
    "suspended, introspected": _suspended_introspected,
    "throw argument errors": _throw_argument_errors,
    "sent values": _sent_values,
}

for _method in ("walk_file", "get_io_stream", "get_io_wb_stream"):
    for _label, _steps in GENERATOR_STEPS.items():
        row(f"{_method}: {_label}")(_generator_row(_method, _steps))


class _Reentering:
    """An opened object whose __enter__ resumes the object entering it."""

    def __init__(self, stream):
        self.stream = stream
        self.generator = None

    def __enter__(self):
        raises(ValueError, next, self.generator, message="generator already executing")
        return self.stream

    def __exit__(self, *exc_info):
        return None


@row("get_io_stream: resumed from inside its own __enter__")
def _(GcsStorer, module):
    world = World(GcsStorer)
    world.opened = _Reentering(world.stream)

    def action():
        world.reset()
        generator = world.opened.generator = world.storer.get_io_stream(world.location)
        assert next(generator) is world.stream
        generator.close()
        world.opened.generator = None

    return action, world.tracked()


def _stream_exit_row(exit_result, steps, label):
    def make(GcsStorer, module):
        world = World(GcsStorer, exit_result=exit_result)
        hook_calls = []

        def action():
            world.reset()
            saved_hook = sys.unraisablehook
            sys.unraisablehook = lambda args: hook_calls.append(args.exc_type)
            try:
                steps(world, world.storer.get_io_stream(world.location), hook_calls)
            finally:
                sys.unraisablehook = saved_hook
            hook_calls.clear()

        return action, world.tracked()

    row(f"get_io_stream: {label}")(make)


def _thrown_suppressed(world, generator, hook_calls):
    next(generator)
    raises(StopIteration, generator.throw, KeyError("k"))


def _exit_raises_on_close(world, generator, hook_calls):
    next(generator)
    world.script.fail_at = len(world.script.calls)
    assert raises(Injected, generator.close) is world.script.raised


def _exit_raises_when_dropped(world, generator, hook_calls):
    next(generator)
    world.script.fail_at = len(world.script.calls)
    del generator
    assert hook_calls == [Injected]


def _exit_raises_when_thrown(world, generator, hook_calls):
    next(generator)
    world.script.fail_at = len(world.script.calls)
    thrown = KeyError("k")
    error = raises(Injected, generator.throw, thrown)
    assert error.__context__ is thrown


def _collected_in_a_cycle(world, generator, hook_calls):
    # The cycle is made of young objects only (the generator and a stream of
    # its own), so a collection of the young generations reclaims it.
    world.opened.stream = type(world.stream)(world.script, b"")
    next(generator).cycle = generator
    world.opened.stream = world.stream
    del generator
    gc.collect(1)
    assert world.opened.exits == 1


_stream_exit_row(True, _thrown_suppressed, "thrown into, exit suppresses")
_stream_exit_row(None, _exit_raises_on_close, "exit raises on close")
_stream_exit_row(None, _exit_raises_when_dropped, "exit raises when dropped")
_stream_exit_row(None, _exit_raises_when_thrown, "exit raises when thrown into")
_stream_exit_row(None, _collected_in_a_cycle, "suspended in a reference cycle, collected")


@row("walk_file: suspended in a reference cycle, collected")
def _(GcsStorer, module):
    world = World(GcsStorer, scripted_join=False)
    box = []

    def walk():
        # The file names hold the walk itself: walk -> file-name iterator
        # -> names -> walk, all young objects.
        names = ["a", box.pop()]
        return [("r", [], names)]

    world.make_walk = walk

    def action():
        world.reset()
        generator = world.storer.walk_file(world.location)
        box.append(generator)
        assert next(generator) == "r/a"
        collected = weakref.ref(generator)
        del generator
        gc.collect(1)
        assert collected() is None

    return action, world.tracked()


def _depth():
    frame, depth = sys._getframe(), 0
    while frame is not None:
        frame, depth = frame.f_back, depth + 1
    return depth


def _recursion_row(make_call):
    def make(GcsStorer, module):
        call, tracked = make_call(GcsStorer)

        def action():
            limit = sys.getrecursionlimit()
            # Near the current depth, so that each run recurses briefly.
            sys.setrecursionlimit(_depth() + 50)
            try:
                raises(RecursionError, call)
            finally:
                sys.setrecursionlimit(limit)

        return action, tracked

    return make


def _storer_as_its_filesystem(GcsStorer):
    storer = GcsStorer.__new__(GcsStorer)
    storer.fs = storer
    location = fresh_text("location")
    return lambda: storer.exists(location), [storer, location]


def _walks_of_walks(GcsStorer):
    storers = []
    for _ in range(120):
        storer = GcsStorer.__new__(GcsStorer)
        storer.fs = types.SimpleNamespace()
        storers.append(storer)

    def walk_chain():
        names = iter(["leaf"])
        for storer in storers:
            storer.fs.walk = lambda root, topdown=True, names=names: [("r", [], names)]
            names = storer.walk_file("root")
        try:
            return next(names)
        finally:
            for storer in storers:
                del storer.fs.walk

    return walk_chain, storers[:3]


row("recursion: a storer as its own filesystem")(_recursion_row(_storer_as_its_filesystem))
row("recursion: walks over walks")(_recursion_row(_walks_of_walks))


# The walk over malformed results.

_MALFORMED_WALKS = {
    "walk result None": (None, TypeError),
    "walk result an int": (10**20, TypeError),
    "item an int": ([5], TypeError),
    "item with two values": ([("r", [])], ValueError),
    "item with four values": ([("r", [], [], "x")], ValueError),
    "item with none": ([()], ValueError),
    "files None": ([("r", [], None)], TypeError),
    "files a text": ([("r", [], "ab")], None),
    "file name an int": ([("r", [], [1])], TypeError),
    "root an int": ([(7, [], ["a"])], TypeError),
    "iter gives a non-iterator": (["iter"], TypeError),
    "files stop at once": (["stop"], None),
    "item is a dict": ([{"a": 1, "b": 2, "c": 3}], None),
    "item is a generator": (["generator"], None),
}


class _IterNonIterator:
    def __iter__(self):
        return 5


class _StopInside:
    def __iter__(self):
        return self

    def __next__(self):
        raise StopIteration


def _materialise(result):
    if not isinstance(result, list):
        return result
    items = []
    for item in result:
        if item == "iter":
            item = _IterNonIterator()
        elif item == "stop":
            item = ("r", [], _StopInside())
        elif item == "generator":
            item = (value for value in ("r", [], ["a", "b"]))
        items.append(item)
    return items


def _malformed_row(result, exception):
    def make(GcsStorer, module):
        world = World(GcsStorer, scripted_join=False)
        world.make_walk = lambda: _materialise(result)

        def action():
            world.reset()
            generator = world.storer.walk_file(world.location)
            if exception is None:
                list(generator)
            else:
                raises(exception, list, generator)
                raises(StopIteration, next, generator)

        return action, world.tracked()

    return make


for _label, (_result, _exception) in _MALFORMED_WALKS.items():
    row(f"walk_file: {_label}")(_malformed_row(_result, _exception))


@row("walk_file: join raises StopIteration")
def _(GcsStorer, module):
    world = World(GcsStorer, scripted_join=False)

    def join(*parts):
        raise StopIteration

    world.storer.join = join

    def action():
        world.reset()
        error = raises(RuntimeError, list, world.storer.walk_file(world.location),
                       message="generator raised StopIteration")
        assert type(error.__cause__) is StopIteration

    return action, world.tracked()


@row("walk_file: many files over native join")
def _(GcsStorer, module):
    world = World(GcsStorer, scripted_join=False)
    names = [fresh_text("f") for _ in range(300)]
    world.make_walk = lambda: [("r", [], names), ("s", [], names)]

    def action():
        world.reset()
        assert len(list(world.storer.walk_file(world.location))) == 600

    return action, world.tracked() + [names[0], names[-1]]


@pytest.mark.parametrize("make", ROWS)
def test_repeating_a_behaviour_leaks_nothing(GcsStorer, storer_module, make):
    with frozen_heap():
        action, tracked = make(GcsStorer, storer_module)
        growth = measure(action, own_objects(tracked))
    assert not growth.problems(), growth


_kept = []


@pytest.mark.parametrize(
    "leak, tracked",
    [
        pytest.param(lambda obj: ctypes.pythonapi.Py_IncRef(ctypes.py_object(obj)), [object()], id="a reference"),
        pytest.param(lambda obj: _kept.append([obj]), [object()], id="a list"),
        pytest.param(lambda obj: _kept.append(str(len(_kept))), [None], id="a text"),
    ],
)
def test_the_measurement_sees_one_leak_per_run(leak, tracked):
    with frozen_heap():
        growth = measure(lambda: leak(tracked[0]), own_objects(tracked))
    _kept.clear()
    assert growth.problems()
