// The type comparison, a patch of the interpreter's type type: for == and
// != between types, each stand-in type compares as the interpreter's type
// it stands for, so `type(GcsStorer.read) == types.FunctionType` holds.
// Identity still tells them apart. Installed once per process.
//
// Knows CPython 3.11: it wraps PyType_Type.tp_richcompare, which is
// process-wide.
#pragma once
#include "foundation/python.hpp"

// `method_type` compares as the function type, `generator_type` as the
// generator type.
void install_type_comparison(PyTypeObject* method_type, PyTypeObject* generator_type);
