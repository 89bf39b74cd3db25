// The interpreter's optimization level, as its compiler reads it when it
// compiles a module: from -OO on (sys.flags.optimize >= 2) a module keeps
// no docstrings.
#pragma once
#include "foundation/call.hpp"

namespace optimization_detail {
// -1 until read. A plain variable, not a function-local static: the module
// holds the interpreter's lock whenever it reads it, and a guarded static
// would make the module need the C++ runtime for its guard functions alone.
inline int docstrings_removed_state = -1;

inline bool read_docstrings_removed() {
    PyObject* flags = PySys_GetObject("flags");  // borrowed
    if (flags == nullptr) {
        return false;
    }
    Ref level = get_attr_named(flags, "optimize");
    long value = level ? PyLong_AsLong(level.get()) : 0;
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();  // sys.flags is the interpreter's own; a broken one means no -OO
        value = 0;
    }
    return value >= 2;
}
}  // namespace optimization_detail

// True when docstrings are to be left out. The flags are the process's
// own and never change, so they are read once, at the first load.
inline bool docstrings_removed() {
    int& state = optimization_detail::docstrings_removed_state;
    if (state < 0) {
        state = optimization_detail::read_docstrings_removed() ? 1 : 0;
    }
    return state == 1;
}
