#include "interpreter/method_frames.h"

#include "interpreter/code_layout.h"
#include "interpreter/exception_aside.h"
#include "foundation/same_text.h"

#include <frameobject.h>
#include <string.h>

#define Py_BUILD_CORE 1
#include "internal/pycore_frame.h"
#include STORER_FRAME_STRUCTS_HEADER
#if STORER_EVENTS_THROUGH_MONITORING
#include "internal/pycore_ceval.h"
#include "internal/pycore_interp.h"
#elif STORER_MONITORING_BY_CALLABLES
#include "internal/pycore_instruments.h"
#endif
#undef Py_BUILD_CORE

/* The mirror in method_frames.h, field by field. */
#define SAME_FIELD(mirror, real)                                                                  \
    _Static_assert(offsetof(StorerMethodFrame, mirror) == offsetof(_PyInterpreterFrame, real)    \
                       && sizeof(((StorerMethodFrame *)0)->mirror) == sizeof(((_PyInterpreterFrame *)0)->real), \
                   "the mirrored frame field " #mirror " must match the interpreter's " #real)
SAME_FIELD(code, STORER_FRAME_CODE_FIELD);
SAME_FIELD(position, STORER_FRAME_POSITION_FIELD);
SAME_FIELD(function, STORER_FRAME_FUNCTION_FIELD);
#if STORER_FRAME_HAS_IS_ENTRY
SAME_FIELD(is_entry, is_entry);
#else
SAME_FIELD(return_offset, return_offset);
#endif
#if STORER_FRAME_TAGGED_REFS
SAME_FIELD(stack_end, stackpointer);
SAME_FIELD(visited, visited);
_Static_assert(sizeof(storer_frame_ref) == sizeof(_PyStackRef), "a tagged reference is one word");
_Static_assert(STORER_TAGGED_REF_NOT_OWNED == Py_TAG_REFCNT, "the tag of a reference that owns nothing");
_Static_assert(STORER_TAGGED_REF_NULL == PyStackRef_NULL_BITS, "the bits of an unbound slot");
#else
SAME_FIELD(stacktop, stacktop);
#endif
_Static_assert(sizeof(StorerMethodFrame) == offsetof(_PyInterpreterFrame, localsplus)
                                               + STORER_METHOD_FRAME_LOCALS * sizeof(storer_frame_ref),
               "the mirrored frame head has no field the interpreter's lacks");
SAME_FIELD(previous, previous);
SAME_FIELD(globals, f_globals);
SAME_FIELD(builtins, f_builtins);
SAME_FIELD(locals_dict, f_locals);
SAME_FIELD(frame_obj, frame_obj);
SAME_FIELD(owner, owner);
_Static_assert(offsetof(StorerMethodFrame, localsplus) == offsetof(_PyInterpreterFrame, localsplus),
               "the mirrored frame's locals must start where the interpreter's do");
_Static_assert(STORER_FRAME_OWNED_BY_THREAD == FRAME_OWNED_BY_THREAD, "a method frame is owned by its thread");
_Static_assert(sizeof(_Py_CODEUNIT) == sizeof(uint16_t), "a code unit is two bytes");

#define FRAME_HEAD_BYTES offsetof(_PyInterpreterFrame, localsplus)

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
#if STORER_EVENTS_THROUGH_MONITORING
    /* The running thread's copy of the instrumentation version is the
       interpreter's. */
    PyThreadState *tstate = PyThreadState_Get();
    uintptr_t mask = ~(uintptr_t)_PY_EVAL_EVENTS_MASK;
    if ((tstate->eval_breaker & mask) != (tstate->interp->ceval.instrumentation_version & mask)) {
        PyErr_SetString(PyExc_SystemError,
                        "storer: the interpreter's instrumentation version is not where this module reads it");
        return -1;
    }
#endif
    return 0;
}

/* A run's start is reported where the interpreter's frame stands when it
   reports one: on RESUME, the code's first unit, which is on its first line
   (the body then goes on from where the frame was laid out; from 3.13 on
   that is a unit further even on the first line). The position it had is
   returned, to be put back after the event. A resumption is reported where
   it resumes. */
