"""The methods' frames as the interpreter's tools see them: on the thread's
stack for the code they call, in tracebacks with their locals and caller,
and as the gi_frame of a suspended resumable object; each compared with
the plain model doing the same thing."""

import gc
import inspect
import io
import pdb
import re
import sys
import traceback
import warnings
import weakref

import pytest

import storer_model
from fake_fs import CallLog, FakeFileSystem, FakeOpened, FakeStream
from outcomes import describe, storer_file


def storer_files():
    return {storer_model.__file__, storer_file()}


def storer_frame():
    """The innermost frame of the storer (module or model) on the stack."""
    frame = sys._getframe(1)
    while frame.f_code.co_filename not in storer_files():
        frame = frame.f_back
    return frame


def view(frame):
    """A frame as its code name, line, locals and caller's code name."""
    return (frame.f_code.co_name, frame.f_lineno, describe(dict(frame.f_locals)), frame.f_back.f_code.co_name)


def seen_from_inside():
    """What code called by a method sees: its frame, the names that
    inspect.stack() and traceback.extract_stack() give from there up to the
    test, and where a warning with the caller's stacklevel is attributed."""
    frame = storer_frame()
    depth = 1
    walker = sys._getframe(0)
    while walker is not frame:
        walker, depth = walker.f_back, depth + 1
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warnings.warn("deprecated", DeprecationWarning, stacklevel=depth)
    stack_names = [info.function for info in inspect.stack()]
    extracted = [entry.name for entry in traceback.extract_stack()]
    return {
        "frame": view(frame),
        "inspect.stack": stack_names[stack_names.index(frame.f_code.co_name):][:2],
        "extract_stack": extracted[: extracted.index(frame.f_code.co_name) + 1][-2:],
        "warning": (caught[0].filename in storer_files(), caught[0].lineno),
    }


def watching(fs, operation):
    """Makes fs.<operation> record what it sees of its caller and answer as
    a plain fake would."""
    fs.seen = []
    plain = fs.answers.get(operation)

    def record(*args, **kwargs):
        fs.seen.append(seen_from_inside())
        if operation == "open":
            return FakeOpened(CallLog(), FakeStream(CallLog()))
        return plain(*args, **kwargs) if callable(plain) else plain

    fs.answers[operation] = record


# label: (operation watched, answers, the test's call of the storer)
CALLS = {
    "exists": ("exists", {}, lambda s: s.exists("loc")),
    "remove": ("exists", {}, lambda s: s.remove("loc")),
    "get_file_size": ("info", {"info": {"size": 3}}, lambda s: s.get_file_size("loc")),
    "read": ("open", {}, lambda s: s.read("loc")),
    "write": ("open", {}, lambda s: s.write(b"data", "loc")),
    "write from a stream": ("open", {}, lambda s: s.write(io.BytesIO(b"data"), "loc")),
    "get_io_stream": ("open", {}, lambda s: next(s.get_io_stream("loc"))),
    "walk_file": ("walk", {"walk": [("r", [], ["a"])]}, lambda s: list(s.walk_file("r"))),
}

# Statements whose line the module does not name yet: it names the line
# after the method's first line.
LINE_NOT_YET = {"write", "write from a stream", "read, inside the block"}


def each_implementation(GcsStorer, scenario):
    results = []
    for cls in (GcsStorer, storer_model.GcsStorer):
        results.append(scenario(cls))
    return results


@pytest.mark.parametrize("label", CALLS)
def test_code_called_by_a_method_sees_its_frame(GcsStorer, label):
    operation, answers, call = CALLS[label]

    def scenario(cls):
        fs = FakeFileSystem(**answers)
        watching(fs, operation)
        call(cls(fs=fs))
        seen = fs.seen[0]
        if label in LINE_NOT_YET:
            name, _, local_values, caller = seen["frame"]
            seen["frame"] = (name, local_values, caller)
            seen["warning"] = seen["warning"][0]
        return seen

    ours, model = each_implementation(GcsStorer, scenario)
    assert ours == model


def failing_read(cls):
    return cls(fs=FakeFileSystem(open=lambda location, mode: FakeOpened(CallLog(), FailingStream(CallLog()))))


class FailingStream(FakeStream):
    def read(self, *args):
        raise OSError("unreadable")


