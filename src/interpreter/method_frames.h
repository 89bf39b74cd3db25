/* The frames of the module's method runs on the thread's frame stack, and
   the call, return and exception events that profile and trace functions
   receive for them.

   A method frame is an interpreter frame. A call's frame lives where the
   interpreter keeps its own frames, on the thread's frame data stack
   (storer_method_frame_push below), never on the C stack: greenlet copies
   a greenlet's part of the C stack away when it switches out and lays
   another greenlet's there, while the frames of the one switched out stay
   reachable (gr_frame, f_back, faulthandler, sampling profilers); the data
   stack it saves and restores per greenlet, as part of the thread state.
   A resumable object's frame lives in the object. While it runs it is
   linked on top of the thread's frame stack, so that sys._getframe(), tracebacks and
   warnings see it as they see a Python function's frame. Its frame object
   is made only when something asks for one, by the interpreter itself.
   When the run ends and its frame object is still referenced elsewhere (a
   traceback, gi_frame), the frame's data moves into that frame object, as
   the interpreter does for a frame that outlives its run. No frame of this
   file is ever handed to the eval loop: the interpreter only reads it.

   The common path (lay out, link, unlink, end) runs inline on every call,
   so the frame's head is mirrored here from the interpreter's
   _PyInterpreterFrame; method_frames.c checks the mirror field by field
   against the interpreter's own header when it is compiled, and the frame
   object's size at load. Everything else lives in method_frames.c.

   While live, the frame borrows its function, code, globals and builtins
   (the caller keeps them) and owns its locals; moved into a frame object,
   it owns its function and code as well, and the function keeps the
   globals and builtins alive.

   Knows CPython 3.11 (f_func first, is_entry; the top frame and the
   tracing flag in tstate->cframe), 3.12 (f_code first, f_funcobj,
   return_offset; the top frame in tstate->cframe) and 3.13 (f_executable,
   instr_ptr, tstate->current_frame). On 3.11 and 3.12 the profile and
   trace functions set through sys.setprofile/settrace are kept on the
   thread state (c_profilefunc, c_tracefunc) and are called directly. On
   3.13 the events go through sys.monitoring's C API, as a Python frame's
   do: the tools that listen there (cProfile among them) and the profile
   and trace functions, which 3.13 runs as tools of sys.monitoring, all get
   them. */
#pragma once
#include "interpreter/code_layout.h"
#include "interpreter/frame_refs.h"
#include "interpreter/versions/current.h"
#include "interpreter/monitoring.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Locals of the largest code object of this module, free variables
   included (checked when the code objects are made). */
#define STORER_METHOD_FRAME_LOCALS 8

/* The interpreter's _PyInterpreterFrame, head (as the version's file
   mirrors it) and locals. The code and function slots borrow (the caller
   keeps them), the locals own. */
typedef struct StorerMethodFrame {
    STORER_INTERPRETER_FRAME_HEAD(struct StorerMethodFrame)
    storer_frame_ref localsplus[STORER_METHOD_FRAME_LOCALS];
} StorerMethodFrame;

/* The frame's code object and function (borrowed), and its locals. */
static inline PyObject *storer_method_frame_code(const StorerMethodFrame *frame)
{
    return storer_frame_ref_object(frame->code);
}
static inline PyObject *storer_method_frame_function(const StorerMethodFrame *frame)
{
    return storer_frame_ref_object(frame->function);
}
static inline PyObject *storer_method_frame_local(const StorerMethodFrame *frame, int index)
{
    return storer_frame_ref_object(frame->localsplus[index]);
}
/* How many locals slots the frame has laid out (its value stack empty). */
static inline int storer_method_frame_slots(const StorerMethodFrame *frame)
{
#if STORER_FRAME_STACK_POINTER
    return (int)(frame->stack_end - frame->localsplus);
#else
    return frame->stacktop;
#endif
}
static inline void storer_method_frame_set_slots(StorerMethodFrame *frame, int count)
{
#if STORER_FRAME_STACK_POINTER
    frame->stack_end = frame->localsplus + count;
#else
    frame->stacktop = count;
#endif
}

/* The head of a frame object's interpreter frame, which is the one
   mirrored here, for the files that see the frame object's fields. */
#define STORER_FRAME_OBJECT_HEAD(frame_object) ((StorerMethodFrame *)(frame_object)->f_frame)

