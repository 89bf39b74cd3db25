"""`self.fs`, `fs.<operation>` and `cls.project_id` are looked up at every
use, whatever the module keeps per call site to make those lookups fast:
every change to the storer's class or its metaclass, the storer, the
filesystem's class or the filesystem is seen by the next call, and every
hook of the lookup runs, as in the plain model on the running interpreter.

Each case builds fresh classes (a subclass of the storer class, a subclass
of the fake filesystem), so that whatever a call site remembers of an
earlier case does not apply.
"""

import random
import sys
import threading

import pytest
import storer_model
from fake_fs import FakeFileSystem
from outcomes import outcome


class World:
    """A storer of a fresh subclass over filesystem `a` of a fresh
    filesystem class, and a second filesystem `b` of that class."""

    def __init__(self, storer_class):
        self.storer_class = type("Storer", (storer_class,), {})
        self.fs_class = type("FileSystem", (FakeFileSystem,), {})
        self.a = self.filesystem("a")
        self.b = self.filesystem("b")
        self.storer = self.storer_class(fs=self.a)
        self.plain_class = type("PlainFileSystem", (PlainFileSystem,), {})
        self.plain = self.plain_class(self.b)
        self.property_uses = 0
        self.hook_uses = 0
        self.project_ids = 0

    def filesystem(self, tag):
        fs = self.fs_class(exists=f"{tag}: exists", info={"size": tag}, walk=[(f"{tag}-root", [], ["f"])])
        fs.content = tag.encode()
        return fs

    def counting_property(self):
        def fs(storer):
            self.property_uses += 1
            return self.b

        return property(fs)


class PlainFileSystem:
    """A filesystem that is a plain object (fsspec's are not: their
    attributes live in a dictionary of their own), over a fake one."""

    def __init__(self, fake):
        self.fake = fake

    def exists(self, path):
        return "plain: exists"

    def rm(self, path):
        return None

    def info(self, path):
        return {"size": "plain"}

    def walk(self, path, topdown=True):
        return [("plain-root", [], ["p"])]

    def open(self, path, mode="rb"):
        return self.fake.open(path, mode)


# The calls that look up self.fs and an operation on it.
OPERATIONS = {
    "exists": lambda s: s.exists("x"),
    "remove": lambda s: s.remove("x"),
    "get_file_size": lambda s: s.get_file_size("x"),
    "read": lambda s: s.read("x"),
    "write": lambda s: s.write(b"data", "x"),
    "walk_file": lambda s: list(s.walk_file("x")),
    "get_io_stream": lambda s: [stream.read() for stream in s.get_io_stream("x")],
    "get_data_path": lambda s: type(s).get_data_path("q", "t", "a.b", "7"),
}


def _fs_getattr(w):
    def __getattr__(storer, name):
        w.hook_uses += 1
        if name == "fs":
            return w.b
        raise AttributeError(name)

    vars(w.storer).pop("fs", None)
    w.storer_class.__getattr__ = __getattr__


def _fs_getattribute(w):
    def __getattribute__(storer, name):
        w.hook_uses += 1
        return object.__getattribute__(storer, name)

    w.storer_class.__getattribute__ = __getattribute__


def _project_id_on_the_class(w):
    w.project_ids += 1
    w.storer_class.project_id = f"p{w.project_ids}"


def _project_id_on_the_metaclass(w):
    metaclass = type("Meta", (type(w.storer_class),), {"project_id": property(lambda cls: "meta")})
    w.storer_class.__class__ = metaclass


def _instance_method(tag):
    return lambda *args, **kwargs: f"{tag} on the instance"


# Changes between calls: each takes the world as it is and changes one
# thing that a lookup depends on.
CHANGES = {
    "fs replaced": lambda w: setattr(w.storer, "fs", w.b if w.storer.__dict__.get("fs") is w.a else w.a),
    "fs replaced in the instance dict": lambda w: vars(w.storer).__setitem__("fs", w.b),
    "instance dict cleared": lambda w: vars(w.storer).clear(),
    "instance dict replaced": lambda w: setattr(w.storer, "__dict__", {"fs": w.a}),
    "other attribute added": lambda w: setattr(w.storer, f"other{len(vars(w.storer))}", 1),
    "fs deleted, a class attribute": lambda w: (vars(w.storer).pop("fs", None),
                                                setattr(w.storer_class, "fs", w.b)),
    "class attribute fs removed": lambda w: w.storer_class.__dict__.get("fs") is not None
    and delattr(w.storer_class, "fs"),
    "property fs": lambda w: setattr(w.storer_class, "fs", w.counting_property()),
    "__getattr__": _fs_getattr,
    "__getattribute__": _fs_getattribute,
    "storer's class changed": lambda w: setattr(w.storer, "__class__", type("Other", (w.storer_class,), {})),
    "fs a plain object": lambda w: setattr(w.storer, "fs", w.plain),
    "join on the storer": lambda w: setattr(w.storer, "join", lambda *parts: "joined on the instance"),
    "exists on the instance": lambda w: [setattr(fs, "exists", _instance_method("exists")) for fs in (w.a, w.plain)],
    "exists in the instance dict": lambda w: [vars(fs).__setitem__("exists", _instance_method("exists in the dict"))
                                              for fs in (w.a, w.plain)],
    "join in the storer's dict": lambda w: vars(w.storer).__setitem__("join", lambda *parts: "joined in the dict"),
    "info on the instance": lambda w: [setattr(fs, "info", lambda path: {"size": "instance"}) for fs in (w.a, w.plain)],
    "open on the instance": lambda w: [setattr(fs, "open", lambda *args: w.b.open(*args)) for fs in (w.a, w.plain)],
    "operations off the instance": lambda w: [vars(fs).pop(name, None) for name in ("exists", "info", "open")
                                              for fs in (w.a, w.plain)],
    "exists on the class": lambda w: [setattr(c, "exists", lambda fs, path: "exists on the class")
                                      for c in (w.fs_class, w.plain_class)],
    "exists back to the base": lambda w: [vars(c).get("exists") and delattr(c, "exists")
                                          for c in (w.fs_class, w.plain_class)],
    "exists a property of the class": lambda w: [
        setattr(c, "exists", property(lambda fs: _instance_method("exists through a property")))
        for c in (w.fs_class, w.plain_class)],
    # No descriptor: obj.exists is the builtin itself, called without obj.
    "operations builtins of the class": lambda w: [
        (setattr(c, "exists", {"x": "exists, a builtin"}.get), setattr(c, "info", {"x": {"size": "builtin"}}.get))
        for c in (w.fs_class, w.plain_class)],
    "walk on the class": lambda w: [setattr(c, "walk", lambda fs, path, topdown=True: [("class", [], ["g"])])
                                    for c in (w.fs_class, w.plain_class)],
    "rm on the class": lambda w: setattr(w.fs_class, "rm", lambda fs, path: None),
    "fs's dict made": lambda w: [vars(fs) for fs in (w.a, w.plain)],
    "fs's dict replaced": lambda w: setattr(w.a, "__dict__", dict(vars(w.a))),
    "project_id on the class": _project_id_on_the_class,
    "project_id back to the base": lambda w: vars(w.storer_class).get("project_id")
    and delattr(w.storer_class, "project_id"),
    "project_id on the metaclass": _project_id_on_the_metaclass,
}


