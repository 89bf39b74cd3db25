"""method_generator: the resumable objects of walk_file, get_io_stream and
get_io_wb_stream. The model is the plain model's generator method:
every operation in every state (created, suspended, running, finished) must
come out as it does for a plain Python generator method, except where the
type documents otherwise (close() on a created object). The interpreter's
own generator code must also be safe on these objects."""

import collections.abc
import contextlib
import gc
import inspect
import sys
import types
import warnings
import weakref

import pytest

import storer_model
from fake_fs import FakeFileSystem, FakeOpened
from outcomes import outcome, run_both

WALK = [("r", [], ["a", "b"])]


def answer_walk(fs):
    fs.answers["walk"] = lambda root_path, topdown: list(WALK)


@pytest.fixture
def fs():
    fs = FakeFileSystem()
    answer_walk(fs)
    return fs


@pytest.fixture
def walk(GcsStorer, fs):
    return GcsStorer(fs=fs).walk_file("root")


def observe(gen):
    """What a caller can see of a generator's state."""
    state = inspect.getgeneratorstate(gen)
    frame = "-" if state == inspect.GEN_CREATED else gen.gi_frame is None
    return (state, gen.gi_running, gen.gi_suspended, gen.gi_yieldfrom, frame)


# ---------------------------------------------------------------------------
# The type


def test_the_type_passes_for_the_generator_type_but_is_not_it(walk):
    kind = type(walk)
    assert kind.__name__ == "method_generator"
    assert kind == types.GeneratorType and not (kind != types.GeneratorType)
    assert kind is not types.GeneratorType
    assert isinstance(walk, types.GeneratorType) and issubclass(kind, types.GeneratorType)
    assert inspect.isgenerator(walk)
    assert isinstance(walk, collections.abc.Generator)
    assert iter(walk) is walk


def test_the_type_can_be_neither_subclassed_nor_instantiated(walk):
    with pytest.raises(TypeError, match="type 'method_generator' is not an acceptable base type"):
        type("Sub", (type(walk),), {})
    with pytest.raises(TypeError, match="cannot create 'method_generator' instances"):
        type(walk)()


def test_objects_are_collected_weakly_referenced_and_hashed_by_identity(GcsStorer, walk):
    assert gc.is_tracked(walk)
    assert weakref.ref(walk)() is walk
    hashed = hash(walk)
    other = GcsStorer(fs=FakeFileSystem()).walk_file("x")
    assert walk == walk and walk != other
    next(walk)
    assert hash(walk) == hashed
    assert {walk: 1}[walk] == 1


def test_a_weak_reference_dies_with_the_object(GcsStorer, fs):
    walk = GcsStorer(fs=fs).walk_file("root")
    next(walk)
    died = []
    ref = weakref.ref(walk, died.append)
    del walk
    assert ref() is None and died == [ref]


def test_a_created_object_in_a_cycle_is_collected_without_running(GcsStorer, fs):
    storer = GcsStorer(fs=fs)
    storer.held = storer.walk_file("root")  # storer -> object -> storer
    alive = weakref.ref(storer.held)
    del storer
    gc.collect()
    assert alive() is None
    assert fs.log == []


def exits_of_streams_dropped_suspended(cls, count, in_cycle):
    """The exits seen when `count` streams are dropped one after another while
    suspended: each alone (its finaliser runs at once), or held in a cycle
    through its storer that the collector breaks."""
    fs = FakeFileSystem()
    for _ in range(count):
        storer = cls(fs=fs)
        stream = storer.get_io_stream("loc")
        next(stream)
        if in_cycle:
            storer.held = stream  # storer -> stream -> storer
        del storer, stream
        if in_cycle:
            gc.collect()
    return [opened.exits for opened in fs.opened]


@pytest.mark.parametrize("in_cycle", [False, True], ids=["alone", "in-cycle"])
def test_every_object_dropped_suspended_is_finalised_however_many_went_before(GcsStorer, in_cycle):
    # Later objects may take the memory of earlier ones: each of them is
    # still closed when it goes, as the interpreter's generators are.
    ours = exits_of_streams_dropped_suspended(GcsStorer, 12, in_cycle)
    assert ours == exits_of_streams_dropped_suspended(storer_model.GcsStorer, 12, in_cycle) == [1] * 12


