"""The methods' annotate functions, where the interpreter defers
annotations (3.14 on), compared with the model's: present where the
model's are, their results in every format, the code they run, the
namespace they see, and __annotate__'s setter and deleter."""

import json
import sys

import pytest

import storer_model
from safe_environment import run_python
from signatures import functions_of

MODEL = storer_model.GcsStorer
MODEL_FUNCTIONS = functions_of(MODEL)
DEFERRED = sys.version_info >= (3, 14)


def outcome(call):
    try:
        return ("value", call())
    except Exception as error:  # the model's own outcome, compared
        return ("raises", type(error), str(error))


@pytest.mark.skipif(DEFERRED, reason="annotations are deferred from 3.14 on")
@pytest.mark.parametrize("name", MODEL_FUNCTIONS)
def test_no_annotate_before_deferred_annotations(GcsStorer, name):
    function = functions_of(GcsStorer)[name]
    assert not hasattr(MODEL_FUNCTIONS[name], "__annotate__")
    assert not hasattr(function, "__annotate__")


@pytest.mark.skipif(not DEFERRED, reason="annotations are deferred from 3.14 on")
@pytest.mark.parametrize("name", MODEL_FUNCTIONS)
def test_annotate_is_the_models(GcsStorer, storer_module, name):
    import annotationlib

    function, model = functions_of(GcsStorer)[name], MODEL_FUNCTIONS[name]
    annotate, expected = function.__annotate__, model.__annotate__
    if expected is None:
        assert annotate is None
        return
    assert (annotate.__name__, annotate.__qualname__) == (expected.__name__, expected.__qualname__)
    assert annotate.__module__ == storer_module.__name__ and annotate.__globals__ is vars(storer_module)
    code, model_code = annotate.__code__, expected.__code__
    assert code.co_filename == storer_module.__file__
    for field in ("co_name", "co_qualname", "co_firstlineno", "co_flags", "co_argcount", "co_posonlyargcount",
                  "co_varnames", "co_freevars", "co_names", "co_consts", "co_code"):
        assert getattr(code, field) == getattr(model_code, field), field
    assert (annotate.__defaults__, annotate.__kwdefaults__) == (expected.__defaults__, expected.__kwdefaults__)
    for form in annotationlib.Format:
        assert outcome(lambda: annotate(form)) == outcome(lambda: expected(form)), form
        if form != annotationlib.Format.VALUE_WITH_FAKE_GLOBALS:
            assert outcome(lambda: annotationlib.get_annotations(function, format=form)) == outcome(
                lambda: annotationlib.get_annotations(model, format=form)), form
    assert list(function.__annotations__.items()) == list(model.__annotations__.items())


@pytest.mark.skipif(not DEFERRED, reason="annotations are deferred from 3.14 on")
def test_annotate_sees_the_class_namespace_as_it_is_now(GcsStorer):
    # A name of the class's shadows the global one, also when the class
    # gets it after its creation.
    results = []
    for cls in (GcsStorer, MODEL):
        cls.bytes = int
        try:
            results.append(functions_of(cls)["read"].__annotate__(1))
        finally:
            del cls.bytes
    assert results[0] == results[1] == {"location": str, "return": int}


def annotate_protocol(function):
    """What a caller sees of __annotate__ and __annotations__ through a
    sequence of assignments, deletions and reads."""
    seen = []

    def attempt(action):
        seen.append(outcome(action))

    def read():
        return function.__annotations__, function.__annotate__ is None

    attempt(lambda: setattr(function, "__annotate__", 5))
    attempt(lambda: delattr(function, "__annotate__"))
    attempt(lambda: setattr(function, "__annotate__", lambda form: {"made": form}))
    attempt(read)
    attempt(lambda: setattr(function, "__annotate__", None))
    attempt(lambda: function.__annotations__)
    attempt(lambda: function.__annotate__ is None)
    attempt(lambda: setattr(function, "__annotate__", lambda form: [form]))
    attempt(lambda: function.__annotations__)
    attempt(lambda: setattr(function, "__annotate__", lambda form: {"again": form}))
    attempt(lambda: function.__annotations__)
    attempt(lambda: setattr(function, "__annotations__", {"set": 1}))
    attempt(read)
    attempt(lambda: delattr(function, "__annotations__"))
    attempt(read)
    return seen


@pytest.mark.skipif(not DEFERRED, reason="annotations are deferred from 3.14 on")
def test_annotate_is_set_and_refused_as_a_functions(GcsStorer):
    def plain(self, location: str) -> bytes:
        pass

    method = GcsStorer.read
    original = method.__annotate__
    try:
        assert annotate_protocol(method) == annotate_protocol(plain)
    finally:
        method.__annotate__ = original
    assert method.__annotations__ == {"location": str, "return": bytes}


@pytest.mark.skipif(not DEFERRED, reason="annotations are deferred from 3.14 on")
def test_a_method_never_read_takes_what_is_set_first():
    # In a fresh process no method's __annotate__ has been read yet: what
    # is set first wins over the method's own, as over a function's.
    process = run_python(
        """
        import storer
        import storer_model
        results = []
        for cls in (storer.GcsStorer, storer_model.GcsStorer):
            cls.exists.__annotate__ = None
            cls.read.__annotations__ = {"set": 1}
            cls.write.__annotate__ = lambda form: {"made": form}
            results.append((cls.exists.__annotations__, cls.exists.__annotate__, cls.read.__annotations__,
                            cls.read.__annotate__, cls.write.__annotations__,
                            cls.get_file_size.__annotations__))
        assert results[0] == results[1], results
        print(results[0])
        """
    )
    assert process.stdout.strip() == "({}, None, {'set': 1}, None, {'made': 1}, {'location': <class 'str'>, 'return': <class 'int'>})"


# Before 3.14 a function's annotations dictionary is made at its first
# read; what is set or deleted before it wins, as for a function.
@pytest.mark.skipif(DEFERRED, reason="annotations are made by __annotate__ from 3.14 on")
def test_annotations_never_read_take_what_is_set_first():
    process = run_python(
        """
        import json
        import storer
        import storer_model
        results = []
        for cls in (storer.GcsStorer, storer_model.GcsStorer):
            cls.exists.__annotations__ = None
            cls.read.__annotations__ = {"set": 1}
            del cls.write.__annotations__
            functions = [cls.exists, cls.read, cls.write, cls.remove, vars(cls)["get_data_path"].__func__]
            results.append([repr(function.__annotations__) for function in functions]
                           + [cls.remove.__annotations__ is cls.remove.__annotations__])
        print(json.dumps(results))
        """
    )
    module, model = json.loads(process.stdout)
    assert module == model
    assert model[3] == "{'location': <class 'str'>, 'return': <class 'bool'>}"
