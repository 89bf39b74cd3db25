"""walk_file: every file below a directory path, one join(root, name) per
resumption. The model is the same two for loops around a yield in the
plain model's generator method, run against the same fake filesystem:
paths, call logs, errors and their wording must agree."""

import gc
import sys
import threading

import pytest

from fake_fs import FakeFileSystem
from outcomes import outcome, run_both


def drain(walk):
    """Every resumption's outcome up to and including the end."""
    outcomes = []
    while not outcomes or outcomes[-1][0] == "returned":
        outcomes.append(outcome(lambda: next(walk)))
    return outcomes


class Pair:
    """An item that iterates to two values."""

    def __iter__(self):
        return iter(["r", []])


class Sequence:
    """An item unpacked through the sequence protocol."""

    def __getitem__(self, index):
        if index < 3:
            return ["s", [], ["f"]][index]
        raise IndexError(index)


class BadIterator:
    def __iter__(self):
        return 5


class FailingValues:
    def __iter__(self):
        yield "r"
        raise KeyError("second value")


class FailingFourth:
    def __iter__(self):
        yield from ("r", [], ["a"])
        raise KeyError("fourth value")


class StopsEarly:
    """Reports its end with an explicit StopIteration after one value."""

    def __iter__(self):
        return self

    def __init__(self):
        self.given = 0

    def __next__(self):
        self.given += 1
        if self.given > 1:
            raise StopIteration
        return "r"


def walked_or_raise(walked):
    if isinstance(walked, BaseException):
        raise walked
    return walked


def failing_walk():
    yield ("r", [], ["a"])
    raise OSError("walk broke")


@pytest.mark.parametrize(
    "walked",
    [
        lambda: [],
        lambda: [("r", [], ["a", "b"])],
        lambda: [("r", [], []), ("q", ["d"], ["x"]), ["l", [], ("y", "z")]],
        lambda: [Sequence()],
        lambda: [("r", [], {"k1": 1, "k2": 2})],
        lambda: iter([("i", [], iter(["a", "b"]))]),
        lambda: (item for item in [("g", [], ["a"]), ("h", [], ["b"])]),
    ],
    ids=["empty", "one-item", "mixed", "sequence-item", "dict-of-names", "iterators", "generator"],
)
def test_paths_for_every_file_in_walk_order(GcsStorer, walked):
    def scenario(owner, fs):
        fs.answers["walk"] = lambda root_path, topdown: walked()
        return drain(owner.walk_file("root/"))

    outcomes, log = run_both(GcsStorer, scenario)
    assert log == [("walk", ("root/",), {"topdown": False})]
    assert outcomes[-1] == ("raised", "StopIteration", "", [])


def test_one_item_gives_joins_of_root_and_each_name(GcsStorer):
    fs = FakeFileSystem(walk=[("gs://b/d", [], ["a", "b"]), ("gs://b/e", [], [])])
    assert list(GcsStorer(fs=fs).walk_file("gs://b")) == ["gs://b/d/a", "gs://b/d/b"]


class Name(str):
    pass


@pytest.mark.parametrize(
    "root, names",
    [
        ("gs://b/d", ["café", "日本", "\U0001f600", ""]),
        ("gs://b/dé", ["a", "日"]),
        (Name("gs://b/d"), ["a"]),
        ("gs://b/d", [Name("a"), "b"]),
        ("gs://b/" + "d" * 40, ["part-00001.parquet" * 3, "p" * 17]),
        ("gs://b/d", ["a", b"b", "c"]),
        (None, ["a"]),
    ],
    ids=["widths", "wide-root", "root-subclass", "name-subclass", "long", "bytes-name", "none-root"],
)
def test_paths_of_any_root_and_name_match_plain_python(GcsStorer, root, names):
    def next_typed(walk):
        path = next(walk)
        return type(path), path

    def scenario(owner, fs):
        fs.answers["walk"] = [(root, [], names)]
        walk = owner.walk_file("root")
        return [outcome(lambda: next_typed(walk)) for _ in range(len(names) + 1)]

    outcomes, _ = run_both(GcsStorer, scenario)
    assert outcomes[-1][:2] == ("raised", "StopIteration")


def test_a_subclass_join_is_called_for_every_file(GcsStorer):
    def scenario(owner, fs):
        class Joining(type(owner)):
            def join(self, *args):
                return "+".join(args) + "|" + super().join(*args)

        fs.answers["walk"] = [("r", [], ["a", "b"])]
        return list(Joining(fs=fs).walk_file("root"))

    paths, _ = run_both(GcsStorer, scenario)
    assert paths == ["r+a|r/a", "r+b|r/b"]


