"""get_data_path and join: the texts they build, the errors of the text
work, and the frames of their inner loops in tracebacks. The plain model
of the class is the model."""

import inspect
import sys

import pytest

import storer_model
from fake_fs import FakeFileSystem
from later import Later
from outcomes import run_both
from signatures import inner_code
from tracebacks import frame_names


def with_project_id(storer_class, project_id):
    return type("Demo", (storer_class,), {"project_id": project_id})


@pytest.fixture(scope="module")
def Demo(GcsStorer):
    return with_project_id(GcsStorer, "demo")


def outcome(call):
    """What a caller sees of `call`, a lambda: the result, or the
    exception's type and text and the frames below the lambda's."""
    try:
        return ("returned", call())
    except Exception as error:
        return ("raised", type(error), str(error), frame_names(error.__traceback__.tb_next.tb_next))


@pytest.mark.parametrize(
    "args, expected",
    [
        (("src1", "orders", "db1.public.items", "7"), "gs://demo-morvane-data/src1/orders/db1/public/items/7"),
        (("q", "t", "db1..items", "7"), "gs://demo-morvane-data/q/t/db1/_/items/7"),
        (("q", "t", "a.", "7"), "gs://demo-morvane-data/q/t/a/_/7"),
        (("q", "t", ".a", "7"), "gs://demo-morvane-data/q/t/_/a/7"),
        (("q", "t", "a..b", "7"), "gs://demo-morvane-data/q/t/a/_/b/7"),
        (("q", "t", "", "7"), "gs://demo-morvane-data/q/t/_/7"),
        (("q", "t", "items", "7"), "gs://demo-morvane-data/q/t/items/7"),
        (("", "t", "a", "7"), "gs://demo-morvane-data//t/a/7"),
    ],
)
def test_data_path_layout(GcsStorer, args, expected):
    path, _ = run_both(GcsStorer, lambda storer, fs: with_project_id(type(storer), "demo").get_data_path(*args))
    assert path == expected


# Parts of every width, and table names whose dots fall anywhere in an
# eight-character stretch, at its ends and in a last stretch that overlaps
# the one before.
LONG_LEVEL = "abcdefghijklmnopqrstuvwxyz"


@pytest.mark.parametrize(
    "project_id, args",
    [
        ("démo", ("q", "t", "a.b", "7")),  # one byte wide, not ASCII
        ("demo", ("qé", "t", "a..b", "7")),
        ("demo", ("q", "t", "café.é..x", "7")),
        ("demo", ("q", "t", "a.b", "é")),
        ("demo", ("q", "日本", "a.b", "7")),  # two bytes wide
        ("demo", ("q", "t", "日本.語..", "7")),
        ("demo", ("q", "t", "\U0001f600.é.日", "7")),  # four bytes wide
        ("\U0001f600", ("q", "t", ".a.", "7")),
        ("demo", ("q", "t", "abcdefg.", "7")),
        ("demo", ("q", "t", "abcdefg..hi", "7")),
        ("demo", ("q", "t", "abcdefghijklmno..p", "7")),
        ("demo", ("q", "t", "abcdefg.hijklmn.opqrstu.v", "7")),
        ("demo", ("q", "t", "abcdefgh.i", "7")),
        ("demo", ("q", "t", "abcdefghijklmno.p", "7")),
        ("demo", ("q", "t", "abcdefghijklmnop.", "7")),
        ("demo", ("q", "t", "abcdefghijklmnopq.rs", "7")),
        ("demo", ("q", "t", "abcdefghijklmnopqrst", "7")),
        ("demo", ("q", "t", LONG_LEVEL + "." + LONG_LEVEL + ".." + LONG_LEVEL, "7")),
        ("demo", ("q", "t", ("é" + LONG_LEVEL) * 2 + ".x", "7")),
        ("demo", ("q", "t", "........", "7")),
        (LONG_LEVEL * 3, (LONG_LEVEL, LONG_LEVEL[:9], LONG_LEVEL[:2], LONG_LEVEL[:17])),
    ],
    ids=repr,
)
def test_data_path_of_texts_of_any_width_and_length_matches_plain_python(GcsStorer, project_id, args):
    result = both(GcsStorer, project_id, *args)
    assert result[0] == "returned"


