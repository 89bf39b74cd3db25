// Recursion accounting for a call of a method or a resumption of a
// resumable object, counted as the interpreter counts a Python frame.
//
// Knows CPython 3.11, where one counter, bounded by sys.getrecursionlimit(),
// counts every level; and 3.12 and 3.13, which count Python frames against
// that limit (tstate->py_recursion_remaining) and C levels separately
// against a fixed bound. A level of this module is both: a Python frame to
// the caller, and C stack to the machine.
#pragma once
#include "outside/python.hpp"

#if PY_VERSION_HEX >= 0x030C0000
// The interpreter's check past the Python limit, as its eval loop makes it
// (the routine itself is not exported): one RecursionError, with some
// headroom for handling it.
inline bool python_level_refused(PyThreadState* tstate) {
    if (tstate->recursion_headroom) {
        if (tstate->py_recursion_remaining < -50) {
            Py_FatalError("Cannot recover from Python stack overflow.");
        }
        return false;
    }
    if (tstate->py_recursion_remaining <= 0) {
        tstate->recursion_headroom++;
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded");
        tstate->recursion_headroom--;
        ++tstate->py_recursion_remaining;
        return true;
    }
    return false;
}
#endif

// True to go on, one level deeper; false with RecursionError set.
inline bool enter_call_level() {
#if PY_VERSION_HEX >= 0x030C0000
    PyThreadState* tstate = PyThreadState_Get();
    if (tstate->py_recursion_remaining-- <= 0 && python_level_refused(tstate)) {
        return false;
    }
    if (Py_EnterRecursiveCall("")) {
        tstate->py_recursion_remaining++;
        return false;
    }
    return true;
#else
    return Py_EnterRecursiveCall("") == 0;
#endif
}

// The level entered by a successful enter_call_level().
inline void leave_call_level() {
    Py_LeaveRecursiveCall();
#if PY_VERSION_HEX >= 0x030C0000
    PyThreadState_Get()->py_recursion_remaining++;
#endif
}
