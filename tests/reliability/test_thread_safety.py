"""Threads: several threads sharing one storer call every method at once;
several threads racing to resume one shared resumable object get values or
the refusal "generator already executing", never a crash or a corrupted
state; and the copy loop and the walk hand the interpreter lock over, so a
second thread keeps making progress during a long write or walk.

The interpreter is made to switch threads as often as it can
(sys.setswitchinterval); every loop is bounded by iterations, not time."""

import collections
import functools
import inspect
import io
import sys
import threading
import time
import types

import pytest

from long_running import LongWalk, LongWrite

THREADS = 8
ITERATIONS = 200


@pytest.fixture(autouse=True)
def fast_switching():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def run_threads(count, target):
    """Runs target(index) on `count` threads started together; returns the
    exceptions that escaped any of them."""
    barrier = threading.Barrier(count)
    escaped = []

    def body(index):
        barrier.wait()
        try:
            target(index)
        except BaseException as error:  # noqa: B902 - reported to the test
            escaped.append(error)

    threads = [threading.Thread(target=body, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return escaped


class Opened:
    def __init__(self, stream, exits):
        self.stream = stream
        self.exits = exits

    def __enter__(self):
        return self.stream

    def __exit__(self, *exc_info):
        self.exits.append(exc_info[0])


class SharedFileSystem:
    """Answers every thread alike; every opened object is new, and its
    stream's read and write are built-in callables."""

    def __init__(self, content):
        self.content = content
        self.exits = []
        self.written = collections.deque(maxlen=64)
        self.walk_result = [("r", [], ["a", "b"]), ("s", [], []), ("t", [], ["c"])]

    def exists(self, location):
        return location != "missing"

    def rm(self, location):
        time.sleep(0)

    def info(self, location):
        return {"size": len(location)}

    def walk(self, root_path, topdown=True):
        return iter(self.walk_result)

    def open(self, location, mode):
        if location == "missing":
            raise FileNotFoundError(location)
        stream = types.SimpleNamespace(read=functools.partial(bytes, self.content), write=self.written.append)
        return Opened(stream, self.exits)


def test_threads_sharing_one_storer_call_every_method_at_once(GcsStorer):
    fs = SharedFileSystem(b"content")
    storer = GcsStorer.__new__(GcsStorer)
    storer.fs = fs
    expected_walk = ["r/a", "r/b", "t/c"]
    expected_path = "gs://" + GcsStorer.project_id + "-morvane-data/q/t/db/_/items/7"

    def work(index):
        location = f"loc-{index}"
        source = io.BytesIO(b"x" * 1000)
        for _ in range(ITERATIONS):
            assert storer.exists(location) is True
            assert storer.remove(location) is True
            assert storer.remove("missing") is True
            assert storer.read(location) == b"content"
            assert storer.write(b"data", location) is location
            assert storer.write(source, location) is location
            assert storer.get_file_size(location) == len(location)
            assert storer.mkdir(location) is None
            assert storer.join(location, "x", "y") == location + "/x/y"
            assert GcsStorer.get_data_path("q", "t", "db..items", "7") == expected_path
            assert storer.get_data_path("q", "t", "db..items", "7") == expected_path
            assert list(storer.walk_file(location)) == expected_walk
            for method in (storer.get_io_stream, storer.get_io_wb_stream):
                generator = method(location)
                assert next(generator).read() == b"content"
                assert next(generator, "end") == "end"
            generator = storer.get_io_stream(location)
            next(generator)
            generator.close()
            with pytest.raises(FileNotFoundError):
                storer.read("missing")
            with pytest.raises(TypeError):
                storer.read(location, location)

    assert run_threads(THREADS, work) == []
    assert len(fs.exits) == THREADS * ITERATIONS * 6
    assert collections.Counter(fs.exits) == {None: THREADS * ITERATIONS * 5, GeneratorExit: THREADS * ITERATIONS}


class SlowNames:
    """File names that let go of the interpreter lock inside every step, so
    other threads find the walk executing."""

    def __init__(self, names):
        self.names = iter(names)

    def __iter__(self):
        return self

    def __next__(self):
        time.sleep(0)
        return next(self.names)


def _racing_walk(GcsStorer, count):
    names = [f"f{i:05d}" for i in range(count)]
    storer = GcsStorer.__new__(GcsStorer)
    storer.fs = types.SimpleNamespace(walk=lambda root, topdown=True: [("d", [], SlowNames(names))])
    return storer.walk_file("root"), [f"d/{name}" for name in names]


def test_threads_racing_to_resume_one_walk_get_each_path_once_or_a_refusal(GcsStorer):
    generator, expected = _racing_walk(GcsStorer, 1000)
    got = [[] for _ in range(THREADS)]
    refused = [0] * THREADS
    operations = [next, lambda g: g.send(None)]

    def race(index):
        step = 0
        while True:
            step += 1
            try:
                got[index].append(operations[step % 2](generator))
            except ValueError as error:
                assert str(error) == "generator already executing"
                refused[index] += 1
            except StopIteration:
                return

    assert run_threads(THREADS, race) == []
    everything = sorted(path for paths in got for path in paths)
    assert everything == expected
    for paths in got:
        assert paths == sorted(paths)
    assert sum(refused) > 0
    assert inspect.getgeneratorstate(generator) == inspect.GEN_CLOSED


def test_a_walk_running_on_one_thread_refuses_every_operation_from_another(GcsStorer):
    inside = threading.Event()
    release = threading.Event()

    class Blocking:
        def __iter__(self):
            return self

        def __next__(self):
            if not inside.is_set():
                inside.set()
                release.wait()
            raise StopIteration

    storer = GcsStorer.__new__(GcsStorer)
    storer.fs = types.SimpleNamespace(walk=lambda root, topdown=True: [("d", [], ["a"]), ("e", [], Blocking())])
    generator = storer.walk_file("root")
    assert next(generator) == "d/a"
    outcome = []
    runner = threading.Thread(target=lambda: outcome.append(list(generator)))
    runner.start()
    inside.wait()
    try:
        assert generator.gi_running is True
        assert inspect.getgeneratorstate(generator) == inspect.GEN_RUNNING
        for operation in (next, lambda g: g.send(None), lambda g: g.throw(KeyError), lambda g: g.close()):
            with pytest.raises(ValueError, match="^generator already executing$"):
                operation(generator)
    finally:
        release.set()
        runner.join()
    assert outcome == [[]]
    assert inspect.getgeneratorstate(generator) == inspect.GEN_CLOSED


def test_threads_racing_to_close_one_stream_exit_it_exactly_once(GcsStorer):
    rounds = 40
    exits = []

    class SlowExit(Opened):
        def __exit__(self, *exc_info):
            time.sleep(0)
            exits.append(exc_info[0])

    storer = GcsStorer.__new__(GcsStorer)
    storer.fs = types.SimpleNamespace(open=lambda location, mode: SlowExit(object(), exits))
    allowed = {
        "next": (StopIteration, ValueError),
        "close": (ValueError,),
        "throw": (KeyError, ValueError),
        "send": (StopIteration, ValueError),
    }
    operations = {
        "next": next, "close": lambda g: g.close(), "throw": lambda g: g.throw(KeyError("k")),
        "send": lambda g: g.send(None),
    }
    for _ in range(rounds):
        generator = storer.get_io_wb_stream("location")
        next(generator)
        names = list(operations)

        def race(index):
            name = names[index % len(names)]
            try:
                operations[name](generator)
            except allowed[name] as error:
                if isinstance(error, ValueError):
                    assert str(error) == "generator already executing"

        assert run_threads(THREADS, race) == []
        assert inspect.getgeneratorstate(generator) == inspect.GEN_CLOSED
    assert len(exits) == rounds


# The hand-over of the interpreter lock. The long jobs' loops run in C only,
# so another thread can run in their middle only if the module's own loop
# lets the lock go; the observer counts its iterations there.

@pytest.mark.parametrize("Job", [LongWrite, LongWalk])
def test_a_second_thread_keeps_running_during_a_long_loop(GcsStorer, Job):
    job = Job(GcsStorer)
    finished = threading.Event()
    seen = collections.Counter()

    def observe():
        while not finished.is_set():
            done = job.done()
            if 0 < done < job.total:
                seen[done] += 1

    observer = threading.Thread(target=observe)
    observer.start()
    try:
        job.run()
    finally:
        finished.set()
        observer.join()
    assert job.done() == job.total
    assert sum(seen.values()) > 0
    assert len(seen) > 1