/* The interpreter's FRAME_OWNED_BY_THREAD: the frame's storage is not a
   generator's nor a frame object's. */
#define STORER_FRAME_OWNED_BY_THREAD 0

/* 0 when the layout matches the running interpreter, else -1 with
   SystemError set. */
int storer_method_frames_check(void);

/* ------------------------------------------------------------------------
   The thread's frame stack and its tracing flag */

static inline StorerMethodFrame **storer_thread_top_frame(PyThreadState *tstate)
{
    return (StorerMethodFrame **)&STORER_THREAD_TOP_FRAME(tstate);
}

#if STORER_EVENTS_THROUGH_MONITORING
/* What sys.monitoring wants of the module's frames, kept process-wide
   (the module loads in the main interpreter only on 3.13): the global
   events are the same for every code object of the module, which sets no
   local events. Refreshed whenever the instrumentation version moves on:
   3.13 keeps it in the bits of the thread's eval_breaker above the event
   bits, brought up to date whenever the thread attaches, so that it is
   current whenever the thread runs (checked at load, method_frames.c). */
typedef struct {
    uintptr_t quiet;   /* the version seen last when it wanted nothing, else
                          STORER_MONITORING_NOT_QUIET: the one word the
                          common answer reads */
    uintptr_t version; /* seen at the last refresh */
    int wanted;        /* any event then */
} StorerMonitoring;
/* No instrumentation version: a version's event bits are clear. */
#define STORER_MONITORING_NOT_QUIET ((uintptr_t)1)
extern StorerMonitoring storer_monitoring;
int storer_monitoring_refresh(uintptr_t version);
#endif

/* Whether a profile or trace function (or, on 3.12 and 3.13, any tool of
   sys.monitoring) may want events: one load on 3.11, where the interpreter
   keeps the flag for its own eval loop; on 3.12 the interpreter's
   bitmasks of the frames' events, in which its own two tools stand for the
   profile and trace functions of every thread (so the answer may be yes
   for a thread that has none; the events are then only for the tools); on
   3.13 the instrumentation version, compared with the one last seen. */
static inline int storer_thread_traced(PyThreadState *tstate)
{
#if STORER_EVENTS_THROUGH_MONITORING
    uintptr_t version = tstate->eval_breaker & ~(uintptr_t)STORER_EVAL_EVENT_BITS;
    if (version == storer_monitoring.quiet) {
        return 0;
    }
    if (version != storer_monitoring.version) {
        return storer_monitoring_refresh(version);
    }
    return storer_monitoring.wanted;
#else
    return STORER_THREAD_TRACING_FLAG(tstate);
#endif
}

/* ------------------------------------------------------------------------
   Where a call's frame lives

   The thread's frame data stack is a list of chunks; the interpreter bumps
   tstate->datastack_top for each frame it pushes and, popping, sets it
   back to the frame's start (or, for the frame that opened a chunk, frees
   that chunk and goes back to where the previous one had reached). A
   call's frame is pushed the same way when the current chunk has room for
   it, and popped by setting the top back to it: pushes and pops nest with
   the interpreter's, since every frame pushed above it is popped before it
   is. The interpreter's function to open a chunk is not exported; when the
   chunk is full (or the thread has none yet: a greenlet that has run no
   Python code), the frame gets memory of its own from the interpreter's
   allocator instead, freed when the frame is popped and not before, so
   nothing that can still reach the frame finds reused memory there either.

   Knows CPython 3.11, 3.12 and 3.13, whose thread state keeps the data
   stack in datastack_top and datastack_limit of its public struct. */

/* The words of a frame's head, before its locals. */
#define STORER_METHOD_FRAME_HEAD_WORDS (offsetof(StorerMethodFrame, localsplus) / sizeof(PyObject *))

/* Storage for a frame of `total` locals on top of the thread's data stack,
   or NULL (no exception) when its current chunk has no room. */
static inline StorerMethodFrame *storer_method_frame_push(PyThreadState *tstate, int total)
{
    PyObject **top = tstate->datastack_top;
    size_t words = STORER_METHOD_FRAME_HEAD_WORDS + (size_t)total;
    if (top == NULL || words >= (size_t)(tstate->datastack_limit - top)) {
        return NULL;
    }
    tstate->datastack_top = top + words;
    return (StorerMethodFrame *)top;
}