# ---------------------------------------------------------------------------
# Every operation in every state, next to an interpreter generator


def to_created(gen):
    pass


def to_suspended(gen):
    next(gen)


def to_finished(gen):
    list(gen)


STATES = {"created": to_created, "suspended": to_suspended, "finished": to_finished}

OPERATIONS = {
    "next": lambda gen: next(gen),
    "send-none": lambda gen: gen.send(None),
    "send-value": lambda gen: gen.send(1),
    "throw-class": lambda gen: gen.throw(ValueError),
    "throw-class-value": lambda gen: gen.throw(ValueError, "v"),
    "throw-instance": lambda gen: gen.throw(KeyError("k")),
    "throw-instance-none": lambda gen: gen.throw(KeyError("k"), None),
    "throw-with-traceback": lambda gen: gen.throw(ValueError, None, traceback_object()),
    "throw-instance-and-value": lambda gen: gen.throw(ValueError("x"), 1),
    "throw-bad-traceback": lambda gen: gen.throw(ValueError, None, 5),
    "throw-int": lambda gen: gen.throw(42),
    "throw-no-arguments": lambda gen: gen.throw(),
    "throw-four-arguments": lambda gen: gen.throw(ValueError, None, None, None),
    "throw-generator-exit": lambda gen: gen.throw(GeneratorExit),
    "close": lambda gen: gen.close(),
}


def traceback_object():
    try:
        raise OSError("for its traceback")
    except OSError as error:
        return error.__traceback__


# Where the type documents a difference, the case has a test of its own below.
DIFFERENT = {
    ("created", "close"),  # stays created: test_close_on_a_created_object_changes_nothing
    ("created", "throw-with-traceback"),  # test_throw_on_a_created_object_keeps_a_given_traceback
    ("suspended", "throw-generator-exit"),  # test_throw_generator_exit_at_the_suspension_point_...
}


@pytest.mark.parametrize(
    "state, operation",
    [(state, operation) for state in STATES for operation in OPERATIONS if (state, operation) not in DIFFERENT])
def test_operation_in_state_behaves_as_for_an_interpreter_generator(GcsStorer, state, operation):
    def scenario(owner, fs):
        gen = owner.walk_file("root")
        STATES[state](gen)
        # The warnings too: 3.12 deprecates throw's (type, value, traceback) form.
        with warnings.catch_warnings(record=True) as warned:
            warnings.simplefilter("always")
            result = outcome(lambda: OPERATIONS[operation](gen))
        return [result, [(w.category, str(w.message)) for w in warned], observe(gen), outcome(lambda: list(gen))]

    run_both(GcsStorer, scenario, prepare=answer_walk)


def test_throw_generator_exit_at_the_suspension_point_ends_the_method(GcsStorer):
    # It rises at the suspension point, which its traceback names.
    def scenario(storer, fs):
        walk = storer.walk_file("root")
        next(walk)
        with pytest.raises(GeneratorExit) as caught:
            walk.throw(GeneratorExit)
        frames = [tb.tb_frame.f_code.co_name for tb in traceback_entries(caught.value)]
        return frames[1:], inspect.getgeneratorstate(walk)

    frames, state = run_both(GcsStorer, scenario, prepare=answer_walk)[0]
    assert frames == ["walk_file"] and state == inspect.GEN_CLOSED


def traceback_entries(error):
    tb = error.__traceback__
    while tb is not None:
        yield tb
        tb = tb.tb_next


def test_close_on_a_created_object_changes_nothing(walk, fs):
    assert walk.close() is None
    assert inspect.getgeneratorstate(walk) == inspect.GEN_CREATED
    assert fs.log == []
    assert list(walk) == ["r/a", "r/b"]


def test_send_of_a_value_to_a_created_object_is_refused_and_changes_nothing(walk):
    with pytest.raises(TypeError, match="^can't send non-None value to a just-started generator$"):
        walk.send(1)
    assert inspect.getgeneratorstate(walk) == inspect.GEN_CREATED
    assert next(walk) == "r/a"


