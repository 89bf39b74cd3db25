"""get_io_stream and get_io_wb_stream: a stream handed out inside its
context-manager block, exited exactly once on the next resumption, close(),
throw() or finalisation. The model is the plain model's generator method,
a with statement around its yield, run against the same fake filesystem;
the call logs, outcomes and method frames of both must agree."""

import copy
import gc
import sys
import threading
import types
import weakref

import pytest

from fake_fs import FakeFileSystem, FakeOpened, FakeStream
from outcomes import describe, outcome, run_both, storer_entries

METHODS = ["get_io_stream", "get_io_wb_stream"]
MODES = {"get_io_stream": "rb", "get_io_wb_stream": "wb"}


class ExitError(Exception):
    pass


class Truthy:
    """An exit result that is neither True nor None nor False but true."""

    def __len__(self):
        return 1


class FailingTruth:
    def __bool__(self):
        raise ExitError("no truth")


def fresh(answer):
    """An exception answer is raised anew in each run, with a traceback of its own."""
    return copy.copy(answer) if isinstance(answer, BaseException) else answer


def open_answering(fs, exit_result):
    """fs.open hands out fake opened objects whose __exit__ gives `exit_result`."""

    def open_(location, mode):
        opened = FakeOpened(fs.log, FakeStream(fs.log), fresh(exit_result))
        fs.opened.append(opened)
        return opened

    fs.answers["open"] = open_


# ---------------------------------------------------------------------------
# The normal path


@pytest.mark.parametrize("method", METHODS)
def test_first_next_opens_and_hands_out_the_stream_second_exits(GcsStorer, method):
    def scenario(owner, fs):
        stream = getattr(owner, method)("a/b")
        first = next(stream)
        assert first is fs.opened[0].stream
        opened_log = describe(list(fs.log))
        return [opened_log, outcome(lambda: next(stream)), outcome(lambda: next(stream))]

    (opened_log, second, third), log = run_both(GcsStorer, scenario)
    assert opened_log == [("open", ("a/b", MODES[method]), {}), ("__enter__", (), {})]
    assert second == third == ("raised", "StopIteration", "", [])
    assert log == opened_log + [("__exit__", (None, None, None), {})]


@pytest.mark.parametrize("method", METHODS)
def test_calling_touches_nothing_and_fs_is_looked_up_at_the_first_resumption(GcsStorer, method):
    first_fs, second_fs = FakeFileSystem(), FakeFileSystem()
    storer = GcsStorer(fs=first_fs)
    stream = getattr(storer, method)("x")
    storer.fs = second_fs
    next(stream)
    assert first_fs.log == []
    assert second_fs.names() == ["open", "__enter__"]


@pytest.mark.parametrize("exit_result", [True, 1, Truthy(), None, False, 0])
def test_exit_result_on_the_normal_path_changes_nothing(GcsStorer, exit_result):
    def scenario(owner, fs):
        open_answering(fs, exit_result)
        stream = owner.get_io_stream("a")
        next(stream)
        return [outcome(lambda: next(stream)), outcome(lambda: next(stream))]

    (second, third), log = run_both(GcsStorer, scenario)
    assert second == third == ("raised", "StopIteration", "", [])
    assert [name for name, _, _ in log].count("__exit__") == 1


def test_send_after_the_first_resumption_is_ignored_and_exits(GcsStorer):
    def scenario(owner, fs):
        stream = owner.get_io_wb_stream("a")
        next(stream)
        return [outcome(lambda: stream.send("ignored"))]

    (result,), log = run_both(GcsStorer, scenario)
    assert result == ("raised", "StopIteration", "", [])
    assert log[-1] == ("__exit__", (None, None, None), {})


def test_for_loop_hands_out_one_stream(GcsStorer):
    def scenario(owner, fs):
        return [describe(fp) for fp in owner.get_io_stream("a")]

    handed, log = run_both(GcsStorer, scenario)
    assert handed == ["FakeStream"]
    assert [name for name, _, _ in log] == ["open", "__enter__", "__exit__"]


# ---------------------------------------------------------------------------
# close() and throw() at the suspension point


