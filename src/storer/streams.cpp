#include "storer/methods.hpp"

PyObject* storer_get_io_stream(CallFrame&, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "storer_get_io_stream");
    return nullptr;
}

PyObject* storer_get_io_wb_stream(CallFrame&, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "storer_get_io_wb_stream");
    return nullptr;
}

