"""The class and its method objects as a caller sees them: attributes,
annotations, docstrings, code objects, descriptor binding, and the type
comparison with the interpreter's own function and method types."""

import pickle
import sys
import types
import weakref

import pytest

import qov_storer
import storer_model
from signatures import functions_of

MODEL = storer_model.GcsStorer
MODEL_FUNCTIONS = functions_of(MODEL)


def test_class_attributes(GcsStorer, storer_module):
    import google.auth

    assert GcsStorer.__bases__ == MODEL.__bases__ == (qov_storer.IOStorer,)
    assert type(GcsStorer) is type(MODEL) is type(qov_storer.IOStorer)
    assert GcsStorer.store_types == MODEL.store_types == ["gcs"] and type(GcsStorer.store_types) is list
    assert GcsStorer.path_separator == MODEL.path_separator
    assert GcsStorer.project_id == MODEL.project_id == google.auth.default()[1]
    assert GcsStorer.__doc__ == MODEL.__doc__
    assert GcsStorer.__module__ == storer_module.__name__
    assert GcsStorer.__qualname__ == MODEL.__qualname__ == "GcsStorer"
    assert "__orig_bases__" not in GcsStorer.__dict__


def test_class_namespace_keeps_the_order_of_the_class_body(GcsStorer):
    assert list(GcsStorer.__dict__) == list(MODEL.__dict__)


def is_interned(text):
    # sys.intern of an equal text made afresh hands back the table's own object.
    return sys.intern("".join(list(text))) is text


# The keys the load itself puts into the module's namespace (other tests
# may add keys of their own to either module).
LOAD_KEYS = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__builtins__", "__file__",
             "__cached__", "io", "os", "google", "gcsfs", "IOStorer", "GcsStorer"}


def names_in(where, module, cls):
    functions = functions_of(cls).values()
    return {
        "module namespace": lambda: [key for key in vars(module) if key in LOAD_KEYS],
        "class namespace": lambda: list(vars(cls)),
        "method names": lambda: [f.__name__ for f in functions],
        "code names": lambda: [name for f in functions for name in (f.__code__.co_name, *f.__code__.co_varnames)],
    }[where]()


@pytest.mark.parametrize("where", ["module namespace", "class namespace", "method names", "code names"])
def test_names_are_the_interpreters_interned_texts_as_the_models(storer_module, GcsStorer, where):
    model_names = names_in(where, sys.modules[MODEL.__module__], MODEL)
    assert model_names and all(is_interned(name) for name in model_names)
    names = names_in(where, storer_module, GcsStorer)
    assert [name for name in names if not is_interned(name)] == []


# Where the module's code objects differ from the model's on purpose: they
# carry metadata only, so no constants and no names; co_qualname is the
# method's name alone; __init__ lists its __class__ cell among its local
# variables too. Their flags are the model's: mkdir's frame is an optimized
# one too, whose locals (self above all) a profiler finds as in the model's.
NO_FLAGS = set()


def expected_varnames(name, model_code):
    if name == "__init__":
        return model_code.co_varnames + model_code.co_freevars
    return model_code.co_varnames


@pytest.mark.parametrize("name", MODEL_FUNCTIONS)
def test_method_metadata_is_the_models(GcsStorer, storer_module, name):
    function, model = functions_of(GcsStorer)[name], MODEL_FUNCTIONS[name]
    assert function.__name__ == model.__name__ == name
    assert function.__qualname__ == model.__qualname__
    assert function.__module__ == storer_module.__name__
    assert (function.__defaults__, function.__kwdefaults__) == (model.__defaults__, model.__kwdefaults__)
    assert function.__globals__ is vars(storer_module)
    assert function.__doc__ == model.__doc__
    assert list(function.__annotations__.items()) == list(model.__annotations__.items())
    code, model_code = function.__code__, model.__code__
    assert (code.co_name, code.co_qualname) == (model_code.co_name, name)
    assert code.co_filename == storer_module.__file__
    assert code.co_firstlineno == model_code.co_firstlineno
    assert (code.co_argcount, code.co_posonlyargcount, code.co_kwonlyargcount) == (
        model_code.co_argcount, model_code.co_posonlyargcount, model_code.co_kwonlyargcount)
    assert code.co_flags == (0 if name in NO_FLAGS else model_code.co_flags)
    assert code.co_varnames == expected_varnames(name, model_code) and code.co_nlocals == len(code.co_varnames)
    assert (code.co_freevars, code.co_cellvars) == (model_code.co_freevars, model_code.co_cellvars)
    assert (code.co_consts, code.co_names) == ((), ())
    assert function.__code__ is function.__code__


