#include "interpreter/method_frames.h"

#include "interpreter/code_layout.h"

#include <frameobject.h>
#include <string.h>

#define Py_BUILD_CORE 1
#include "internal/pycore_frame.h"
#if PY_VERSION_HEX < 0x030C0000
#include "internal/pycore_pystate.h"
#endif
#undef Py_BUILD_CORE

/* The calling thread's state: on 3.11 read inline, as the interpreter
   itself reads it, since every method call asks twice. */
#if PY_VERSION_HEX < 0x030C0000
#define CURRENT_THREAD() _PyThreadState_GET()
#else
#define CURRENT_THREAD() PyThreadState_Get()
#endif

/* Where each version keeps what this file touches. */
#if PY_VERSION_HEX >= 0x030D0000
#define FRAME_CODE(f) ((PyCodeObject *)(f)->f_executable)
#define FRAME_SET_CODE(f, c) ((f)->f_executable = (PyObject *)(c))
#define FRAME_POSITION(f) ((f)->instr_ptr)
#define FRAME_SET_FUNCTION(f, fn) ((f)->f_funcobj = (fn))
#define FRAME_FUNCTION(f) ((f)->f_funcobj)
#define THREAD_TOP_FRAME(t) ((t)->current_frame)
#elif PY_VERSION_HEX >= 0x030C0000
#define FRAME_CODE(f) ((f)->f_code)
#define FRAME_SET_CODE(f, c) ((f)->f_code = (c))
#define FRAME_POSITION(f) ((f)->prev_instr)
#define FRAME_SET_FUNCTION(f, fn) ((f)->f_funcobj = (fn))
#define FRAME_FUNCTION(f) ((f)->f_funcobj)
#define THREAD_TOP_FRAME(t) ((t)->cframe->current_frame)
#else
#define FRAME_CODE(f) ((f)->f_code)
#define FRAME_SET_CODE(f, c) ((f)->f_code = (c))
#define FRAME_POSITION(f) ((f)->prev_instr)
#define FRAME_SET_FUNCTION(f, fn) ((f)->f_func = (PyFunctionObject *)(fn))
#define FRAME_FUNCTION(f) ((PyObject *)(f)->f_func)
#define THREAD_TOP_FRAME(t) ((t)->cframe->current_frame)
#endif

/* Whether a profile or trace function may want events: one load on 3.11,
   where the interpreter keeps the flag for its own eval loop. */
#if PY_VERSION_HEX >= 0x030C0000
#define TRACING_SET(t) ((t)->c_profilefunc != NULL || (t)->c_tracefunc != NULL)
#else
#define TRACING_SET(t) ((t)->cframe->use_tracing)
#endif

#define FRAME_HEAD_BYTES offsetof(_PyInterpreterFrame, localsplus)

_Static_assert(sizeof(StorerMethodFrame) >= FRAME_HEAD_BYTES + 4 * sizeof(PyObject *),
               "a method frame must hold the specials and some locals");

static _PyInterpreterFrame *as_frame(StorerMethodFrame *frame) { return (_PyInterpreterFrame *)frame; }

int storer_method_frames_check(void)
{
    /* A frame object is its header followed by the interpreter frame; the
       hand-over copies into it. */
    if (PyFrame_Type.tp_basicsize != (Py_ssize_t)(offsetof(struct _frame, _f_frame_data) + FRAME_HEAD_BYTES)) {
        PyErr_SetString(PyExc_SystemError,
                        "storer: the interpreter's frame layout is not the one this module was built for");
        return -1;
    }
    return 0;
}

int storer_method_frame_fits(PyCodeObject *code)
{
    size_t slots = (size_t)code->co_nlocalsplus + (size_t)code->co_stacksize;
    return FRAME_HEAD_BYTES + slots * sizeof(PyObject *) <= sizeof(StorerMethodFrame);
}

/* The code unit of `lineno`: the code objects of this module give each line
   after the first a NOP of its own (see code_layout.h). */
static _Py_CODEUNIT *unit_of_line(PyCodeObject *code, int lineno)
{
    int offset = lineno - code->co_firstlineno;
    if (offset < 0) {
        offset = 0;
    } else if (offset > STORER_CODE_LINE_SPAN) {
        offset = STORER_CODE_LINE_SPAN;
    }
    return _PyCode_CODE(code) + STORER_CODE_FIRST_LINE_UNIT + offset;
}

