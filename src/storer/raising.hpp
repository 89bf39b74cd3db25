// Exceptions the storer raises itself, made and raised as a raise
// statement does with `raise Type(message)`: the class is called with the
// message, and an exception being handled becomes the new one's context.
#pragma once
#include "foundation/call.hpp"

// raise type(message); always leaves an exception set.
inline void raise_new(PyObject* type, PyObject* message) {
    Ref exception = call(type, message);
    if (exception) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
    }
}

// raise type(utf8_message)
inline void raise_new(PyObject* type, const char* utf8_message) {
    Ref message = text(utf8_message);
    if (message) {
        raise_new(type, message.get());
    }
}
