"""Fault injection: every call the module makes on the filesystem, the opened
object, the stream, the source stream and the walk's results raises in turn.
For each, the exception reaches the caller unchanged (the same object), the
exit method ran exactly once when __enter__ had run and never otherwise, and
nothing handed in is left with a reference more. Then interruptions: a
KeyboardInterrupt or an asynchronous exception arriving in the middle of a
long write or a long walk stops it cleanly."""

import _testcapi
import _thread
import collections
import ctypes
import gc
import json
import signal
import sys
import threading
import traceback

import pytest

import storer_model
from fake_fs import FakeFileSystem, Injected
from long_running import LongWalk, LongWrite
from reliability_measure import frozen_heap
from safe_environment import run_python
from reliability_fakes import (
    DRIVERS, EXPECTED_CALLS, World, dry_run, faults, inside_block, normal_outcome, refcounts, suppressed_outcome,
)

METHOD_OF_DRIVER = {driver: driver.split()[0] for driver in DRIVERS}


@pytest.mark.parametrize("driver", DRIVERS)
def test_each_method_makes_the_calls_it_is_known_to_make(GcsStorer, driver):
    assert dry_run(GcsStorer, driver) == dry_run(storer_model.GcsStorer, driver) == EXPECTED_CALLS[driver]


def _frames(error):
    return [frame.f_code.co_name for frame, _ in traceback.walk_tb(error.__traceback__)]


@pytest.mark.parametrize("exit_result", [None, True], ids=["exit lets through", "exit suppresses"])
@pytest.mark.parametrize("driver, index, name", faults(), ids=[f"{d}-{i}-{n}" for d, i, n in faults()])
def test_a_failing_call_reaches_the_caller_and_exit_runs_once_if_entered(GcsStorer, driver, index, name,
                                                                          exit_result):
    with frozen_heap():
        _fail_one_call(GcsStorer, driver, index, name, exit_result)


def _fail_one_call(GcsStorer, driver, index, name, exit_result):
    world = World(GcsStorer, exit_result=exit_result)
    run = DRIVERS[driver]
    assert run(world) == normal_outcome(world, driver)
    world.reset()
    gc.collect()
    before = refcounts(world.tracked())

    world.reset(fail_at=index)
    calls = EXPECTED_CALLS[driver]
    suppressed = exit_result is True and inside_block(driver, index)
    if suppressed:
        assert run(world) == suppressed_outcome(world, driver)
    else:
        with pytest.raises(Injected) as raised:
            run(world)
        error = raised.value
        assert error is world.log.raised
        assert error.args == (name,)
        assert error.__cause__ is None
        if driver == "get_io_stream closed" and name == "__exit__":
            assert type(error.__context__) is GeneratorExit
        else:
            assert error.__context__ is None
        assert METHOD_OF_DRIVER[driver] in _frames(error)
        del error, raised

    entered = "__enter__" in calls and calls.index("__enter__") < index
    assert world.opened.entered == int(entered)
    assert world.opened.exits == int(entered)
    exits_with_fault = inside_block(driver, index)
    expected = calls[:index + 1]
    if exits_with_fault:
        expected = expected + ["__exit__"]
    assert world.log.names() == expected
    if entered:
        expected_type = {True: Injected, False: None}[exits_with_fault]
        if driver == "get_io_stream closed":
            expected_type = GeneratorExit
        assert world.opened.exit_type is expected_type

    world.reset()
    gc.collect()
    assert refcounts(world.tracked()) == before


# Allocation failures: the interpreter's allocator made to fail at its n-th
# allocation, for every n until a run no longer meets one. Whatever the
# failure hits (the module, the fakes, the interpreter), the call gives a
# value or an exception, never a crash; __exit__ runs at most once and only
# after __enter__; nothing handed in keeps a reference.

def _extra_drivers(GcsStorer, world):
    fs = FakeFileSystem()
    return {
        "join": lambda: world.storer.join(world.location, "a", "b"),
        "get_data_path": lambda: GcsStorer.get_data_path("q", world.location, "db..items", "7"),
        "__init__": lambda: GcsStorer(fs=fs, option=world.location),
        "binding error": lambda: world.storer.read(world.location, nope=world.location),
    }, [fs]