/* The top of the data stack goes back to `frame`, pushed above last. */
static inline void storer_method_frame_pop(PyThreadState *tstate, StorerMethodFrame *frame)
{
    tstate->datastack_top = (PyObject **)frame;
}

/* Storage of its own for a frame of `total` locals when the data stack's
   chunk is full; NULL with MemoryError set. Freed by
   storer_method_frame_free. */
StorerMethodFrame *storer_method_frame_allocate(int total);
void storer_method_frame_free(StorerMethodFrame *frame);

/* ------------------------------------------------------------------------
   Slow paths (method_frames.c) */

/* How a run of a frame starts: a call or a resumable object's first
   resumption, a later resumption, or a resumption by throw() or close()
   with the exception to raise at the suspension point pending. */
enum { STORER_ENTRY_START, STORER_ENTRY_RESUME, STORER_ENTRY_THROW };

/* The call event. 0, or -1 with the exception of a failing profile or
   trace function. */
int storer_method_frame_report_call(StorerMethodFrame *frame, PyThreadState *tstate, int entry);
/* The exception event (result NULL, exception set) or nothing, then the
   return event; `suspending`: a resumable object's method handing out
   `result` at a suspension point. Returns `result` (stolen), or NULL with
   an exception when a profile or trace function failed. A NULL result
   without an exception is a resumable object's method returning. */
PyObject *storer_method_frame_report_exit(StorerMethodFrame *frame, PyThreadState *tstate, PyObject *result,
                                          int suspending);
/* The end of a frame that has a frame object or a locals dictionary. */
void storer_method_frame_end_slow(StorerMethodFrame *frame);

/* The frame object (borrowed), made on first use; NULL with an exception
   set if it cannot be made. */
PyFrameObject *storer_method_frame_object(StorerMethodFrame *frame);

/* When the frame's interpreter frame has a caller and the frame object no
   f_back yet, f_back becomes the caller's frame object (made if need be),
   so that it outlives the caller's run, as the interpreter does for a
   frame that ends while its frame object is kept. The pending exception
   is kept meanwhile. */
void storer_frame_keep_caller(PyFrameObject *frame);

/* The cyclic collector's visit of what the frame owns. */
int storer_method_frame_traverse(StorerMethodFrame *frame, visitproc visit, void *arg);

/* frame.clear() of a frame owned by its thread: the interpreter refuses
   every such frame as executing, as it is for the interpreter's own; a
   resumable object's frame between its runs is not. The `clear` installed
   here is asked first for such a frame: it sets *handled when the frame is
   a resumable object's that it answers for, and returns what clear()
   returns then (NULL with an exception set); otherwise the interpreter's
   clear() goes on. Installed over the frame type's method, which every
   interpreter of the process shares, once per process. 0, or -1 with
   SystemError set. */
typedef PyObject *(*StorerFrameClear)(StorerMethodFrame *frame, int *handled);
int storer_frame_clear_install(StorerFrameClear clear);

/* Events for the frames made as frame objects (the module body and the
   class body): the call event, and the exception and return events
   (failed: an exception is set). 0, or -1 with the profile or trace
   function's exception. */
int storer_frame_report_call(PyFrameObject *frame);
int storer_frame_report_return(PyFrameObject *frame, int failed);

/* ------------------------------------------------------------------------
   The common path, inline */

/* The unit of the code's `line_offset`-th line after its first: the code
   objects of this module give each line a no-op of its own, and a method's
   and its inner frames' span the same lines. */
static inline void storer_method_frame_set_line(StorerMethodFrame *frame, int line_offset)
{
    PyCodeObject *code = (PyCodeObject *)storer_method_frame_code(frame);
    frame->position = (uint16_t *)code->co_code_adaptive + storer_code_unit_of_line(line_offset, STORER_METHOD_CODE_LINE_SPAN);
}

/* Lays out a frame for a run of `code`, not linked, standing on the line
   after the code's first; the first `count` of its `total` locals (the
   code's co_nlocalsplus) are bound to `args` (new references; with
   `borrowing`, borrowed, see storer_frame_ref_borrow; none is NULL, as
   every parameter is bound before a run), the others unbound.
   All else borrowed; it must outlive the frame's run. */