void storer_method_frame_init(StorerMethodFrame *storage, PyObject *function, PyCodeObject *code,
                              PyObject *globals, PyObject *builtins)
{
    _PyInterpreterFrame *frame = as_frame(storage);
    FRAME_SET_FUNCTION(frame, function);
    FRAME_SET_CODE(frame, code);
    frame->f_globals = globals;
    frame->f_builtins = builtins;
    frame->f_locals = NULL;
    frame->frame_obj = NULL;
    frame->previous = NULL;
    FRAME_POSITION(frame) = _PyCode_CODE(code) + STORER_CODE_FIRST_LINE_UNIT + 1;
    frame->stacktop = code->co_nlocalsplus;
#if PY_VERSION_HEX >= 0x030C0000
    frame->return_offset = 0;
#else
    frame->is_entry = false;
#endif
    frame->owner = FRAME_OWNED_BY_THREAD;
    for (int i = 0; i < code->co_nlocalsplus; i++) {
        frame->localsplus[i] = NULL;
    }
}

void storer_method_frame_bind(StorerMethodFrame *storage, int index, PyObject *value)
{
    _PyInterpreterFrame *frame = as_frame(storage);
    Py_XSETREF(frame->localsplus[index], Py_XNewRef(value));
}

void storer_method_frame_set_line(StorerMethodFrame *storage, int lineno)
{
    _PyInterpreterFrame *frame = as_frame(storage);
    FRAME_POSITION(frame) = unit_of_line(FRAME_CODE(frame), lineno);
}

/* ------------------------------------------------------------------------
   Events, as the eval loop reports them for a Python function's frame */

static int call_hook(Py_tracefunc hook, PyObject *hook_arg, PyThreadState *tstate, PyFrameObject *frame,
                     int what, PyObject *arg)
{
    PyThreadState_EnterTracing(tstate);
    int failed = hook(hook_arg, frame, what, arg);
    PyThreadState_LeaveTracing(tstate);
    return failed;
}

/* The call and return events: the trace function first, then the profile
   function; the pending exception is kept aside meanwhile, and lost only
   when one of them fails. */
static int report_protected_to_each(PyThreadState *tstate, PyFrameObject *frame, int what, PyObject *trace_arg,
                                    PyObject *profile_arg);

static int report_protected(PyThreadState *tstate, PyFrameObject *frame, int what, PyObject *arg)
{
    return report_protected_to_each(tstate, frame, what, arg, arg);
}

/* The event to the trace function with `trace_arg` and to the profile
   function with `profile_arg`, the pending exception kept aside. */
static int report_protected_to_each(PyThreadState *tstate, PyFrameObject *frame, int what, PyObject *trace_arg,
                                    PyObject *profile_arg)
{
#if PY_VERSION_HEX >= 0x030C0000
    PyObject *pending = PyErr_GetRaisedException();
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
#endif
    int failed = 0;
    if (tstate->c_tracefunc != NULL) {
        failed = call_hook(tstate->c_tracefunc, tstate->c_traceobj, tstate, frame, what, trace_arg);
    }
    if (!failed && tstate->c_profilefunc != NULL) {
        failed = call_hook(tstate->c_profilefunc, tstate->c_profileobj, tstate, frame, what, profile_arg);
    }
#if PY_VERSION_HEX >= 0x030C0000
    if (failed) {
        Py_XDECREF(pending);
    } else {
        PyErr_SetRaisedException(pending);
    }
#else
    if (failed) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    } else {
        PyErr_Restore(type, value, traceback);
    }
#endif
    return failed ? -1 : 0;
}

/* The exception event, for the trace function only, with the
   (type, value, traceback) of the exception leaving the frame. */