static void *at_call_event(StorerMethodFrame *frame, int entry)
{
    void *was = frame->position;
    if (entry == STORER_ENTRY_START) {
        frame->position = _PyCode_CODE((PyCodeObject *)storer_method_frame_code(frame));
    }
    return was;
}

#if STORER_EVENTS_THROUGH_MONITORING
/* ------------------------------------------------------------------------
   3.13: the events through sys.monitoring's C API */

enum { EVENT_START, EVENT_RESUME, EVENT_THROW, EVENT_RETURN, EVENT_YIELD, EVENT_RAISE, EVENT_UNWIND, EVENT_COUNT };

static const uint8_t monitored_events[EVENT_COUNT] = {
    PY_MONITORING_EVENT_PY_START, PY_MONITORING_EVENT_PY_RESUME, PY_MONITORING_EVENT_PY_THROW,
    PY_MONITORING_EVENT_PY_RETURN, PY_MONITORING_EVENT_PY_YIELD, PY_MONITORING_EVENT_RAISE,
    PY_MONITORING_EVENT_PY_UNWIND,
};
static PyMonitoringState monitoring_states[EVENT_COUNT];
static uint64_t monitoring_scope_version;

_Static_assert(STORER_EVAL_EVENT_BITS == _PY_EVAL_EVENTS_MASK, "the eval breaker's event bits");
_Static_assert((STORER_MONITORING_NOT_QUIET & STORER_EVAL_EVENT_BITS) != 0, "no version is the not-quiet mark");

StorerMonitoring storer_monitoring;

int storer_monitoring_refresh(uintptr_t version)
{
    /* Asked with an exception pending too (a frame left by one). */
    StorerExceptionAside pending = storer_exception_set_aside();
    if (PyMonitoring_EnterScope(monitoring_states, &monitoring_scope_version, monitored_events, EVENT_COUNT) < 0) {
        PyErr_Clear(); /* the states stay as they were */
    }
    (void)PyMonitoring_ExitScope();
    storer_exception_put_back(&pending);
    int wanted = 0;
    for (int i = 0; i < EVENT_COUNT; i++) {
        wanted |= monitoring_states[i].active;
    }
    storer_monitoring.wanted = wanted != 0;
    storer_monitoring.version = version;
    storer_monitoring.quiet = wanted != 0 ? STORER_MONITORING_NOT_QUIET : version;
    return storer_monitoring.wanted;
}

/* What sys.monitoring wants of one code object's events: each of the
   module's code objects has states of its own, as the C API expects of
   each code-like object, so that a tool's DISABLE returned for one method
   switches off that event for that method only. The C API turns a state's
   events back on whenever any tool changes its events; a Python
   function's stay off until the tool restarts its events, so the tools
   that disabled each event are kept here too, until the interpreter's
   next restart. Kept in the code object's extra slot, freed with it. */
typedef struct {
    uint64_t version;   /* of the states, for PyMonitoring_EnterScope */
    uintptr_t restart;  /* the interpreter's last restart when `disabled` was emptied */
    PyMonitoringState states[EVENT_COUNT];
    uint8_t disabled[EVENT_COUNT];
} CodeMonitoring;

/* The record of `code`, its states current; NULL when it cannot be had,
   and then the process-wide states (which nothing disables) are used. */
static CodeMonitoring *monitoring_of(PyObject *code)
{
    int made = 0;
    CodeMonitoring *kept = storer_code_monitoring_record(code, sizeof(CodeMonitoring), &made);
    PyInterpreterState *interp = PyInterpreterState_Get();
    if (made) {
        kept->restart = interp->last_restart_version;
    }
    if (kept == NULL) {
        return NULL;
    }
    StorerExceptionAside pending = storer_exception_set_aside();
    int entered = PyMonitoring_EnterScope(kept->states, &kept->version, monitored_events, EVENT_COUNT) == 0;
    PyErr_Clear();
    storer_exception_put_back(&pending);
    if (!entered) {
        return NULL;
    }
    uintptr_t restart = interp->last_restart_version;
    if (restart > kept->restart) {
        memset(kept->disabled, 0, sizeof kept->disabled);
        kept->restart = restart;
    }
    for (int i = 0; i < EVENT_COUNT; i++) {
        kept->states[i].active &= (uint8_t)~kept->disabled[i];
    }
    return kept;
}