@pytest.mark.parametrize("exit_result", [True, None, False, Truthy()])
def test_close_exits_once_with_generator_exit_whatever_exit_returns(GcsStorer, exit_result):
    def scenario(owner, fs):
        open_answering(fs, exit_result)
        stream = owner.get_io_stream("a")
        next(stream)
        return [outcome(stream.close), outcome(lambda: next(stream)), outcome(stream.close)]

    (closed, after, closed_again), log = run_both(GcsStorer, scenario)
    assert closed == closed_again == ("returned", None)
    assert after[:2] == ("raised", "StopIteration")
    assert log[-1] == ("__exit__", ("GeneratorExit", ("instance", "GeneratorExit", ""), "traceback"), {})
    assert [name for name, _, _ in log].count("__exit__") == 1


@pytest.mark.parametrize(
    "exit_result, expected",
    [
        (None, ("raised", "ValueError", "thrown", ["get_io_stream"])),
        (False, ("raised", "ValueError", "thrown", ["get_io_stream"])),
        (0, ("raised", "ValueError", "thrown", ["get_io_stream"])),
        (True, ("raised", "StopIteration", "", [])),
        (Truthy(), ("raised", "StopIteration", "", [])),
        (ExitError("exit failed"), ("raised", "ExitError", "exit failed", ["get_io_stream"])),
        (FailingTruth(), ("raised", "ExitError", "no truth", ["get_io_stream"])),
    ],
)
def test_throw_at_the_suspension_point_follows_the_exit_result(GcsStorer, exit_result, expected):
    def scenario(owner, fs):
        open_answering(fs, exit_result)
        stream = owner.get_io_stream("a")
        next(stream)
        thrown = ValueError("thrown")
        result = outcome(lambda: stream.throw(thrown))
        exit_args = fs.opened[0].exit_args[0]
        # __exit__ saw the very instance, with an entry for the method's frame first
        assert exit_args[1] is thrown and exit_args[2].tb_frame.f_code.co_name == "get_io_stream"
        return [result, outcome(lambda: next(stream))]

    (thrown, after), log = run_both(GcsStorer, scenario)
    assert thrown == expected
    assert after[:2] == ("raised", "StopIteration")
    assert [name for name, _, _ in log].count("__exit__") == 1


def test_throw_raises_the_same_instance_which_exit_saw_being_handled(GcsStorer):
    def scenario(owner, fs):
        opened = FakeOpened(fs.log, FakeStream(fs.log))
        fs.answers["open"] = opened
        stream = owner.get_io_stream("a")
        next(stream)
        thrown = KeyError("k")
        try:
            stream.throw(thrown)
        except KeyError as error:
            return [error is thrown, opened.handled == [thrown]]
        return ["not raised"]

    (same, handled), _ = run_both(GcsStorer, scenario)
    assert same and handled


def test_exit_failure_on_the_exception_path_has_the_thrown_exception_as_context(GcsStorer):
    def scenario(owner, fs):
        open_answering(fs, ExitError("exit failed"))
        stream = owner.get_io_stream("a")
        next(stream)
        thrown = ValueError("thrown")
        with pytest.raises(ExitError) as caught:
            stream.throw(thrown)
        return [caught.value.__context__ is thrown]

    (chained,), _ = run_both(GcsStorer, scenario)
    assert chained


def test_exit_failure_on_the_normal_path_ends_the_method(GcsStorer):
    def scenario(owner, fs):
        open_answering(fs, ExitError("exit failed"))
        stream = owner.get_io_stream("a")
        next(stream)
        return [outcome(lambda: next(stream)), outcome(lambda: next(stream))]

    (failed, after), log = run_both(GcsStorer, scenario)
    assert failed == ("raised", "ExitError", "exit failed", ["get_io_stream"])
    assert after[:2] == ("raised", "StopIteration")


def test_close_reports_an_exit_failure(GcsStorer):
    def scenario(owner, fs):
        open_answering(fs, ExitError("exit failed"))
        stream = owner.get_io_stream("a")
        next(stream)
        return [outcome(stream.close), outcome(stream.close)]

    (closed, closed_again), _ = run_both(GcsStorer, scenario)
    assert closed[:3] == ("raised", "ExitError", "exit failed")
    assert closed_again == ("returned", None)


# ---------------------------------------------------------------------------
# Before the first resumption and failures on the way in