def _outcome(run, world):
    """The kind of outcome only: a value, or the type of the exception."""
    try:
        run(world)
    except Exception as error:  # noqa: B902 - also what the interpreter makes of a failure inside a fake
        return type(error)
    return "value"


ALLOCATION_DRIVERS = list(DRIVERS) + ["join", "get_data_path", "__init__", "binding error"]


@pytest.mark.parametrize("driver", ALLOCATION_DRIVERS)
def test_a_failing_allocation_gives_an_exception_and_leaks_nothing(GcsStorer, driver):
    with frozen_heap():
        world = World(GcsStorer)
        extra, extra_tracked = _extra_drivers(GcsStorer, world)
        run = DRIVERS[driver] if driver in DRIVERS else (lambda w: extra[driver]())
        tracked = world.tracked() + extra_tracked
        normal = _outcome(run, world)
        world.reset()
        gc.collect()
        before = refcounts(tracked)
        failed, clean_runs, allocation = 0, 0, 0
        while clean_runs < 20:
            world.reset()
            _testcapi.set_nomemory(allocation, allocation + 1)
            try:
                outcome = _outcome(run, world)
            finally:
                _testcapi.remove_mem_hooks()
            if outcome == normal:
                clean_runs += 1
            else:
                failed += 1
                clean_runs = 0
            assert world.opened.exits <= world.opened.entered <= 1
            world.reset()
            gc.collect()
            assert refcounts(tracked) == before, (allocation, outcome)
            allocation += 1
        assert failed


# A code object made at its first use: where its making fails, the use
# (a call, a __code__ read, an inner step) raises MemoryError and
# leaves nothing half made; the next try makes it, with the fields it has
# when nothing fails, and keeps it. So for the first resumable object,
# which readies its type.
FIRST_CODE_UNDER_FAILURES = """
import _testcapi, inspect, json, sys, types
import storer
from fake_fs import FakeFileSystem

cls = storer.GcsStorer
instance = cls(fs=FakeFileSystem(exists=True))
inner = []

# A table name whose split gives a level that fails: no quick steps.
class Levels(str):
    def split(self, separator):
        return ["a", Falsy(), "b"]

class Falsy:
    def __bool__(self):
        raise ZeroDivisionError("no truth")

# The level producer's frame, as the traceback of a failing level has it.
def failing_level():
    try:
        cls.get_data_path("q", "t", Levels("a.b"), "1")
    except ZeroDivisionError as error:
        entry = error.__traceback__
        while entry.tb_frame.f_code.co_name != "<genexpr>":
            entry = entry.tb_next
        inner.append(entry.tb_frame.f_code)

# CPython 3.11 itself reports a call of a Python function whose frame it
# could not allocate as a SystemError with no exception behind it: a plain
# generator expression calling Falsy.__bool__ gets the same.
INTERPRETERS_OWN = "the interpreter's own call of Falsy.__bool__"

def is_interpreters_own(error):
    return (sys.version_info < (3, 12) and type(error) is SystemError
            and str(error).startswith("<function Falsy.__bool__ at ")
            and str(error).endswith("> returned NULL without setting an exception"))

# What the first resumable object is, as the interpreter's generators are.
def first_stream():
    stream = instance.get_io_stream("a")
    states = [inspect.getgeneratorstate(stream)]
    next(stream)
    states.append(inspect.getgeneratorstate(stream))
    stream.close()
    states.append(inspect.getgeneratorstate(stream))
    return [type(stream) == types.GeneratorType, isinstance(stream, types.GeneratorType), states,
            sorted(name for name in dir(stream) if name.startswith("gi_")), sys.getsizeof(stream) > 0]

USES = {
    "exists": lambda: instance.exists("a"),
    "read": lambda: vars(cls)["read"].__code__,
    "<genexpr>": failing_level,
    "get_io_stream": first_stream,
    # The first call with keywords makes the parameter names it binds by.
    "remove": lambda: instance.remove(location="a"),
}

# CPython 3.13.0's dict.setdefault takes a dictionary's failed growth for a
# success and leaves the dictionary corrupt (SystemError here). Readying a
# type fills its dictionary so, and that interpreter crashes at the next
# insertion: the first resumable object, which readies its type, is not
# tried under failing allocations there.
def setdefault_survives_a_failed_growth():
    table = dict.fromkeys("abcde")
    _testcapi.set_nomemory(0, 1)
    try:
        table.setdefault("f")
    except MemoryError:
        return "f" not in table
    except SystemError:
        return False
    finally:
        _testcapi.remove_mem_hooks()
    return True

interpreters_own = []
if {first_failing} == 0 and not setdefault_survives_a_failed_growth():
    interpreters_own.append("get_io_stream")
    del USES["get_io_stream"]
report = {}
for name, use in USES.items():
    failures = []
    for allocation in range({first_failing}, {first_failing} + 10000):
        _testcapi.set_nomemory(allocation, allocation + 1)
        try:
            result = use()
        except Exception as error:
            failures.append(INTERPRETERS_OWN if is_interpreters_own(error) else type(error).__name__)
            continue
        finally:
            _testcapi.remove_mem_hooks()
        break
    code = inner[-1] if inner else vars(cls)[name].__code__
    assert code is (inner[0] if inner else vars(cls)[name].__code__)
    report[name] = [sorted(set(failures)), [repr(getattr(code, field)) for field in
                    ("co_name", "co_qualname", "co_argcount", "co_flags", "co_varnames", "co_freevars",
                     "co_firstlineno", "co_filename", "co_code", "co_linetable", "co_exceptiontable")],
                    result if name in ("get_io_stream", "remove") else None]
print(json.dumps([report, interpreters_own]))
"""


