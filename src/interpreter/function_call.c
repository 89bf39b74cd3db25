/* The interpreter's own view of its headers, from the first include on:
   part of what the internal headers declare differs from the public
   declarations. */
#define Py_BUILD_CORE 1
#include "interpreter/function_call.h"
#include "interpreter/switches.h"

#if STORER_USE_DIRECT_FUNCTION_ENTRY && (STORER_EVAL_LOOP_TAKES_PUSHED_FRAME || STORER_EVAL_LOOP_LEAVES_ENTRY_FRAME)
#include "internal/pycore_frame.h"
#include STORER_FRAME_STRUCTS_HEADER
#include "internal/pycore_interp.h"
#endif
#undef Py_BUILD_CORE

#if STORER_USE_DIRECT_FUNCTION_ENTRY && STORER_EVAL_LOOP_LEAVES_ENTRY_FRAME
#include <frameobject.h>
#include <string.h>

#include "interpreter/method_frames.h"
#endif

#if STORER_USE_DIRECT_FUNCTION_ENTRY
/* The vectorcall of the interpreter's functions, the same in every
 * interpreter of the process; NULL until learnt. */
vectorcallfunc storer_interpreter_function_call;

int storer_function_call_init(PyCodeObject *code) {
    PyObject *globals = PyDict_New();
    PyObject *function = globals != NULL ? PyFunction_New((PyObject *)code, globals) : NULL;
    Py_XDECREF(globals);
    if (function == NULL) {
        return -1;
    }
    storer_interpreter_function_call = ((PyFunctionObject *)function)->vectorcall;
    Py_DECREF(function);
    return 0;
}

#if STORER_EVAL_LOOP_TAKES_PUSHED_FRAME || STORER_EVAL_LOOP_LEAVES_ENTRY_FRAME
/* What the interpreter's specialised call requires of a function: its own
 * vectorcall, a code that takes exactly `nargs` positional parameters and
 * nothing else and runs with fast locals, no frame-evaluation hook, and
 * room for the frame in the thread's frame stack. */
static int enters_directly(PyThreadState *tstate, PyFunctionObject *function, Py_ssize_t nargs) {
    PyCodeObject *code = (PyCodeObject *)function->func_code;
    return function->vectorcall == storer_interpreter_function_call && code->co_argcount == nargs
           && code->co_kwonlyargcount == 0
           && (code->co_flags & (CO_VARARGS | CO_VARKEYWORDS | CO_OPTIMIZED)) == CO_OPTIMIZED
           && tstate->interp->eval_frame == NULL && _PyThreadState_HasStackSpace(tstate, STORER_CODE_FRAME_WORDS(code));
}
#endif

#if STORER_EVAL_LOOP_LEAVES_ENTRY_FRAME
/* The frame outlives its run in its frame object, which something still
 * holds (a traceback, sys._getframe()'s caller): the frame's data moves
 * there with the references it owns, and f_back becomes the caller's frame
 * object, as the interpreter does when it clears such a frame. A frame that
 * never reached its first instruction reads as if it had. */
static void keep_in_frame_object(PyFrameObject *owner, _PyInterpreterFrame *frame) {
    storer_frame_keep_caller(owner);
    _PyInterpreterFrame *kept = (_PyInterpreterFrame *)owner->_f_frame_data;
    memcpy(kept, frame, (size_t)((char *)&frame->localsplus[frame->stacktop] - (char *)frame));
    owner->f_frame = kept;
    kept->owner = FRAME_OWNED_BY_FRAME_OBJECT;
    kept->previous = NULL;
    if (_PyFrame_IsIncomplete(kept)) {
        kept->prev_instr = _PyCode_CODE(kept->f_code) + kept->f_code->_co_firsttraceable;
    }
    if (!PyObject_GC_IsTracked((PyObject *)owner)) {
        PyObject_GC_Track(owner);
    }
}

/* The end of the entry frame the eval loop has returned from, unlinked by
 * then, and its pop off the data stack, as the interpreter's own caller of
 * the eval loop does: the frame releases what it owns (its function, code,
 * locals and the rest of its value stack), or hands it to its frame
 * object. Releasing may run any code; the frame is reachable from nowhere
 * by then, and one more level is left for it. */
