#include "storer/methods.hpp"

PyObject* storer_get_data_path(CallFrame&, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "storer_get_data_path");
    return nullptr;
}

PyObject* storer_join(CallFrame&, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "storer_join");
    return nullptr;
}

