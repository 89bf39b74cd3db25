"""Scoped use: read and write use what fs.open returns as a context
manager. The model is the interpreter's own with statement, run through
the same cases in the plain model of the class."""

import sys

import pytest

from fake_fs import CallLog, FakeFileSystem, FakeOpened
from outcomes import run_both
from tracebacks import frame_names


class BodyError(Exception):
    pass


class ExitError(Exception):
    pass


class TruthError(Exception):
    pass


class FailingTruth:
    """An exit result whose truth test raises."""

    def __bool__(self):
        raise TruthError("no truth")


class Empty:
    """An exit result that is false through its length."""

    def __len__(self):
        return 0


class Stream:
    def __init__(self, result):
        self.result = result

    def read(self):
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result

    def write(self, data):
        if isinstance(self.result, BaseException):
            raise self.result
        return len(data)


def storer_with(storer_class, opened):
    return storer_class(fs=FakeFileSystem(open=lambda location, mode: opened))


def run_case(GcsStorer, operation, body, exit_result):
    """Runs `operation` on an opened object whose stream gives or raises
    `body` and whose exit gives or raises `exit_result`, on the module and
    on the model, which must agree; describes the outcome by the roles of
    the objects involved."""

    def scenario(storer, fs):
        body_value = BodyError("body") if body is BodyError else body
        exit_value = ExitError("exit") if exit_result is ExitError else exit_result
        opened = FakeOpened(fs.log, Stream(body_value), exit_value)
        fs.answers["open"] = opened
        roles = {id(body_value): "body", id(exit_value): "exit"}

        def role(obj):
            return None if obj is None else roles.get(id(obj), type(obj).__name__)

        try:
            outcome = ("returned", operation(storer))
        except BaseException as error:
            outcome = ("raised", role(error), role(error.__context__))
        exits = [(exc_type, role(value), frame_names(traceback)[:1])
                 for exc_type, value, traceback in opened.exit_args]
        return outcome, opened.entered, exits, [role(h) for h in opened.handled]

    record, _ = run_both(GcsStorer, scenario)
    return record


def read(storer):
    return storer.read("loc")


def write_bytes(storer):
    return storer.write(b"data", "loc")


TRUTHY = [True, 1, "yes", [0]]
FALSY = [None, False, 0, "", Empty()]


@pytest.mark.parametrize(
    "exit_result, expected",
    [*((value, ("returned", b"data")) for value in TRUTHY + FALSY),
     (FailingTruth(), ("returned", b"data")),
     (ExitError, ("raised", "exit", None))],
    ids=repr,
)
def test_completed_body_exits_with_three_nones_and_ignores_the_result(GcsStorer, exit_result, expected):
    outcome, entered, exits, handled = run_case(GcsStorer, read, b"data", exit_result)
    assert outcome == expected
    assert entered == 1
    assert exits == [(None, None, [])]
    assert handled == [None]


@pytest.mark.parametrize(
    "exit_result, expected",
    [*((value, ("returned", None)) for value in TRUTHY),
     *((value, ("raised", "body", None)) for value in FALSY),
     (FailingTruth(), ("raised", "TruthError", "body")),
     (ExitError, ("raised", "exit", "body"))],
    ids=repr,
)
def test_raising_body_is_handed_to_exit_which_may_suppress_it(GcsStorer, exit_result, expected):
    outcome, _, exits, handled = run_case(GcsStorer, read, BodyError, exit_result)
    assert outcome == expected
    # Once, with the exception, whose traceback already starts at read.
    assert exits == [(BodyError, "body", ["read"])]
    assert handled == ["body"]


@pytest.mark.parametrize("exit_result", [None, True, ExitError], ids=repr)
@pytest.mark.parametrize("body", [b"", BodyError], ids=repr)
def test_write_of_bytes_uses_the_same_steps(GcsStorer, body, exit_result):
    run_case(GcsStorer, write_bytes, body, exit_result)


