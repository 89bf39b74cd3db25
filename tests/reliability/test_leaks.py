"""No behaviour of the module leaks: each one, normal path and error path
alike, is repeated many times after a warm-up, and the reference counts of
the objects it was handed, the objects the collector tracks, the traced
memory and the C heap all come back (reliability_measure).

The behaviours are rows of one table. Most run over a World (one storer
over the fakes): a row names the world's options, what it changes in the
world once, and one run on it; each repetition resets the world first.
The others are makers: given the class and the module, they build what
the behaviour needs and return (action, objects handed in). A run checks
that it took the path its row names.
"""

import ctypes
import gc
import inspect
import io
import linecache
import sys
import traceback
import types
import weakref

import pytest

import qov_storer
import storer_model
from fake_fs import FakeFileSystem, FakeStream, Injected
from reliability_fakes import (
    DRIVERS, EXPECTED_CALLS, World, faults, fresh_text, inside_block, normal_outcome, own_objects, suppressed_outcome,
)
from reliability_measure import frozen_heap, measure
from signatures import functions_of, parameters

ROWS = []


def case(name, make):
    """A row from a maker: make(GcsStorer, module) -> (action, objects handed in)."""
    ROWS.append(pytest.param(make, id=name))


def world_case(name, run, *, setup=None, fail_at=None, tracked=lambda world: [], **options):
    """A row over World(GcsStorer, **options), given to setup(world) once;
    each repetition resets it, with call number `fail_at` made to raise,
    and runs run(world)."""

    def make(GcsStorer, module):
        world = World(GcsStorer, **options)
        if setup is not None:
            setup(world)

        def action():
            world.reset(fail_at)
            run(world)

        return action, world.tracked() + tracked(world)

    case(name, make)


def storer_case(name, arguments, run):
    """A row over a storer without a filesystem: arguments() makes the
    objects handed in, run(storer, *objects) is one repetition."""

    def make(GcsStorer, module):
        storer = GcsStorer.__new__(GcsStorer)
        objects = arguments()
        return (lambda: run(storer, *objects)), [storer, *objects]

    case(name, make)


def setting(**attributes):
    """A set-up that gives the world these attributes."""
    return lambda world: world.__dict__.update(attributes)


def expect(condition):
    assert condition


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

def _driver_run(driver, fail_at=None, exit_result=None):
    run = DRIVERS[driver]
    if fail_at is None:
        return lambda world: expect(run(world) == normal_outcome(world, driver))
    if exit_result is True and inside_block(driver, fail_at):
        return lambda world: expect(run(world) == suppressed_outcome(world, driver))
    return lambda world: expect(raises(Injected, run, world) is world.log.raised)


for _driver in DRIVERS:
    world_case(f"{_driver}: normal", _driver_run(_driver))
for _driver, _index, _name in faults():
    world_case(f"{_driver}: {_name} #{_index} raises", _driver_run(_driver, _index), fail_at=_index)
    if inside_block(_driver, _index):
        world_case(f"{_driver}: {_name} #{_index} raises, exit suppresses", _driver_run(_driver, _index, True),
                   fail_at=_index, exit_result=True)


# Argument binding errors, through the class, an instance and the classmethod,
# for every method of the model: the positional parameters after self or cls,
# or None for a collector of positional arguments.

def _positional_count(function):
    params, collector = parameters(function)
    return None if collector and not collector.startswith("**") else len(params) - 1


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


for _name, _function in functions_of(storer_model.GcsStorer).items():
    case(f"binding errors: {_name}", _binding_row(_name, _positional_count(_function)))


class _Key(str):
    """A keyword name of a text subclass, compared by its own __eq__."""


class _KeyRaises(str):
    def __eq__(self, other):
        raise Injected("compared")

    __hash__ = str.__hash__


_vectorcall = ctypes.pythonapi.PyObject_Vectorcall
_vectorcall.restype = ctypes.py_object
_vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]


def _text_subclass_keywords(GcsStorer, module):
    instance = GcsStorer.__new__(GcsStorer)
    location = fresh_text("location")
    matching, raising = {_Key("path"): location}, {_KeyRaises("path"): location}

    def action():
        assert instance.mkdir(**matching) is None
        raises(Injected, lambda: instance.mkdir(**raising))

    return action, [instance, location, *matching, *raising]


