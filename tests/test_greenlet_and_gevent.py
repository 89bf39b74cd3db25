"""The methods' frames under greenlet and gevent, and read from another
thread while they run: a greenlet switched out inside a method keeps its
frames, and every tool that walks them (gr_frame and f_back, gevent's
run-info dump, faulthandler's watchdog) finds what it finds for the plain
model. Where a fault would crash the process, the tool runs in a
subprocess."""

import os

import pytest

import storer_model
from fake_fs import CallLog, FakeFileSystem, FakeOpened, FakeStream
from outcomes import describe, storer_file
from safe_environment import run_python

greenlet = pytest.importorskip("greenlet")

# greenlet moves C stacks without telling AddressSanitizer, whose record of
# the module's stack variables then describes another greenlet's stack: the
# sanitizer run (make test-sanitize preloads its runtime) leaves greenlet
# out, in this process and the ones it starts.
without_sanitizer = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                       reason="greenlet's stack switches are invisible to AddressSanitizer")


def storer_files():
    return {storer_model.__file__, storer_file()}


def chain_of(frame):
    """Each frame from `frame` outwards: its code name, and for the
    storer's own frames their line and locals."""
    chain = []
    while frame is not None:
        entry = (frame.f_code.co_name,)
        if frame.f_code.co_filename in storer_files():
            entry += (frame.f_lineno, describe(dict(frame.f_locals)))
        chain.append(entry)
        frame = frame.f_back
    return chain


def switching_to(hub, value):
    """An fs operation that switches to the hub before it answers."""

    def operation(*args, **kwargs):
        hub.switch()
        return value

    return operation


def opened_switching(hub):
    def operation(*args, **kwargs):
        hub.switch()
        return FakeOpened(CallLog(), FakeStream(CallLog(), b"data"))

    return operation


# label: (fs operation that switches, its answer's maker, the greenlet's call of the storer with a location)
SWITCHES = {
    "exists": ("exists", lambda hub: switching_to(hub, True), lambda s, where: s.exists(where)),
    "remove": ("exists", lambda hub: switching_to(hub, True), lambda s, where: s.remove(where)),
    "get_file_size": ("info", lambda hub: switching_to(hub, {"size": 3}), lambda s, where: s.get_file_size(where)),
    "read": ("open", opened_switching, lambda s, where: s.read(where)),
    "walk_file": ("walk", lambda hub: switching_to(hub, [("r", [], ["a"])]), lambda s, where: list(s.walk_file(where))),
    "the storer's own method as the greenlet's run": (
        "exists", lambda hub: switching_to(hub, True), None),
}


def walks_while_switched_out(cls, label, count=3):
    """Starts `count` greenlets that each switch to the hub from inside an
    fs operation of a storer call of their own, then walks each one's
    frames from gr_frame, switches them back in to finish, and returns the
    chains and the results."""
    operation, make_answer, call = SWITCHES[label]
    hub = greenlet.getcurrent()
    workers = []
    for index in range(count):
        fs = FakeFileSystem()
        fs.answers[operation] = make_answer(hub)
        storer = cls(fs=fs)
        if call is None:
            # A greenlet that has run no Python code yet: the storer's call
            # is the first frame on its stack.
            worker = greenlet.greenlet(storer.exists)
        else:
            def run(where, storer=storer, call=call):
                return call(storer, where)

            worker = greenlet.greenlet(run)
        workers.append(worker)
        worker.switch(f"loc{index}")
    chains = [chain_of(worker.gr_frame) for worker in workers]
    # Walked again after the others ran on the C stack once more.
    for worker in reversed(workers):
        assert chain_of(worker.gr_frame) == chains[workers.index(worker)]
    results = [describe(worker.switch()) for worker in workers]
    return chains, results, [worker.dead for worker in workers]


@without_sanitizer
@pytest.mark.parametrize("label", SWITCHES)
def test_greenlets_switched_out_inside_a_method_keep_their_frames(GcsStorer, label):
    ours = walks_while_switched_out(GcsStorer, label)
    model = walks_while_switched_out(storer_model.GcsStorer, label)
    assert ours == model
    # Each greenlet's own location in its own frames.
    chains = ours[0]
    assert all(any(f"loc{index}" in repr(entry) for entry in chain) for index, chain in enumerate(chains))


@without_sanitizer
def test_a_greenlet_switched_out_in_a_method_deep_in_other_frames(GcsStorer):
    """Frames above the first chunk of the greenlet's frame stack: the
    storer is called from deep recursion, so some of its frames land where
    a chunk is full."""

    def scenario(cls):
        hub = greenlet.getcurrent()
        fs = FakeFileSystem()
        fs.answers["exists"] = switching_to(hub, True)
        storer = cls(fs=fs)
        seen = []

        def down(depth):
            if depth == 0:
                return storer.remove("deep")
            return down(depth - 1)

        workers = [greenlet.greenlet(down) for depth in range(0, 240, 7)]
        for depth, worker in zip(range(0, 240, 7), workers):
            worker.switch(depth)
        for worker in workers:
            chain = chain_of(worker.gr_frame)
            seen.append([entry for entry in chain if len(entry) > 1] + [len(chain)])
        results = [worker.switch() for worker in workers]
        return seen, results

    assert scenario(GcsStorer) == scenario(storer_model.GcsStorer)