def test_throw_on_a_created_object_finishes_it_with_an_entry_at_the_first_line(walk, fs):
    with pytest.raises(ValueError) as caught:
        walk.throw(ValueError)
    (entry,) = [tb for tb in traceback_entries(caught.value) if tb.tb_frame.f_code is walk.gi_code]
    assert entry.tb_lineno == walk.gi_code.co_firstlineno
    assert inspect.getgeneratorstate(walk) == inspect.GEN_CLOSED
    assert walk.gi_frame is None
    with pytest.raises(StopIteration):
        next(walk)
    assert fs.log == []


def test_throw_on_a_created_object_keeps_a_given_traceback(walk):
    given = traceback_object()
    with pytest.raises(ValueError) as caught, deprecated_throw_signature():
        walk.throw(ValueError, None, given)
    assert all(tb.tb_frame.f_code is not walk.gi_code for tb in traceback_entries(caught.value))
    assert given in list(traceback_entries(caught.value))
    assert inspect.getgeneratorstate(walk) == inspect.GEN_CLOSED


def deprecated_throw_signature(applies=True):
    """3.12 warns of throw's (type, value, traceback) form, as before the
    arguments are checked."""
    if applies and sys.version_info >= (3, 12):
        return pytest.warns(DeprecationWarning, match=r"^the \(type, exc, tb\) signature of throw\(\) is deprecated")
    return contextlib.nullcontext()


def test_refused_throw_arguments_leave_a_suspended_object_untouched(walk):
    next(walk)
    for arguments in [(ValueError("x"), 1), (ValueError, None, 5), (42,), ()]:
        with pytest.raises(TypeError), deprecated_throw_signature(len(arguments) > 1):
            walk.throw(*arguments)
        assert inspect.getgeneratorstate(walk) == inspect.GEN_SUSPENDED
    assert list(walk) == ["r/b"]


def test_a_value_handed_out_by_for_and_next_and_send_alike(GcsStorer):
    def scenario(owner, fs):
        return [list(owner.walk_file("root")), next(owner.walk_file("root")), owner.walk_file("root").send(None)]

    run_both(GcsStorer, scenario, prepare=answer_walk)


# ---------------------------------------------------------------------------
# Running: re-entry from inside the method


def test_operations_from_inside_the_running_method_are_refused(GcsStorer):
    def scenario(owner, fs):
        seen = []

        def join(root, name):
            gen = holder[0]
            if not seen:
                seen.append(observe_running(gen))
                for operation in ("next", "send-none", "throw-class", "close"):
                    seen.append(outcome(lambda: OPERATIONS[operation](gen)))
            return root + "/" + name

        holder = [owner.walk_file("root")]
        owner.join = join
        first = next(holder[0])
        return [seen, first, observe(holder[0]), list(holder[0])]

    (seen, first, after, rest), _ = run_both(GcsStorer, scenario, prepare=answer_walk)
    assert seen[0] == (inspect.GEN_RUNNING, True, False)
    assert seen[1:] == [("raised", "ValueError", "generator already executing", [])] * 4
    assert first == "r/a" and rest == ["r/b"]


def observe_running(gen):
    return (inspect.getgeneratorstate(gen), gen.gi_running, gen.gi_suspended)


# ---------------------------------------------------------------------------
# How the method's exceptions come out


def test_a_stop_iteration_from_the_steps_becomes_runtime_error(GcsStorer):
    def scenario(owner, fs):
        stop = StopIteration("from join")

        def join(root, name):
            raise stop

        owner.join = join
        gen = owner.walk_file("root")
        with pytest.raises(RuntimeError) as caught:
            next(gen)
        error = caught.value
        return [str(error), error.__cause__ is stop, error.__context__ is stop, observe(gen)]

    (message, cause, context, state), _ = run_both(GcsStorer, scenario, prepare=answer_walk)
    assert message == "generator raised StopIteration" and cause and context
    assert state[0] == inspect.GEN_CLOSED


