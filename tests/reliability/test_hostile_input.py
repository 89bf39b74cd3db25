"""Hostile input.

A differential fuzz of argument binding: random call shapes (positional
counts, keyword names of every kind, text subclasses whose comparison or
text form is their own, duplicates) against every method, through the
function in the class, the bound method, the classmethod, instance creation
and a raw vectorcall, each compared with what CPython 3.11 does for a plain
Python function of the same signature, __qualname__ and __module__. Where
the plain function fails in binding, the method must fail with the same
exception type and message; where the plain function binds, the method must
not fail in binding (an exception is then the method body's, and carries
an entry for the method's own frame).

Then random exotic objects (objects whose __bool__, __iter__, __eq__,
__hash__, __len__ or attribute lookup raise, huge ints, objects with
__index__, text and bytes subclasses, wrong-shaped walk results...) as
locations, data, filesystem results, walk results, exit results and path
parts: every call gives a value or an exception, never a crash, and never a
SystemError (the interpreter's report of a misused C API).
"""

import ctypes
import gc
import io
import random
import sys
import textwrap
import types

import pytest

from fake_fs import FakeFileSystem
from safe_environment import run_python
from signatures import functions_of, parameters

SEED = 6
CASES_PER_ROUTE = 300
EXOTIC_CASES = 5000

BOUND = object()


# The plain Python function each method is compared with, made from the
# method's own code object (names, argument count, collector flags).

def reference_function(function):
    params, collector = parameters(function)
    namespace = {}
    signature = ", ".join(params + ([collector] if collector else []))
    exec(f"def {function.__name__}({signature}):\n    return None\n", namespace)
    reference = namespace[function.__name__]
    reference.__qualname__ = function.__qualname__
    reference.__module__ = function.__module__
    return reference


# Keyword names.

class Key(str):
    """A text subclass equal to the text it was made from."""


class EqRaises(str):
    def __eq__(self, other):
        raise LookupError(f"compared {str.__str__(self)}")

    __hash__ = str.__hash__


class EqAlways(str):
    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


class OwnText(str):
    def __str__(self):
        return "own-text"


def keyword_names(params):
    plain = params + ["nope", "kwargs", "args", "self", "location", "fs", ""]
    made = [kind(name) for kind in (Key, EqRaises, EqAlways, OwnText) for name in plain[:3] + ["nope"]]
    return plain, made


NON_TEXT_KEYS = [1, None, b"location", ("t",), 2.5]
VALUES = [1, "a", None, b"b", (), 10**40]


def random_shape(rng, params, allow_non_text):
    positional = tuple(rng.choice(VALUES) for _ in range(rng.randint(0, len(params) + 2)))
    plain, made = keyword_names(params)
    keywords = []
    for _ in range(rng.choice([0, 0, 1, 1, 2, 3, 4])):
        pool = rng.choice([plain, plain, made] + ([NON_TEXT_KEYS] if allow_non_text else []))
        keywords.append((rng.choice(pool), rng.choice(VALUES)))
    return positional, keywords


def outcome_of(call):
    try:
        return ("value", call())
    except Exception as error:  # noqa: B902 - the outcome is compared
        return ("raised", error)


def expected_message(error):
    """The interpreter's message, but for a non-text keyword name: a C caller
    that passes one gets the storer's own fixed "keywords must be strings"
    (the interpreter's functions put their name in front there; a call from
    Python never gets that far, the call machinery says the fixed text)."""
    message = str(error)
    return "keywords must be strings" if message.endswith("() keywords must be strings") else message


def compare(method_code, expected, got, shape):
    kind, value = expected
    if kind == "raised":
        assert got[0] == "raised", (shape, value, got)
        assert (type(got[1]), str(got[1])) == (type(value), expected_message(value)), shape
        assert method_code not in codes_in(got[1])
    elif got[0] == "raised":
        # Bound by the interpreter's rules: the failure is the body's.
        assert method_code in codes_in(got[1]), (shape, got[1])


def codes_in(error):
    codes = []
    traceback = error.__traceback__
    while traceback is not None:
        codes.append(traceback.tb_frame.f_code)
        traceback = traceback.tb_next
    return codes


