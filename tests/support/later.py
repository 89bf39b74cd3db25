"""Work left pending for the storer's own pending-work checks.

A call through a slot (a subscription here), unlike a call instruction,
is not followed by the interpreter's pending-work check, nor is the return
that follows it. Work posted that way is therefore first seen by the next
check that the storer itself runs, which lets a test show where that check
is.
"""

import ctypes
import threading

import pytest


class Later:
    def __init__(self):
        testcapi = pytest.importorskip("_testcapi")
        set_async_exc = ctypes.pythonapi.PyThreadState_SetAsyncExc
        set_async_exc.argtypes = [ctypes.c_ulong, ctypes.py_object]
        set_async_exc.restype = ctypes.c_int
        self._post = type("Post", (), {
            "__getitem__": staticmethod(testcapi._pending_threadfunc),
            "__setitem__": staticmethod(set_async_exc),
        })()

    def pending_call(self, callable_):
        """callable_ runs at the next check; what it raises ends the loop."""
        self._post[callable_]

    def async_exception(self, exception_type):
        """exception_type is raised in this thread at the next check."""
        self._post[threading.get_ident()] = exception_type
