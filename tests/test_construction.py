"""Construction: the base initializer gets every keyword, then the
filesystem is checked or made. The plain model's __init__, with its
zero-argument super(), is the model."""

import ctypes
import pathlib
import sys
import types

import gcsfs
import pytest

import qov_storer
import storer_model
from fake_fs import FakeFileSystem
from safe_environment import run_python

MESSAGE = "GCSStorer Must have GCS based Filesystem"


@pytest.fixture
def base_calls():
    return []


@pytest.fixture
def Recorded(GcsStorer, base_calls):
    """GcsStorer over a base initializer that records its keywords; the
    zero-argument super of GcsStorer.__init__ reaches it through the MRO."""

    class RecordingBase(qov_storer.IOStorer):
        def __init__(self, **kwargs):
            base_calls.append(dict(kwargs))
            super().__init__(**kwargs)

    class Recorded(GcsStorer, RecordingBase):
        pass

    return Recorded


class Made:
    """What the stand-in GCSFileSystem makes."""

    def __init__(self, **kwargs):
        self.kwargs = kwargs


@pytest.fixture
def stand_in_gcsfs(storer_module, monkeypatch):
    """Binds a stand-in `gcsfs` in the module namespace; its GCSFileSystem
    records what it makes."""
    made = []

    def make(**kwargs):
        made.append(Made(**kwargs))
        return made[-1]

    monkeypatch.setattr(storer_module, "gcsfs", types.SimpleNamespace(GCSFileSystem=make_type(make)))
    return made


def make_type(make):
    class Meta(type):
        def __call__(cls, **kwargs):
            return make(**kwargs)

        def __instancecheck__(cls, obj):
            return isinstance(obj, (Made, gcsfs.GCSFileSystem))

    return Meta("GCSFileSystem", (), {})


class SubclassFileSystem(FakeFileSystem):
    pass


@pytest.mark.parametrize("fs_class", [FakeFileSystem, SubclassFileSystem])
def test_given_filesystem_is_kept_after_the_base_initializer_saw_it(Recorded, base_calls, fs_class):
    fs = fs_class()
    storer = Recorded(fs=fs, other=1)
    assert storer.fs is fs
    assert base_calls == [{"fs": fs, "other": 1}]
    assert storer.options == {"fs": fs, "other": 1}


@pytest.mark.parametrize("value", [None, object(), "gs://bucket", gcsfs], ids=repr)
def test_filesystem_of_another_kind_is_refused_after_the_base_initializer(Recorded, base_calls, value):
    with pytest.raises(TypeError) as caught:
        Recorded(fs=value)
    assert str(caught.value) == MESSAGE
    assert base_calls == [{"fs": value}]
    with pytest.raises(TypeError) as plain:
        storer_model.GcsStorer(fs=value)
    assert str(plain.value) == MESSAGE


def test_refusal_is_raised_as_an_instance_with_the_handled_exception_as_context(GcsStorer):
    try:
        raise KeyError("handled")
    except KeyError as handled:
        with pytest.raises(TypeError) as caught:
            GcsStorer(fs=None)
        assert caught.value.__context__ is handled
    assert type(caught.value) is TypeError and caught.value.args == (MESSAGE,)
    entry = caught.value.__traceback__.tb_next
    assert entry.tb_frame.f_code is GcsStorer.__init__.__code__ and entry.tb_next is None


def test_refused_storer_gets_no_fs(GcsStorer):
    made = []

    class Keeping(GcsStorer):
        def __init__(self, **kwargs):
            made.append(self)
            super().__init__(**kwargs)

    with pytest.raises(TypeError):
        Keeping(fs=1)
    assert not hasattr(made[0], "fs")


def test_without_fs_a_filesystem_is_made_from_the_same_keywords(Recorded, base_calls, stand_in_gcsfs):
    storer = Recorded()
    assert base_calls == [{}]
    assert [made.kwargs for made in stand_in_gcsfs] == [{}]
    assert storer.fs is stand_in_gcsfs[0]
    storer = Recorded(project="p", token="anon")
    assert base_calls[1] == {"project": "p", "token": "anon"}
    assert list(stand_in_gcsfs[1].kwargs.items()) == [("project", "p"), ("token", "anon")]
    assert storer.fs is stand_in_gcsfs[1]


