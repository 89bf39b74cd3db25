#include "storer/scoped_use.hpp"

#include "function/exceptions.hpp"
#include "function/lookups.hpp"
#include "function/method_table.hpp"
#include "foundation/call.hpp"
#include "foundation/names.hpp"

#include <utility>

namespace {

// Special-method lookup: the type and its bases only, bound through the
// descriptor's get slot when it has one. An attribute whose type binds as
// a method (functions above all) is kept unbound and called with the
// object in front, as the interpreter's own method calls do: the same
// call, without a bound-method object made and dropped at every use.
// Empty callable, no exception, when the type has no such attribute.
// Every block looks up the same two names, mostly on one type of opened
// object: the lookup is cached per name.
STORER_INLINE Special lookup_special(const CallFrame& frame, SpecialMethodCache& cache, PyObject* obj, PyObject* name) {
    PyObject* found = find_special_method(cache, Py_TYPE(obj), name, frame.interpreter());  // borrowed
    if (found == nullptr) {
        return Special{};
    }
    bool unbound = false;
    Ref callable = bound_for_call(found, obj, Py_TYPE(obj), &unbound);
    return Special{std::move(callable), unbound};
}

// exit(type(E), E, E.__traceback__) with E handled, and the truth of its
// result, tested while E is still handled (so an exception from either
// gets E as its context): 1 to suppress E, 0 not to, -1 on an exception.
int call_exit(const CallFrame& frame, const Special& exit, PyObject* opened, PyObject* error) {
    Handling handling(error);
    Ref traceback = Ref::steal(PyException_GetTraceback(error));
    Ref result = call_special(frame, exit, opened, reinterpret_cast<PyObject*>(Py_TYPE(error)), error,
                              traceback ? traceback.get() : Py_None);
    if (!result) {
        return -1;
    }
    return PyObject_IsTrue(result.get());
}

// The interpreter's with statement names the missing method, and hints at
// async with for an asynchronous context manager (from 3.14 on).
bool supports_async_protocol(PyObject* obj) {
    for (const char* name : {"__aenter__", "__aexit__"}) {
        PyObject* text = interned_text(name);  // borrowed, kept for the process
        if (text == nullptr || find_in_type(Py_TYPE(obj), text) == nullptr) {
            PyErr_Clear();
            return false;
        }
    }
    return true;
}

void raise_missing(PyObject* opened, bool enter) {
    const char* method = enter ? "__enter__" : "__exit__";
    if constexpr (with_errors_name_the_missing_method) {
        const char* hint = supports_async_protocol(opened)
            ? " but it supports the asynchronous context manager protocol. Did you mean to use "
              "'async with'?"
            : "";
        PyErr_Format(PyExc_TypeError, "'%T' object does not support the context manager protocol (missed %s method)%s",
                     opened, method, hint);
    } else if (enter) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol",
                     Py_TYPE(opened)->tp_name);
    } else {
        PyErr_Format(PyExc_TypeError,
                     "'%.200s' object does not support the context manager protocol (missed __exit__ method)",
                     Py_TYPE(opened)->tp_name);
    }
}

constinit SpecialMethodCache enter_cache{};
constinit SpecialMethodCache exit_cache{};

}  // namespace

bool ScopedUse::enter(const CallFrame& frame, PyObject* opened) {
    Special enter = lookup_special(frame, enter_cache, opened, names.dunder_enter);
    if (!enter.callable) {
        if (!PyErr_Occurred()) {
            raise_missing(opened, true);
        }
        return false;
    }
    Ref stream = call_special(frame, enter, opened);
    if (!stream) {
        return false;
    }
    // Looked up only now, after entering: an object without __exit__ has
    // been entered when the error is raised, and is not exited.
    Special exit = lookup_special(frame, exit_cache, opened, names.dunder_exit);
    if (!exit.callable) {
        if (!PyErr_Occurred()) {
            raise_missing(opened, false);
        }
        return false;
    }
    opened_ = Ref::borrow(opened);
    stream_ = std::move(stream);
    exit_ = std::move(exit);
    return true;
}

bool ScopedUse::exit_with_pending_exception(CallFrame& frame) {
    frame.add_traceback();
    Special exit = std::move(exit_);
    if (!exit.callable) {
        return false;
    }
    Ref error = take_pending_exception();
    int suppress = call_exit(frame, exit, opened_.get(), error.get());
    exit.callable.reset();
    release();
    if (suppress == 0) {
        raise_exception(std::move(error));
    }
    return suppress > 0;
}

int ScopedUse::traverse(visitproc visit, void* arg) {
    Py_VISIT(opened_.get());
    Py_VISIT(stream_.get());
    Py_VISIT(exit_.callable.get());
    return 0;
}