def test_a_code_object_made_at_first_use_survives_failing_allocations():
    def report(first_failing):
        done = run_python(FIRST_CODE_UNDER_FAILURES.replace("{first_failing}", str(first_failing)))
        return json.loads(done.stdout)

    (failing, interpreters_own), (clean, _) = report(0), report(10**9)
    assert interpreters_own in ([], ["get_io_stream"])
    assert set(failing) | set(interpreters_own) == set(clean)
    for name, (failures, fields, result) in failing.items():
        assert "MemoryError" in failures, name
        assert set(failures) <= {"MemoryError", "the interpreter's own call of Falsy.__bool__"}, name
        assert fields == clean[name][1], name
        assert result == clean[name][2], name
        assert clean[name][0] == []
    assert clean["get_io_stream"][2] == [True, True, ["GEN_CREATED", "GEN_SUSPENDED", "GEN_CLOSED"],
                                         clean["get_io_stream"][2][3], True]


# The first resumable objects of a process, one of them made by a
# finaliser that a collection runs while the first one is being made: a
# collection due at every allocation finds the finaliser's cycle at the
# first one. Both work as the plain class's generators do.
FIRST_OBJECTS_AND_A_COLLECTION = """
import gc, inspect, json
import {module} as chosen
from fake_fs import FakeFileSystem

instance = chosen.GcsStorer(fs=FakeFileSystem(exists=True))
seen = []

class MakesAStream:
    def __del__(self):
        stream = instance.get_io_stream("from the finaliser")
        seen.append(["finaliser", inspect.getgeneratorstate(stream), next(stream) is not None])
        stream.close()

def plant():
    cycle = MakesAStream()
    cycle.itself = cycle

plant()
gc.set_threshold(1)
stream = instance.get_io_stream("first")
seen.append(["first", inspect.getgeneratorstate(stream), next(stream) is not None])
stream.close()
gc.set_threshold(700)
gc.collect()
print(json.dumps(sorted(seen)))
"""


def test_the_first_resumable_objects_survive_a_collection_while_made():
    def seen(module):
        return json.loads(run_python(FIRST_OBJECTS_AND_A_COLLECTION.replace("{module}", module)).stdout)

    assert seen("storer") == seen("storer_model") == [
        ["finaliser", "GEN_CREATED", True], ["first", "GEN_CREATED", True]]


# Interruptions. A helper thread can only act while the loop runs if the
# module hands the interpreter lock over at its back edges; it acts once,
# in the middle, and the interruption must end the loop there.