# --------------------------------------------------------------------------
# Tools that may crash the process on a fault: in a subprocess, once with
# the module's class and once with the model's (STORER_CLASS).

CHOOSE_CLASS = """
import os, re, sys
import storer, storer_model
from fake_fs import FakeFileSystem
cls = storer.GcsStorer if os.environ["STORER_CLASS"] == "module" else storer_model.GcsStorer
files = {storer.__file__, storer_model.__file__}
"""


def run_with_each_class(code, **kwargs):
    """The completed processes of `code` with the module's class, then the
    model's."""
    return [run_python(CHOOSE_CLASS + code, env={"STORER_CLASS": kind}, check=False, **kwargs)
            for kind in ("module", "model")]


RUN_INFO = r"""
import gevent, gevent.event, gevent.util

release = gevent.event.Event()

def waiting(value):
    def operation(*args, **kwargs):
        release.wait()
        return value
    return operation

# name: (fs operation that waits, its answer, the greenlet's call)
calls = {
    "exists": ("exists", True, lambda s: s.exists("loc-exists")),
    "get_file_size": ("info", {"size": 3}, lambda s: s.get_file_size("loc-size")),
    "remove": ("exists", True, lambda s: s.remove("loc-remove")),
    "walk_file": ("walk", [("r", [], ["a"])], lambda s: list(s.walk_file("loc-walk"))),
}
workers = []
for operation, value, call in calls.values():
    fs = FakeFileSystem()
    fs.answers[operation] = waiting(value)
    workers.append(gevent.spawn(call, cls(fs=fs)))
gevent.sleep(0)
lines = []
for line in gevent.util.format_run_info():
    for text in line.splitlines():
        found = re.search(r'File "([^"]+)", line (\d+), in (\S+)', text)
        if found and found.group(1) in files:
            lines.append((found.group(3), int(found.group(2))))
print(sorted(lines))
release.set()
gevent.joinall(workers)
print([w.value for w in workers])
"""


@without_sanitizer
def test_gevent_run_info_while_greenlets_wait_inside_methods():
    pytest.importorskip("gevent")
    ours, model = run_with_each_class(RUN_INFO)
    assert (ours.returncode, ours.stdout) == (model.returncode, model.stdout), ours.stderr
    assert model.returncode == 0, model.stderr
    assert all(name in ours.stdout for name in ("exists", "get_file_size", "remove", "walk_file"))


# faulthandler's watchdog reads the thread's frames without the interpreter
# lock; while the thread runs Python code meanwhile, the interpreter's own
# frames come and go under it too (repeated dumps crash the plain model
# as well), so each dump here falls in a wait inside a method, and the
# frames it writes are compared with the model's.
FAULTHANDLER_DUMPS = r"""
import faulthandler, tempfile, time

def dumped_while_waiting(value):
    def operation(*args, **kwargs):
        time.sleep(0.3)  # the dump comes at 0.05 s
        return value
    return operation

opened = lambda *args, **kwargs: FakeOpened(CallLog(), FakeStream(CallLog(), b"data"))
calls = {
    "exists": ("exists", True, lambda s: s.exists("loc")),
    "get_file_size": ("info", {"size": 3}, lambda s: s.get_file_size("loc")),
    "remove": ("exists", True, lambda s: s.remove("loc")),
    "walk_file": ("walk", [("r", [], ["a"])], lambda s: list(s.walk_file("root"))),
}
for name, (operation, value, call) in calls.items():
    fs = FakeFileSystem(walk=[("r", [], ["a"])])
    fs.answers[operation] = dumped_while_waiting(value)
    with tempfile.TemporaryFile("w+") as dumps:
        faulthandler.dump_traceback_later(0.05, file=dumps)
        result = call(cls(fs=fs))
        faulthandler.cancel_dump_traceback_later()
        dumps.seek(0)
        text = dumps.read()
    lines = [(found.group(3), int(found.group(2)))
             for found in re.finditer(r'File "([^"]+)", line (\d+) in (\S+)', text) if found.group(1) in files]
    print(name, result, lines)
"""


def test_faulthandlers_watchdog_reads_the_frames_of_a_waiting_method():
    ours, model = run_with_each_class("from fake_fs import CallLog, FakeOpened, FakeStream\n" + FAULTHANDLER_DUMPS)
    assert (ours.returncode, ours.stdout) == (model.returncode, model.stdout), ours.stderr[-3000:]
    assert model.returncode == 0 and model.stdout.count("(") >= 4, model.stderr[-3000:]
