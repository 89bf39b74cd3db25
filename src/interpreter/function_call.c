/* The interpreter's own view of its headers, from the first include on:
   part of what the internal headers declare differs from the public
   declarations. */
#define Py_BUILD_CORE 1
#include "interpreter/function_call.h"
#include "interpreter/switches.h"

#if STORER_USE_DIRECT_FUNCTION_ENTRY && STORER_EVAL_LOOP_TAKES_PUSHED_FRAME
#include "internal/pycore_frame.h"
#include STORER_FRAME_STRUCTS_HEADER
#include "internal/pycore_interp.h"
#endif
#undef Py_BUILD_CORE

#if STORER_USE_DIRECT_FUNCTION_ENTRY
/* The vectorcall of the interpreter's functions, the same in every
 * interpreter of the process; NULL until learnt. */
static vectorcallfunc interpreter_function_call;  // NOLINT(clang-diagnostic-unused-but-set-global): read from 3.12 on

int storer_function_call_init(PyCodeObject *code) {
    PyObject *globals = PyDict_New();
    PyObject *function = globals != NULL ? PyFunction_New((PyObject *)code, globals) : NULL;
    Py_XDECREF(globals);
    if (function == NULL) {
        return -1;
    }
    interpreter_function_call = ((PyFunctionObject *)function)->vectorcall;
    Py_DECREF(function);
    return 0;
}

#if STORER_EVAL_LOOP_TAKES_PUSHED_FRAME
/* What the interpreter's specialised call requires of a function: its own
 * vectorcall, a code that takes exactly `nargs` positional parameters and
 * nothing else and runs with fast locals, no frame-evaluation hook, and
 * room for the frame in the thread's frame stack. */
static int enters_directly(PyThreadState *tstate, PyFunctionObject *function, Py_ssize_t nargs) {
    PyCodeObject *code = (PyCodeObject *)function->func_code;
    return function->vectorcall == interpreter_function_call && code->co_argcount == nargs
           && code->co_kwonlyargcount == 0
           && (code->co_flags & (CO_VARARGS | CO_VARKEYWORDS | CO_OPTIMIZED)) == CO_OPTIMIZED
           && tstate->interp->eval_frame == NULL && _PyThreadState_HasStackSpace(tstate, code->co_framesize);
}
#endif

PyObject *storer_call_function(PyThreadState *tstate, PyObject *callable, PyObject *const *args, size_t nargsf) {
    PyFunctionObject *function = (PyFunctionObject *)callable;
#if STORER_EVAL_LOOP_TAKES_PUSHED_FRAME
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (enters_directly(tstate, function, nargs)) {
        /* The frame takes a reference to the function and to each argument,
         * or borrows them from the caller, which holds them throughout; the
         * eval loop pops and clears it. */
#if STORER_USE_BORROWED_FRAME_REFERENCES
        _PyInterpreterFrame *frame = STORER_PUSH_FUNCTION_FRAME_BORROWING(tstate, callable, (int)nargs);
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            frame->localsplus[i] = STORER_FRAME_BORROWED_ARGUMENT(args[i]);
        }
#else
        _PyInterpreterFrame *frame = STORER_PUSH_FUNCTION_FRAME(tstate, callable, (int)nargs);
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            frame->localsplus[i] = STORER_FRAME_ARGUMENT(args[i]);
        }
#endif
        return _PyEval_EvalFrameDefault(tstate, frame, 0);
    }
#else
    (void)tstate;
#endif
    return function->vectorcall(callable, args, nargsf, NULL);
}

#else
/* Every call goes through the interpreter's generic call. */
int storer_function_call_init(PyCodeObject *code) {
    (void)code;
    return 0;
}

PyObject *storer_call_function(PyThreadState *tstate, PyObject *callable, PyObject *const *args, size_t nargsf) {
    (void)tstate;
    return PyObject_Vectorcall(callable, args, nargsf, NULL);
}
#endif