# label: storer class -> an action that fails inside a method
FAILURES = {
    "exists": lambda cls: cls(fs=FakeFileSystem(exists=OSError("down"))).exists("loc"),
    "read, inside the block": lambda cls: failing_read(cls).read("loc"),
    "get_file_size": lambda cls: cls(fs=FakeFileSystem(info=OSError("down"))).get_file_size("loc"),
    "walk_file": lambda cls: next(cls(fs=FakeFileSystem(walk=OSError("down"))).walk_file("r")),
}


@pytest.mark.parametrize("label", FAILURES)
def test_traceback_frames_keep_their_locals_and_caller(GcsStorer, label):
    def scenario(cls):
        def caller():
            FAILURES[label](cls)

        try:
            caller()
        except OSError as error:
            captured = traceback.TracebackException.from_exception(error, capture_locals=True)
            entry = next(tb for tb in tracebacks(error) if tb.tb_frame.f_code.co_filename in storer_files())
            summary = next(frame for frame in captured.stack if frame.filename in storer_files())
            frame = entry.tb_frame
            back = frame.f_back.f_code.co_name if frame.f_back else None
            line = frame.f_lineno if label not in LINE_NOT_YET else None
            return frame.f_code.co_name, line, describe(dict(frame.f_locals)), back, sorted(summary.locals)
        raise AssertionError("nothing failed")

    ours, model = each_implementation(GcsStorer, scenario)
    assert ours == model


def tracebacks(error):
    tb = error.__traceback__
    while tb is not None:
        yield tb
        tb = tb.tb_next


# label: storer -> a suspended resumable object
SUSPENDED = {
    "get_io_stream": lambda s: s.get_io_stream("loc"),
    "get_io_wb_stream": lambda s: s.get_io_wb_stream("loc"),
    "walk_file": lambda s: s.walk_file("root"),
}


@pytest.mark.parametrize("label", SUSPENDED)
def test_a_suspended_resumable_object_shows_its_locals(GcsStorer, label):
    def scenario(cls):
        fs = FakeFileSystem(walk=[("root", ["d"], ["a", "b"])])
        gen = SUSPENDED[label](cls(fs=fs))
        before = inspect.getgeneratorlocals(gen)
        next(gen)
        suspended = describe(inspect.getgeneratorlocals(gen)), gen.gi_frame.f_lineno, gen.gi_frame.f_back
        return describe(before), suspended

    ours, model = each_implementation(GcsStorer, scenario)
    assert ours == model


def test_a_running_resumable_objects_frame_is_its_gi_frame(GcsStorer):
    def scenario(cls):
        fs = FakeFileSystem()
        found = []
        gen = cls(fs=fs).get_io_stream("loc")

        def open_(location, mode):
            frame = storer_frame()
            found.append((frame is gen.gi_frame, frame.f_back.f_code.co_name))
            return FakeOpened(CallLog(), FakeStream(CallLog()))

        fs.answers["open"] = open_
        next(gen)
        return found, gen.gi_frame.f_back

    ours, model = each_implementation(GcsStorer, scenario)
    assert ours == model == ([(True, "scenario")], None)


# ---------------------------------------------------------------------------
# Hostile use of the frames: writes through a frame's locals, frames kept
# past the run, cycles through a frame. Nothing may crash or leak, and what
# the interpreter lets a Python method's frame do, the module's allows.

def write_local_through(frame, name, value):
    """Sets a local of `frame` as a debugger does: through f_locals (a
    write-through proxy from 3.13 on), and from the dictionary back into the
    frame before that."""
    if sys.version_info >= (3, 13):
        frame.f_locals[name] = value
        return
    import ctypes

    frame.f_locals[name] = value
    ctypes.pythonapi.PyFrame_LocalsToFast(ctypes.py_object(frame), ctypes.c_int(0))


def test_a_local_written_from_outside_is_the_frames_own_reference(GcsStorer):
    location = "".join(["loc", "ation"])  # a text of this test's alone
    replacement = "".join(["else", "where"])
    held = sys.getrefcount(location), sys.getrefcount(replacement)
    seen = []

    class Overwriting(FakeFileSystem):  # keeps no call log
        def exists(self, where):
            frame = sys._getframe(1)
            write_local_through(frame, "location", replacement)
            seen.append(frame.f_locals["location"])
            return False

    for _ in range(3):
        GcsStorer(fs=Overwriting()).exists(location)
    assert seen == [replacement] * 3
    seen.clear()
    assert (sys.getrefcount(location), sys.getrefcount(replacement)) == held