def _raw_vectorcalls(GcsStorer, module):
    function = GcsStorer.__dict__["mkdir"]
    instance = GcsStorer.__new__(GcsStorer)
    path = fresh_text("path")
    values = (ctypes.py_object * 3)(instance, path, path)
    repeated, not_text = ("path", "path"), ("path", 1)

    def action():
        for names in (repeated, not_text):
            raises(TypeError, _vectorcall, function, ctypes.cast(values, ctypes.c_void_p), 1, id(names))

    return action, [function, instance, path]


case("binding: keywords of text subclasses", _text_subclass_keywords)
case("binding: raw vectorcall with repeated and non-text names", _raw_vectorcalls)
storer_case("mkdir: normal", lambda: [fresh_text("path")], lambda storer, path: storer.mkdir(path))


# Data paths.

storer_case("join: parts", lambda: [fresh_text("part") for _ in range(5)],
            lambda storer, *parts: expect(storer.join(*parts) == "/".join(parts) and storer.join() == ""))
storer_case("join: many parts", lambda: [fresh_text("p") for _ in range(2000)],
            lambda storer, *parts: expect(len(storer.join(*parts)) > len(parts)))
storer_case("join: a part that is not a text", lambda: [fresh_text("part"), object()],
            lambda storer, part, other: raises(TypeError, storer.join, part, other))
storer_case("get_data_path: table_id an int", lambda: [fresh_text("q"), fresh_text("t"), 10**40, fresh_text("s")],
            lambda storer, *args: raises(AttributeError, type(storer).get_data_path, *args))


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


DATA_PATH_CASES = {
    "normal": dict(result=8),
    "project_id None": dict(project_id=lambda: None, exception=TypeError),
    "split result not iterable": dict(table_levels=lambda: 5, exception=TypeError),
    "a level whose truth test raises": dict(table_levels=lambda: ["a", _FalseRaises(), "b"], exception=Injected),
    "a level that is not a text": dict(table_levels=lambda: ["a", 1], exception=TypeError),
    "empty levels": dict(result=8, table_levels=lambda: ["", "", ""]),
    "qov_id not a text": dict(qov_id=lambda: 10**30, exception=TypeError),
}
for _label, _options in DATA_PATH_CASES.items():
    case(f"get_data_path: {_label}", _data_path_row(**{"result": None, **_options}))


# Object operations beyond the drivers.

def _refused(world):
    raises(TypeError, world.storer.write, world.data, world.location)
    expect(world.log.names() == [])


class _ClassRaises:
    @property
    def __class__(self):
        raise Injected("__class__")


world_case("remove: nothing there",
           lambda world: expect(world.storer.remove(world.location) is True and world.log.names() == ["exists"]),
           setup=setting(exists_result=False))
for _info in ({}, None, 0):
    world_case(f"get_file_size: info {_info!r}", lambda world: expect(world.storer.get_file_size(world.location) is None),
               setup=setting(info_result=_info))
for _data in (bytearray(b"x"), "text", None, memoryview(b"view"), 12):
    world_case(f"write: {type(_data).__name__} refused", _refused, setup=setting(data=_data))
world_case("write: bytes subclass, empty",
           lambda world: expect(world.storer.write(world.data, world.location) is world.location
                                and world.stream.written),
           setup=setting(data=type("Data", (bytes,), {})(b"")))
world_case("write: BytesIO over several pieces",
           lambda world: expect(world.storer.write(world.source, world.location) is world.location
                                and len(world.stream.written) == 3),
           setup=setting(source=io.BytesIO(b"x" * (2 * 1048576 + 10))))
world_case("write: isinstance test raises", lambda world: raises(Injected, world.storer.write, world.data, world.location),
           setup=setting(data=_ClassRaises()))


def _source_reading_none(world):
    world.source.read = lambda size: None


world_case("write: source whose read gives None",
           lambda world: expect(world.storer.write(world.source, world.location) is world.location),
           setup=_source_reading_none)


def _io_missing(GcsStorer, module):
    world = World(GcsStorer)

    def action():
        saved = module.io
        del module.io
        try:
            raises(NameError, world.storer.write, world.data, world.location, message="name 'io' is not defined")
        finally:
            module.io = saved

    return action, world.tracked()