def test_init_closure_holds_the_class(GcsStorer):
    (cell,) = GcsStorer.__init__.__closure__
    assert cell.cell_contents is GcsStorer
    assert GcsStorer.read.__closure__ is None


def test_method_types_compare_equal_to_the_interpreters_own(GcsStorer):
    instance = GcsStorer.__new__(GcsStorer)
    assert type(GcsStorer.read) == types.FunctionType
    assert not (type(GcsStorer.read) != types.FunctionType)
    assert type(GcsStorer.read) is not types.FunctionType
    assert type(instance.read) is types.MethodType
    assert type(GcsStorer.get_data_path) is types.MethodType
    assert type(GcsStorer.read) != types.MethodType
    assert type(GcsStorer.read).__name__ == "function"


def test_binding_as_descriptors(GcsStorer):
    instance = GcsStorer.__new__(GcsStorer)
    bound = instance.read
    assert bound.__self__ is instance and bound.__func__ is GcsStorer.__dict__["read"]
    assert GcsStorer.read is GcsStorer.__dict__["read"]
    assert isinstance(GcsStorer.__dict__["get_data_path"], classmethod)
    assert GcsStorer.get_data_path.__self__ is GcsStorer
    assert instance.get_data_path.__self__ is GcsStorer


@pytest.mark.parametrize(
    "attribute, value, message",
    [
        ("__name__", 5, "__name__ must be set to a string object"),
        ("__qualname__", None, "__qualname__ must be set to a string object"),
        ("__annotations__", [], "__annotations__ must be set to a dict object"),
    ],
)
def test_attribute_setters_validate_as_functions_do(GcsStorer, attribute, value, message):
    def plain():
        pass

    with pytest.raises(TypeError) as expected:
        setattr(plain, attribute, value)
    with pytest.raises(TypeError) as raised:
        setattr(GcsStorer.exists, attribute, value)
    assert str(raised.value) == str(expected.value) == message


def test_writable_attributes_and_dict(GcsStorer):
    method = GcsStorer.remove
    method.custom = 1
    assert method.__dict__ == {"custom": 1}
    del method.custom
    method.__doc__ = "documented"
    assert method.__doc__ == "documented"
    method.__doc__ = None
    walk = GcsStorer.walk_file
    assert walk.__annotations__ == {} and walk.__annotations__ is walk.__annotations__


def test_repr_weakref_hash_and_pickle(GcsStorer):
    method = GcsStorer.exists
    assert repr(method) == f"<function GcsStorer.exists at {id(method):#x}>"
    assert weakref.ref(method)() is method
    assert hash(method) == hash(method)
    assert pickle.loads(pickle.dumps(method)) is method


def test_methods_cannot_be_instantiated_directly(GcsStorer):
    with pytest.raises(TypeError):
        type(GcsStorer.exists)()


def test_traceback_entries_report_one_line_everywhere(GcsStorer):
    import traceback

    instance = GcsStorer.__new__(GcsStorer)
    with pytest.raises(TypeError) as raised:
        instance.join("a", 1)
    tb = raised.value.__traceback__.tb_next
    (summary,) = traceback.extract_tb(tb, limit=1)
    assert tb.tb_frame.f_code is GcsStorer.join.__code__
    assert summary.lineno == tb.tb_lineno == tb.tb_frame.f_lineno
    assert GcsStorer.join.__code__.co_firstlineno <= summary.lineno < GcsStorer.read.__code__.co_firstlineno


def test_code_objects_raise_if_run(GcsStorer):
    def no_arguments():
        pass

    metadata_only = GcsStorer.mkdir.__code__.replace(co_argcount=0, co_varnames=(), co_nlocals=0)
    no_arguments.__code__ = metadata_only
    with pytest.raises(AssertionError):
        no_arguments()