class Stop(StopIteration):
    pass


class StopsOnEnter(FakeOpened):
    def __enter__(self):
        raise Stop("subclass")


class StopsAtNext:
    def __iter__(self):
        return self

    def __next__(self):
        raise Stop("subclass")


def raise_stop(*args, **kwargs):
    raise Stop("subclass")


# Where the subclass is raised, and which method meets it. The walk
# iterator's __next__ is the one place where the iteration protocol itself
# takes it for the end, as a for loop in the interpreter does.
STOP_SUBCLASS_SITES = {
    "join": ("walk_file", lambda owner, fs: setattr(owner, "join", raise_stop)),
    "walk": ("walk_file", lambda owner, fs: fs.answers.__setitem__("walk", raise_stop)),
    "walk iterator": ("walk_file", lambda owner, fs: fs.answers.__setitem__("walk", lambda *a, **k: StopsAtNext())),
    "open": ("get_io_stream", lambda owner, fs: fs.answers.__setitem__("open", raise_stop)),
    "__enter__": ("get_io_stream",
                  lambda owner, fs: fs.answers.__setitem__("open", lambda *a: StopsOnEnter(fs.log, None))),
    "__exit__": ("get_io_stream", lambda owner, fs: fs.answers.__setitem__(
        "open", lambda *a: FakeOpened(fs.log, None, exit_result=Stop("subclass")))),
}


def ending_of(gen):
    """What a for loop over `gen` collects, and how it ends."""
    collected = []
    try:
        for value in gen:
            collected.append(value)
    except RuntimeError as error:
        cause = error.__cause__
        return [collected, str(error), type(cause).__name__, cause is error.__context__, observe(gen)]
    return [collected, "ended quietly", observe(gen)]


@pytest.mark.parametrize("site", STOP_SUBCLASS_SITES)
def test_a_stop_iteration_subclass_from_the_steps_ends_as_in_an_interpreter_generator(GcsStorer, site):
    method, arrange = STOP_SUBCLASS_SITES[site]

    def scenario(owner, fs):
        answer_walk(fs)
        arrange(owner, fs)
        return ending_of(getattr(owner, method)("a"))

    (ending, _) = run_both(GcsStorer, scenario)
    if site == "walk iterator":
        assert ending[1] == "ended quietly"
    else:
        assert ending[1:4] == ["generator raised StopIteration", "Stop", True]


def test_a_stop_iteration_subclass_from_the_exit_at_close_is_raised_as_runtime_error(GcsStorer):
    def scenario(owner, fs):
        STOP_SUBCLASS_SITES["__exit__"][1](owner, fs)
        stream = owner.get_io_stream("a")
        next(stream)
        return [outcome(stream.close), observe(stream)]

    ((closed, state), _) = run_both(GcsStorer, scenario)
    assert closed == ("raised", "RuntimeError", "generator raised StopIteration", [])
    assert state[0] == inspect.GEN_CLOSED


def test_an_exception_ending_the_method_has_one_entry_of_its_frame(GcsStorer):
    def scenario(owner, fs):
        owner.join = lambda root, name: {}["missing"]
        gen = owner.walk_file("root")
        return [outcome(lambda: next(gen))]

    ((result,), _) = run_both(GcsStorer, scenario, prepare=answer_walk)
    assert result == ("raised", "KeyError", "'missing'", ["walk_file"])


# ---------------------------------------------------------------------------
# Attributes and repr


@pytest.mark.parametrize(
    "method, name", [("walk_file", "walk_file"), ("get_io_stream", "get_io_stream"),
                     ("get_io_wb_stream", "get_io_wb_stream")])
def test_names_and_code_are_the_methods(GcsStorer, fs, method, name):
    gen = getattr(GcsStorer(fs=fs), method)("x")
    assert gen.__name__ == name
    assert gen.__qualname__ == f"GcsStorer.{name}"
    assert gen.gi_code is getattr(GcsStorer, method).__code__
    assert repr(gen) == f"<method_generator object GcsStorer.{name} at {hex(id(gen))}>"