static PyMonitoringState *state_of(CodeMonitoring *kept, int event)
{
    return kept != NULL ? &kept->states[event] : &monitoring_states[event];
}

/* After a fire through the record's state: the tools whose events the C API
   switched off meanwhile returned DISABLE. */
static int fired(CodeMonitoring *kept, int event, uint8_t active_before, int status)
{
    if (kept != NULL) {
        kept->disabled[event] |= (uint8_t)(active_before & ~kept->states[event].active);
    }
    return status;
}

/* The start of a run: PY_START, PY_RESUME, or PY_THROW with the exception
   thrown in pending. 0, or -1 with the exception of a failing tool. */
static int fire_entry(PyObject *code, void *position, int entry)
{
    int32_t offset = storer_code_offset(code, position);
    CodeMonitoring *kept = monitoring_of(code);
    int event = entry == STORER_ENTRY_THROW ? EVENT_THROW : entry == STORER_ENTRY_RESUME ? EVENT_RESUME : EVENT_START;
    PyMonitoringState *state = state_of(kept, event);
    uint8_t before = state->active;
    int status;
    switch (entry) {
    case STORER_ENTRY_THROW:
        status = PyMonitoring_FirePyThrowEvent(state, code, offset);
        break;
    case STORER_ENTRY_RESUME:
        status = PyMonitoring_FirePyResumeEvent(state, code, offset);
        break;
    default:
        status = PyMonitoring_FirePyStartEvent(state, code, offset);
        break;
    }
    return fired(kept, event, before, status);
}

/* The end of a run: PY_YIELD with `result` when suspending, PY_RETURN
   with it (None for a resumable object's method returning, NULL without an
   exception), or RAISE and PY_UNWIND for the exception leaving it. 0, or
   -1 with the exception of a failing tool. */
static int fire_exit(PyObject *code, void *position, PyObject *result, int suspending)
{
    int32_t offset = storer_code_offset(code, position);
    CodeMonitoring *kept = monitoring_of(code);
    if (suspending) {
        PyMonitoringState *state = state_of(kept, EVENT_YIELD);
        uint8_t before = state->active;
        return fired(kept, EVENT_YIELD, before, PyMonitoring_FirePyYieldEvent(state, code, offset, result));
    }
    if (result != NULL || !PyErr_Occurred()) {
        PyMonitoringState *state = state_of(kept, EVENT_RETURN);
        uint8_t before = state->active;
        return fired(kept, EVENT_RETURN, before,
                     PyMonitoring_FirePyReturnEvent(state, code, offset, result != NULL ? result : Py_None));
    }
    /* RAISE and PY_UNWIND cannot be disabled: the C API refuses it. */
    if (PyMonitoring_FireRaiseEvent(state_of(kept, EVENT_RAISE), code, offset) < 0) {
        return -1;
    }
    return PyMonitoring_FirePyUnwindEvent(state_of(kept, EVENT_UNWIND), code, offset);
}

int storer_frame_report_call(PyFrameObject *frame)
{
    PyThreadState *tstate = PyThreadState_Get();
    if (!storer_thread_traced(tstate) || tstate->tracing) {
        return 0;
    }
    StorerMethodFrame *head = STORER_FRAME_OBJECT_HEAD(frame);
    return fire_entry(storer_method_frame_code(head), head->position, STORER_ENTRY_START);
}

int storer_frame_report_return(PyFrameObject *frame, int failed)
{
    PyThreadState *tstate = PyThreadState_Get();
    if (!storer_thread_traced(tstate) || tstate->tracing) {
        return 0;
    }
    StorerMethodFrame *head = STORER_FRAME_OBJECT_HEAD(frame);
    return fire_exit(storer_method_frame_code(head), head->position, failed ? NULL : Py_None, 0);
}

