"""The interpreter exits while a daemon thread is inside a call that the
storer made into Python, and that call has let go of the interpreter lock.

During finalization CPython 3.11 ends such a thread where it takes the lock
again (pthread_exit, an unwind through every frame of the thread). Nothing
of the storer may run on that thread then: no reference it holds may be
dropped without the lock, and the unwind must pass through its frames as
through the interpreter's own. A plain Python class in the same place
exits cleanly, and so must the module.

Each case runs in a fresh interpreter, several times. The daemon waits
inside the call that the storer made (an exit method, or the walk
iterator's `finally`), or copies an endless source; the main thread
finishes meanwhile, and a finalizer that runs during teardown lets the
daemon go on and sleeps, so that the daemon wakes up while the interpreter
is being finalized.
The stream handed out is held by the storer alone, so a reference dropped
on the dying thread would be freed there.
"""

import concurrent.futures

import pytest

from safe_environment import run_python

RUNS = 3

SCRIPT = """
import _thread, io, os, sys, threading, time, types

from fake_fs import FakeFileSystem, FakeOpened

CASE, KIND = {case!r}, {kind!r}
inside = threading.Event()
# Held until the teardown: the daemon waits for it inside the call, so it
# wakes up only once the interpreter is being finalized.
gate = _thread.allocate_lock()
gate.acquire()


class Lingering:
    # Kept by a module of its own: the daemon's frames keep __main__'s
    # namespace alive past the teardown.
    def __del__(self, open_gate=gate.release, sleep=time.sleep, write=os.write):
        write(1, b"teardown\\n")
        open_gate()
        sleep(0.2)  # the lock is free: the daemon takes it again


holder = types.ModuleType("holder")
holder.lingering = Lingering()
sys.modules["holder"] = holder
del holder


def wait_inside():
    inside.set()
    gate.acquire()  # lets go of the interpreter lock
    os.write(1, b"woke\\n")  # only if the daemon outlived the finalization


class Stream:
    def read(self, *args):
        if CASE == "failed read":
            raise OSError("read failed")
        return b"content"

    def write(self, data):
        return len(data)


class SlowExit(FakeOpened):
    def __enter__(self):
        return Stream()  # nothing but the caller holds the stream

    def __exit__(self, *exc_info):
        wait_inside()
        return False


class Endless(io.IOBase):
    # A source that never ends: the copy loop is still running, handing the
    # lock over at its back edge, when the interpreter ends the thread.
    def seek(self, *args):
        return 0

    def read(self, size):
        inside.set()
        return b"x" * 64


def walk(path, topdown=True):
    try:
        yield ("r", [], ["a", "b"])
    finally:
        wait_inside()


fs = FakeFileSystem()
fs.answers["open"] = lambda path, mode: SlowExit(fs.log, None)
fs.answers["walk"] = walk

if KIND == "module":
    from storer import GcsStorer as Storer
else:
    from storer_model import GcsStorer as Storer

storer = Storer(fs=fs)


def work():
    if CASE in ("read", "failed read"):
        try:
            storer.read("bucket/object")
        except OSError:
            pass
    elif CASE == "write stream closed":
        stream = storer.get_io_wb_stream("bucket/object")
        next(stream).write(b"data")
        stream.close()
    elif CASE == "long write":
        storer.write(Endless(), "bucket/object")
    elif CASE == "walk closed":
        walk_file = storer.walk_file("r")
        next(walk_file)
        walk_file.close()


threading.Thread(target=work, daemon=True).start()
inside.wait()
"""

CASES = ["failed read", "write stream closed", "walk closed", "read", "long write"]


def exit_at_teardown(case, kind):
    # The allocator's debug hooks make memory freed without the lock fatal.
    process = run_python(SCRIPT.format(case=case, kind=kind), env={"PYTHONMALLOC": "malloc_debug"}, check=False,
                         timeout=60)
    return process.returncode, process.stdout.split(), process.stderr


@pytest.mark.parametrize("case", CASES)
def test_the_process_exits_cleanly_when_the_interpreter_ends_a_daemon_inside_a_call(case):
    # The plain class shows the scenario is harmless for Python code, and
    # that the daemon is indeed ended during the teardown. The runs are
    # independent processes, so they run side by side.
    kinds = ["plain"] + ["module"] * RUNS
    with concurrent.futures.ThreadPoolExecutor(len(kinds)) as pool:
        outcomes = list(pool.map(lambda kind: exit_at_teardown(case, kind), kinds))
    for status, printed, errors in outcomes:
        assert "Fatal Python error" not in errors and "terminate" not in errors
        assert (status, printed, errors) == (0, ["teardown"], "")