case("write: module name io missing", _io_missing)


class _NoEnter:
    def __exit__(self, *args):
        raise AssertionError("exit without enter")


class _NoExit:
    def __init__(self):
        self.entered = 0

    def __enter__(self):
        self.entered += 1
        return self


def _opened_without(opened_type):
    def setup(world):
        world.opened = opened_type()
        world.opened.__enter__ = lambda: None  # only the type counts

    return setup


def _protocol_refused(method):
    def run(world):
        result = getattr(world.storer, method)(world.location)
        if method == "get_io_stream":
            next(result)

    return lambda world: raises(TypeError, run, world)


for _method in ("read", "get_io_stream"):
    for _opened, _missing in ((_NoEnter, "__enter__"), (_NoExit, "__exit__")):
        world_case(f"{_method}: opened object without {_missing}", _protocol_refused(_method),
                   setup=_opened_without(_opened))


class _Truth:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value

    def __repr__(self):
        return f"_Truth({self.value!r})"


def _read_exit_outcome(outcome):
    def run(world):
        if outcome == "suppressed":
            assert world.storer.read(world.location) is None
        elif outcome == "raised":
            assert raises(Injected, world.storer.read, world.location) is world.log.raised
        else:
            error = raises(RuntimeError, world.storer.read, world.location)
            assert error.__context__ is world.log.raised
            error.__context__ = None
            world.opened.exit_result.value.__traceback__ = None
            world.opened.exit_result.value.__context__ = None

    return run


_READ_FAILS = EXPECTED_CALLS["read"].index("stream.read")
for _exit, _outcome in ((_Truth(True), "suppressed"), (_Truth(False), "raised"), (_Truth(RuntimeError()), "bool raised"),
                        (1, "suppressed"), ("", "raised"), (False, "raised")):
    world_case(f"read: exit result {_exit!r} {_outcome}", _read_exit_outcome(_outcome), fail_at=_READ_FAILS,
               exit_result=_exit)


def _walk_the_traceback(world):
    error = raises(Injected, world.storer.read, world.location)
    for frame, _ in traceback.walk_tb(error.__traceback__):
        frame.f_locals, frame.f_back, frame.f_code, frame.f_lineno
    traceback.extract_tb(error.__traceback__)


def _lines_of_the_module_settled(world):
    # The module's file has no source for linecache to read: from 3.14 on,
    # each traceback walk seeds a lazy entry for it and drops it again, and
    # the churn resizes linecache's dictionary now and then, which this
    # measurement would see. An entry that says the file has no lines, as
    # for a file its loader could not give, keeps the cache still.
    filename = sys.modules[type(world.storer).__module__].__file__
    linecache.cache[filename] = (0, None, [], filename)


world_case("read: traceback frames walked and their locals read", _walk_the_traceback, fail_at=_READ_FAILS,
           setup=_lines_of_the_module_settled)


# Construction: (the class built from GcsStorer, the fs keyword's value,
# the exception expected or None for a storer keeping it).

class _RaisingBase(qov_storer.IOStorer):
    def __init__(self, **kwargs):
        raise Injected("base")


class _RefusingAttributes:
    def __setattr__(self, name, value):
        raise Injected(name)


def _same(GcsStorer):
    return GcsStorer


def _mixed_with(base):
    return lambda GcsStorer: type("Sub", (GcsStorer, base), {})


CONSTRUCTION_CASES = {
    "with a GCSFileSystem": (_same, FakeFileSystem, None),
    **{f"fs={type(value).__name__} refused": (_same, lambda value=value: value, TypeError)
       for value in (None, object(), 10**50, "fs")},
    "isinstance test raises": (_same, _ClassRaises, Injected),
    "base initializer raises": (_mixed_with(_RaisingBase), FakeFileSystem, Injected),
    "setting fs refused": (lambda GcsStorer: type("Sub", (_RefusingAttributes, GcsStorer), {}), FakeFileSystem,
                           Injected),
}


def _construction_row(subclass, make_fs, exception):
    def make(GcsStorer, module):
        cls, fs = subclass(GcsStorer), make_fs()

        def action():
            if exception is None:
                assert cls(fs=fs).fs is fs
            elif exception is TypeError:
                raises(TypeError, cls, fs=fs, message="GCSStorer Must have GCS based Filesystem")
            else:
                raises(exception, cls, fs=fs)

        return action, [cls, fs]

    return make