def test_without_fs_a_real_filesystem_is_made(GcsStorer):
    storer = GcsStorer(token="anon", project="made-here")
    assert isinstance(storer.fs, gcsfs.GCSFileSystem)
    assert storer.fs.project == "made-here"
    assert storer.options == {"token": "anon", "project": "made-here"}


def test_filesystem_set_by_the_base_initializer_is_replaced(GcsStorer, stand_in_gcsfs):
    class Presetting(qov_storer.IOStorer):
        def __init__(self, **kwargs):
            self.fs = "preset"

    class Preset(GcsStorer, Presetting):
        pass

    fs = FakeFileSystem()
    assert Preset(fs=fs).fs is fs
    assert Preset().fs is stand_in_gcsfs[0]


def test_failing_base_initializer_ends_construction_before_gcsfs(GcsStorer, storer_module, monkeypatch):
    error = RuntimeError("base")

    class Failing(qov_storer.IOStorer):
        def __init__(self, **kwargs):
            raise error

    class Storer(GcsStorer, Failing):
        pass

    class Untouchable:
        def __getattr__(self, name):
            pytest.fail("gcsfs looked up")

    monkeypatch.setattr(storer_module, "gcsfs", Untouchable())
    with pytest.raises(RuntimeError) as caught:
        Storer(fs=FakeFileSystem())
    assert caught.value is error
    entries = caught.value.__traceback__.tb_next
    assert entries.tb_frame.f_code is GcsStorer.__init__.__code__
    assert entries.tb_next.tb_frame.f_code is Failing.__init__.__code__


def test_super_bound_in_the_module_namespace_is_used(GcsStorer, storer_module, monkeypatch):
    seen = []

    def recording_super(*args):
        seen.append(args)
        return super(*args)

    monkeypatch.setattr(storer_module, "super", recording_super, raising=False)
    fs = FakeFileSystem()
    storer = GcsStorer(fs=fs)
    assert seen == [(GcsStorer, storer)]
    monkeypatch.delattr(storer_module, "super")
    GcsStorer(fs=fs)
    assert len(seen) == 1


def test_none_as_self_gives_super_the_class_alone(GcsStorer, storer_module, monkeypatch, stand_in_gcsfs):
    seen = []

    class Base:
        def __init__(self, **kwargs):
            seen.append(kwargs)

    base = object.__new__(Base)

    def recording_super(*args):
        seen.append(args)
        return base

    monkeypatch.setattr(storer_module, "super", recording_super, raising=False)
    with pytest.raises(AttributeError):
        GcsStorer.__init__(None, a=1)  # None has no attribute fs to set
    assert seen == [(GcsStorer,), {"a": 1}]


def test_gcsfs_is_resolved_in_the_module_namespace_at_each_call(GcsStorer, storer_module, monkeypatch):
    made = GcsStorer(token="anon").fs
    assert isinstance(made, gcsfs.GCSFileSystem)
    monkeypatch.delattr(storer_module, "gcsfs")
    with pytest.raises(NameError, match="^name 'gcsfs' is not defined$"):
        GcsStorer(token="anon")
    with pytest.raises(NameError, match="^name 'gcsfs' is not defined$"):
        GcsStorer(fs=made)


def test_instance_check_of_the_filesystem_class_is_honoured(GcsStorer, storer_module, monkeypatch):
    accepted = object()

    class Meta(type):
        def __instancecheck__(cls, obj):
            if obj is accepted:
                return True
            raise LookupError("cannot tell")

    F = Meta("F", (), {})
    monkeypatch.setattr(storer_module, "gcsfs", types.SimpleNamespace(GCSFileSystem=F))
    assert GcsStorer(fs=accepted).fs is accepted
    with pytest.raises(LookupError, match="cannot tell"):
        GcsStorer(fs=object())
    exact = F()  # of F itself: the interpreter does not ask
    assert GcsStorer(fs=exact).fs is exact
    with pytest.raises(LookupError, match="cannot tell"):  # asked for an instance of a subclass
        GcsStorer(fs=type("G", (F,), {})())