int storer_method_frame_report_call(StorerMethodFrame *frame, PyThreadState *tstate, int entry)
{
    if (tstate->tracing) {
        return 0;
    }
    void *was = at_call_event(frame, entry);
    int fired = fire_entry(storer_method_frame_code(frame), frame->position, entry);
    frame->position = was;
    return fired;
}

PyObject *storer_method_frame_report_exit(StorerMethodFrame *frame, PyThreadState *tstate, PyObject *result,
                                          int suspending)
{
    if (tstate->tracing) {
        return result;
    }
    if (fire_exit(storer_method_frame_code(frame), frame->position, result, suspending) < 0) {
        Py_XDECREF(result);
        return NULL;
    }
    return result;
}

#else
/* ------------------------------------------------------------------------
   Events, as the eval loop reports them for a Python function's frame */

static int call_hook(Py_tracefunc hook, PyObject *hook_arg, PyThreadState *tstate, PyFrameObject *frame, int what,
                     PyObject *arg)
{
    PyThreadState_EnterTracing(tstate);
    int failed = hook(hook_arg, frame, what, arg);
    PyThreadState_LeaveTracing(tstate);
    return failed;
}

/* The event to the trace function with `trace_arg` and then to the profile
   function with `profile_arg`; the pending exception is kept aside
   meanwhile, and lost only when one of them fails. */
static int report_protected_to_each(PyThreadState *tstate, PyFrameObject *frame, int what, PyObject *trace_arg,
                                    PyObject *profile_arg)
{
    StorerExceptionAside pending = storer_exception_set_aside();
    int failed = 0;
    if (tstate->c_tracefunc != NULL) {
        failed = call_hook(tstate->c_tracefunc, tstate->c_traceobj, tstate, frame, what, trace_arg);
    }
    if (!failed && tstate->c_profilefunc != NULL) {
        failed = call_hook(tstate->c_profilefunc, tstate->c_profileobj, tstate, frame, what, profile_arg);
    }
    if (failed) {
        storer_exception_drop(&pending);
        return -1;
    }
    storer_exception_put_back(&pending);
    return 0;
}

static int report_protected(PyThreadState *tstate, PyFrameObject *frame, int what, PyObject *arg)
{
    return report_protected_to_each(tstate, frame, what, arg, arg);
}

/* The exception event, for the trace function only, with the
   (type, value, traceback) of the exception leaving the frame. */
static int report_exception(PyThreadState *tstate, PyFrameObject *frame)
{
    if (tstate->c_tracefunc == NULL) {
        return 0;
    }
    StorerExceptionAside pending = storer_exception_set_aside();
    PyObject *arg = storer_exception_event_arg(&pending);
    int failed = arg == NULL
                 || call_hook(tstate->c_tracefunc, tstate->c_traceobj, tstate, frame, PyTrace_EXCEPTION, arg);
    Py_XDECREF(arg);
    if (failed) {
        storer_exception_drop(&pending);
        return -1;
    }
    storer_exception_put_back(&pending);
    return 0;
}

/* The argument of the return event of a frame left by an exception: NULL
   from 3.11's eval loop, None from the later versions' event layer. */
#define UNWIND_ARG STORER_UNWIND_RETURN_ARG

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

static int report_hooks_call(StorerMethodFrame *frame, PyThreadState *tstate, int entry);

/* Whether a profile or trace function is set: the events to call them
   with, and a frame object for them, are made only then. */
static int hooks_set(PyThreadState *tstate) { return tstate->c_tracefunc != NULL || tstate->c_profilefunc != NULL; }

#if STORER_MONITORING_BY_CALLABLES
/* 3.12: after the profile and trace functions (the interpreter's own two
   tools, the highest, which it calls first), the tools of sys.monitoring
   (monitoring.c), as for a Python function's frame: the start of a run,
   PY_START, PY_RESUME, or PY_THROW with the exception thrown in pending. */
