"""inspect.getgeneratorstate after the module has loaded: a built-in that
answers for method_generator objects from the objects themselves and hands
everything else to the function it replaced."""

import inspect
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


def states_along_the_way(gen, join_owner):
    """The state before, inside, between and after the resumptions."""
    states = [inspect.getgeneratorstate(gen)]
    join = join_owner.join
    join_owner.join = lambda root, name: states.append(inspect.getgeneratorstate(gen)) or join(root, name)
    next(gen)
    states.append(inspect.getgeneratorstate(gen))
    list(gen)
    states.append(inspect.getgeneratorstate(gen))
    return states


def test_the_query_is_a_builtin_of_inspect(storer_module):
    query = inspect.getgeneratorstate
    assert isinstance(query, types.BuiltinFunctionType)
    assert query.__name__ == "getgeneratorstate" and query.__qualname__ == "getgeneratorstate"
    assert query.__module__ == "inspect" and query.__self__ is inspect
    assert str(inspect.signature(query)) == "(object)"


def test_states_of_a_method_generator_match_an_interpreter_generator(GcsStorer):
    def scenario(storer, fs):
        walking(storer, fs)
        return states_along_the_way(storer.walk_file("root"), storer)

    states, _ = run_both(GcsStorer, scenario)
    assert states == [inspect.GEN_CREATED, inspect.GEN_RUNNING, inspect.GEN_SUSPENDED, inspect.GEN_CLOSED]


def test_throw_on_a_created_object_reports_closed(storer):
    gen = storer.walk_file("root")
    with pytest.raises(ValueError):
        gen.throw(ValueError)
    assert inspect.getgeneratorstate(gen) == inspect.GEN_CLOSED


def test_the_keyword_object_is_accepted(storer):
    assert inspect.getgeneratorstate(object=storer.walk_file("root")) == inspect.GEN_CREATED


def test_the_state_values_are_read_from_inspect_at_each_call(storer, monkeypatch):
    monkeypatch.setattr(inspect, "GEN_CREATED", "waiting")
    assert inspect.getgeneratorstate(storer.walk_file("root")) == "waiting"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "getgeneratorstate() missing required argument 'object' (pos 1)"),
        ((1, 2), {}, "getgeneratorstate() takes at most 1 argument (2 given)"),
        ((), {"generator": 1}, "getgeneratorstate() missing required argument 'object' (pos 1)"),
        ((1,), {"object": 1}, "getgeneratorstate() takes at most 1 argument (2 given)"),
    ],
)
def test_wrong_arguments_are_refused_as_the_interpreters_builtins_word_it(args, kwargs, message, storer_module):
    with pytest.raises(TypeError) as refused:
        inspect.getgeneratorstate(*args, **kwargs)
    assert str(refused.value) == message


def test_other_objects_go_to_the_replaced_function_with_the_same_arguments(storer_module):
    def gen():
        yield

    plain = gen()
    assert inspect.getgeneratorstate(plain) == inspect.GEN_CREATED
    next(plain)
    assert inspect.getgeneratorstate(plain) == inspect.GEN_SUSPENDED
    with pytest.raises(AttributeError, match="'int' object has no attribute 'gi_running'"):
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
