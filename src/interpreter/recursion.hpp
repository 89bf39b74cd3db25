// Recursion accounting for a call of a method or a resumption of a
// resumable object, counted as the interpreter counts a Python frame.
//
// Knows CPython 3.11, where one counter, bounded by sys.getrecursionlimit(),
// counts every level; and 3.12 and 3.13, which count Python frames against
// that limit (tstate->py_recursion_remaining) and C levels separately
// against a fixed bound. A level of this module is both: a Python frame to
// the caller, and C stack to the machine.
#pragma once
#include "interpreter/switches.h"

#if STORER_PYTHON_LEVELS_COUNTED_APART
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

#if STORER_USE_INLINE_RECURSION_CHECK
// The interpreter's own check past the C limit (the level's counter is
// already taken), exported though not public.
extern "C" int _Py_CheckRecursiveCall(PyThreadState* tstate, const char* where);
#endif

// True when the C level past the counter is refused (RecursionError set),
// as the interpreter's Py_EnterRecursiveCall() decides it, inline: every
// call of a method asks.
inline bool c_level_refused(PyThreadState* tstate) {
#if STORER_USE_INLINE_RECURSION_CHECK
    return STORER_C_LEVEL_EXHAUSTED(STORER_C_LEVELS_REMAINING(tstate)--) && _Py_CheckRecursiveCall(tstate, "") != 0;
#else
    (void)tstate;
    return Py_EnterRecursiveCall("") != 0;
#endif
}

// True to go on, one level deeper; false with RecursionError set.
// `tstate` is the calling thread's.
inline bool enter_call_level(PyThreadState* tstate) {
#if STORER_PYTHON_LEVELS_COUNTED_APART
    if (tstate->py_recursion_remaining-- <= 0 && python_level_refused(tstate)) {
        return false;
    }
    if (c_level_refused(tstate)) {
        tstate->py_recursion_remaining++;
        return false;
    }
    return true;
#else
    return !c_level_refused(tstate);
#endif
}

// True when `levels` more levels are open without any check past the
// counters: steps that stand for that many levels and call nothing deeper
// may then go by without counting them. `tstate` is the calling thread's.
inline bool call_levels_open(PyThreadState* tstate, int levels) {
#if STORER_C_RECURSION_BY_STACK_ADDRESS
    // Steps that call nothing deeper take no stack worth checking.
    return tstate->py_recursion_remaining >= levels;
#elif STORER_PYTHON_LEVELS_COUNTED_APART
    return tstate->py_recursion_remaining >= levels && STORER_C_LEVELS_REMAINING(tstate) >= levels;
#else
    return STORER_C_LEVELS_REMAINING(tstate) >= levels;
#endif
}

// The level entered by a successful enter_call_level().
inline void leave_call_level(PyThreadState* tstate) {
#if STORER_USE_INLINE_RECURSION_CHECK
    STORER_C_LEVELS_REMAINING(tstate)++;
#else
    (void)tstate;
    Py_LeaveRecursiveCall();
#endif
#if STORER_PYTHON_LEVELS_COUNTED_APART
    tstate->py_recursion_remaining++;
#endif
}