@pytest.mark.parametrize("method", ["walk_file", "get_io_stream", "get_io_wb_stream"])
def test_names_are_the_methods_names_when_made(GcsStorer, fs, method):
    def names_of_made(cls):
        function = vars(cls)[method]
        before = function.__name__, function.__qualname__
        try:
            function.__name__, function.__qualname__ = "renamed", "Other.renamed"
            gen = getattr(cls(fs=fs), method)("x")
        finally:
            function.__name__, function.__qualname__ = before
        return gen.__name__, gen.__qualname__, repr(gen).split(" at ")[0].split(" object ")[1]

    assert names_of_made(GcsStorer) == names_of_made(storer_model.GcsStorer) == (
        "renamed", "Other.renamed", "Other.renamed")


@pytest.mark.parametrize("attribute", ["__name__", "__qualname__"])
@pytest.mark.parametrize("value", [5, None, b"bytes"])
def test_names_refuse_what_is_not_a_text_as_the_interpreter_does(walk, attribute, value):
    model = storer_model.GcsStorer.walk_file(None, "x")
    with pytest.raises(TypeError) as expected:
        setattr(model, attribute, value)
    with pytest.raises(TypeError) as refused:
        setattr(walk, attribute, value)
    assert str(refused.value) == str(expected.value) == f"{attribute} must be set to a string object"
    with pytest.raises(TypeError, match=f"^{attribute} must be set to a string object$"):
        delattr(walk, attribute)


def test_names_accept_texts_and_the_qualname_shows_in_the_repr(walk):
    class Text(str):
        pass

    walk.__name__ = Text("renamed")
    walk.__qualname__ = "Other.renamed"
    assert walk.__name__ == "renamed" and type(walk.__name__) is Text
    assert repr(walk) == f"<method_generator object Other.renamed at {hex(id(walk))}>"


@pytest.mark.parametrize("attribute", ["gi_code", "gi_frame"])
def test_code_and_frame_refuse_assignment_with_runtime_error(walk, attribute):
    with pytest.raises(RuntimeError, match=f"'{attribute}'.*not writable"):
        setattr(walk, attribute, None)


def test_gi_running_refuses_assignment_as_the_interpreter_does(walk):
    model = storer_model.GcsStorer.walk_file(None, "x")
    with pytest.raises(AttributeError) as expected:
        model.gi_running = True
    with pytest.raises(AttributeError) as refused:
        walk.gi_running = True
    assert str(refused.value) == str(expected.value) == "attribute 'gi_running' of 'generator' objects is not writable"


def test_gi_frame_lives_from_the_first_resumption_to_the_end(GcsStorer):
    def scenario(owner, fs):
        gen = owner.walk_file("root")
        inside = []
        join = owner.join
        owner.join = lambda root, name: inside.append(gen.gi_frame is not None) or join(root, name)
        next(gen)
        frame = gen.gi_frame
        seen = [frame.f_code is gen.gi_code, frame.f_lineno - gen.gi_code.co_firstlineno, frame.f_back]
        list(gen)
        return [inside, seen, gen.gi_frame]

    (inside, seen, after), _ = run_both(GcsStorer, scenario, prepare=answer_walk)
    assert inside == [True, True] and seen == [True, 3, None] and after is None


def test_gi_frame_of_a_created_object_stands_at_the_first_line_as_an_interpreter_generators(GcsStorer):
    def scenario(owner, fs):
        answer_walk(fs)
        gen = owner.walk_file("root")
        frame = gen.gi_frame
        seen = [frame.f_code is gen.gi_code, frame.f_lineno - gen.gi_code.co_firstlineno, frame.f_lasti,
                frame.f_back, gen.gi_frame is frame]
        next(gen)
        return [seen, gen.gi_frame is frame]

    (seen, same_after_start), _ = run_both(GcsStorer, scenario)
    # f_lasti (seen[2]) is where the running interpreter keeps a generator
    # that has not started; run_both holds it to the model's.
    assert seen[:2] + seen[3:] == [True, 0, None, True] and same_after_start


