// Lookup on a type and its bases only, through the type's attribute cache,
// as special-method lookup does.
//
// Knows CPython 3.11, 3.12 and 3.13, which all export _PyType_Lookup.
#pragma once
#include "outside/python.hpp"

// Borrowed; NULL, with no exception set, when no class of the MRO has it.
inline PyObject* find_in_type(PyTypeObject* type, PyObject* name) { return _PyType_Lookup(type, name); }
