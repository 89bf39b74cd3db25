// The setter of a name attribute (__name__, __qualname__) that must hold a
// text, refusing anything else (and deletion) with the interpreter's
// TypeError `message`, as function and generator objects do.
#pragma once
#include "foundation/python.hpp"

inline int set_text_attribute(PyObject** slot, PyObject* value, const char* message) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    Py_XSETREF(*slot, Py_NewRef(value));
    return 0;
}
