// The exception being handled, as the handler of a with statement makes it
// for the exit method.
//
// Knows CPython 3.11, 3.12 and 3.13: the innermost entry of the thread's
// handled-exception stack is tstate->exc_info, whose exc_value is the
// exception (NULL or None for "nothing handled").
#pragma once
#include "foundation/python.hpp"

#include <utility>

// Makes `exception` the one being handled (what sys.exception() reports)
// for the life of this object, and puts the previous value back
// afterwards. The public accessors are not used because reading reports
// the nearest handled exception of any enclosing generator, and writing
// that back would leave it in this entry.
class Handling {
public:
    explicit Handling(PyObject* exception)
        : saved_(std::exchange(PyThreadState_Get()->exc_info->exc_value, Py_NewRef(exception))) {}
    ~Handling() { Py_XSETREF(PyThreadState_Get()->exc_info->exc_value, saved_); }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    PyObject* saved_;  // owned; may be NULL or None for "nothing handled"
};