class _Helper(threading.Thread):
    """Acts once, when it sees the job moving and not yet at its end."""

    def __init__(self, job, act):
        super().__init__(daemon=True)
        self.job = job
        self.act = act
        self.start_point = job.done()
        self.finished = threading.Event()

    def run(self):
        while not self.finished.is_set():
            if self.start_point < self.job.done() < self.job.total:
                self.act()
                return


@pytest.fixture
def fast_switching():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield
    sys.setswitchinterval(interval)


@pytest.fixture
def default_sigint():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def _interrupted(run, job):
    """Calls run() on this thread while a helper interrupts the main thread
    in the middle of the job. Any KeyboardInterrupt, also one that came too
    late, is caught here and returned."""
    helper = _Helper(job, _thread.interrupt_main)
    try:
        try:
            helper.start()
            return run()
        finally:
            helper.finished.set()
            helper.join()
    except KeyboardInterrupt as interrupt:
        return interrupt


@pytest.mark.parametrize("Job, method", [(LongWrite, "write"), (LongWalk, "walk_file")])
def test_a_keyboard_interrupt_stops_a_long_loop_in_the_middle(GcsStorer, fast_switching, default_sigint, Job,
                                                              method):
    job = Job(GcsStorer)
    outcome = _interrupted(job.run, job)
    assert isinstance(outcome, KeyboardInterrupt), outcome
    assert method in _frames(outcome)
    assert job.done() < job.total
    if Job is LongWrite:
        assert job.opened.exit_types == [KeyboardInterrupt]


def test_a_keyboard_interrupt_from_a_source_read_reaches_the_caller(GcsStorer, default_sigint):
    world = World(GcsStorer)
    reads = []

    def read(size):
        reads.append(size)
        if len(reads) == 3:
            signal.raise_signal(signal.SIGINT)
        return b"piece"

    world.source.read = read
    with pytest.raises(KeyboardInterrupt) as raised:
        world.storer.write(world.source, world.location)
    assert reads == [1048576] * 3
    assert world.opened.exits == 1 and world.opened.exit_type is KeyboardInterrupt
    assert "write" in _frames(raised.value)


def test_an_interrupted_walk_is_finished_and_lets_its_iterators_go(GcsStorer, fast_switching, default_sigint):
    job = LongWalk(GcsStorer)
    generator = job.generator()
    # Counted into plain names: the assertions' own temporaries would hold
    # a reference of their own.
    before = sys.getrefcount(job.names)
    next(generator)
    held = sys.getrefcount(job.names)
    outcome = _interrupted(lambda: collections.deque(generator, maxlen=1), job)
    assert isinstance(outcome, KeyboardInterrupt), outcome
    with pytest.raises(StopIteration):
        next(generator)
    del outcome  # its traceback's frames hold the locals they had
    after = sys.getrefcount(job.names)
    assert held > before
    assert after == before


class Posted(Exception):
    """Posted to a thread with PyThreadState_SetAsyncExc."""


def _post(thread_id, exception_type):
    set_async_exc = ctypes.pythonapi.PyThreadState_SetAsyncExc
    set_async_exc.argtypes = [ctypes.c_ulong, ctypes.py_object]
    assert set_async_exc(thread_id, exception_type) == 1


@pytest.mark.parametrize("Job, method", [(LongWrite, "write"), (LongWalk, "walk_file")])
def test_an_asynchronous_exception_stops_a_long_loop_on_another_thread(GcsStorer, fast_switching, Job, method):
    job = Job(GcsStorer)
    outcome = []
    started = threading.Event()

    def worker():
        try:
            started.set()
            job.run()
            outcome.append("finished")
        except Posted as posted:
            outcome.append(posted)

    thread = threading.Thread(target=worker)
    thread.start()
    started.wait()
    # This thread only gets to look while the worker's loop hands the lock over.
    while not 0 < job.done() < job.total and thread.is_alive():
        pass
    if thread.is_alive() and job.done() < job.total:
        _post(thread.ident, Posted)
    thread.join()
    assert len(outcome) == 1 and isinstance(outcome[0], Posted), outcome
    assert method in _frames(outcome[0])
    assert job.done() < job.total
    if Job is LongWrite:
        assert job.opened.exit_types == [Posted]