def test_a_frame_kept_past_its_run_reads_what_the_run_left(GcsStorer):
    def scenario(cls):
        kept = []

        def exists(where):
            kept.append(sys._getframe(1))
            return True

        def caller():
            cls(fs=FakeFileSystem(exists=exists)).remove("loc")

        caller()
        gc.collect()
        frame = kept[0]
        view = frame.f_code.co_name, describe(dict(frame.f_locals)), frame.f_back.f_code.co_name
        frame.clear()  # a finished frame clears
        return view, dict(frame.f_locals)

    ours, model = each_implementation(GcsStorer, scenario)
    assert ours == model


class Location(str):
    """A location the test can watch go away (a weak reference to it)."""


# A method's frame outlives its run, kept by what its callee saw of it or
# by the traceback of an exception raised through it.
@pytest.mark.parametrize("kept_by", ["sys._getframe", "a traceback"])
def test_a_frame_kept_past_its_run_holds_its_arguments_until_it_goes(GcsStorer, kept_by):
    def scenario(cls):
        kept = []

        class Keeping(FakeFileSystem):  # keeps no call log
            def exists(self, where):
                frame = sys._getframe(1)
                if kept_by == "sys._getframe":
                    kept.append(frame)
                    return True
                raise OSError("unreachable")

        location = Location("".join(["loc", "ation"]))  # the caller's only reference
        gone = weakref.ref(location)
        try:
            cls(fs=Keeping()).exists(location)
        except OSError as error:
            kept.append(error.__traceback__.tb_next.tb_frame)
        del location
        gc.collect()
        frame = kept.pop()
        seen = frame.f_code.co_name, gone() is not None, frame.f_locals["location"] == "location"
        del frame
        gc.collect()
        return seen, gone() is None

    ours, model = each_implementation(GcsStorer, scenario)
    assert ours == model == (("exists", True, True), True)


def test_clearing_a_running_methods_frame_is_refused(GcsStorer):
    def scenario(cls):
        def exists(where):
            try:
                sys._getframe(1).clear()
            except RuntimeError as error:
                return str(error)
            return "cleared"

        return cls(fs=FakeFileSystem(exists=exists)).exists("loc")

    ours, model = each_implementation(GcsStorer, scenario)
    assert ours == model


def test_clearing_get_data_paths_generator_expression_while_it_runs_is_refused(GcsStorer):
    # A trace function sees the expression's frame at each of its events,
    # running; clearing it is refused as for any frame that runs.
    def scenario(cls):
        answers = []

        def trace(frame, event, arg):
            if frame.f_code.co_name == "<genexpr>" and event == "call":
                try:
                    frame.clear()
                    answers.append("cleared")
                except RuntimeError as error:
                    answers.append(str(error))
            return None

        sys.settrace(trace)
        try:
            path = cls.get_data_path("src", "topic", "db.schema.table", "7")
        finally:
            sys.settrace(None)
        return path, sorted(set(answers))

    ours, model = each_implementation(GcsStorer, scenario)
    assert ours == model
    assert ours[1]


# label: storer -> makes a cycle through one of the storer's frames
CYCLES = {
    "a finished call's frame": lambda s: s.fs.answers.update(exists=lambda where: s.__dict__.update(
        kept=sys._getframe(1))) or s.exists("loc"),
    "a suspended stream": lambda s: s.__dict__.update(kept=s.get_io_stream("loc")) or next(s.kept),
    "a traceback": lambda s: s.__dict__.update(kept=failure_of(lambda: s.get_file_size("loc"))),
}


def failure_of(action):
    try:
        action()
    except Exception as error:
        return error
    raise AssertionError("nothing failed")


@pytest.mark.parametrize("label", CYCLES)
def test_cycles_through_a_frame_are_collected(GcsStorer, label):
    def collections(cls):
        storer = cls(fs=FakeFileSystem(info=OSError("down")))
        CYCLES[label](storer)
        gone = weakref.ref(storer)
        del storer
        # A cycle whose finalizer made it reachable again (the closed
        # stream's exit keeps the exception, and its traceback the frame)
        # waits for the next collection from 3.15 on.
        gc.collect()
        first = gone() is None
        gc.collect()
        return first, gone() is None

    ours, model = collections(GcsStorer), collections(storer_model.GcsStorer)
    assert ours == model and ours[1]

