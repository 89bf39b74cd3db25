// The argument checks for functions written in C, with the interpreter's
// own messages: its exported check with STORER_USE_PRIVATE_HELPERS (3.11
// and 3.12 declare it in their public headers; 3.13 moved it to its
// internal headers but still exports it), else, and always built, the same
// messages made here.
#pragma once
#include "interpreter/switches.h"

#if STORER_USE_PRIVATE_HELPERS && !STORER_ARG_CHECK_DECLARED
extern "C" PyAPI_FUNC(int) _PyArg_CheckPositional(const char* name, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max);
#endif

// The public form of the check below.
inline bool check_positional_count_public(const char* name, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max) {
    // The interpreter's messages, word for word.
    if (nargs < min) {
        PyErr_Format(PyExc_TypeError, "%.200s expected %s%zd argument%s, got %zd", name, min == max ? "" : "at least ",
                     min, min == 1 ? "" : "s", nargs);
        return false;
    }
    if (nargs > max) {
        PyErr_Format(PyExc_TypeError, "%.200s expected %s%zd argument%s, got %zd", name, min == max ? "" : "at most ",
                     max, max == 1 ? "" : "s", nargs);
        return false;
    }
    return true;
}

// True when `nargs` positional arguments are within [min, max]; else false
// with the interpreter's TypeError for `name`.
inline bool check_positional_count(const char* name, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max) {
#if STORER_USE_PRIVATE_HELPERS
    return (min <= nargs && nargs <= max) || _PyArg_CheckPositional(name, nargs, min, max);
#else
    return check_positional_count_public(name, nargs, min, max);
#endif
}