def python_call(function, positional, keywords):
    """The call f(*positional, **mapping); building the mapping may raise
    (a key whose comparison raises meets an equal hash)."""
    mapping = dict(keywords)
    return lambda: function(*positional, **mapping)


_vectorcall = ctypes.pythonapi.PyObject_Vectorcall
_vectorcall.restype = ctypes.py_object
_vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]


def raw_call(function, positional, keywords):
    """The call a C caller makes: keyword names as given, duplicates and
    non-text names included (outside what the C API promises callees, but
    the interpreter's own functions refuse them with a TypeError)."""
    values = list(positional) + [value for _, value in keywords]
    names = tuple(key for key, _ in keywords)

    def call():
        stack = (ctypes.py_object * max(1, len(values)))(*values)
        return _vectorcall(function, ctypes.cast(stack, ctypes.c_void_p), len(positional),
                           id(names) if names else None)

    return call


class Anything:
    """A filesystem (and everything it returns) that accepts every call."""

    def __init__(self, *args, **kwargs):
        pass

    def __getattr__(self, name):
        return self

    def __call__(self, *args, **kwargs):
        return self

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        return None

    def __bool__(self):
        return False

    def __iter__(self):
        return iter(())


@pytest.fixture
def permissive_module(storer_module, monkeypatch):
    """The module with a gcsfs whose GCSFileSystem accepts any keywords."""
    monkeypatch.setattr(storer_module, "gcsfs", types.SimpleNamespace(GCSFileSystem=Anything))
    return storer_module


def routes(GcsStorer, name, function, reference, instance):
    """(label, method, plain counterpart, raw calls allowed)."""
    found = [("function", function, reference, True)]
    if name == "get_data_path":
        plain = classmethod(reference)
        found.append(("classmethod on the class", GcsStorer.get_data_path, plain.__get__(None, GcsStorer), True))
        found.append(("classmethod on an instance", instance.get_data_path, plain.__get__(instance, GcsStorer), True))
    elif name == "__init__":
        plain_class = type("GcsStorer", GcsStorer.__bases__, {
            "__init__": reference, "__qualname__": "GcsStorer", "__module__": GcsStorer.__module__})
        found.append(("instance creation", GcsStorer, plain_class, False))
        found.append(("bound method", instance.__init__, reference.__get__(instance), True))
    else:
        found.append(("bound method", getattr(instance, name), reference.__get__(instance), True))
    return found


def test_random_call_shapes_bind_as_the_interpreter_binds(GcsStorer, permissive_module):
    rng = random.Random(SEED)
    instance = GcsStorer.__new__(GcsStorer)
    instance.fs = Anything()
    compared = 0
    for name, function in functions_of(GcsStorer).items():
        reference = reference_function(function)
        params, _ = parameters(function)
        for label, method, plain, raw in routes(GcsStorer, name, function, reference, instance):
            for _ in range(CASES_PER_ROUTE):
                positional, keywords = random_shape(rng, params, allow_non_text=True)
                shape = (name, label, positional, keywords)
                make = python_call if not raw or rng.random() < 0.5 else raw_call
                try:
                    plain_call, method_call = make(plain, positional, keywords), make(method, positional, keywords)
                except LookupError:
                    continue  # the ** mapping itself could not be built
                expected = outcome_of(plain_call)
                got = outcome_of(method_call)
                compare(function.__code__, expected, got, shape + (make.__name__,))
                compared += 1
    assert compared > 10 * CASES_PER_ROUTE


# Exotic objects.

class Hostile(Exception):
    """Raised by an exotic object."""


def _raise(*args, **kwargs):
    raise Hostile("exotic")


class BoolRaises:
    __bool__ = _raise


class LenRaises:
    __len__ = _raise


class LenHuge:
    def __len__(self):
        return sys.maxsize


class LenNegative:
    def __len__(self):
        return -1


class IterRaises:
    __iter__ = _raise


class NextRaises:
    def __iter__(self):
        return self

    __next__ = _raise


class IterNonIterator:
    def __iter__(self):
        return 42


class StopsWithSubclass:
    def __iter__(self):
        return self

    def __next__(self):
        raise type("Stop", (StopIteration,), {})()


