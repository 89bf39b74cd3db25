#include "storer/methods.hpp"

// mkdir has no steps of its own: object storage has no directories to make.
PyObject* storer_mkdir(CallFrame&, PyObject* const*) { Py_RETURN_NONE; }

// The same for a call nobody watches: no frame is needed to run nothing.
PyObject* storer_mkdir_quick(PyObject* const*, Py_ssize_t, PyThreadState*) { Py_RETURN_NONE; }