@pytest.mark.parametrize("method", METHODS)
def test_close_or_drop_before_the_first_next_never_opens(GcsStorer, method):
    fs = FakeFileSystem()
    storer = GcsStorer(fs=fs)
    stream = getattr(storer, method)("a")
    assert stream.close() is None
    del stream
    gc.collect()
    assert fs.log == []


class NoEnter:
    def __exit__(self, *exc_info):
        raise AssertionError("never called")


class NoExit:
    def __init__(self, log):
        self.log = log

    def __enter__(self):
        self.log.record("__enter__")
        return self


class EnterOnInstance:
    def __init__(self):
        self.__enter__ = lambda: self

    def __exit__(self, *exc_info):
        raise AssertionError("never called")


def with_statement_message(opened_type, message):
    """The TypeError of a with statement over an instance of opened_type
    (lacking only one of the two methods): `message` up to 3.13, from 3.14
    on with the missing method named and the type's qualified name."""
    if sys.version_info < (3, 14):
        return message
    opened = object.__new__(opened_type)
    try:
        with opened:
            pass
    except TypeError as error:
        return str(error)
    raise AssertionError("the with statement took it")


@pytest.mark.parametrize(
    "answer, expected",
    [
        (FileNotFoundError("missing"), ("raised", "FileNotFoundError", "missing", ["get_io_stream"])),
        (lambda location, mode: NoEnter(),
         ("raised", "TypeError",
          with_statement_message(NoEnter, "'NoEnter' object does not support the context manager protocol"),
          ["get_io_stream"])),
        (lambda location, mode: EnterOnInstance(),
         ("raised", "TypeError",
          with_statement_message(EnterOnInstance,
                                 "'EnterOnInstance' object does not support the context manager protocol"),
          ["get_io_stream"])),
    ],
)
def test_failure_on_the_way_in_ends_the_method_without_any_exit(GcsStorer, answer, expected):
    def scenario(owner, fs):
        fs.answers["open"] = fresh(answer)
        stream = owner.get_io_stream("a")
        return [outcome(lambda: next(stream)), outcome(lambda: next(stream)), outcome(stream.close)]

    (first, second, closed), log = run_both(GcsStorer, scenario)
    assert first == expected
    assert second[:2] == ("raised", "StopIteration")
    assert closed == ("returned", None)
    assert [name for name, _, _ in log] == ["open"]


def test_missing_exit_is_found_out_after_enter_was_called(GcsStorer):
    # The interpreter's with statement looks __exit__ up before calling
    # __enter__; here the lookup comes after the call, so such an object has
    # been entered (and is never exited) when the TypeError is raised.
    fs = FakeFileSystem()
    fs.answers["open"] = lambda location, mode: NoExit(fs.log)
    stream = GcsStorer(fs=fs).get_io_stream("a")
    assert outcome(lambda: next(stream)) == (
        "raised", "TypeError",
        with_statement_message(
            NoExit, "'NoExit' object does not support the context manager protocol (missed __exit__ method)"),
        ["get_io_stream"])
    assert fs.names() == ["open", "__enter__"]
    with pytest.raises(StopIteration):
        next(stream)


def test_open_raising_stop_iteration_becomes_runtime_error(GcsStorer):
    def scenario(owner, fs):
        stop = StopIteration("from open")
        fs.answers["open"] = stop
        stream = owner.get_io_stream("a")
        with pytest.raises(RuntimeError) as caught:
            next(stream)
        error = caught.value
        return [str(error), error.__cause__ is stop, error.__context__ is stop, error.__suppress_context__]

    (message, cause, context, suppressed), _ = run_both(GcsStorer, scenario)
    assert message == "generator raised StopIteration"
    assert cause and context and suppressed


def test_fs_attribute_missing_raises_at_the_first_next(GcsStorer):
    storer = GcsStorer(fs=FakeFileSystem())
    stream = storer.get_io_stream("a")
    del storer.fs
    with pytest.raises(AttributeError, match="'GcsStorer' object has no attribute 'fs'") as caught:
        next(stream)
    assert storer_entries(caught.value) == ["get_io_stream"]


# ---------------------------------------------------------------------------
# Finalisation


def test_dropping_the_last_reference_exits_with_generator_exit(GcsStorer):
    def scenario(owner, fs):
        stream = owner.get_io_stream("a")
        next(stream)
        del stream
        return []

    _, log = run_both(GcsStorer, scenario)
    assert log[-1] == ("__exit__", ("GeneratorExit", ("instance", "GeneratorExit", ""), "traceback"), {})