class EqHashRaises:
    __eq__ = _raise
    __hash__ = _raise


class GetattrRaises:
    __getattr__ = _raise


class ClassRaises:
    @property
    def __class__(self):
        raise Hostile("__class__")


class Index:
    def __index__(self):
        return 3


class Text(str):
    def split(self, separator):
        return [BoolRaises(), "x"]

    def __add__(self, other):
        return 10**30


class Data(bytes):
    __bool__ = _raise
    __len__ = _raise


class RawSource(io.RawIOBase):
    """A source stream whose reads give what the case chose."""

    def __init__(self, pieces):
        super().__init__()
        self.pieces = list(pieces)

    def seek(self, *args):
        return 0

    def read(self, size=-1):
        return self.pieces.pop(0) if self.pieces else b""


class ExoticOpened:
    def __init__(self, stream, exit_result):
        self.stream = stream
        self.exit_result = exit_result

    def __enter__(self):
        return self.stream

    def __exit__(self, *exc_info):
        if self.exit_result is _raise:
            _raise()
        return self.exit_result


class NoExit:
    def __enter__(self):
        return self


class DelRaises:
    def __del__(self):
        raise Hostile("__del__")


def _self_referencing_list():
    items = []
    items.append(items)
    return items


def _generator():
    yield "r"
    yield []
    yield ["a"]


EXOTICS = [
    lambda: BoolRaises(), lambda: LenRaises(), lambda: LenHuge(), lambda: LenNegative(), lambda: IterRaises(),
    lambda: NextRaises(), lambda: IterNonIterator(), lambda: StopsWithSubclass(), lambda: EqHashRaises(),
    lambda: GetattrRaises(), lambda: ClassRaises(), lambda: Index(), lambda: Text("a.b"), lambda: Data(b"data"),
    lambda: 10**100, lambda: -1, lambda: float("nan"), lambda: 1j, lambda: None, lambda: True, lambda: Ellipsis,
    lambda: NotImplemented, lambda: b"", lambda: "", lambda: "text", lambda: b"bytes", lambda: bytearray(b"x"),
    lambda: memoryview(b"m"), lambda: [], lambda: (), lambda: ("r", [], ["a"]), lambda: ("r", []),
    lambda: ("r", [], ["a"], "extra"), lambda: {"a": 1, "b": 2, "c": 3}, lambda: {1, 2, 3}, lambda: _generator(),
    lambda: _self_referencing_list(), lambda: int, lambda: types, lambda: _raise, lambda: Hostile("instance"),
    lambda: DelRaises(), lambda: RawSource([b"a", BoolRaises()]), lambda: RawSource([Data(b"x")]),
    lambda: RawSource([b"a", "text", b"b"]), lambda: RawSource([None]), lambda: FakeFileSystem,
]


def exotic(rng):
    return EXOTICS[rng.randrange(len(EXOTICS))]()


def exotic_walk(rng):
    shape = rng.randrange(4)
    if shape == 0:
        return exotic(rng)
    if shape == 1:
        return [exotic(rng) for _ in range(rng.randint(0, 3))]
    if shape == 2:
        return [(exotic(rng), exotic(rng), exotic(rng)) for _ in range(rng.randint(0, 3))]
    return [("root", [], [exotic(rng) for _ in range(rng.randint(0, 3))])]


class ExoticFileSystem:
    """Answers each operation with an exotic result chosen per case."""

    def __init__(self, rng):
        self.rng = rng

    def _answer(self):
        return exotic(self.rng)

    def exists(self, location):
        return self._answer()

    def rm(self, location):
        return self._answer()

    def info(self, location):
        return self.rng.choice([self._answer(), {"size": self._answer()}])

    def walk(self, root_path, topdown=True):
        return exotic_walk(self.rng)

    def open(self, location, mode):
        choice = self.rng.randrange(4)
        if choice == 0:
            return self._answer()
        if choice == 1:
            return NoExit()
        return ExoticOpened(self._answer(), self.rng.choice([self._answer(), _raise, True, None]))


