"""exists, remove, read, write, get_file_size: the calls made on fs and on
what it returns, in order and with their arguments; the copy loop of
write; exceptions passing through; nothing kept after a call."""

import gc
import io
import signal
import sys
import weakref

import pytest

from fake_fs import CallLog, FakeFileSystem, FakeOpened, FakeStream
from later import Later
from outcomes import outcome, run_both
from tracebacks import frame_names

PIECE = 1048576


class Interrupted(Exception):
    pass


@pytest.fixture
def fs():
    return FakeFileSystem()


@pytest.fixture
def storer(GcsStorer, fs):
    return GcsStorer(fs=fs)


class Source(io.BytesIO):
    """A source stream logging its seek and read calls into `log`."""

    def __init__(self, data, log):
        super().__init__(data)
        io.BytesIO.seek(self, 0, io.SEEK_END)  # the copy must rewind it
        self.log = log
        self.reads = 0

    def seek(self, *args):
        self.log.record("source.seek", *args)
        return super().seek(*args)

    def read(self, *args):
        self.log.record("source.read", *args)
        self.reads += 1
        return super().read(*args)


# exists / remove / get_file_size


@pytest.mark.parametrize("answer", [True, False, None, 0, "yes", [1]], ids=repr)
def test_exists_returns_what_fs_exists_returns(storer, fs, answer):
    fs.answers["exists"] = answer
    assert storer.exists("gs://b/o") is answer
    assert fs.log == [("exists", ("gs://b/o",), {})]


@pytest.mark.parametrize("answer", [False, None, 0, "", []], ids=repr)
def test_remove_of_a_missing_location_returns_true_without_rm(storer, fs, answer):
    fs.answers["exists"] = answer
    assert storer.remove("gs://b/o") is True
    assert fs.names() == ["exists"]


@pytest.mark.parametrize("rm_answer", [None, False, "gone"], ids=repr)
def test_remove_of_an_existing_location_calls_rm_once_and_returns_true(storer, fs, rm_answer):
    fs.answers["exists"] = 1
    fs.answers["rm"] = rm_answer
    assert storer.remove("gs://b/o") is True
    assert fs.log == [("exists", ("gs://b/o",), {}), ("rm", ("gs://b/o",), {})]


class RecordingInfo(dict):
    """A file info mapping that logs its get calls."""

    calls = []

    def get(self, *args):
        RecordingInfo.calls.append(args)
        return super().get(*args)


@pytest.mark.parametrize(
    "info, expected",
    [({"size": 5}, 5), ({"size": "5 bytes"}, "5 bytes"), ({"name": "o"}, None)],
    ids=repr,
)
def test_get_file_size_returns_the_size_entry_unchanged(storer, fs, info, expected):
    fs.answers["info"] = info
    assert storer.get_file_size("gs://b/o") == expected
    assert fs.log == [("info", ("gs://b/o",), {})]


@pytest.mark.parametrize("info", [RecordingInfo(), None], ids=repr)
def test_get_file_size_of_empty_info_is_none_without_get(storer, fs, info):
    RecordingInfo.calls = []
    fs.answers["info"] = info
    assert storer.get_file_size("gs://b/o") is None
    assert RecordingInfo.calls == []


class SizeKey:
    """Equal to "size" by hash; comparing it raises."""

    def __hash__(self):
        return hash("size")

    def __eq__(self, other):
        raise ZeroDivisionError("compared")


@pytest.mark.parametrize(
    "make_info", [lambda: RecordingInfo(size=4), lambda: {SizeKey(): 1, "name": "o"}],
    ids=["a mapping with its own get", "a key that raises when compared"])
def test_get_file_size_reads_the_info_as_its_get_does(GcsStorer, make_info):
    def scenario(owner, fs):
        RecordingInfo.calls = []
        fs.answers["info"] = make_info()
        return [outcome(lambda: owner.get_file_size("o")), list(RecordingInfo.calls)]

    (result, gets), _ = run_both(GcsStorer, scenario)
    assert result == (("returned", 4) if gets else ("raised", "ZeroDivisionError", "compared", ["get_file_size"]))
    assert gets in ([], [("size",)])


# read


def test_read_opens_enters_reads_once_and_exits(storer, fs):
    fs.content = b"content"
    assert storer.read("gs://b/o") == b"content"
    assert fs.log == [
        ("open", ("gs://b/o", "rb"), {}),
        ("__enter__", (), {}),
        ("stream.read", (), {}),
        ("__exit__", (None, None, None), {}),
    ]