def test_a_cycle_through_a_suspended_stream_is_collected_and_exits_once(GcsStorer):
    def scenario(owner, fs):
        stream = owner.get_io_stream("a")
        next(stream)
        owner.held = stream  # owner -> stream -> owner (captured self)
        alive = weakref.ref(stream)
        del stream, owner
        gc.collect()
        first = alive() is None
        # The exit's record keeps the traceback it was given, and so the
        # closed frame and its locals: from 3.15 on the collector keeps
        # what the finalizer made reachable so, for the plain generator as
        # for this one. Without the frame's locals nothing holds it.
        for _, args, _ in fs.log:
            for arg in args:
                if isinstance(arg, types.TracebackType):
                    arg.tb_frame.clear()
        gc.collect()
        return [first, alive() is None]

    (_, collected), log = run_both(GcsStorer, scenario)
    assert collected
    assert [name for name, _, _ in log] == ["open", "__enter__", "__exit__"]
    assert log[-1][1][0] == "GeneratorExit"


def test_exit_failure_while_dropped_goes_to_the_unraisable_hook(GcsStorer, monkeypatch):
    reports = []

    def hook(unraisable):
        reports.append((unraisable.exc_type, str(unraisable.exc_value), unraisable.object, unraisable.err_msg))

    monkeypatch.setattr(sys, "unraisablehook", hook)

    def scenario(owner, fs):
        open_answering(fs, ExitError("exit failed"))
        stream = owner.get_io_stream("a")
        next(stream)
        ident, text = id(stream), repr(stream)
        del stream
        ((exc_type, message, reported, err_msg),) = reports
        reports.clear()
        # Up to 3.13 the report carries the object; from 3.14 on its text,
        # in the message.
        if sys.version_info < (3, 14):
            named = id(reported) == ident and err_msg is None
        else:
            named = reported is None and err_msg == f"Exception ignored while closing generator {text}"
        return [exc_type, message, named]

    (exc_type, message, is_the_object), _ = run_both(GcsStorer, scenario)
    assert exc_type is ExitError and message == "exit failed" and is_the_object


def test_an_exception_in_flight_survives_the_finalisation_of_a_dropped_stream(GcsStorer, monkeypatch):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", lambda unraisable: reports.append(unraisable.exc_type))

    def scenario(owner, fs):
        open_answering(fs, ExitError("exit failed"))

        def leave_with_a_pending_exception():
            stream = owner.get_io_stream("a")
            next(stream)
            raise KeyError("in flight")  # the frame's end drops the stream

        result = outcome(leave_with_a_pending_exception)
        hooked = list(reports)
        reports.clear()
        return [result[:3], hooked]

    (result, hooked), log = run_both(GcsStorer, scenario)
    assert result == ("raised", "KeyError", "'in flight'")
    assert hooked == [ExitError]
    assert log[-1][1][0] == "GeneratorExit"


# ---------------------------------------------------------------------------
# Two threads and one object


def test_another_thread_is_refused_while_open_blocks(GcsStorer):
    def scenario(owner, fs):
        inside, release = threading.Event(), threading.Event()

        def blocking_open(location, mode):
            inside.set()
            assert release.wait(60)
            return FakeOpened(fs.log, FakeStream(fs.log))

        fs.answers["open"] = blocking_open
        stream = owner.get_io_stream("a")
        handed = []
        worker = threading.Thread(target=lambda: handed.append(describe(next(stream))))
        worker.start()
        assert inside.wait(60)
        refusals = [outcome(lambda: next(stream)), outcome(lambda: stream.send(None)),
                    outcome(lambda: stream.throw(ValueError)), outcome(stream.close),
                    stream.gi_running]
        release.set()
        worker.join(60)
        return [refusals, handed, outcome(lambda: next(stream))]

    (refusals, handed, after), log = run_both(GcsStorer, scenario)
    refused = ("raised", "ValueError", "generator already executing", [])
    assert refusals == [refused, refused, refused, refused, True]
    assert handed == ["FakeStream"]
    assert after[:2] == ("raised", "StopIteration")
    assert [name for name, _, _ in log] == ["open", "__enter__", "__exit__"]