# The count of an exact list, tuple or dictionary that has too many
# values is named from 3.14 on.
TOO_MANY_COUNTED = (
    "too many values to unpack (expected 3, got 4)"
    if sys.version_info >= (3, 14)
    else "too many values to unpack (expected 3)"
)


# From 3.15 on the interpreter names the __iter__ that returned a
# non-iterator (by the type's qualified name).
BAD_ITERATOR_MESSAGE = (
    f"{__name__}.BadIterator.__iter__() must return an iterator, not int"
    if sys.version_info >= (3, 15)
    else "iter() returned non-iterator of type 'int'"
)


@pytest.mark.parametrize(
    "walked, expected",
    [
        (lambda: [("r", [])], ("ValueError", "not enough values to unpack (expected 3, got 2)")),
        (lambda: [()], ("ValueError", "not enough values to unpack (expected 3, got 0)")),
        (lambda: [Pair()], ("ValueError", "not enough values to unpack (expected 3, got 2)")),
        (lambda: [StopsEarly()], ("ValueError", "not enough values to unpack (expected 3, got 1)")),
        (lambda: [("r", [], [], "extra")], ("ValueError", TOO_MANY_COUNTED)),
        (lambda: [["r", [], [], "extra"]], ("ValueError", TOO_MANY_COUNTED)),
        (lambda: [{"r": 0, "d": 0, "f": 0, "extra": 0}], ("ValueError", TOO_MANY_COUNTED)),
        (lambda: [iter(("r", [], [], "extra"))], ("ValueError", "too many values to unpack (expected 3)")),
        (lambda: [5], ("TypeError", "cannot unpack non-iterable int object")),
        (lambda: [None], ("TypeError", "cannot unpack non-iterable NoneType object")),
        (lambda: [BadIterator()], ("TypeError", BAD_ITERATOR_MESSAGE)),
        (lambda: [FailingValues()], ("KeyError", "'second value'")),
        (lambda: [FailingFourth()], ("KeyError", "'fourth value'")),
        (lambda: [("r", [], 7)], ("TypeError", "'int' object is not iterable")),
        (lambda: None, ("TypeError", "'NoneType' object is not iterable")),
        (lambda: 5, ("TypeError", "'int' object is not iterable")),
        (lambda: OSError("no bucket"), ("OSError", "no bucket")),
        (lambda: StopIteration("from walk"), ("RuntimeError", "generator raised StopIteration")),
    ],
    ids=["two-values", "no-values", "two-by-iteration", "explicit-stop", "four-values", "four-in-a-list",
         "four-keys", "four-by-iteration",
         "int-item", "none-item", "bad-iterator", "failing-values", "failing-fourth", "int-files",
         "walk-none", "walk-int", "walk-raises", "walk-raises-stop"],
)
def test_wrong_shapes_fail_as_the_interpreter_words_it(GcsStorer, walked, expected):
    def scenario(owner, fs):
        fs.answers["walk"] = lambda root_path, topdown: walked_or_raise(walked())
        walk = owner.walk_file("root")
        return [outcome(lambda: next(walk)), outcome(lambda: next(walk))]

    (failed, after), _ = run_both(GcsStorer, scenario)
    expected_frames = [] if expected[0] == "RuntimeError" else ["walk_file"]
    assert failed == ("raised", *expected, expected_frames)
    assert after == ("raised", "StopIteration", "", [])


def test_an_exception_from_the_walk_iterator_after_a_file_ends_the_method(GcsStorer):
    def scenario(owner, fs):
        fs.answers["walk"] = lambda root_path, topdown: failing_walk()
        return drain(owner.walk_file("root"))

    outcomes, _ = run_both(GcsStorer, scenario)
    assert outcomes == [("returned", "r/a"), ("raised", "OSError", "walk broke", ["walk_file"])]


def test_join_is_looked_up_afresh_for_every_file(GcsStorer):
    def scenario(owner, fs):
        fs.answers["walk"] = [("r", [], ["a", "b", "c"])]
        walk = owner.walk_file("root")
        first = next(walk)
        owner.join = lambda root, name: f"{root}+{name}"
        second = next(walk)
        del owner.join
        owner.join = lambda root, name: f"{root}:{name}"
        return [first, second, next(walk)]

    paths, _ = run_both(GcsStorer, scenario)
    assert paths == ["r/a", "r+b", "r:c"]