class Text(str):
    pass


@pytest.mark.parametrize(
    "project_id, args",
    [
        ("demo", (Text("q"), "t", "a.b", "7")),
        ("demo", ("q", "t", "a.b", Text("7"))),
    ],
    ids=["qov", "start"],
)
def test_data_path_of_text_subclass_parts_matches_plain_python(GcsStorer, project_id, args):
    assert both(GcsStorer, project_id, *args) == ("returned", "gs://demo-morvane-data/q/t/a/b/7")


def test_data_path_uses_the_class_project_id_also_through_an_instance(Demo):
    storer = Demo(fs=FakeFileSystem())
    storer.project_id = "instance"
    assert storer.get_data_path("q", "t", "a", "7") == "gs://demo-morvane-data/q/t/a/7"


def test_data_path_of_the_class_itself_uses_the_loaded_project(GcsStorer):
    assert GcsStorer.get_data_path("q", "t", "a", "7") == f"gs://{GcsStorer.project_id}-morvane-data/q/t/a/7"


class RecordingTable(str):
    """A table name that records whether it was split."""

    splits = []

    def split(self, *args):
        RecordingTable.splits.append(args)
        return super().split(*args)


class Suffixing:
    """A project_id whose reflected addition accepts a text."""

    def __radd__(self, other):
        return other + "reflected"


class Falsy:
    def __bool__(self):
        return False


class FailingTruth:
    def __bool__(self):
        raise LookupError("no truth")


class Table:
    """A table name whose split gives `parts`."""

    def __init__(self, parts):
        self.parts = parts

    def split(self, separator):
        return self.parts


class IteratorTable:
    """A table name whose split gives an iterator."""

    def split(self, separator):
        return iter(["x", "y"])


def both(GcsStorer, project_id, *args):
    """The outcome of get_data_path on a subclass with `project_id`, the
    same for the module and the model."""
    record, _ = run_both(
        GcsStorer, lambda storer, fs: outcome(lambda: with_project_id(type(storer), project_id).get_data_path(*args)))
    return record


@pytest.mark.parametrize(
    "project_id, args",
    [
        (None, ("q", "t", RecordingTable("a.b"), "7")),
        (7, ("q", "t", RecordingTable("a.b"), "7")),
        (Suffixing(), ("q", "t", "a", "7")),
        ("demo", (None, "t", RecordingTable("a.b"), "7")),
        ("demo", (1, "t", "a", "7")),
        ("demo", ("q", "t", "a", 7)),
        ("demo", ("q", "t", 5, "7")),
        ("demo", ("q", "t", Table(5), "7")),
        ("demo", ("q", "t", Table(["a", 1]), "7")),
        ("demo", ("q", "t", Table(["a", Falsy(), 0, None]), "7")),
        ("demo", ("q", "t", Table([1, FailingTruth()]), "7")),
        ("demo", ("q", "t", IteratorTable(), "7")),
    ],
    ids=[
        "project-none", "project-int", "project-reflected", "qov-none", "qov-int", "start-int", "no-split",
        "split-not-iterable", "level-not-text", "false-levels", "all-levels-tested-before-join", "split-iterator",
    ],
)
def test_data_path_errors_and_odd_values_match_plain_python(GcsStorer, project_id, args):
    RecordingTable.splits = []
    both(GcsStorer, project_id, *args)
    splits = RecordingTable.splits
    if project_id in (None, 7):
        assert splits == []  # failed before table_id was looked at
    elif isinstance(args[2], RecordingTable):
        assert splits == [(".",), (".",)]  # the table path was built first


