#include "storer/methods.hpp"

PyObject* storer_exists(CallFrame&, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "storer_exists");
    return nullptr;
}

PyObject* storer_read(CallFrame&, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "storer_read");
    return nullptr;
}

PyObject* storer_write(CallFrame&, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "storer_write");
    return nullptr;
}

PyObject* storer_remove(CallFrame&, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "storer_remove");
    return nullptr;
}

PyObject* storer_get_file_size(CallFrame&, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "storer_get_file_size");
    return nullptr;
}

