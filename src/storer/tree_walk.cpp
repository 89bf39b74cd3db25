#include "storer/methods.hpp"

PyObject* storer_walk_file(CallFrame&, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "storer_walk_file");
    return nullptr;
}