def test_filesystem_passing_by_its_class_attribute_is_accepted(GcsStorer):
    class Posing:
        __class__ = FakeFileSystem

    posing = Posing()
    assert GcsStorer(fs=posing).fs is posing
    assert storer_model.GcsStorer(fs=posing).fs is posing


@pytest.mark.parametrize("failing", ["constructor", "setattr"])
def test_exceptions_from_making_or_setting_the_filesystem_pass_through(GcsStorer, storer_module, monkeypatch,
                                                                        failing):
    read_only = {"fs": property(lambda self: None), "__qualname__": "ReadOnly"}
    ReadOnly = type("ReadOnly", (GcsStorer,), read_only)
    PlainReadOnly = type("ReadOnly", (storer_model.GcsStorer,), read_only)

    error = OSError("no credentials")

    def refuse(**kwargs):
        raise error

    if failing == "constructor":
        ours, plain = GcsStorer, storer_model.GcsStorer
        monkeypatch.setattr(storer_module, "gcsfs", types.SimpleNamespace(GCSFileSystem=refuse))
        monkeypatch.setattr(storer_model, "gcsfs", types.SimpleNamespace(GCSFileSystem=refuse))
        kwargs = {}
    else:
        ours, plain = ReadOnly, PlainReadOnly
        kwargs = {"fs": FakeFileSystem()}
    with pytest.raises(Exception) as caught:
        ours(**kwargs)
    if failing == "constructor":
        assert caught.value is error
    assert caught.value.__traceback__.tb_next.tb_frame.f_code is GcsStorer.__init__.__code__
    seen = (type(caught.value), str(caught.value))
    with pytest.raises(Exception) as plain_caught:
        plain(**kwargs)
    assert seen == (type(plain_caught.value), str(plain_caught.value))


def test_positional_argument_fails_in_binding_before_the_base_initializer(Recorded, base_calls):
    with pytest.raises(TypeError, match=r"__init__\(\) takes 1 positional argument but 2 were given"):
        Recorded(FakeFileSystem())
    assert base_calls == []


def interpreter_unbound_free_variable_error():
    def outer():
        def inner():
            return value

        return inner
        value = None  # never reached: the cell stays empty

    try:
        outer()()
    except NameError as error:
        return error


def test_empty_class_cell_raises_the_interpreters_name_error_before_anything(GcsStorer, storer_module,
                                                                           monkeypatch):
    monkeypatch.setattr(storer_module, "super", lambda *args: pytest.fail("super called"), raising=False)
    cell = GcsStorer.__init__.__closure__[0]
    del cell.cell_contents
    try:
        try:
            raise KeyError("handled")
        except KeyError as handled:
            with pytest.raises(NameError) as caught:
                GcsStorer(fs=FakeFileSystem())
            assert caught.value.__context__ is handled
    finally:
        cell.cell_contents = GcsStorer
    model = interpreter_unbound_free_variable_error()
    assert str(caught.value) == str(model).replace("'value'", "'__class__'")
    assert caught.value.name == "__class__"
    assert caught.value.__traceback__.tb_next.tb_frame.f_code is GcsStorer.__init__.__code__


# The class call itself (not a subclass's): its keywords reach __init__ as
# the interpreter binds them, whatever the way in.

class Key(str):
    """A keyword name of a subclass of str, as a ** mapping may hold, that
    fails any comparison."""

    def __eq__(self, other):
        raise LookupError(f"{self} compared with {other}")

    __hash__ = str.__hash__


CLASS_CALLS = {
    "positional": lambda cls, fs: cls(fs),
    "self as keyword": lambda cls, fs: cls(self=1, fs=fs),
    "only self as keyword": lambda cls, fs: cls(self=1),
    "self made at run time": lambda cls, fs: cls(fs=fs, **{"".join(["se", "lf"]): 1}),
    "a name as long as self": lambda cls, fs: cls(fs=fs, sell=1),
    "name not a text": lambda cls, fs: cls(fs=fs, **{1: 2}),
    "name a str subclass": lambda cls, fs: cls(**{Key("fs"): fs}),
    "name a str subclass, not fs": lambda cls, fs: cls(fs=fs, **{Key("other"): 1}),
    "dictionary handed over": lambda cls, fs: call_with_dictionary(cls, {"fs": fs, "other": 1}),
    "through type.__call__": lambda cls, fs: type.__call__(cls, fs=fs, other=1),
    "no keywords": lambda cls, fs: cls.__new__(cls).__init__(),
}