def test_body_exception_reaches_the_caller_as_the_same_instance_with_read_in_front(GcsStorer):
    error = BodyError("body")
    storer = storer_with(GcsStorer, FakeOpened(CallLog(), Stream(error), False))
    with pytest.raises(BodyError) as caught:
        storer.read("loc")
    assert caught.value is error
    assert frame_names(error.__traceback__)[1:] == ["read", "read"]  # the method, then Stream.read
    method_frame = error.__traceback__.tb_next.tb_frame
    assert method_frame.f_code is GcsStorer.read.__code__


def test_exception_handled_by_the_caller_is_restored_after_a_suppressed_one(GcsStorer):
    storer = storer_with(GcsStorer, FakeOpened(CallLog(), Stream(BodyError("body")), True))
    try:
        raise KeyError("outer")
    except KeyError as outer:
        assert storer.read("loc") is None
        assert sys.exception() is outer
    assert sys.exception() is None


def test_handled_exception_of_the_caller_does_not_stick_to_a_generator_using_the_storer(GcsStorer):
    def scenario(storer, fs):
        fs.answers["open"] = FakeOpened(fs.log, Stream(BodyError("body")), True)

        def generator():
            yield storer.read("loc")
            yield sys.exception()

        running = generator()
        try:
            raise KeyError("outer")
        except KeyError:
            read = next(running)
        return [read, next(running)]

    result, _ = run_both(GcsStorer, scenario)
    assert result == [None, None]


def test_exception_raised_by_exit_after_good_body_gets_the_handled_one_as_context(GcsStorer):
    exit_error = ExitError("exit")
    storer = storer_with(GcsStorer, FakeOpened(CallLog(), Stream(b"data"), exit_error))
    try:
        raise KeyError("outer")
    except KeyError as outer:
        with pytest.raises(ExitError) as caught:
            storer.read("loc")
        assert exit_error.__context__ is outer
    assert caught.value is exit_error
    assert frame_names(exit_error.__traceback__)[1:] == ["read", "__exit__"]


class EnterOnInstance:
    def __init__(self):
        self.__enter__ = lambda: Stream(b"data")

    def __exit__(self, *exc_info):
        raise AssertionError("exit without enter")


class ExitOnInstance:
    def __init__(self):
        self.entered = 0
        self.__exit__ = lambda *exc_info: pytest.fail("exit looked up on the instance")

    def __enter__(self):
        self.entered += 1
        return Stream(b"data")


def plain_with_message(opened):
    try:
        with opened:
            pass
    except TypeError as error:
        return str(error)


def test_enter_stored_only_on_the_instance_is_not_found(GcsStorer):
    opened = EnterOnInstance()
    storer = storer_with(GcsStorer, opened)
    with pytest.raises(TypeError) as caught:
        storer.read("loc")
    # From 3.14 on the with statement names the missing method and the
    # type by its qualified name.
    if sys.version_info < (3, 14):
        assert str(caught.value) == "'EnterOnInstance' object does not support the context manager protocol"
    assert str(caught.value) == plain_with_message(EnterOnInstance())
    assert storer.fs.log == [("open", ("loc", "rb"), {})]


def test_exit_stored_only_on_the_instance_is_not_found_after_entering(GcsStorer):
    opened = ExitOnInstance()
    storer = storer_with(GcsStorer, opened)
    with pytest.raises(TypeError) as caught:
        storer.write(b"data", "loc")
    message = "'ExitOnInstance' object does not support the context manager protocol (missed __exit__ method)"
    if sys.version_info < (3, 14):
        assert str(caught.value) == message
    assert str(caught.value) == plain_with_message(ExitOnInstance())
    # Unlike the with statement, which looks for __exit__ first, the
    # storer has entered the object by then; it is not exited.
    assert opened.entered == 1


class NotADescriptor:
    """A callable class attribute without __get__: used as found, unbound."""

    def __init__(self, result):
        self.result = result
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)
        return self.result