class CountedLookups:
    """Ways for a class to give project_id that run code of their own, each
    counting its calls in `calls`."""

    calls = []

    @staticmethod
    def metaclass_property(base):
        class Meta(type(base)):
            @property
            def project_id(cls):
                CountedLookups.calls.append(sys._getframe(1).f_code.co_name)  # the method's frame
                return "meta"

        return Meta("Demo", (base,), {})

    @staticmethod
    def metaclass_getattribute(base):
        class Meta(type(base)):
            def __getattribute__(cls, name):
                if name == "project_id":
                    CountedLookups.calls.append(name)
                return super().__getattribute__(name)

        return Meta("Demo", (base,), {"project_id": "seen"})

    @staticmethod
    def class_descriptor(base):
        class Named:
            def __get__(self, instance, owner):
                CountedLookups.calls.append(owner.__name__)
                return "described"

        return type("Demo", (base,), {"project_id": Named()})

    @staticmethod
    def text_subclass(base):
        class Text(str):
            pass

        return type("Demo", (base,), {"project_id": Text("sub")})


@pytest.mark.parametrize("make_class", [
    CountedLookups.metaclass_property, CountedLookups.metaclass_getattribute,
    CountedLookups.class_descriptor, CountedLookups.text_subclass,
], ids=lambda make: make.__name__)
def test_project_id_lookups_that_run_code_run_at_every_call(GcsStorer, make_class):
    seen = []
    for storer_class in (GcsStorer, storer_model.GcsStorer):
        CountedLookups.calls = []
        demo = make_class(storer_class)
        paths = [demo.get_data_path("q", "t", "a.b", "7") for _ in range(2)]
        seen.append((paths, CountedLookups.calls))
    assert seen[0] == seen[1]
    assert len(seen[0][1]) in (0, 2)  # a lookup that runs code runs at each call


def test_false_levels_are_replaced(Demo):
    assert Demo.get_data_path("q", "t", Table(["a", Falsy(), 0, None, ""]), "7") == (
        "gs://demo-morvane-data/q/t/a/_/_/_/_/7"
    )


def test_failing_truth_test_has_the_level_producer_frame_behind_the_method(Demo):
    with pytest.raises(LookupError) as caught:
        Demo.get_data_path("q", "t", Table(["a", FailingTruth()]), "7")
    entries = caught.value.__traceback__.tb_next
    assert frame_names(entries) == ["get_data_path", "<genexpr>", "__bool__"]
    method_code = entries.tb_frame.f_code
    producer_code = entries.tb_next.tb_frame.f_code
    model = inner_code(storer_model.GcsStorer.get_data_path, "<genexpr>")
    assert method_code is Demo.get_data_path.__func__.__code__
    # The producer's code is the model's but for its qualified name, which is
    # its name alone, and its flags, which leave out the nested-code flag.
    assert (producer_code.co_name, producer_code.co_qualname) == (model.co_name, "<genexpr>")
    assert producer_code.co_flags == model.co_flags & ~inspect.CO_NESTED
    assert (producer_code.co_argcount, producer_code.co_firstlineno) == (model.co_argcount, model.co_firstlineno)
    assert producer_code.co_varnames == model.co_varnames
    assert producer_code.co_filename == method_code.co_filename


def test_text_join_errors_are_raised_in_the_method_frame_only(Demo):
    with pytest.raises(TypeError, match="^sequence item 1: expected str instance, int found$") as caught:
        Demo.get_data_path("q", "t", Table(["a", 1]), "7")
    assert frame_names(caught.value.__traceback__.tb_next) == ["get_data_path"]


def test_level_producer_runs_the_pending_work_check_between_levels(Demo):
    later = Later()

    def interrupt():
        raise KeyboardInterrupt("pending")

    with pytest.raises(KeyboardInterrupt) as caught:
        later.pending_call(interrupt)
        Demo.get_data_path("q", "t", "a.b", "7")
    assert frame_names(caught.value.__traceback__)[1:] == ["get_data_path", "<genexpr>", "interrupt"]


# join


