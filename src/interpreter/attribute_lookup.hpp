// An attribute lookup that reports a missing attribute without raising:
// the interpreter's (3.11 and 3.12: _PyObject_LookupAttr, with
// STORER_USE_PRIVATE_HELPERS; 3.13: public as PyObject_GetOptionalAttr), or,
// always built, the generic lookup with its AttributeError cleared.
#pragma once
#include "foundation/python.hpp"
#include "interpreter/switches.h"

inline int lookup_optional_attr_public(PyObject* obj, PyObject* name, PyObject** found) {
    *found = PyObject_GetAttr(obj, name);
    if (*found != nullptr) {
        return 1;
    }
    if (!pending_exception_matches(PyExc_AttributeError)) {
        return -1;
    }
    PyErr_Clear();
    return 0;
}

// 1 and a new reference in *found; 0 and NULL when there is no such
// attribute; -1 with an exception set.
inline int lookup_optional_attr(PyObject* obj, PyObject* name, PyObject** found) {
#if STORER_USE_PRIVATE_HELPERS || STORER_GET_OPTIONAL_ATTR_IS_PUBLIC
    return STORER_GET_OPTIONAL_ATTR(obj, name, found);
#else
    return lookup_optional_attr_public(obj, name, found);
#endif
}