static int report_exception(PyThreadState *tstate, PyFrameObject *frame)
{
    if (tstate->c_tracefunc == NULL) {
        return 0;
    }
#if PY_VERSION_HEX >= 0x030C0000
    PyObject *exception = PyErr_GetRaisedException();
    PyObject *traceback = PyException_GetTraceback(exception);
    PyObject *arg = PyTuple_Pack(3, (PyObject *)Py_TYPE(exception), exception,
                                 traceback != NULL ? traceback : Py_None);
    Py_XDECREF(traceback);
    if (arg == NULL) {
        Py_DECREF(exception);
        return -1;
    }
    int failed = call_hook(tstate->c_tracefunc, tstate->c_traceobj, tstate, frame, PyTrace_EXCEPTION, arg);
    Py_DECREF(arg);
    if (failed) {
        Py_DECREF(exception);
        return -1;
    }
    PyErr_SetRaisedException(exception);
    return 0;
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (value == NULL) {
        value = Py_NewRef(Py_None);
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject *arg = PyTuple_Pack(3, type, value, traceback != NULL ? traceback : Py_None);
    if (arg == NULL) {
        PyErr_Restore(type, value, traceback);
        return 0;
    }
    int failed = call_hook(tstate->c_tracefunc, tstate->c_traceobj, tstate, frame, PyTrace_EXCEPTION, arg);
    Py_DECREF(arg);
    if (failed) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return -1;
    }
    PyErr_Restore(type, value, traceback);
    return 0;
#endif
}

/* The argument of the return event of a frame left by an exception: NULL
   from 3.11's eval loop, None from the later versions' event layer. */
#if PY_VERSION_HEX >= 0x030C0000
#define UNWIND_ARG Py_None
#else
#define UNWIND_ARG NULL
#endif

/* `result` NULL without an exception: a resumable object's method returned. */
static int report_exit(PyThreadState *tstate, PyFrameObject *frame, PyObject *result)
{
    if (result == NULL && !PyErr_Occurred()) {
        return report_protected(tstate, frame, PyTrace_RETURN, Py_None);
    }
    if (result == NULL) {
        if (report_exception(tstate, frame) < 0) {
            return -1;
        }
        return report_protected(tstate, frame, PyTrace_RETURN, UNWIND_ARG);
    }
    return report_protected(tstate, frame, PyTrace_RETURN, result);
}

int storer_frame_report_call(PyFrameObject *frame)
{
    PyThreadState *tstate = CURRENT_THREAD();
    if (!TRACING_SET(tstate) || tstate->tracing) {
        return 0;
    }
    return report_protected(tstate, frame, PyTrace_CALL, Py_None);
}

int storer_frame_report_return(PyFrameObject *frame, int failed)
{
    PyThreadState *tstate = CURRENT_THREAD();
    if (!TRACING_SET(tstate) || tstate->tracing) {
        return 0;
    }
    return report_exit(tstate, frame, failed ? NULL : Py_None);
}

/* ------------------------------------------------------------------------
   The frame stack */

PyFrameObject *storer_method_frame_existing_object(StorerMethodFrame *storage)
{
    return as_frame(storage)->frame_obj;
}

PyFrameObject *storer_method_frame_object(StorerMethodFrame *storage)
{
    _PyInterpreterFrame *frame = as_frame(storage);
    if (frame->frame_obj != NULL) {
        return frame->frame_obj;
    }
    /* The interpreter makes (and keeps in frame_obj) the frame object of the
       frame on top of the stack; a frame that is not running is put there
       for the moment. */
    PyThreadState *tstate = CURRENT_THREAD();
    _PyInterpreterFrame *top = THREAD_TOP_FRAME(tstate);
    if (top != frame) {
        THREAD_TOP_FRAME(tstate) = frame;
    }
    PyFrameObject *made = PyEval_GetFrame();
    THREAD_TOP_FRAME(tstate) = top;
    if (made == NULL || made != frame->frame_obj) {
        PyErr_NoMemory();
        return NULL;
    }
    return made;
}

int storer_method_frame_enter(StorerMethodFrame *storage) { return storer_method_frame_enter_thrown(storage, 0); }

int storer_method_frame_enter_thrown(StorerMethodFrame *storage, int thrown)
{
    _PyInterpreterFrame *frame = as_frame(storage);
    PyThreadState *tstate = CURRENT_THREAD();
    frame->previous = THREAD_TOP_FRAME(tstate);
    THREAD_TOP_FRAME(tstate) = frame;
    if (!TRACING_SET(tstate) || tstate->tracing) {
        return 0;
    }
    PyObject *call_arg = Py_None;
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
    /* In 3.12 the call event of a resumption by throw() or close() carries
       the exception thrown in, pending here, for a profile function. */
    if (thrown && tstate->current_exception != NULL) {
        call_arg = tstate->current_exception;
    }
#else
    (void)thrown;
#endif
    Py_INCREF(call_arg);
    PyFrameObject *made = storer_method_frame_object(storage);
    /* A trace function's call event carries None, as the interpreter's. */
    int reported = made == NULL ? -1 : report_protected_to_each(tstate, made, PyTrace_CALL, Py_None, call_arg);
    Py_DECREF(call_arg);
    if (reported < 0) {
        THREAD_TOP_FRAME(tstate) = frame->previous;
        return -1;
    }
    return 0;
}

