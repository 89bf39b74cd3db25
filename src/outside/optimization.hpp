// The interpreter's optimization level, as its compiler reads it when it
// compiles a module: from -OO on (sys.flags.optimize >= 2) a module keeps
// no docstrings.
#pragma once
#include "outside/ref.hpp"

// True when docstrings are to be left out. The flags are the process's
// own and never change, so they are read once, at the first load.
inline bool docstrings_removed() {
    static const bool removed = [] {
        PyObject* flags = PySys_GetObject("flags");  // borrowed
        if (flags == nullptr) {
            return false;
        }
        Ref level = Ref::steal(PyObject_GetAttrString(flags, "optimize"));
        long value = level ? PyLong_AsLong(level.get()) : 0;
        if (value == -1 && PyErr_Occurred()) {
            PyErr_Clear();  // sys.flags is the interpreter's own; a broken one means no -OO
            value = 0;
        }
        return value >= 2;
    }();
    return removed;
}
