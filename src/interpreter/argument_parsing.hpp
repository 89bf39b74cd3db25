// The interpreter's argument checks for functions written in C, which
// raise its own messages.
//
// Knows CPython 3.11 and 3.12, which declare them in their public
// headers, and 3.13, which moved them to its internal headers but still
// exports them.
#pragma once
#include "interpreter/versions/current.h"

#if !STORER_ARG_CHECK_DECLARED
extern "C" PyAPI_FUNC(int) _PyArg_CheckPositional(const char* name, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max);
#endif

// True when `nargs` positional arguments are within [min, max]; else false
// with the interpreter's TypeError for `name`.
inline bool check_positional_count(const char* name, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max) {
    return (min <= nargs && nargs <= max) || _PyArg_CheckPositional(name, nargs, min, max);
}
