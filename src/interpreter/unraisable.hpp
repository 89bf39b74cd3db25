// A generator's failing close while it is finalized, to the unraisable
// hook as the interpreter reports it: up to 3.13 the report carries the
// generator as its object; from 3.14 on the generator is named in the
// report's text (PyErr_FormatUnraisable, public from 3.13 on), and the
// object is None.
#pragma once
#include "foundation/python.hpp"

#include "interpreter/version_rules.hpp"
#include "interpreter/versions/current.h"

#if STORER_FORMAT_UNRAISABLE_IS_PUBLIC
inline void report_failed_close(PyObject* generator) {
    if constexpr (generator_close_failure_reported_by_text) {
        PyErr_FormatUnraisable("Exception ignored while closing generator %R", generator);
    } else {
        PyErr_WriteUnraisable(generator);
    }
}
#else
inline void report_failed_close(PyObject* generator) { PyErr_WriteUnraisable(generator); }
#endif