def test_join_failure_ends_the_method(GcsStorer):
    def scenario(owner, fs):
        fs.answers["walk"] = [("r", [], ["a", "b"])]
        owner.join = lambda root, name: 1 / 0
        walk = owner.walk_file("root")
        return [outcome(lambda: next(walk)), outcome(lambda: next(walk))]

    (failed, after), _ = run_both(GcsStorer, scenario)
    assert failed == ("raised", "ZeroDivisionError", "division by zero", ["walk_file"])
    assert after == ("raised", "StopIteration", "", [])


def test_calling_touches_nothing_and_fs_is_looked_up_at_the_first_resumption(GcsStorer):
    first_fs, second_fs = FakeFileSystem(), FakeFileSystem(walk=[("r", [], ["a"])])
    storer = GcsStorer(fs=first_fs)
    walk = storer.walk_file("root")
    storer.fs = second_fs
    assert list(walk) == ["r/a"]
    assert first_fs.log == []
    assert second_fs.log == [("walk", ("root",), {"topdown": False})]


def test_each_call_gets_a_keyword_mapping_of_its_own(GcsStorer):
    seen = []

    def walk(root_path, **kwargs):
        seen.append(kwargs)
        kwargs["spoiled"] = True
        return []

    fs = FakeFileSystem()
    fs.walk = walk
    storer = GcsStorer(fs=fs)
    list(storer.walk_file("a"))
    list(storer.walk_file("b"))
    assert seen == [{"topdown": False, "spoiled": True}, {"topdown": False, "spoiled": True}]
    assert seen[0] is not seen[1]


def test_a_sent_value_is_ignored(GcsStorer):
    def scenario(owner, fs):
        fs.answers["walk"] = [("r", [], ["a", "b"])]
        walk = owner.walk_file("root")
        return [walk.send(None), walk.send("ignored"), outcome(lambda: walk.send(3))]

    outcomes, _ = run_both(GcsStorer, scenario)
    assert outcomes == ["r/a", "r/b", ("raised", "StopIteration", "", [])]


def test_throw_at_the_suspension_point_ends_the_walk_without_closing_the_iterators(GcsStorer):
    closed = []

    class Names:
        def __iter__(self):
            return self

        def __next__(self):
            return "n"

        def close(self):
            closed.append("names")

    def scenario(owner, fs):
        fs.answers["walk"] = [("r", [], Names())]
        walk = owner.walk_file("root")
        next(walk)
        thrown = KeyError("thrown")
        result = outcome(lambda: walk.throw(thrown))
        return [result, outcome(lambda: next(walk)), outcome(walk.close)]

    (thrown, after, closing), _ = run_both(GcsStorer, scenario)
    assert thrown == ("raised", "KeyError", "'thrown'", ["walk_file"])
    assert after == ("raised", "StopIteration", "", [])
    assert closing == ("returned", None)
    assert closed == []


def test_close_and_drop_while_suspended_call_nothing(GcsStorer):
    def scenario(owner, fs):
        fs.answers["walk"] = [("r", [], ["a", "b"])]
        walk = owner.walk_file("root")
        next(walk)
        closing = outcome(walk.close)
        other = owner.walk_file("root")
        next(other)
        del other
        gc.collect()
        return [closing, outcome(lambda: next(walk))]

    (closing, after), log = run_both(GcsStorer, scenario)
    assert closing == ("returned", None)
    assert after == ("raised", "StopIteration", "", [])
    assert [name for name, _, _ in log] == ["walk", "walk"]


def test_another_thread_is_refused_while_join_blocks(GcsStorer):
    def scenario(owner, fs):
        inside, release = threading.Event(), threading.Event()

        def blocking_join(root, name):
            inside.set()
            assert release.wait(60)
            return f"{root}/{name}"

        fs.answers["walk"] = [("r", [], ["a", "b"])]
        owner.join = blocking_join
        walk = owner.walk_file("root")
        handed = []
        worker = threading.Thread(target=lambda: handed.append(next(walk)))
        worker.start()
        assert inside.wait(60)
        refusals = [outcome(lambda: next(walk)), outcome(lambda: walk.throw(KeyError)), outcome(walk.close)]
        release.set()
        worker.join(60)
        return [refusals, handed, list(walk)]

    (refusals, handed, rest), _ = run_both(GcsStorer, scenario)
    assert refusals == [("raised", "ValueError", "generator already executing", [])] * 3
    assert handed == ["r/a"]
    assert rest == ["r/b"]