static int monitor_entry(PyThreadState *tstate, PyObject *code, void *position, int entry)
{
    if (!storer_monitoring_listens(tstate->interp)) {
        return 0;
    }
    switch (entry) {
    case STORER_ENTRY_THROW:
        return storer_monitoring_fire_exception(tstate, PY_MONITORING_EVENT_PY_THROW, code, position);
    case STORER_ENTRY_RESUME:
        return storer_monitoring_fire(tstate, PY_MONITORING_EVENT_PY_RESUME, code, position, NULL);
    default:
        return storer_monitoring_fire(tstate, PY_MONITORING_EVENT_PY_START, code, position, NULL);
    }
}

/* The end of a run: PY_YIELD with `result` when suspending, PY_RETURN with
   it (None for a resumable object's method returning, NULL without an
   exception), or RAISE and PY_UNWIND for the exception leaving it. */
static int monitor_exit(PyThreadState *tstate, PyObject *code, void *position, PyObject *result, int suspending)
{
    if (!storer_monitoring_listens(tstate->interp)) {
        return 0;
    }
    if (suspending) {
        return storer_monitoring_fire(tstate, PY_MONITORING_EVENT_PY_YIELD, code, position, result);
    }
    if (result != NULL || !PyErr_Occurred()) {
        return storer_monitoring_fire(tstate, PY_MONITORING_EVENT_PY_RETURN, code, position,
                                      result != NULL ? result : Py_None);
    }
    if (storer_monitoring_fire_exception(tstate, PY_MONITORING_EVENT_RAISE, code, position) < 0) {
        return -1;
    }
    return storer_monitoring_fire_exception(tstate, PY_MONITORING_EVENT_PY_UNWIND, code, position);
}
#define LOAD_FRAME_CODE(frame) storer_method_frame_code(STORER_FRAME_OBJECT_HEAD(frame))
#define LOAD_FRAME_POSITION(frame) (STORER_FRAME_OBJECT_HEAD(frame)->position)
#else
static int monitor_entry(PyThreadState *tstate, PyObject *code, void *position, int entry)
{
    (void)tstate, (void)code, (void)position, (void)entry;
    return 0;
}
static int monitor_exit(PyThreadState *tstate, PyObject *code, void *position, PyObject *result, int suspending)
{
    (void)tstate, (void)code, (void)position, (void)result, (void)suspending;
    return 0;
}
#define LOAD_FRAME_CODE(frame) NULL
#define LOAD_FRAME_POSITION(frame) NULL
#endif

int storer_frame_report_call(PyFrameObject *frame)
{
    PyThreadState *tstate = PyThreadState_Get();
    if (!storer_thread_traced(tstate) || tstate->tracing) {
        return 0;
    }
    if (hooks_set(tstate) && report_protected(tstate, frame, PyTrace_CALL, Py_None) < 0) {
        return -1;
    }
    return monitor_entry(tstate, LOAD_FRAME_CODE(frame), LOAD_FRAME_POSITION(frame), STORER_ENTRY_START);
}

int storer_frame_report_return(PyFrameObject *frame, int failed)
{
    PyThreadState *tstate = PyThreadState_Get();
    if (!storer_thread_traced(tstate) || tstate->tracing) {
        return 0;
    }
    if (hooks_set(tstate) && report_exit(tstate, frame, failed ? NULL : Py_None) < 0) {
        return -1;
    }
    return monitor_exit(tstate, LOAD_FRAME_CODE(frame), LOAD_FRAME_POSITION(frame), failed ? NULL : Py_None, 0);
}

int storer_method_frame_report_call(StorerMethodFrame *frame, PyThreadState *tstate, int entry)
{
    if (tstate->tracing) {
        return 0;
    }
    if (hooks_set(tstate) && report_hooks_call(frame, tstate, entry) < 0) {
        return -1;
    }
    /* The tools of sys.monitoring see the start where the profile and
       trace functions do. */
    void *was = at_call_event(frame, entry);
    int reported = monitor_entry(tstate, frame->code, frame->position, entry);
    frame->position = was;
    return reported;
}

