"""The filesystem's operations are called as the plain model calls them,
whatever kind of callable they are: what each gets, what it gives back,
and what it sees of the stack, for the module and the model alike."""

import functools
import gc
import sys

import pytest
import storer_model
from fake_fs import FakeFileSystem
from outcomes import outcome


def closure_over_argument():
    def exists(self, path):
        return (lambda: path)()  # path is a cell

    return exists


OPERATIONS = {
    "exact": lambda: lambda self, path: ("exact", path),
    "default left": lambda: lambda self, path, extra="d": ("default", path, extra),
    "collecting": lambda: lambda self, *args: ("collecting", args),
    "keywords": lambda: lambda self, path, **kwargs: ("keywords", path, kwargs),
    "keyword-only": lambda: lambda self, path, *, flag=True: ("keyword-only", path, flag),
    "too few parameters": lambda: lambda self: "never",
    "cell argument": closure_over_argument,
    "generator": lambda: (lambda self, path: (yield path)),
    "partial": lambda: functools.partialmethod(lambda self, path, tag: (tag, path), "partial"),
    "builtin": lambda: staticmethod(len),
    "raising": lambda: lambda self, path: 1 / 0,
    "caller's frame": lambda: lambda self, path: sys._getframe(1).f_code.co_name,
}


def run_exists(storer_class, operation):
    fs_class = type("FileSystem", (FakeFileSystem,), {"exists": operation})

    def call():
        result = storer_class(fs=fs_class()).exists("bucket/key")
        return list(result) if hasattr(result, "__next__") else result

    return outcome(call)


@pytest.mark.parametrize("make", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_each_kind_of_operation_is_called_as_the_model_calls_it(GcsStorer, make):
    assert run_exists(GcsStorer, make()) == run_exists(storer_model.GcsStorer, make())


@pytest.mark.parametrize("depth", [50, 300])
def test_a_filesystem_calling_back_into_storers_many_levels_deep(GcsStorer, depth):
    # Each level is a method and a filesystem function: the frames outgrow
    # the first piece of the thread's frame stack.
    class Chained(FakeFileSystem):
        def exists(self, path):
            return self.next.exists(path) + 1 if self.next is not None else 0

    def chain(storer_class):
        storer = None
        for _ in range(depth):
            fs = Chained()
            fs.next = storer
            storer = storer_class(fs=fs)
        return storer.exists("bucket/key")

    assert chain(GcsStorer) == chain(storer_model.GcsStorer) == depth - 1


def keeps_its_frame():
    def exists(self, path):
        return [sys._getframe()]

    return exists


@pytest.mark.parametrize("make", [keeps_its_frame, OPERATIONS["generator"]], ids=["frame kept", "generator"])
def test_what_outlives_an_operations_call_keeps_what_the_call_was_given(GcsStorer, make):
    """The frame of an operation that outlives its call (a frame object
    kept, a generator's frame) still holds the filesystem and the location
    after the storer and the caller have dropped them."""

    def run(storer_class):
        fs_class = type("FileSystem", (FakeFileSystem,), {"exists": make()})
        storer = storer_class(fs=fs_class())
        result = storer.exists("".join(["bucket/", "key-", str(len(fs_class.__name__))]))
        del storer, fs_class
        gc.collect()
        if hasattr(result, "__next__"):
            return list(result)
        kept = result[0].f_locals
        return kept["path"], type(kept["self"]).__name__, kept["self"].log

    assert run(GcsStorer) == run(storer_model.GcsStorer)


def keeps_own_frame(self, path):
    local = [path]
    return sys._getframe(), local


def raises_keeping_frame(self, path):
    local = [path]
    raise OSError(local)


@pytest.mark.parametrize("operation", [keeps_own_frame, raises_keeping_frame])
def test_an_operations_frame_kept_past_its_run(GcsStorer, operation):
    # The operation's frame outlives the call (returned, or in the
    # traceback): it keeps its locals, its line and its callers.
    def kept(storer_class):
        storer = storer_class(fs=type("FileSystem", (FakeFileSystem,), {"exists": operation})())
        try:
            frame, _ = storer.exists("bucket/key")
        except OSError as error:
            tb = error.__traceback__
            while tb.tb_next is not None:
                tb = tb.tb_next
            frame = tb.tb_frame
        callers = []
        back = frame.f_back
        while back is not None and len(callers) < 2:
            callers.append(back.f_code.co_name)
            back = back.f_back
        return frame.f_code.co_name, frame.f_lineno, dict(frame.f_locals).keys() - {"self"}, frame.f_locals["local"], callers

    assert kept(GcsStorer) == kept(storer_model.GcsStorer)


def test_an_operation_that_lets_go_of_its_filesystem_and_itself(GcsStorer):
    # The running operation takes the filesystem out of the storer and
    # itself out of its class: both stay alive for the rest of the call.
    def run(storer_class):
        class FileSystem(FakeFileSystem):
            def exists(self, path):
                if self.drop:
                    del FileSystem.exists
                    del storer.fs
                    gc.collect()
                return type(self).__name__, self.drop, path

        storer = storer_class(fs=FileSystem())
        storer.fs.drop = False
        results = [storer.exists("a"), storer.exists("b")]  # the lookups' caches are filled by then
        storer.fs.drop = True
        results.append(storer.exists("c"))
        results.append(outcome(lambda: storer.exists("d")))
        return results

    assert run(GcsStorer) == run(storer_model.GcsStorer)