static void clear_and_pop(PyThreadState *tstate, _PyInterpreterFrame *frame) {
    tstate->recursion_remaining--;
    PyFrameObject *made = frame->frame_obj;
    frame->frame_obj = NULL;
    if (made != NULL && Py_REFCNT(made) > 1) {
        keep_in_frame_object(made, frame);
        Py_DECREF(made);
    } else {
        Py_XDECREF(made); /* nobody else has it, and it never owned the data */
        for (int i = 0; i < frame->stacktop; i++) {
            Py_XDECREF(frame->localsplus[i]);
        }
        Py_XDECREF(frame->f_locals);
        Py_DECREF(frame->f_func);
        Py_DECREF(frame->f_code);
    }
    tstate->recursion_remaining++;
    tstate->datastack_top = (PyObject **)frame;
}

/* function(*args) in a frame pushed here, as the interpreter's specialised
 * call lays it out; the eval loop runs it and leaves it to be cleared. */
static PyObject *enter_and_clear(PyThreadState *tstate, PyFunctionObject *function, PyObject *const *args,
                                 Py_ssize_t nargs) {
    PyCodeObject *code = (PyCodeObject *)function->func_code;
    _PyInterpreterFrame *frame = (_PyInterpreterFrame *)tstate->datastack_top;
    tstate->datastack_top += STORER_CODE_FRAME_WORDS(code);
    _PyFrame_InitializeSpecials(frame, (PyFunctionObject *)Py_NewRef(function), NULL, code->co_nlocalsplus);
    Py_ssize_t i = 0;
    for (; i < nargs; ++i) {
        frame->localsplus[i] = Py_NewRef(args[i]);
    }
    for (; i < code->co_nlocalsplus; ++i) {
        frame->localsplus[i] = NULL;
    }
    PyObject *result = _PyEval_EvalFrameDefault(tstate, frame, 0);
    clear_and_pop(tstate, frame);
    return result;
}
#endif

#if STORER_EVAL_LOOP_TAKES_PUSHED_FRAME
/* The frame takes a reference to the function and to each argument, or
 * borrows them from the caller, which holds them throughout; the eval loop
 * pops and clears it. */
#if STORER_USE_BORROWED_FRAME_REFERENCES
#define STORER_CALL_FRAME(tstate, callable, nargs) STORER_PUSH_FUNCTION_FRAME_BORROWING(tstate, callable, nargs)
#define STORER_CALL_ARGUMENT(obj) STORER_FRAME_BORROWED_ARGUMENT(obj)
#else
#define STORER_CALL_FRAME(tstate, callable, nargs) STORER_PUSH_FUNCTION_FRAME(tstate, callable, nargs)
#define STORER_CALL_ARGUMENT(obj) STORER_FRAME_ARGUMENT(obj)
#endif

/* The arguments into the frame's first locals: the few that a filesystem's
 * operation takes one by one, where the compiler's loop spends more on
 * choosing between its vector and its single steps than on the moves. */
static inline void place_arguments(_PyInterpreterFrame *frame, PyObject *const *args, Py_ssize_t nargs) {
    switch (nargs) {
    case 0:
        break;
    case 1:
        frame->localsplus[0] = STORER_CALL_ARGUMENT(args[0]);
        break;
    case 2:
        frame->localsplus[0] = STORER_CALL_ARGUMENT(args[0]);
        frame->localsplus[1] = STORER_CALL_ARGUMENT(args[1]);
        break;
    case 3:
        frame->localsplus[0] = STORER_CALL_ARGUMENT(args[0]);
        frame->localsplus[1] = STORER_CALL_ARGUMENT(args[1]);
        frame->localsplus[2] = STORER_CALL_ARGUMENT(args[2]);
        break;
    default:
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            frame->localsplus[i] = STORER_CALL_ARGUMENT(args[i]);
        }
    }
}
#endif

PyObject *storer_call_function(PyThreadState *tstate, PyObject *callable, PyObject *const *args, size_t nargsf) {
    PyFunctionObject *function = (PyFunctionObject *)callable;
#if STORER_EVAL_LOOP_LEAVES_ENTRY_FRAME
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (enters_directly(tstate, function, nargs)) {
        return enter_and_clear(tstate, function, args, nargs);
    }
#elif STORER_EVAL_LOOP_TAKES_PUSHED_FRAME
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (enters_directly(tstate, function, nargs)) {
        _PyInterpreterFrame *frame = STORER_CALL_FRAME(tstate, callable, (int)nargs);
        place_arguments(frame, args, nargs);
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