static inline void storer_method_frame_init(StorerMethodFrame *frame, PyObject *function, PyCodeObject *code,
                                            PyObject *globals, PyObject *builtins, PyObject *const *args,
                                            int count, int total, int borrowing)
{
    frame->function = storer_frame_ref_borrow(function);
    frame->code = storer_frame_ref_borrow((PyObject *)code);
    frame->globals = globals;
    frame->builtins = builtins;
    frame->locals_dict = NULL;
    frame->frame_obj = NULL;
    frame->previous = NULL;
    storer_method_frame_set_line(frame, 1);
    storer_method_frame_set_slots(frame, total);
#if STORER_FRAME_HAS_IS_ENTRY
    frame->is_entry = 0;
#else
    frame->return_offset = 0;
#endif
#if STORER_FRAME_HAS_VISITED
    frame->visited = 0;
#endif
    frame->owner = STORER_FRAME_OWNED_BY_THREAD;
    int i = 0;
    for (; i < count; i++) {
        frame->localsplus[i] = borrowing ? storer_frame_ref_borrow(args[i]) : storer_frame_ref_new_bound(args[i]);
    }
    for (; i < total; i++) {
        frame->localsplus[i] = STORER_FRAME_REF_NULL;
    }
}

/* Binds local `index` (in co_varnames, then the free variables) to
   `value` (a new reference is taken; NULL unbinds). */
static inline void storer_method_frame_bind(StorerMethodFrame *frame, int index, PyObject *value)
{
    storer_frame_ref old = frame->localsplus[index];
    frame->localsplus[index] = storer_frame_ref_new(value);
    storer_frame_ref_close(old);
}

/* Links the frame on top of the thread's frame stack, with the call
   event. 0, or -1 with the exception of a failing profile or trace
   function (the frame is then unlinked again). */
static inline int storer_method_frame_enter(StorerMethodFrame *frame, PyThreadState *tstate, int entry)
{
    StorerMethodFrame **top = storer_thread_top_frame(tstate);
    frame->previous = *top;
    *top = frame;
    if (storer_thread_traced(tstate) && storer_method_frame_report_call(frame, tstate, entry) < 0) {
        *top = frame->previous;
        return -1;
    }
    return 0;
}

/* Reports the exit (see storer_method_frame_report_exit) when traced, and
   unlinks the frame; it keeps its caller until it ends or is suspended. */
static inline PyObject *storer_method_frame_leave(StorerMethodFrame *frame, PyThreadState *tstate,
                                                  PyObject *result, int suspending)
{
    if (storer_thread_traced(tstate)) {
        result = storer_method_frame_report_exit(frame, tstate, result, suspending);
    }
    *storer_thread_top_frame(tstate) = frame->previous;
    return result;
}

/* A resumable object's frame between resumptions: linked to nothing. */
static inline void storer_method_frame_suspend(StorerMethodFrame *frame) { frame->previous = NULL; }

/* The end of the frame: its data goes to its frame object if that is still
   referenced elsewhere (f_back then being the frame's caller), else every
   reference it holds is released. The frame is not linked. Afterwards the
   frame is laid out anew before any further use. */
static inline void storer_method_frame_end(StorerMethodFrame *frame)
{
    if (frame->frame_obj != NULL || frame->locals_dict != NULL) {
        storer_method_frame_end_slow(frame);
        return;
    }
    /* The plain end of a run nobody looked at. Releasing may run any code;
       the frame is empty by then. */
    int count = storer_method_frame_slots(frame);
    storer_method_frame_set_slots(frame, 0);
    frame->previous = NULL;
    for (int i = 0; i < count; i++) {
        storer_frame_ref_close(frame->localsplus[i]);
    }
}

/* The end of a call's frame, whose `count` locals (those it was laid out
   with) are known where it is compiled, right before the frame is popped:
   as storer_method_frame_end, with no store that only a later run of the
   frame would read. */
static inline void storer_method_frame_end_of_call(StorerMethodFrame *frame, int count)
{
    if (frame->frame_obj != NULL || frame->locals_dict != NULL) {
        storer_method_frame_end_slow(frame);
        return;
    }
    /* Releasing may run any code; the frame is empty by then. */
    storer_method_frame_set_slots(frame, 0);
    for (int i = 0; i < count; i++) {
        storer_frame_ref_close(frame->localsplus[i]);
    }
}

#ifdef __cplusplus
}
#endif
