#include "storer/methods.hpp"

// mkdir has no steps of its own: object storage has no directories to make.
PyObject* storer_mkdir(CallFrame&, PyObject* const*) { Py_RETURN_NONE; }
