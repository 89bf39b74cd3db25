"""Leak measurement: repeat an action after a warm-up and show that nothing
it touched or allocated stays behind.

Four measures, each sensitive to a different kind of leak:
- the reference counts of the objects handed in (a lost decref on an
  argument, a stream, a filesystem...) must come back exactly;
- the number of objects the cyclic collector tracks (a leaked container,
  frame, exception or resumable object) must not grow;
- tracemalloc's traced memory (any leaked Python object, texts and ints
  included) must stay within a bound far below one object per repetition;
- the C heap in use (mallinfo2, where the C library has it: leaks of the
  module's own allocations, which tracemalloc does not see) likewise.
"""

import collections
import contextlib
import ctypes
import ctypes.util
import gc
import sys
import warnings
import tracemalloc

WARMUP = 30
REPEAT = 400
# Growth allowed over REPEAT runs: noise of the interpreter's own caches,
# well below one small object (>= 32 bytes) per run.
TRACED_BOUND = REPEAT * 8
HEAP_BOUND = REPEAT * 16
OBJECTS_BOUND = 4
# The shared singletons take part in everything; a leak of one reference
# per run would show as REPEAT.
SINGLETONS = (None, True, False, Ellipsis, NotImplemented)
SINGLETONS_BOUND = 20


def _mallinfo2():
    name = ctypes.util.find_library("c")
    if name is None:
        return None
    libc = ctypes.CDLL(name)
    if not hasattr(libc, "mallinfo2"):
        return None

    class Mallinfo2(ctypes.Structure):
        _fields_ = [(field, ctypes.c_size_t) for field in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
            "keepcost")]

    function = libc.mallinfo2
    function.restype = Mallinfo2
    return function


_MALLINFO2 = _mallinfo2()


def c_heap_in_use():
    """Bytes in use on the C heap, or 0 where this cannot be told."""
    if _MALLINFO2 is None:
        return 0
    info = _MALLINFO2()
    return info.uordblks + info.hblkhd


class Growth:
    def __init__(self):
        self.refcounts = []
        self.singletons = []
        self.objects = 0
        self.traced = 0
        self.heap = 0
        self.new_objects = None

    def problems(self):
        found = []
        if any(self.refcounts):
            found.append(f"reference counts of the objects handed in changed by {self.refcounts}")
        if any(abs(delta) > SINGLETONS_BOUND for delta in self.singletons):
            found.append(f"reference counts of None/True/False/...: {self.singletons}")
        if self.objects > OBJECTS_BOUND:
            found.append(f"{self.objects} more objects tracked by the collector: {self.new_objects}")
        if self.traced > TRACED_BOUND:
            found.append(f"{self.traced} bytes more traced memory")
        if self.heap > HEAP_BOUND:
            found.append(f"{self.heap} bytes more C heap in use")
        return found

    def __repr__(self):
        return (f"Growth(refcounts={self.refcounts}, singletons={self.singletons}, objects={self.objects}, "
                f"traced={self.traced}, heap={self.heap})")


@contextlib.contextmanager
def frozen_heap():
    """Moves every object alive now out of the collector's sight: the
    collections and object counts of a measurement then cost what the
    behaviour allocates, not what the whole test session holds. (Garbage
    frozen with them waits for the unfreeze; it is counted at neither end.)"""
    gc.freeze()
    try:
        yield
    finally:
        gc.unfreeze()


def _refcounts(objects):
    return [sys.getrefcount(obj) for obj in objects]


def _settled():
    gc.collect()


def measure(action, tracked, *, warmup=WARMUP, repeat=REPEAT):
    """Runs `action` warmup times, then repeat times untraced and repeat
    times under tracemalloc; returns what grew. A growth is measured a
    second time before it is reported: a leak grows again, while a cache
    filled once, or an allocation of another thread, does not."""
    # A warning that a behaviour gives on purpose (a deprecated form it
    # uses) is not recorded: the recorder would keep each one.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        growth = _measure_once(action, tracked, warmup, repeat)
        if growth.problems():
            growth = _measure_once(action, tracked, 0, repeat)
    return growth


def _measure_once(action, tracked, warmup, repeat):
    for _ in range(warmup):
        action()
    growth = Growth()
    _settled()
    counts = _refcounts(tracked)
    singletons = _refcounts(SINGLETONS)
    objects = {id(obj) for obj in gc.get_objects()}
    heap = c_heap_in_use()
    for _ in range(repeat):
        action()
    _settled()
    growth.heap = c_heap_in_use() - heap
    now = gc.get_objects()
    growth.objects = len(now) - len(objects)
    if growth.objects > OBJECTS_BOUND:
        growth.new_objects = collections.Counter(type(obj).__name__ for obj in now if id(obj) not in objects)
    del now
    growth.singletons = [after - before for after, before in zip(_refcounts(SINGLETONS), singletons)]
    growth.refcounts = [after - before for after, before in zip(_refcounts(tracked), counts)]

    tracing = tracemalloc.is_tracing()
    if not tracing:
        tracemalloc.start()
    try:
        # What a run leaves until the next one (a fake's record of its
        # calls) is then traced at both ends alike.
        action()
        _settled()
        traced = tracemalloc.get_traced_memory()[0]
        for _ in range(repeat):
            action()
        _settled()
        growth.traced = tracemalloc.get_traced_memory()[0] - traced
    finally:
        if not tracing:
            tracemalloc.stop()
    return growth
