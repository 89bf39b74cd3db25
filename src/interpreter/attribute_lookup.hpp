// An attribute lookup that reports a missing attribute without raising.
//
// Knows CPython 3.11 and 3.12 (_PyObject_LookupAttr) and 3.13, where it
// became public as PyObject_GetOptionalAttr.
#pragma once
#include "interpreter/versions/current.h"

// 1 and a new reference in *found; 0 and NULL when there is no such
// attribute; -1 with an exception set.
inline int lookup_optional_attr(PyObject* obj, PyObject* name, PyObject** found) {
    return STORER_GET_OPTIONAL_ATTR(obj, name, found);
}