def outcome_of(call):
    try:
        made = call()
    except Exception as error:
        return type(error), str(error).replace(storer_model.__name__ + ".", "")
    return "made", getattr(made, "options", None)


@pytest.mark.parametrize("call", CLASS_CALLS.values(), ids=CLASS_CALLS.keys())
def test_class_call_binds_its_keywords_as_the_model(GcsStorer, call, stand_in_gcsfs):
    fs = FakeFileSystem()
    assert outcome_of(lambda: call(GcsStorer, fs)) == outcome_of(lambda: call(storer_model.GcsStorer, fs))


def call_with_dictionary(cls, given):
    """cls(**given) as C code calls it: the dictionary itself handed over."""
    call = ctypes.pythonapi.PyObject_Call
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
    return call(cls, (), given)


def kwargs_seen_by_init(cls, given):
    """The kwargs local of cls.__init__ at its call event, for cls(**given)."""
    seen = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code.co_name == "__init__" and not seen:
            seen.append(frame.f_locals["kwargs"])

    sys.setprofile(profile)
    try:
        call_with_dictionary(cls, given)
    finally:
        sys.setprofile(None)
    return seen[0]


@pytest.mark.parametrize("cls", [storer_model.GcsStorer, None], ids=["model", "module"])
def test_init_gets_a_kwargs_dictionary_of_its_own(GcsStorer, cls):
    given = {"fs": FakeFileSystem(), "other": 1}
    kwargs = kwargs_seen_by_init(cls or GcsStorer, given)
    assert kwargs == given and kwargs is not given


def test_init_replaced_deleted_and_restored_on_the_class_takes_effect():
    # In a fresh interpreter: the class stays changed for what runs after.
    run_python(f"""
        from storer import GcsStorer
        from fake_fs import FakeFileSystem
        calls = []
        original = GcsStorer.__init__
        GcsStorer.__init__ = lambda self, **kwargs: calls.append(kwargs)
        made = GcsStorer(fs=1)
        assert calls == [{{"fs": 1}}] and not hasattr(made, "fs")
        del GcsStorer.__init__
        assert GcsStorer(fs=1).options == {{"fs": 1}}
        GcsStorer.__init__ = original
        fs = FakeFileSystem()
        assert GcsStorer(fs=fs).fs is fs
        try:
            GcsStorer(fs=1)
        except TypeError as error:
            assert str(error) == {MESSAGE!r}
        else:
            raise AssertionError("not refused")
    """, paths=[pathlib.Path(__file__).parent / "support"])


class Callable:
    """An initializer that is no descriptor: called without the instance."""

    def __call__(self, *args, **kwargs):
        record("callable", args, kwargs)


def record(kind, args, kwargs):
    seen = [type(arg).__name__ for arg in args]
    RECORDED.append((kind, seen, kwargs))


RECORDED = []

NEXT_INITIALIZERS = {
    "function": lambda: lambda self, **kwargs: record("function", (self,), kwargs),
    "staticmethod": lambda: staticmethod(lambda **kwargs: record("static", (), kwargs)),
    "classmethod": lambda: classmethod(lambda cls, **kwargs: record("class", (cls,), kwargs)),
    "callable object": Callable,
    "the framework's": None,  # the next class has none: IOStorer's
}


@pytest.mark.parametrize("make", NEXT_INITIALIZERS.values(), ids=NEXT_INITIALIZERS.keys())
def test_base_initializer_is_found_and_called_as_super_finds_it(GcsStorer, make):
    def outcomes(cls):
        namespace = {} if make is None else {"__init__": make()}
        RECORDED.clear()
        Next = type("Next", (qov_storer.IOStorer,), namespace)  # after cls in the MRO
        storer = type("Storer", (cls, Next), {})(fs=FakeFileSystem(), other=1)
        return RECORDED[:], getattr(storer, "options", None)

    assert outcomes(GcsStorer) == outcomes(storer_model.GcsStorer)