@pytest.mark.parametrize(
    "parts, expected",
    [
        (("gs://b", "x", "y"), "gs://b/x/y"),
        ((), ""),
        (("only",), "only"),
        (("a/", "/b"), "a///b"),
        (("", ""), "/"),
        (("gs://b", "café"), "gs://b/café"),  # one byte wide, not ASCII
        (("café", "日本", "x"), "café/日本/x"),  # two bytes wide
        (("a", "\U0001f600", "é"), "a/\U0001f600/é"),  # four bytes wide
        (("日本", "\U0001f600"), "日本/\U0001f600"),
        (("abc", "abcd", "abcdefg", "abcdefgh"), "abc/abcd/abcdefg/abcdefgh"),
        (("abcdefghijklmnop", "abcdefghijklmnopq", ""), "abcdefghijklmnop/abcdefghijklmnopq/"),
        (("x" * 32, "y" * 33), "x" * 32 + "/" + "y" * 33),
        (("a" * 100, "é" * 30, "b"), "a" * 100 + "/" + "é" * 30 + "/b"),
        (("x",) * 40, "/".join(("x",) * 40)),
    ],
)
def test_join(GcsStorer, parts, expected):
    joined, _ = run_both(GcsStorer, lambda storer, fs: storer.join(*parts))
    assert joined == expected


def test_join_of_one_text_subclass_part_matches_plain_python(GcsStorer):
    class Text(str):
        pass

    part = Text("p")

    def scenario(storer, fs):
        joined = storer.join(part)
        return type(joined), joined

    joined, _ = run_both(GcsStorer, scenario)
    assert joined == (str, "p")


@pytest.mark.parametrize("count, where", [(2, 0), (2, 1), (3, 0), (3, 1), (3, 2)])
def test_join_with_a_text_subclass_part_among_texts_matches_plain_python(GcsStorer, count, where):
    parts = ["gs://b", "x", "y"][:count]
    parts[where] = Text(parts[where])

    def scenario(storer, fs):
        joined = storer.join(*parts)
        return type(joined), joined

    joined, _ = run_both(GcsStorer, scenario)
    assert joined == (str, "/".join(["gs://b", "x", "y"][:count]))


@pytest.mark.parametrize("parts", [("a", 1), (None,), (b"x", "y")], ids=repr)
def test_join_of_non_text_parts_raises_the_text_join_error(GcsStorer, parts):
    failed, _ = run_both(GcsStorer, lambda storer, fs: outcome(lambda: storer.join(*parts)))
    assert failed[0] == "raised" and failed[3] == ["join"]


def test_join_does_not_use_self(GcsStorer):
    assert GcsStorer.join(None, "a", "b") == "a/b"


def test_join_list_step_runs_the_pending_work_check_where_the_interpreter_runs_it(GcsStorer):
    storer = GcsStorer(fs=FakeFileSystem())
    later = Later()

    def interrupt():
        raise KeyboardInterrupt("pending")

    with pytest.raises(KeyboardInterrupt) as caught:
        later.pending_call(interrupt)
        storer.join("a", "b")
    entries = caught.value.__traceback__.tb_next
    model = inner_code(storer_model.GcsStorer.join, "<listcomp>")
    if model is None:
        # The interpreter inlines the comprehension: the check runs in join's
        # own frame, on the comprehension's line.
        assert frame_names(entries) == ["join", "interrupt"]
        assert entries.tb_lineno == storer_model.GcsStorer.join.__code__.co_firstlineno + 1
        return
    assert frame_names(entries) == ["join", "<listcomp>", "interrupt"]
    step_code = entries.tb_next.tb_frame.f_code
    # The list step's code is the model's but for its qualified name (its
    # name alone), its flags (without the nested-code flag) and its local
    # variables, which name no ".0" iterator.
    assert (step_code.co_name, step_code.co_qualname) == (model.co_name, "<listcomp>")
    assert step_code.co_flags == model.co_flags & ~inspect.CO_NESTED
    assert (step_code.co_argcount, step_code.co_firstlineno) == (model.co_argcount, model.co_firstlineno)
    assert step_code.co_varnames == tuple(name for name in model.co_varnames if name != ".0")