static int report_hooks_call(StorerMethodFrame *frame, PyThreadState *tstate, int entry)
{
    int thrown = entry == STORER_ENTRY_THROW;
    PyObject *call_arg = Py_None;
#if STORER_THROW_CALL_EVENT_CARRIES_EXCEPTION
    /* In 3.12 the call event of a resumption by throw() or close() carries
       the exception thrown in, pending here, for a profile function. */
    if (thrown && tstate->current_exception != NULL) {
        call_arg = tstate->current_exception;
    }
#else
    (void)thrown;
#endif
    Py_INCREF(call_arg);
    PyFrameObject *made = storer_method_frame_object(frame);
    void *was = at_call_event(frame, entry);
    /* A trace function's call event carries None, as the interpreter's. */
    int reported = made == NULL ? -1 : report_protected_to_each(tstate, made, PyTrace_CALL, Py_None, call_arg);
    frame->position = was;
    Py_DECREF(call_arg);
    return reported;
}

PyObject *storer_method_frame_report_exit(StorerMethodFrame *frame, PyThreadState *tstate, PyObject *result,
                                          int suspending)
{
    /* The return event of a suspension carries the value handed out, as a
       return's. */
    if (tstate->tracing) {
        return result;
    }
    if (hooks_set(tstate)) {
        PyFrameObject *made = storer_method_frame_object(frame);
        if (made == NULL || report_exit(tstate, made, result) < 0) {
            Py_XDECREF(result);
            return NULL;
        }
    }
    if (monitor_exit(tstate, frame->code, frame->position, result, suspending) < 0) {
        Py_XDECREF(result);
        return NULL;
    }
    return result;
}

#endif

/* ------------------------------------------------------------------------
   Storage of a frame's own */

StorerMethodFrame *storer_method_frame_allocate(int total)
{
    StorerMethodFrame *frame =
        PyMem_Malloc(sizeof(PyObject *) * (STORER_METHOD_FRAME_HEAD_WORDS + (size_t)total));
    if (frame == NULL) {
        PyErr_NoMemory();
    }
    return frame;
}

void storer_method_frame_free(StorerMethodFrame *frame) { PyMem_Free(frame); }

/* ------------------------------------------------------------------------
   The frame object */

PyFrameObject *storer_method_frame_object(StorerMethodFrame *storage)
{
    _PyInterpreterFrame *frame = as_frame(storage);
    if (frame->frame_obj != NULL) {
        return frame->frame_obj;
    }
    /* The interpreter makes (and keeps in frame_obj) the frame object of the
       frame on top of the stack; a frame that is not running is put there
       for the moment. */
    PyThreadState *tstate = PyThreadState_Get();
    StorerMethodFrame **top = storer_thread_top_frame(tstate);
    StorerMethodFrame *was = *top;
    *top = storage;
    PyFrameObject *made = PyEval_GetFrame();
    *top = was;
    if (made == NULL || made != frame->frame_obj) {
        if (!PyErr_Occurred()) {
            PyErr_NoMemory();
        }
        return NULL;
    }
    return made;
}

void storer_frame_keep_caller(PyFrameObject *frame)
{
    _PyInterpreterFrame *previous = frame->f_frame->previous;
    if (frame->f_back != NULL || previous == NULL) {
        return;
    }
    StorerExceptionAside pending = storer_exception_set_aside();
    PyFrameObject *back = PyFrame_GetBack(frame);
    if (back == NULL) {
        PyErr_Clear(); /* out of memory: no f_back, as the interpreter has it then */
    }
    frame->f_back = back; /* the new reference is kept */
    storer_exception_put_back(&pending);
}

/* The frame outlives its run in its frame object: the data moves there, the
   borrowed function and code become owned, as do the locals that borrow
   from the call (storer_method_frame_init), and f_back becomes the
   caller's frame object, as the interpreter does when it clears a frame
   whose frame object is still referenced. */