def drive(rng, result):
    """Resumes a resumable object in random ways."""
    if type(result).__name__ != "method_generator":
        return
    for _ in range(rng.randint(0, 6)):
        step = rng.randrange(6)
        try:
            if step <= 2:
                next(result)
            elif step == 3:
                result.send(exotic(rng))
            elif step == 4:
                result.throw(rng.choice([Hostile("thrown"), KeyError, exotic(rng)]))
            else:
                result.close()
        except StopIteration:
            return
        except Exception as error:  # noqa: B902 - any exception is an answer
            assert not isinstance(error, SystemError), error
    # Then closed, or dropped (finalised) by the caller.
    if rng.random() < 0.5:
        try:
            result.close()
        except Exception as error:  # noqa: B902 - any exception is an answer
            assert not isinstance(error, SystemError), error


def exotic_call(rng, GcsStorer, storer):
    method = rng.choice(["__init__", "get_data_path", "exists", "walk_file", "join", "read", "write", "remove",
                         "mkdir", "get_io_stream", "get_io_wb_stream", "get_file_size"])
    if method == "__init__":
        keywords = {key: exotic(rng) for key in rng.sample(["fs", "token", "project", "other"], rng.randint(0, 2))}
        return lambda: GcsStorer(**keywords)
    if method == "get_data_path":
        cls = GcsStorer
        if rng.random() < 0.3:
            cls = type("Sub", (GcsStorer,), {"project_id": exotic(rng)})
        arguments = [rng.choice([exotic(rng), "text"]) for _ in range(4)]
        return lambda: cls.get_data_path(*arguments)
    if method == "join":
        parts = [rng.choice([exotic(rng), "part"]) for _ in range(rng.randint(0, 4))]
        return lambda: storer.join(*parts)
    if method == "write":
        data, location = exotic(rng), exotic(rng)
        return lambda: storer.write(data, location)
    location = exotic(rng)
    return lambda: getattr(storer, method)(location)


# The truth test of NotImplemented warns, as it does anywhere.
@pytest.mark.filterwarnings("ignore:NotImplemented should not be used in a boolean context")
def test_exotic_objects_give_a_value_or_an_exception(GcsStorer, permissive_module, monkeypatch):
    rng = random.Random(SEED)
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda args: unraisable.append(args.exc_type))
    outcomes = {"value": 0, "raised": 0}
    for _ in range(EXOTIC_CASES):
        storer = GcsStorer.__new__(GcsStorer)
        storer.fs = ExoticFileSystem(rng)
        call = exotic_call(rng, GcsStorer, storer)
        try:
            result = call()
        except Exception as error:  # noqa: B902 - any exception is an answer
            assert not isinstance(error, SystemError), error
            outcomes["raised"] += 1
            continue
        outcomes["value"] += 1
        drive(rng, result)
        del result
    gc.collect()
    assert all(issubclass(kind, Exception) for kind in unraisable)
    assert outcomes["value"] and outcomes["raised"]


# Unbounded recursion that passes through the module only (no Python frame
# in between counts it) must end as a plain Python method's would, with a
# RecursionError, not with the C stack overflowing. Run in a subprocess:
# the overflow is a crash.
RECURSIONS = {
    "a storer whose filesystem is the storer": """
        storer = GcsStorer.__new__(GcsStorer)
        storer.fs = storer
        storer.exists("location")
    """,
    "a walk whose file names are the next walk, 100000 deep": """
        names = iter(["leaf"])
        for _ in range(100_000):
            storer = GcsStorer.__new__(GcsStorer)
            storer.fs = types.SimpleNamespace(walk=lambda root, topdown=True, names=names: [("r", [], names)])
            names = storer.walk_file("root")
        next(names)
    """,
}


@pytest.mark.parametrize("code", RECURSIONS.values(), ids=RECURSIONS.keys())
def test_unbounded_recursion_through_the_module_raises_recursion_error(code):
    process = run_python(
        "import textwrap, types\n"
        "from storer import GcsStorer\n"
        "try:\n"
        + textwrap.indent(textwrap.dedent(code), "    ")
        + "except RecursionError as error:\n"
        "    print('RecursionError', error)\n",
        check=False,
    )
    assert process.returncode == 0, process.stderr[-2000:]
    assert process.stdout.startswith("RecursionError maximum recursion depth exceeded")