for _label, _row in CONSTRUCTION_CASES.items():
    case(f"__init__: {_label}", _construction_row(*_row))


def _made_filesystem(GcsStorer, module):
    option = fresh_text("option")

    def action():
        assert type(GcsStorer(token="anon", option=option).fs) is module.gcsfs.GCSFileSystem

    return action, [option]


def _gcsfs_replaced(GcsStorer, module):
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


def _gcsfs_missing(GcsStorer, module):
    fs = FakeFileSystem()

    def action():
        saved = module.gcsfs
        del module.gcsfs
        try:
            raises(NameError, GcsStorer, fs=fs)
        finally:
            module.gcsfs = saved

    return action, [fs]


def _empty_class_cell(GcsStorer, module):
    cell = GcsStorer.__init__.__closure__[0]
    instance = GcsStorer.__new__(GcsStorer)

    def action():
        del cell.cell_contents
        try:
            raises(NameError, GcsStorer.__init__, instance)
        finally:
            cell.cell_contents = GcsStorer

    return action, [instance, cell]


def _called_on_none(GcsStorer, module):
    fs = FakeFileSystem()
    return lambda: raises(TypeError, GcsStorer.__init__, None, fs=fs), [fs]


case("__init__: without fs, a cached GCSFileSystem made", _made_filesystem)
case("__init__: the GCSFileSystem constructor raises", _gcsfs_replaced)
case("__init__: module name gcsfs missing", _gcsfs_missing)
case("__init__: empty __class__ cell", _empty_class_cell)
case("__init__: called on None", _called_on_none)


# Resumable objects: every way to start, stop and drop them. Each step
# function gets the world, the object and the unraisable exceptions seen.

def _in_generator(method, steps):
    def run(world):
        hook_calls = []
        saved_hook = sys.unraisablehook
        sys.unraisablehook = lambda args: hook_calls.append(args.exc_type)
        try:
            # Handed over without a local of its own: the steps hold the
            # only reference, so dropping it finalises the object.
            steps(world, getattr(world.storer, method)(world.location), hook_calls)
        finally:
            sys.unraisablehook = saved_hook

    return run


def _created_dropped(world, generator, hook_calls):
    del generator
    assert world.log.names() == []


def _created_closed(world, generator, hook_calls):
    assert generator.close() is None


def _created_thrown(world, generator, hook_calls):
    error = ValueError("created")
    assert raises(ValueError, generator.throw, error) is error
    assert raises(StopIteration, next, generator)


def _created_sent(world, generator, hook_calls):
    raises(TypeError, generator.send, 1)
    next(generator)
    generator.close()


def _exhausted(world, generator, hook_calls):
    for _ in generator:
        pass
    for _ in range(3):
        raises(StopIteration, next, generator)
    raises(StopIteration, generator.send, None)
    assert generator.close() is None


def _suspended_closed(world, generator, hook_calls):
    next(generator)
    assert generator.close() is None


def _suspended_thrown(world, generator, hook_calls):
    next(generator)
    error = KeyError("thrown")
    assert raises(KeyError, generator.throw, error) is error
    raises(StopIteration, next, generator)


def _suspended_thrown_class(world, generator, hook_calls):
    next(generator)
    raises(LookupError, generator.throw, LookupError, "text", None)


def _suspended_dropped(world, generator, hook_calls):
    next(generator)
    del generator


def _suspended_introspected(world, generator, hook_calls):
    next(generator)
    frame = generator.gi_frame
    frame.f_locals, frame.f_lineno, frame.f_code
    generator.gi_code, generator.gi_running, generator.gi_yieldfrom, repr(generator)
    assert inspect.getgeneratorstate(generator) == inspect.GEN_SUSPENDED
    generator.__name__ = fresh_text("renamed")
    generator.close()


def _throw_argument_errors(world, generator, hook_calls):
    raises(TypeError, generator.throw, ValueError(), 1)
    raises(TypeError, generator.throw, ValueError, None, 5)
    raises(TypeError, generator.throw, 42)
    raises(TypeError, generator.throw)
    generator.close()


def _sent_values(world, generator, hook_calls):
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
        world_case(f"{_method}: {_label}", _in_generator(_method, _steps))


