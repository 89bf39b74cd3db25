"""Argument binding against the interpreter's own: every wrong call shape
raises the TypeError, with the message, that CPython raises for a plain
Python function of the same signature and __qualname__."""

import itertools

import pytest

import storer_model
from signatures import functions_of, parameters

MODEL_FUNCTIONS = functions_of(storer_model.GcsStorer)
# name: (positional parameters, collector), as the model compiled here has them
SIGNATURES = {name: parameters(function) for name, function in MODEL_FUNCTIONS.items()}


def reference_function(name):
    params, collector = SIGNATURES[name]
    signature = ", ".join(params + ([collector] if collector else []))
    namespace = {}
    exec(f"def {name}({signature}):\n    return 'bound'\n", namespace)
    function = namespace[name]
    function.__qualname__ = MODEL_FUNCTIONS[name].__qualname__
    return function


def keyword_shapes(params):
    """Keyword sets: none, each parameter, an unknown name, and mixtures in both orders."""
    yield {}
    for param in params:
        yield {param: "k"}
    yield {"unknown": "k"}
    if len(params) > 1:
        yield {params[-1]: "k", "unknown": "k"}
        yield {"unknown": "k", params[-1]: "k"}
        yield {params[1]: "k", params[0]: "k"}


def call_shapes(name):
    params, _ = SIGNATURES[name]
    for npositional, keywords in itertools.product(range(len(params) + 3), keyword_shapes(params)):
        yield tuple(f"p{i}" for i in range(npositional)), keywords


def outcome(function, args, kwargs):
    try:
        function(*args, **kwargs)
    except TypeError as error:
        return type(error), str(error)
    return None


def wrong_calls():
    for name in SIGNATURES:
        reference = reference_function(name)
        for args, kwargs in call_shapes(name):
            expected = outcome(reference, args, kwargs)
            if expected is not None:
                yield pytest.param(name, args, kwargs, expected, id=f"{name}-{len(args)}-{'-'.join(kwargs)}")


@pytest.mark.parametrize("name, args, kwargs, expected", list(wrong_calls()))
def test_wrong_call_through_the_class_fails_as_the_interpreter_does(GcsStorer, name, args, kwargs, expected):
    method = GcsStorer.__dict__[name]
    method = getattr(method, "__func__", method)
    assert outcome(method, args, kwargs) == expected


@pytest.mark.parametrize("name", [n for n in SIGNATURES if n not in ("__init__", "get_data_path")])
def test_wrong_calls_through_an_instance_fail_as_bound_python_methods_do(GcsStorer, name):
    instance = GcsStorer.__new__(GcsStorer)
    reference = reference_function(name).__get__(instance)
    bound = getattr(instance, name)
    checked = 0
    for args, kwargs in call_shapes(name):
        args = args[1:]
        expected = outcome(reference, args, kwargs)
        if expected is not None:
            assert outcome(bound, args, kwargs) == expected, (args, kwargs)
            checked += 1
    assert checked


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda G, s: G.write(s), "GcsStorer.write() missing 2 required positional arguments: 'data_or_io' and 'location'"),
        (
            lambda G, s: G.get_data_path("q"),
            "GcsStorer.get_data_path() missing 3 required positional arguments: 'topic_id', 'table_id', and 'start_seq'",
        ),
        (lambda G, s: s.exists(1, 2), "GcsStorer.exists() takes 2 positional arguments but 3 were given"),
        (lambda G, s: s.mkdir(), "GcsStorer.mkdir() missing 1 required positional argument: 'path'"),
        (lambda G, s: G.__init__(s, self=s), "GcsStorer.__init__() got multiple values for argument 'self'"),
        (lambda G, s: s.join(x=1), "GcsStorer.join() got an unexpected keyword argument 'x'"),
        (lambda G, s: s.exists(1, 2, nope=3), "GcsStorer.exists() got an unexpected keyword argument 'nope'"),
        (lambda G, s: s.read(**{1: 2}), "keywords must be strings"),
        (lambda G, s: G.__init__(s, 1), "GcsStorer.__init__() takes 1 positional argument but 2 were given"),
    ],
)
def test_binding_messages(GcsStorer, call, message):
    instance = GcsStorer.__new__(GcsStorer)
    with pytest.raises(TypeError) as raised:
        call(GcsStorer, instance)
    assert str(raised.value) == message


def test_messages_use_the_current_qualname(GcsStorer):
    method = GcsStorer.mkdir
    method.__qualname__ = "Renamed.mkdir"
    try:
        with pytest.raises(TypeError, match=r"^Renamed\.mkdir\(\) missing"):
            method(None)
    finally:
        method.__qualname__ = "GcsStorer.mkdir"


def test_mkdir_binds_and_returns_none_every_way(GcsStorer):
    instance = GcsStorer.__new__(GcsStorer)
    assert GcsStorer.mkdir(instance, object()) is None
    assert instance.mkdir("a/b") is None
    assert instance.mkdir(path=None) is None
    assert GcsStorer.mkdir(self=1, path=2) is None


def test_binding_errors_chain_onto_the_exception_being_handled(GcsStorer):
    instance = GcsStorer.__new__(GcsStorer)
    try:
        raise KeyError("outer")
    except KeyError as outer:
        with pytest.raises(TypeError) as raised:
            instance.mkdir()
        assert raised.value.__context__ is outer


def fresh(name):
    """The same name as a text of its own, not the interned one."""
    return "".join(list(name))


class Name(str):
    pass


@pytest.mark.parametrize(
    "call",
    [
        lambda G, s: s.exists(location="a"),
        lambda G, s: G.exists(s, location="a"),
        lambda G, s: G.exists(self=s, location="a"),
        lambda G, s: G.exists(location="a", self=s),
        lambda G, s: s.exists(**{fresh("location"): "a"}),
        lambda G, s: G.exists(**{fresh("location"): "a", "self": s}),
        lambda G, s: s.exists(**{Name("location"): "a"}),
    ],
    ids=["bound", "through the class", "all by keyword", "in the other order", "a fresh text",
         "a fresh text and an interned one", "a text subclass"],
)
def test_keywords_bind_to_their_parameters(GcsStorer, call):
    from fake_fs import FakeFileSystem

    def run(storer_class):
        seen = []
        fs = FakeFileSystem()
        fs.exists = lambda path: seen.append(path) or True
        return call(storer_class, storer_class(fs=fs)), seen

    assert run(GcsStorer) == run(storer_model.GcsStorer) == (True, ["a"])