# ---------------------------------------------------------------------------
# Delegation: yield from and PyIter_Send


def delegate(gen):
    result = yield from gen
    return result


def test_yield_from_delegates_send_throw_and_close(GcsStorer):
    def scenario(owner, fs):
        seen = [list(delegate(owner.walk_file("root")))]
        inner = owner.walk_file("root")
        outer = delegate(inner)
        seen += [outer.send(None), outer.send("ignored"), outcome(lambda: outer.send(None))]
        inner = owner.walk_file("root")
        outer = delegate(inner)
        next(outer)
        seen += [outcome(lambda: outer.throw(KeyError("k"))), observe(inner)]
        inner = owner.walk_file("root")
        outer = delegate(inner)
        next(outer)
        seen += [outcome(outer.close), observe(inner)]
        return seen

    run_both(GcsStorer, scenario, prepare=answer_walk)


# ---------------------------------------------------------------------------
# The interpreter's generator code on these objects

BASE_OPERATIONS = {
    "send": lambda gen: types.GeneratorType.send(gen, None),
    "next": lambda gen: types.GeneratorType.__next__(gen),
    "throw": lambda gen: types.GeneratorType.throw(gen, ValueError),
    "close": lambda gen: types.GeneratorType.close(gen),
    "gi_frame": lambda gen: types.GeneratorType.gi_frame.__get__(gen),
    "gi_running": lambda gen: types.GeneratorType.gi_running.__get__(gen),
    "gi_suspended": lambda gen: types.GeneratorType.gi_suspended.__get__(gen),
    "gi_yieldfrom": lambda gen: types.GeneratorType.gi_yieldfrom.__get__(gen),
    "gi_code": lambda gen: types.GeneratorType.gi_code.__get__(gen) is gen.gi_code,
    "name": lambda gen: vars(types.GeneratorType)["__name__"].__get__(gen) == gen.__name__,
    "qualname": lambda gen: vars(types.GeneratorType)["__qualname__"].__get__(gen) == gen.__qualname__,
    "repr": lambda gen: types.GeneratorType.__repr__(gen).startswith("<generator object GcsStorer.walk_file"),
    "sizeof": lambda gen: types.GeneratorType.__sizeof__(gen) > 0,
    "del": lambda gen: types.GeneratorType.__del__(gen),
    "object-sizeof": lambda gen: object.__sizeof__(gen) == type(gen).__basicsize__,
    "getsizeof": lambda gen: sys.getsizeof(gen) >= type(gen).__basicsize__,
    "referents": lambda gen: isinstance(gc.get_referents(gen), list),
}

BASE_OUTCOMES = {
    "send": ("raised", "StopIteration", "", []),
    "next": ("raised", "StopIteration", "", []),
    "throw": ("raised", "ValueError", "", []),
    "close": ("returned", None),
    "gi_frame": ("returned", None),
    "gi_running": ("returned", False),
    "gi_suspended": ("returned", False),
    "gi_yieldfrom": ("returned", None),
    "del": ("returned", None),
}


@pytest.mark.parametrize("state", STATES)
@pytest.mark.parametrize("operation", BASE_OPERATIONS)
def test_the_base_types_routines_see_a_finished_generator_and_change_nothing(GcsStorer, state, operation):
    fs = FakeFileSystem()
    answer_walk(fs)
    gen = GcsStorer(fs=fs).walk_file("root")
    STATES[state](gen)
    before = observe(gen)
    assert outcome(lambda: BASE_OPERATIONS[operation](gen)) == BASE_OUTCOMES.get(operation, ("returned", True))
    assert observe(gen) == before
    remaining = {"created": ["r/a", "r/b"], "suspended": ["r/b"], "finished": []}[state]
    assert list(gen) == remaining


def test_names_set_through_the_base_type_are_the_objects_names(walk):
    vars(types.GeneratorType)["__name__"].__set__(walk, "through_base")
    vars(types.GeneratorType)["__qualname__"].__set__(walk, "Base.through_base")
    assert walk.__name__ == "through_base"
    assert repr(walk).startswith("<method_generator object Base.through_base at ")
