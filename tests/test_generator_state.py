"""inspect.getgeneratorstate after the module has loaded: a built-in that
answers for method_generator objects from the objects themselves and hands
everything else to the function it replaced. The inspect function itself,
bound before the load, reads the same states from the objects'
attributes."""

import importlib.util
import inspect
import sys
import types

import pytest

from fake_fs import FakeFileSystem
from outcomes import run_both
from safe_environment import run_python


def walking(storer, fs):
    fs.answers["walk"] = [("r", [], ["a"])]
    storer.join = lambda root, name: f"{root}/{name}"
    return storer


@pytest.fixture
def storer(GcsStorer):
    fs = FakeFileSystem()
    return walking(GcsStorer(fs=fs), fs)


@pytest.fixture(scope="module")
def stdlib_query():
    """getgeneratorstate as the inspect module defines it: from a copy of the
    module of its own, as a caller that bound it before the load holds it."""
    spec = importlib.util.find_spec("inspect")
    fresh = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(fresh)
    return fresh.getgeneratorstate


def states_along_the_way(gen, join_owner, query=None):
    """The state before, inside, between and after the resumptions."""
    query = query or inspect.getgeneratorstate
    states = [query(gen)]
    join = join_owner.join
    join_owner.join = lambda root, name: states.append(query(gen)) or join(root, name)
    next(gen)
    states.append(query(gen))
    list(gen)
    states.append(query(gen))
    return states


def test_the_query_is_a_builtin_of_inspect_with_the_inspect_functions_signature(storer_module, stdlib_query):
    query = inspect.getgeneratorstate
    assert isinstance(query, types.BuiltinFunctionType)
    assert query.__name__ == "getgeneratorstate" and query.__qualname__ == "getgeneratorstate"
    assert query.__module__ == "inspect" and query.__self__ is inspect
    assert inspect.signature(query) == inspect.signature(stdlib_query)
    assert str(inspect.signature(query)) == "(generator)"
    assert inspect.getdoc(query) == inspect.getdoc(stdlib_query)


@pytest.mark.parametrize("which", ["installed", "inspect's own"])
def test_states_of_a_method_generator_match_an_interpreter_generator(GcsStorer, stdlib_query, which):
    query = stdlib_query if which == "inspect's own" else None

    def scenario(storer, fs):
        walking(storer, fs)
        return states_along_the_way(storer.walk_file("root"), storer, query)

    states, _ = run_both(GcsStorer, scenario)
    assert states == [inspect.GEN_CREATED, inspect.GEN_RUNNING, inspect.GEN_SUSPENDED, inspect.GEN_CLOSED]


def test_inspects_own_query_tells_created_from_closed(storer, stdlib_query):
    created = storer.walk_file("root")
    created.close()  # changes nothing on a created object
    thrown = storer.walk_file("root")
    with pytest.raises(ValueError):
        thrown.throw(ValueError)
    assert [stdlib_query(created), stdlib_query(thrown)] == [inspect.GEN_CREATED, inspect.GEN_CLOSED]


def test_throw_on_a_created_object_reports_closed(storer):
    gen = storer.walk_file("root")
    with pytest.raises(ValueError):
        gen.throw(ValueError)
    assert inspect.getgeneratorstate(gen) == inspect.GEN_CLOSED


@pytest.mark.parametrize("keyword", ["generator", "object"])
def test_the_object_may_be_given_by_either_keyword(storer, keyword):
    assert inspect.getgeneratorstate(**{keyword: storer.walk_file("root")}) == inspect.GEN_CREATED


def test_the_state_values_are_read_from_inspect_at_each_call(storer, monkeypatch):
    monkeypatch.setattr(inspect, "GEN_CREATED", "waiting")
    assert inspect.getgeneratorstate(storer.walk_file("root")) == "waiting"


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((1, 2), {}), ((), {"other": 1}), ((1,), {"generator": 1}), ((), {"generator": 1, "object": 1})],
)
def test_wrong_arguments_are_refused_in_the_inspect_functions_words(args, kwargs, storer, stdlib_query):
    for given in (args, tuple(storer.walk_file("root") for _ in args)):
        with pytest.raises(TypeError) as expected:
            stdlib_query(*given, **kwargs)
        with pytest.raises(TypeError) as refused:
            inspect.getgeneratorstate(*given, **kwargs)
        assert str(refused.value) == str(expected.value)


def test_other_objects_go_to_the_replaced_function_with_the_same_arguments(storer_module):
    def gen():
        yield

    plain = gen()
    assert inspect.getgeneratorstate(plain) == inspect.GEN_CREATED
    next(plain)
    assert inspect.getgeneratorstate(plain) == inspect.getgeneratorstate(generator=plain) == inspect.GEN_SUSPENDED
    # The attribute inspect's own query reads first: gi_state from 3.15 on.
    first_read = "gi_state" if sys.version_info >= (3, 15) else "gi_running"
    with pytest.raises(AttributeError, match=f"'int' object has no attribute '{first_read}'"):
        inspect.getgeneratorstate(5)
    # The replaced function names its parameter `generator`, so a keyword
    # `object` for anything but a method_generator is its own error.
    with pytest.raises(TypeError, match="unexpected keyword argument 'object'"):
        inspect.getgeneratorstate(object=plain)


def test_only_a_plain_function_is_replaced():
    process = run_python(
        """
        import functools, inspect
        original = inspect.getgeneratorstate
        stand_in = functools.partial(original)
        inspect.getgeneratorstate = stand_in
        import storer
        assert inspect.getgeneratorstate is stand_in
        print("kept")
        """
    )
    assert process.stdout.strip() == "kept"


def test_the_query_is_installed_once_per_process():
    process = run_python(
        """
        import inspect, sys
        import storer
        installed = inspect.getgeneratorstate
        del sys.modules["storer"]
        import storer
        assert inspect.getgeneratorstate is installed
        def gen():
            yield
        assert inspect.getgeneratorstate(gen()) == inspect.GEN_CREATED
        print("once")
        """
    )
    assert process.stdout.strip() == "once"