def test_special_methods_are_bound_only_through_a_descriptor_get_slot(GcsStorer):
    def scenario(storer, fs):
        stream = Stream(BodyError("body"))
        exit_method = NotADescriptor(True)
        opened_type = type("Opened", (), {"__enter__": staticmethod(lambda: stream), "__exit__": exit_method})
        fs.answers["open"] = opened_type()
        return storer.read("loc"), [(args[0], len(args)) for args in exit_method.calls]

    result, _ = run_both(GcsStorer, scenario)
    assert result == (None, [(BodyError, 3)])


def test_failure_in_open_calls_nothing_on_any_opened_object(GcsStorer):
    fs = FakeFileSystem()
    error = OSError("no such object")
    fs.answers["open"] = error
    with pytest.raises(OSError) as caught:
        GcsStorer(fs=fs).read("missing")
    assert caught.value is error
    assert fs.names() == ["open"]


def test_exception_from_enter_passes_through_without_exit(GcsStorer):
    class Refusing:
        exits = 0

        def __enter__(self):
            raise BodyError("enter")

        def __exit__(self, *exc_info):
            Refusing.exits += 1

    storer = storer_with(GcsStorer, Refusing())
    with pytest.raises(BodyError):
        storer.read("loc")
    assert Refusing.exits == 0


class ExitAndAsyncProtocol:
    def __exit__(self, *exc_info):
        pytest.fail("not entered, so not exited")

    async def __aenter__(self):
        pass

    async def __aexit__(self, *exc_info):
        pass


class EnterAndAsyncProtocol:
    def __enter__(self):
        return Stream(b"data")

    async def __aenter__(self):
        pass

    async def __aexit__(self, *exc_info):
        pass


@pytest.mark.parametrize("opened_type", [ExitAndAsyncProtocol, EnterAndAsyncProtocol])
def test_a_missing_special_method_is_worded_as_the_with_statement_words_it(GcsStorer, opened_type):
    storer = storer_with(GcsStorer, opened_type())
    with pytest.raises(TypeError) as caught:
        storer.read("loc")
    assert str(caught.value) == plain_with_message(opened_type())


def _make_enter(label):
    def __enter__(self):
        self.log.append(("enter", label))
        return Stream(label)

    return __enter__


def _make_exit(label):
    def __exit__(self, *exc_info):
        self.log.append(("exit", label))

    return __exit__


def _replace_on_class(classes):
    classes["Opened"].__enter__ = _make_enter("class-2")
    classes["Opened"].__exit__ = _make_exit("class-2")


def _replace_on_base(classes):
    classes["Base"].__enter__ = _make_enter("base-2")
    classes["Base"].__exit__ = _make_exit("base-2")


def _delete_from_class(classes):
    del classes["Opened"].__enter__
    del classes["Opened"].__exit__


def _another_class(classes):
    classes["opened"].__class__ = classes["Other"]


@pytest.mark.parametrize("change", [_replace_on_class, _replace_on_base, _delete_from_class, _another_class])
def test_special_methods_changed_between_blocks_are_the_ones_the_next_block_calls(GcsStorer, change):
    """The lookups of one block may be kept for the next; a change of the
    opened object's class, of a base, or of the object's class itself is
    seen by the next block, as the with statement sees it."""

    def scenario(storer, fs):
        class Base:
            __slots__ = ("log",)
            __enter__ = _make_enter("base")
            __exit__ = _make_exit("base")

        class Opened(Base):
            __slots__ = ()
            __enter__ = _make_enter("class")
            __exit__ = _make_exit("class")

        class Other(Base):
            __slots__ = ()
            __enter__ = _make_enter("other")
            __exit__ = _make_exit("other")

        opened = Opened()
        opened.log = []
        fs.answers["open"] = opened
        classes = {"Base": Base, "Opened": Opened, "Other": Other, "opened": opened}
        results = []
        for step in range(3):
            results.append(storer.read("loc"))
            stream = storer.get_io_stream("loc")
            results.append(next(stream).result)
            stream.close()
            if step == 1:
                change(classes)
        return results, opened.log

    run_both(GcsStorer, scenario)
