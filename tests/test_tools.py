"""The interpreter's tools on the storer as on a Python class: mock's
autospec and the docstrings under -OO, each compared with the plain model
doing the same thing."""

import inspect
import textwrap
import types
from unittest import mock

import pytest

import storer_model
from safe_environment import run_python

def autospec_outcomes(cls, instance):
    spec = mock.create_autospec(cls, instance=instance)
    outcomes = {}
    for name in ("exists", "read", "write", "remove", "mkdir", "join", "walk_file", "get_io_stream",
                 "get_io_wb_stream", "get_file_size", "get_data_path"):
        for args in ((), ("a",), ("a", "b"), ("a", "b", "c", "d")):
            try:
                getattr(spec, name)(*args)
                outcomes[name, args] = "accepted"
            except TypeError as error:
                outcomes[name, args] = str(error)
        try:
            getattr(spec, name)(nowhere=1)
            outcomes[name, "keyword"] = "accepted"
        except TypeError as error:
            outcomes[name, "keyword"] = str(error)
    return outcomes


@pytest.mark.parametrize("instance", [False, True], ids=["class", "instance"])
def test_autospec_enforces_every_methods_signature(GcsStorer, instance):
    ours = autospec_outcomes(GcsStorer, instance)
    assert ours == autospec_outcomes(storer_model.GcsStorer, instance)
    assert ours["read", ()] == "missing a required argument: 'location'"


def test_minus_OO_leaves_no_docstrings():
    code = textwrap.dedent("""
        import sys, storer, storer_model
        for cls in (storer.GcsStorer, storer_model.GcsStorer):
            print(sorted(name for name, value in vars(cls).items()
                         if callable(getattr(value, "__func__", value))
                         and getattr(value, "__doc__", None) is not None),
                  cls.__doc__, "__doc__" in vars(cls), sys.modules[cls.__module__].__doc__)
    """)
    done = run_python("import sys, subprocess\n"
                      f"print(subprocess.run([sys.executable, '-OO', '-c', {code!r}],"
                      " capture_output=True, text=True, check=True).stdout)")
    ours, model = done.stdout.strip().splitlines()
    assert ours == model


def test_methods_pass_for_functions_where_tools_ask_their_class(GcsStorer):
    for name in ("read", "walk_file", "__init__"):
        method = vars(GcsStorer)[name]
        assert inspect.isfunction(method) and isinstance(method, types.FunctionType)
        assert method.__class__ is types.FunctionType
    with pytest.raises(TypeError) as refused:
        GcsStorer.read.__class__ = object
    with pytest.raises(TypeError) as refused_by_a_function:
        storer_model.GcsStorer.read.__class__ = object
    assert type(refused.value) is type(refused_by_a_function.value)
