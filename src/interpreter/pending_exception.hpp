// The exception being raised, set aside and raised again, and taken off
// the thread as an exception object.
//
// Knows CPython 3.11, which keeps it as a (type, value, traceback) triple,
// and 3.12 and 3.13, which keep one normalized exception object.
#pragma once
#include "interpreter/exception_aside.h"
#include "foundation/call.hpp"
#include "foundation/ref.hpp"

// Keeps the pending exception, if any, off the thread for its own life and
// raises it again at the end, so that cleanup code in between may call into
// Python (and fail) without losing it.
class ExceptionAside {
public:
    ExceptionAside() noexcept : aside_(storer_exception_set_aside()) {}
    ~ExceptionAside() { storer_exception_put_back(&aside_); }
    ExceptionAside(const ExceptionAside&) = delete;
    ExceptionAside& operator=(const ExceptionAside&) = delete;

private:
    StorerExceptionAside aside_;
};

// Takes the pending exception off the thread, normalized and with its
// traceback stored on it, as the interpreter's handlers receive it. Empty
// when none is pending.
inline Ref take_pending_exception() {
#if STORER_EXCEPTION_IS_ONE_OBJECT
    return Ref::steal(PyErr_GetRaisedException());
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && traceback != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Ref::steal(value);
#endif
}

// Raises `error` again with the traceback it carries now, as a re-raise
// does.
inline void raise_exception(Ref error) {
#if STORER_EXCEPTION_IS_ONE_OBJECT
    PyErr_SetRaisedException(error.release());
#else
    PyObject* traceback = PyException_GetTraceback(error.get());
    PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(error.get())));
    PyErr_Restore(type, error.release(), traceback);
#endif
}

// Sets `attribute` of the pending exception to `value` (the interpreter
// names the variable on its NameErrors this way); the exception stays
// pending, and a failure to set it is dropped.
inline void annotate_pending_exception(const char* attribute, PyObject* value) {
    Ref error = take_pending_exception();
    Ref name = error ? text(attribute) : Ref();
    if (error && (!name || PyObject_SetAttr(error.get(), name.get(), value) < 0)) {
        PyErr_Clear();
    }
    raise_exception(std::move(error));
}