def _thrown_suppressed(world, generator, hook_calls):
    next(generator)
    raises(StopIteration, generator.throw, KeyError("k"))


def _exit_raises_on_close(world, generator, hook_calls):
    next(generator)
    world.log.fail_at = len(world.log)
    assert raises(Injected, generator.close) is world.log.raised


def _exit_raises_when_dropped(world, generator, hook_calls):
    next(generator)
    world.log.fail_at = len(world.log)
    del generator
    assert hook_calls == [Injected]


def _exit_raises_when_thrown(world, generator, hook_calls):
    next(generator)
    world.log.fail_at = len(world.log)
    thrown = KeyError("k")
    error = raises(Injected, generator.throw, thrown)
    assert error.__context__ is thrown


def _collected_in_a_cycle(world, generator, hook_calls):
    # The cycle is made of young objects only (the generator and a stream of
    # its own), so a collection of the young generations reclaims it.
    world.opened.stream = FakeStream(world.log, b"")
    next(generator).cycle = generator
    world.opened.stream = world.stream
    del generator
    gc.collect(1)
    assert world.opened.exits == 1


STREAM_EXIT_CASES = {
    "thrown into, exit suppresses": (True, _thrown_suppressed),
    "exit raises on close": (None, _exit_raises_on_close),
    "exit raises when dropped": (None, _exit_raises_when_dropped),
    "exit raises when thrown into": (None, _exit_raises_when_thrown),
    "suspended in a reference cycle, collected": (None, _collected_in_a_cycle),
}
for _label, (_exit_result, _steps) in STREAM_EXIT_CASES.items():
    world_case(f"get_io_stream: {_label}", _in_generator("get_io_stream", _steps), exit_result=_exit_result)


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


def _resumed_from_enter(world):
    generator = world.opened.generator = world.storer.get_io_stream(world.location)
    assert next(generator) is world.stream
    generator.close()
    world.opened.generator = None


world_case("get_io_stream: resumed from inside its own __enter__", _resumed_from_enter,
           setup=lambda world: setattr(world, "opened", _Reentering(world.stream)))


def _walk_holding_itself(world):
    # The file names hold the walk itself: walk -> file-name iterator ->
    # names -> walk, all young objects.
    world.box = []
    world.make_walk = lambda: [("r", [], ["a", world.box.pop()])]


def _collected_walk(world):
    generator = world.storer.walk_file(world.location)
    world.box.append(generator)
    assert next(generator) == "r/a"
    collected = weakref.ref(generator)
    del generator
    gc.collect(1)
    assert collected() is None


world_case("walk_file: suspended in a reference cycle, collected", _collected_walk, setup=_walk_holding_itself,
           scripted_join=False)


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


case("recursion: a storer as its own filesystem", _recursion_row(_storer_as_its_filesystem))
case("recursion: walks over walks", _recursion_row(_walks_of_walks))


# The walk over malformed results: (walk result, exception or None).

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


def _walked(exception):
    def run(world):
        generator = world.storer.walk_file(world.location)
        if exception is None:
            list(generator)
        else:
            raises(exception, list, generator)
            raises(StopIteration, next, generator)

    return run


for _label, (_result, _exception) in _MALFORMED_WALKS.items():
    world_case(f"walk_file: {_label}", _walked(_exception), scripted_join=False,
               setup=setting(make_walk=lambda result=_result: _materialise(result)))


def _join_raising_stop_iteration(world):
    def join(*parts):
        raise StopIteration

    world.storer.join = join


def _stop_iteration_from_join(world):
    error = raises(RuntimeError, list, world.storer.walk_file(world.location), message="generator raised StopIteration")
    assert type(error.__cause__) is StopIteration


world_case("walk_file: join raises StopIteration", _stop_iteration_from_join, setup=_join_raising_stop_iteration,
           scripted_join=False)


def _many_files(world):
    world.names = [fresh_text("f") for _ in range(300)]
    world.make_walk = lambda: [("r", [], world.names), ("s", [], world.names)]


world_case("walk_file: many files over native join",
           lambda world: expect(len(list(world.storer.walk_file(world.location))) == 600),
           setup=_many_files, scripted_join=False, tracked=lambda world: [world.names[0], world.names[-1]])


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