def test_read_returns_the_content_also_when_exit_returns_true(storer, fs):
    opened = FakeOpened(fs.log, FakeStream(fs.log, b"content"), exit_result=True)
    fs.answers["open"] = lambda *args: opened
    assert storer.read("gs://b/o") == b"content"


# write


def test_write_copies_a_stream_in_pieces_from_its_start(GcsStorer):
    location = "gs://b/" + "o"

    def scenario(storer, fs):
        source = Source(b"a" * PIECE + b"b" * PIECE + b"c" * (PIECE // 2), fs.log)
        returned = storer.write(source, location)
        # left where its last read left it, and open
        return [returned is location, fs.opened[0].stream.written, source.tell(), source.closed]

    (same, written, position, closed), log = run_both(GcsStorer, scenario)
    read = ("source.read", (PIECE,), {})
    assert log == [
        ("open", (location, "wb"), {}),
        ("__enter__", (), {}),
        ("source.seek", (0,), {}),
        read, ("stream.write", (PIECE,), {}),
        read, ("stream.write", (PIECE,), {}),
        read, ("stream.write", (PIECE // 2,), {}),
        read,
        ("__exit__", (None, None, None), {}),
    ]
    assert same and written == [b"a" * PIECE, b"b" * PIECE, b"c" * (PIECE // 2)]
    assert (position, closed) == (5 * PIECE // 2, False)


def test_write_of_an_empty_stream_reads_once_and_writes_nothing(storer, fs):
    assert storer.write(Source(b"", fs.log), "loc") == "loc"
    assert fs.names() == ["open", "__enter__", "source.seek", "source.read", "__exit__"]
    assert fs.log[-1] == ("__exit__", (None, None, None), {})


def test_write_ends_the_copy_when_the_source_read_returns_none(storer, fs):
    class NoneSource(Source):
        def read(self, *args):
            super().read(*args)
            return None

    assert storer.write(NoneSource(b"abc", fs.log), "loc") == "loc"
    assert fs.names() == ["open", "__enter__", "source.seek", "source.read", "__exit__"]


class BytesPiece(bytes):
    pass


@pytest.mark.parametrize("data", [b"", b"data", BytesPiece(b"sub")], ids=repr)
def test_write_of_bytes_writes_them_once_and_whole(storer, fs, data):
    location = "gs://b/o"
    assert storer.write(data, location) is location
    assert fs.log == [
        ("open", (location, "wb"), {}),
        ("__enter__", (), {}),
        ("stream.write", (len(data),), {}),
        ("__exit__", (None, None, None), {}),
    ]
    assert fs.opened[0].stream.written == [data]


@pytest.mark.parametrize(
    "data", [bytearray(b"x"), memoryview(b"x"), "text", None, 7, [b"x"]], ids=lambda d: type(d).__name__
)
def test_write_refuses_data_that_is_neither_bytes_nor_a_stream(GcsStorer, data):
    result, log = run_both(GcsStorer, lambda storer, fs: outcome(lambda: storer.write(data, "loc")))
    message = f"data_or_io must be bytes or an io.IOBase stream, not {type(data).__name__}"
    assert result == ("raised", "TypeError", message, ["write"])
    assert log == []


def test_write_refusal_comes_after_both_instance_tests_and_before_fs(GcsStorer, fs, storer_module, monkeypatch):
    class Counting(GcsStorer):
        lookups = 0

        @property
        def fs(self):
            Counting.lookups += 1
            return fs

    checks = []

    class IOBaseStandIn(type):
        def __instancecheck__(cls, obj):
            checks.append("IOBase")
            return False

    class Data:
        """The bytes test, having no exact match, asks for __class__."""

        @property
        def __class__(self):
            checks.append("bytes")
            return Data

    monkeypatch.setattr(storer_module, "io", type("io", (), {"IOBase": IOBaseStandIn("IOBase", (), {})}))
    storer = Counting.__new__(Counting)
    with pytest.raises(TypeError, match="^data_or_io must be bytes or an io.IOBase stream, not Data$"):
        storer.write(Data(), "loc")
    assert checks == ["IOBase", "bytes"]
    assert Counting.lookups == 0


def test_write_resolves_io_in_the_module_namespace_at_each_call(storer, fs, storer_module, monkeypatch):
    class Streamish:
        def __init__(self):
            self.calls = []

        def seek(self, offset):
            self.calls.append(("seek", offset))

        def read(self, size):
            self.calls.append(("read", size))
            return b""

    monkeypatch.setattr(storer_module, "io", type("io", (), {"IOBase": Streamish}))
    source = Streamish()
    assert storer.write(source, "loc") == "loc"
    assert source.calls == [("seek", 0), ("read", PIECE)]
    monkeypatch.delattr(storer_module, "io")
    with pytest.raises(NameError, match="^name 'io' is not defined$") as raised:
        storer.write(b"x", "loc")
    assert raised.value.name == "io"  # as the interpreter's own NameError


def test_write_hands_a_failing_seek_to_exit_after_opening(storer, fs):
    error = OSError("not seekable")

    class Unseekable(Source):
        def seek(self, *args):
            raise error

    with pytest.raises(OSError) as caught:
        storer.write(Unseekable(b"x", fs.log), "loc")
    assert caught.value is error
    assert fs.names() == ["open", "__enter__", "__exit__"]
    assert fs.log[-1][1][:2] == (OSError, error)


def test_copy_loop_holds_only_the_current_piece(storer, fs):
    class Piece:
        """A truthy piece that can be watched."""

    class PieceSource(io.RawIOBase):
        def __init__(self):
            self.pieces = []
            self.alive_at_read = []

        def seek(self, offset):
            return 0

        def read(self, size):
            self.alive_at_read.append(sum(ref() is not None for ref in self.pieces))
            if len(self.pieces) == 3:
                return b""
            piece = Piece()
            self.pieces.append(weakref.ref(piece))
            return piece

    class Sink(FakeStream):
        def write(self, chunk):
            self.log.record("stream.write", type(chunk).__name__)

    fs.answers["open"] = lambda *args: FakeOpened(fs.log, Sink(fs.log))
    source = PieceSource()
    storer.write(source, "loc")
    # While a read runs, only the piece before it is still held.
    assert source.alive_at_read == [0, 1, 1, 1]
    assert all(ref() is None for ref in source.pieces)
    assert fs.names().count("stream.write") == 3


# interrupting the copy loop


@pytest.fixture
def raising_handler():
    def handler(signum, frame):
        raise Interrupted(signum)

    previous = signal.signal(signal.SIGUSR1, handler)
    yield
    signal.signal(signal.SIGUSR1, previous)


def interrupting_source(log, interrupt):
    """A three-piece stream that calls `interrupt` during its second read."""

    class Interrupting(Source):
        def read(self, *args):
            piece = super().read(*args)
            if self.reads == 2:
                interrupt()
            return piece

    return Interrupting(b"x" * (3 * PIECE), log)


def assert_interrupt_reached_exit_then_caller(fs, caught, error_type):
    assert isinstance(caught.value, error_type)
    assert fs.names() == ["open", "__enter__", "source.seek", "source.read", "stream.write", "source.read",
                          "__exit__"]
    assert fs.log[-1][1][1] is caught.value


def test_signal_handler_exception_during_the_copy_reaches_exit_and_caller(storer, fs, raising_handler):
    source = interrupting_source(fs.log, lambda: signal.raise_signal(signal.SIGUSR1))
    with pytest.raises(Interrupted) as caught:
        storer.write(source, "loc")
    assert_interrupt_reached_exit_then_caller(fs, caught, Interrupted)


@pytest.fixture
def default_sigint():
    # Python's own handler, also where the suite started with SIGINT ignored
    # (as a shell starts a job in the background).
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def test_ctrl_c_during_the_copy_reaches_exit_and_caller(storer, fs, default_sigint):
    source = interrupting_source(fs.log, lambda: signal.raise_signal(signal.SIGINT))
    with pytest.raises(KeyboardInterrupt) as caught:
        storer.write(source, "loc")
    assert_interrupt_reached_exit_then_caller(fs, caught, KeyboardInterrupt)


def raise_interrupted():
    raise Interrupted("pending call")


@pytest.mark.parametrize("kind", ["pending_call", "async_exception"])
def test_copy_loop_runs_the_pending_work_check_at_its_back_edge(storer, fs, kind):
    later = Later()
    argument = raise_interrupted if kind == "pending_call" else Interrupted
    source = interrupting_source(fs.log, lambda: getattr(later, kind)(argument))
    with pytest.raises(Interrupted) as caught:
        storer.write(source, "loc")
    assert_interrupt_reached_exit_then_caller(fs, caught, Interrupted)
    # Raised by the loop itself, neither inside the source's read nor in
    # the next call the loop makes.
    expected = ["write", "raise_interrupted"] if kind == "pending_call" else ["write"]
    assert frame_names(caught.value.__traceback__)[1:] == expected


# exceptions and references


@pytest.mark.parametrize(
    "method, args, failing",
    [
        ("exists", ("loc",), "exists"),
        ("remove", ("loc",), "exists"),
        ("remove", ("loc",), "rm"),
        ("read", ("loc",), "open"),
        ("write", (b"x", "loc"), "open"),
        ("get_file_size", ("loc",), "info"),
    ],
)
def test_exceptions_from_fs_pass_through_with_the_method_frame_in_front(GcsStorer, fs, method, args, failing):
    error = PermissionError("denied")
    fs.answers["exists"] = True
    fs.answers[failing] = error
    storer = GcsStorer(fs=fs)
    with pytest.raises(PermissionError) as caught:
        getattr(storer, method)(*args)
    assert caught.value is error
    entry = error.__traceback__.tb_next
    assert entry.tb_frame.f_code is getattr(GcsStorer, method).__code__
    assert entry.tb_frame.f_code.co_filename == GcsStorer.read.__code__.co_filename
    assert frame_names(entry.tb_next)[-1] == "answer"


def test_fs_is_looked_up_at_every_use(GcsStorer, fs):
    class Counting(GcsStorer):
        lookups = 0

        @property
        def fs(self):
            Counting.lookups += 1
            return fs

    storer = Counting.__new__(Counting)
    counts = {}
    fs.answers["exists"] = True
    fs.answers["info"] = {"size": 1}
    for name, operation in [
        ("exists", lambda: storer.exists("l")),
        ("remove", lambda: storer.remove("l")),
        ("read", lambda: storer.read("l")),
        ("write", lambda: storer.write(b"x", "l")),
        ("get_file_size", lambda: storer.get_file_size("l")),
    ]:
        Counting.lookups = 0
        operation()
        counts[name] = Counting.lookups
    assert counts == {"exists": 1, "remove": 2, "read": 1, "write": 1, "get_file_size": 1}


def test_nothing_is_kept_after_a_call(GcsStorer, fs):
    made = []

    def open_(*args):
        opened = FakeOpened(fs.log, FakeStream(fs.log, b"content"))
        made.extend([weakref.ref(opened), weakref.ref(opened.stream)])
        return opened

    fs.answers["open"] = open_
    storer = GcsStorer(fs=fs)
    storer.read("loc")
    storer.write(b"x", "loc")
    source = Source(b"y" * 10, fs.log)
    storer.write(source, "loc")
    fs.log.clear()
    assert len(made) == 6 and all(ref() is None for ref in made)
    # As many references as a source no call has seen (the interpreter's
    # count of its own borrowed references differs by version).
    untouched = Source(b"", [])
    assert sys.getrefcount(source) == sys.getrefcount(untouched)


def test_nothing_is_kept_after_a_failing_call(GcsStorer, fs):
    made = []

    class Failing(FakeStream):
        def read(self, *args):
            raise Interrupted("read")

    def open_(*args):
        opened = FakeOpened(fs.log, Failing(fs.log))
        made.extend([weakref.ref(opened), weakref.ref(opened.stream)])
        return opened

    fs.answers["open"] = open_
    storer = GcsStorer(fs=fs)
    with pytest.raises(Interrupted) as caught:
        storer.read("loc")
    # The traceback holds the failing read's frame, and so its stream.
    del caught
    fs.log.clear()
    gc.collect()
    assert all(ref() is None for ref in made)


class Refusing(FakeStream):
    def read(self, *args):
        raise Interrupted("read")


class Falsy:
    def __bool__(self):
        return False


@pytest.mark.parametrize(
    "stream_class, exit_result",
    [(FakeStream, 0.5), (FakeStream, Interrupted("exit")), (Refusing, [1]), (Refusing, Falsy())],
    ids=["completed", "exit-raises", "suppressed", "re-raised"],
)
def test_no_reference_leaks_on_any_path_of_scoped_use(GcsStorer, fs, stream_class, exit_result):
    fs.answers["open"] = lambda *args: FakeOpened(CallLog(), stream_class(CallLog(), b"x"), exit_result=exit_result)
    storer = GcsStorer(fs=fs)
    location = "gs://b/" + "o"
    data = b"d" * 3

    def run():
        for operation in (lambda: storer.read(location), lambda: storer.write(data, location),
                          lambda: storer.write(io.BytesIO(data), location)):
            try:
                operation()
            except Interrupted as error:
                error.__traceback__ = error.__context__ = None

    def counts():
        fs.log.clear()
        gc.collect()
        return [sys.getrefcount(obj) for obj in (location, data, exit_result, fs, storer)]

    run()
    before = counts()
    for _ in range(50):
        run()
    assert counts() == before