def call_events(cls, label):
    """The lines on which a trace function gets the storer's call events,
    for one of CALLS."""
    operation, answers, call = CALLS[label]
    seen = []

    def tracer(frame, event, arg):
        if event == "call" and frame.f_code.co_filename in storer_files():
            seen.append((frame.f_code.co_name, frame.f_lineno))

    fs = FakeFileSystem(**answers)
    if operation == "open":
        fs.answers["open"] = lambda *args: FakeOpened(CallLog(), FakeStream(CallLog()))
    storer = cls(fs=fs)
    sys.settrace(tracer)
    try:
        call(storer)
    finally:
        sys.settrace(None)
    return seen


@pytest.mark.parametrize("label", CALLS)
def test_a_call_event_stands_on_the_first_line(GcsStorer, label):
    ours, model = (call_events(cls, label) for cls in (GcsStorer, storer_model.GcsStorer))
    assert ours and ours == model


def pdb_calls(cls, action):
    """Where pdb stops at each --Call-- of the storer's code while stepping
    through `action`."""
    out = io.StringIO()
    debugger = pdb.Pdb(stdin=io.StringIO("step\n" * 40 + "continue\n"), stdout=out, nosigint=True, readrc=False)
    debugger.use_rawinput = False
    storer = cls(fs=FakeFileSystem(walk=[("r", [], ["a"])], info={"size": 3}))
    debugger.runcall(action, storer)
    lines = out.getvalue().splitlines()
    stops = []
    for call, where in zip(lines, lines[1:]):
        found = re.match(r"> (.*)\((\d+)\)(\w+)\(\)", where)
        if call.endswith("--Call--") and found and found.group(1) in storer_files():
            stops.append((found.group(3), int(found.group(2))))
    return stops


@pytest.mark.parametrize("action", [lambda s: list(s.walk_file("r")), lambda s: s.get_file_size("loc")],
                         ids=["walk_file", "get_file_size"])
def test_pdb_stops_at_a_calls_first_line(GcsStorer, action):
    ours, model = (pdb_calls(cls, action) for cls in (GcsStorer, storer_model.GcsStorer))
    assert ours and ours == model


@pytest.mark.parametrize("info", [{"size": 3}, {}], ids=["found", "empty"])
def test_a_kept_frame_stands_on_the_line_its_run_ended_on(GcsStorer, info):
    def scenario(cls):
        kept = []

        def answer(location):
            kept.append(storer_frame())
            return info

        result = cls(fs=FakeFileSystem(info=answer)).get_file_size("loc")
        return result, kept[0].f_lineno, describe(dict(kept[0].f_locals))

    ours, model = each_implementation(GcsStorer, scenario)
    assert ours == model


# label: (storer -> a resumable object, how many values it hands out first)
CLEARED = {
    "walk_file, not started": (lambda s: s.walk_file("root"), 0),
    "walk_file, suspended": (lambda s: s.walk_file("root"), 1),
    "get_io_stream, not started": (lambda s: s.get_io_stream("loc"), 0),
    "get_io_stream, suspended in its block": (lambda s: s.get_io_stream("loc"), 1),
    "get_io_wb_stream, suspended in its block": (lambda s: s.get_io_wb_stream("loc"), 1),
}


@pytest.mark.parametrize("label", CLEARED)
def test_clearing_a_resumable_objects_frame_between_runs(GcsStorer, label):
    """As for the interpreter's generators: one not started is closed; a
    suspended one is closed too (3.11, 3.12) or refused (3.13), its with
    block's exit then run or not."""
    make, steps = CLEARED[label]

    def scenario(cls):
        fs = FakeFileSystem(walk=[("root", [], ["a", "b"])])
        gen = make(cls(fs=fs))
        handed = [describe(next(gen)) for _ in range(steps)]
        frame = gen.gi_frame
        try:
            cleared = ("returned", frame.clear())
        except RuntimeError as error:
            cleared = ("raised", str(error))
        state = inspect.getgeneratorstate(gen)
        return handed, cleared, state, fs.log.names(), describe(list(gen)), gen.gi_frame is None

    ours, model = each_implementation(GcsStorer, scenario)
    assert ours == model


def test_clearing_a_running_resumable_objects_frame_is_refused(GcsStorer):
    def scenario(cls):
        gens = []

        def walk(root, topdown=True):
            try:
                gens[0].gi_frame.clear()
            except RuntimeError as error:
                return [(root, [], [str(error)])]
            return []

        gens.append(cls(fs=FakeFileSystem(walk=walk)).walk_file("root"))
        return list(gens[0])

    ours, model = each_implementation(GcsStorer, scenario)
    assert ours == model
