/* Calls of Python functions from the methods' steps, entered as the
 * interpreter's specialised call of a Python function enters them: when
 * the arguments are exactly the function's positional parameters, its
 * frame is pushed onto the thread's frame stack and its locals are set here,
 * and the eval loop runs it. The function's own vectorcall would get there
 * through a generic binding of the arguments that costs more than the body
 * of a short function.
 *
 * Knows CPython 3.12 and 3.13 (and 3.14, 3.15), whose eval loop takes a
 * pushed frame over (it pops it on return and on unwinding), and 3.11,
 * whose eval loop leaves its entry frame to the caller: there the frame is
 * cleared and popped here once the eval loop returns, as the interpreter's
 * own caller of the loop does. On a version whose frame push this file
 * does not know every call goes through the vectorcall
 * (versions/current.h). */
#pragma once
#include <Python.h>

#include "interpreter/switches.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Learns the vectorcall that the interpreter gives every function, from a
 * function it makes of `code`. A function whose vectorcall was replaced
 * (PyFunction_SetVectorcall) is then always called through it. 0, or -1
 * with an exception set. */
int storer_function_call_init(PyCodeObject *code);

#if STORER_USE_DIRECT_FUNCTION_ENTRY
/* The vectorcall that the interpreter gives every function (learnt by
 * storer_function_call_init; NULL until then). */
extern vectorcallfunc storer_interpreter_function_call;
#endif

/* Whether storer_call_function's call of `callable` takes references of
 * its own to the function and to every argument before any code runs: a
 * Python function with the interpreter's own vectorcall, whose frame holds
 * them (as the interpreter's call of a function does, the frame is laid out
 * first). Its caller may then hand it borrowed references that nothing can
 * release before the call. Never where the frame borrows them in turn
 * (STORER_USE_BORROWED_FRAME_REFERENCES): then only the caller holds them,
 * and the callee's own code could release the last reference. */
static inline int storer_call_takes_references(PyObject *callable) {
#if STORER_USE_DIRECT_FUNCTION_ENTRY && !STORER_USE_BORROWED_FRAME_REFERENCES
    return PyFunction_Check(callable) && ((PyFunctionObject *)callable)->vectorcall == storer_interpreter_function_call;
#else
    (void)callable;
    return 0;
#endif
}

/* function(*args) for `function` a Python function (PyFunction_Check),
 * `nargsf` as for a vectorcall, no keywords; `tstate` is the calling
 * thread's. A new reference, or NULL with an exception set. */
PyObject *storer_call_function(PyThreadState *tstate, PyObject *function, PyObject *const *args, size_t nargsf);

#ifdef __cplusplus
}
#endif