static void hand_over(PyFrameObject *owner, _PyInterpreterFrame *frame)
{
    storer_frame_keep_caller(owner);
    StorerMethodFrame *data = (StorerMethodFrame *)owner->_f_frame_data;
    int slots = storer_method_frame_slots((StorerMethodFrame *)frame);
    memcpy(data, frame, FRAME_HEAD_BYTES + sizeof(storer_frame_ref) * (size_t)slots);
    owner->f_frame = (_PyInterpreterFrame *)data;
    storer_method_frame_set_slots(data, slots);
    data->owner = FRAME_OWNED_BY_FRAME_OBJECT;
    data->previous = NULL;
    data->frame_obj = NULL;
    data->code = storer_frame_ref_own(data->code);
    data->function = storer_frame_ref_own(data->function);
    for (int i = 0; i < slots; i++) {
        data->localsplus[i] = storer_frame_ref_keep(data->localsplus[i]);
    }
    if (!PyObject_GC_IsTracked((PyObject *)owner)) {
        PyObject_GC_Track(owner);
    }
}

/* Releases the locals and the locals dictionary; releasing may run any
   code, so the frame is empty by then. */
static void release_locals(StorerMethodFrame *frame)
{
    int count = storer_method_frame_slots(frame);
    storer_method_frame_set_slots(frame, 0);
    PyObject *locals = frame->locals_dict;
    frame->locals_dict = NULL;
    storer_frame_ref values[STORER_METHOD_FRAME_LOCALS];
    memcpy(values, frame->localsplus, sizeof(storer_frame_ref) * (size_t)count);
    for (int i = 0; i < count; i++) {
        frame->localsplus[i] = STORER_FRAME_REF_NULL;
    }
    for (int i = 0; i < count; i++) {
        storer_frame_ref_close(values[i]);
    }
    Py_XDECREF(locals);
}

void storer_method_frame_end_slow(StorerMethodFrame *storage)
{
    _PyInterpreterFrame *frame = as_frame(storage);
    PyFrameObject *made = frame->frame_obj;
    frame->frame_obj = NULL;
    if (made != NULL && Py_REFCNT(made) > 1) {
        /* The frame object now owns what the frame held. */
        hand_over(made, frame);
        frame->previous = NULL;
        storer_method_frame_set_slots(storage, 0);
        frame->f_locals = NULL;
        Py_DECREF(made);
        return;
    }
    frame->previous = NULL;
    Py_XDECREF(made); /* nobody else has it, and it never owned the data */
    release_locals(storage);
}

int storer_method_frame_traverse(StorerMethodFrame *storage, visitproc visit, void *arg)
{
    _PyInterpreterFrame *frame = as_frame(storage);
    Py_VISIT(frame->frame_obj);
    Py_VISIT(frame->f_locals);
    int count = storer_method_frame_slots(storage);
    for (int i = 0; i < count; i++) {
        Py_VISIT(storer_method_frame_local(storage, i));
    }
    return 0;
}

/* ------------------------------------------------------------------------
   frame.clear() */

static PyCFunction interpreter_frame_clear;
static StorerFrameClear resumable_frame_clear;

static PyObject *clear_frame(PyObject *self, PyObject *unused)
{
    _PyInterpreterFrame *frame = ((PyFrameObject *)self)->f_frame;
    if (frame->owner == FRAME_OWNED_BY_THREAD) {
        int handled = 0;
        PyObject *result = resumable_frame_clear((StorerMethodFrame *)frame, &handled);
        if (handled) {
            return result;
        }
    }
    return interpreter_frame_clear(self, unused);
}

int storer_frame_clear_install(StorerFrameClear clear)
{
    for (PyMethodDef *def = PyFrame_Type.tp_methods; def != NULL && def->ml_name != NULL; def++) {
        if (!storer_same_text(def->ml_name, "clear") || def->ml_flags != METH_NOARGS) {
            continue;
        }
        if (def->ml_meth != clear_frame) {
            resumable_frame_clear = clear;
            interpreter_frame_clear = def->ml_meth;
            def->ml_meth = clear_frame;
        }
        return 0;
    }
    PyErr_SetString(PyExc_SystemError, "storer: the interpreter's frame type has no clear() where this module looks");
    return -1;
}