PyObject *storer_method_frame_leave(StorerMethodFrame *storage, PyObject *result)
{
    _PyInterpreterFrame *frame = as_frame(storage);
    PyThreadState *tstate = CURRENT_THREAD();
    if (TRACING_SET(tstate) && !tstate->tracing) {
        PyFrameObject *made = storer_method_frame_object(storage);
        if (made == NULL || report_exit(tstate, made, result) < 0) {
            Py_XDECREF(result);
            result = NULL;
        }
    }
    THREAD_TOP_FRAME(tstate) = frame->previous;
    return result;
}

void storer_method_frame_suspend(StorerMethodFrame *storage) { as_frame(storage)->previous = NULL; }

/* The frame outlives its run in its frame object: the data moves there, the
   borrowed function and code become owned, and f_back becomes the caller's
   frame object, as the interpreter does when it clears a frame whose frame
   object is still referenced. */
static void hand_over(PyFrameObject *owner, _PyInterpreterFrame *frame)
{
    if (frame->previous != NULL && owner->f_back == NULL) {
#if PY_VERSION_HEX >= 0x030C0000
        PyObject *pending = PyErr_GetRaisedException();
#else
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
#endif
        PyFrameObject *back = PyFrame_GetBack(owner);
        if (back == NULL) {
            PyErr_Clear(); /* out of memory: no f_back, as the interpreter has it then */
        }
        owner->f_back = back; /* the new reference is kept */
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(pending);
#else
        PyErr_Restore(type, value, traceback);
#endif
    }
    _PyInterpreterFrame *data = (_PyInterpreterFrame *)owner->_f_frame_data;
    memcpy(data, frame, FRAME_HEAD_BYTES + sizeof(PyObject *) * (size_t)frame->stacktop);
    owner->f_frame = data;
    data->owner = FRAME_OWNED_BY_FRAME_OBJECT;
    data->previous = NULL;
    data->frame_obj = NULL;
    Py_INCREF(FRAME_CODE(data));
    Py_XINCREF(FRAME_FUNCTION(data));
    if (!PyObject_GC_IsTracked((PyObject *)owner)) {
        PyObject_GC_Track(owner);
    }
}

void storer_method_frame_end(StorerMethodFrame *storage)
{
    _PyInterpreterFrame *frame = as_frame(storage);
    PyFrameObject *made = frame->frame_obj;
    if (made == NULL && frame->f_locals == NULL) {
        /* The plain end of a call nobody looked at. */
        int count = frame->stacktop;
        frame->stacktop = 0;
        frame->previous = NULL;
        for (int i = 0; i < count; i++) {
            PyObject *value = frame->localsplus[i];
            frame->localsplus[i] = NULL;
            Py_XDECREF(value);
        }
        return;
    }
    if (made != NULL) {
        frame->frame_obj = NULL;
        if (Py_REFCNT(made) > 1) {
            hand_over(made, frame);
            frame->previous = NULL;
            frame->stacktop = 0;
            frame->f_locals = NULL;
            Py_DECREF(made);
            return;
        }
        Py_DECREF(made); /* it never owned the data */
    }
    frame->previous = NULL;
    /* Releasing may run any code; the frame is empty by then. */
    int count = frame->stacktop;
    frame->stacktop = 0;
    PyObject *locals = frame->f_locals;
    frame->f_locals = NULL;
    for (int i = 0; i < count; i++) {
        PyObject *value = frame->localsplus[i];
        frame->localsplus[i] = NULL;
        Py_XDECREF(value);
    }
    Py_XDECREF(locals);
}

int storer_method_frame_traverse(StorerMethodFrame *storage, visitproc visit, void *arg)
{
    _PyInterpreterFrame *frame = as_frame(storage);
    Py_VISIT(frame->frame_obj);
    Py_VISIT(frame->f_locals);
    for (int i = 0; i < frame->stacktop; i++) {
        Py_VISIT(frame->localsplus[i]);
    }
    return 0;
}
