#include "storer/methods.hpp"

PyObject* storer_init(CallFrame&, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "storer_init");
    return nullptr;
}