def run_steps(storer_class, steps):
    """The outcome of every (change, operation) step, in order, and what
    the hooks saw."""
    w = World(storer_class)
    seen = []
    for change, operation in steps:
        if change is not None:
            # A change that the world refuses (a property without a setter
            # in the way) must be refused alike.
            seen.append((change, outcome(lambda: CHANGES[change](w) and None)))
        seen.append((operation, outcome(lambda: OPERATIONS[operation](w.storer))))
    return seen, w.property_uses, w.hook_uses


def assert_as_model(GcsStorer, steps):
    module, model = run_steps(GcsStorer, steps), run_steps(storer_model.GcsStorer, steps)
    assert module == model


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("start", ["fs of fsspec", "fs a plain object"])
def test_a_change_between_calls_is_seen_by_the_next_call(GcsStorer, start, change, operation):
    # Two calls before (the call site has seen the old world), the change,
    # then three calls: the first after a change, and those that follow it.
    # fsspec's filesystems keep their attributes in a dictionary, a plain
    # object beside itself.
    first = "fs a plain object" if start == "fs a plain object" else None
    steps = [(first, operation), (None, operation), (change, operation), (None, operation), (None, operation)]
    assert_as_model(GcsStorer, steps)


@pytest.mark.parametrize("seed", range(12))
def test_random_changes_and_calls_behave_as_the_model(GcsStorer, seed):
    chooser = random.Random(seed)
    steps = [(chooser.choice([None, None, *CHANGES]), chooser.choice(list(OPERATIONS))) for _ in range(60)]
    assert_as_model(GcsStorer, steps)


@pytest.mark.parametrize("implementation", ["module", "model"])
def test_hooks_of_the_lookup_run_at_every_use(GcsStorer, implementation):
    w = World(GcsStorer if implementation == "module" else storer_model.GcsStorer)
    w.storer.exists("x")
    w.storer_class.fs = w.counting_property()
    for _ in range(5):
        assert w.storer.exists("x") == "b: exists"
    del w.storer_class.fs
    _fs_getattribute(w)
    for _ in range(5):
        assert w.storer.remove("x") is True
    assert w.property_uses == 5
    # Each remove is three hooked lookups of the storer's attributes: the
    # method itself, then fs for exists and fs again for rm.
    assert w.hook_uses == 15


def test_calls_racing_changes_in_other_threads_see_one_world_or_the_other(GcsStorer):
    # Each answer a call can give, with whatever the other thread changed
    # last; any other answer, or a crash, is a stale lookup.
    w = World(GcsStorer)
    answers = {"a: exists", "b: exists", "exists on the instance", "exists on the class"}
    stop = threading.Event()
    wrong = []

    def change():
        chooser = random.Random(0)
        while not stop.is_set():
            chooser.choice([
                lambda: setattr(w.storer, "fs", chooser.choice([w.a, w.b])),
                lambda: setattr(w.a, "exists", _instance_method("exists")),
                lambda: vars(w.a).pop("exists", None),
                lambda: setattr(w.fs_class, "exists", lambda fs, path: "exists on the class"),
                lambda: vars(w.fs_class).get("exists") and delattr(w.fs_class, "exists"),
                lambda: setattr(w.storer, "__dict__", {"fs": w.b}),
            ])()

    def call():
        for _ in range(20000):
            answer = w.storer.exists("x")
            if answer not in answers:
                wrong.append(answer)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        changer = threading.Thread(target=change)
        callers = [threading.Thread(target=call) for _ in range(3)]
        changer.start()
        for thread in callers:
            thread.start()
        for thread in callers:
            thread.join()
        stop.set()
        changer.join()
    finally:
        sys.setswitchinterval(interval)
    assert wrong == []
