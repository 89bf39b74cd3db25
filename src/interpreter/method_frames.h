/* The frames of the module's method runs on the thread's frame stack, and
   the call, return and exception events that profile and trace functions
   receive for them. The interpreter's internal headers are C11, not C++, so
   this is C.

   A method frame is an interpreter frame (_PyInterpreterFrame) in storage
   of the caller's own: a C++ call's stack, or a resumable object. While it
   runs it is linked on top of the thread's frame stack, so that
   sys._getframe(), tracebacks and warnings see it as they see a Python
   function's frame; its frame object is made only when something asks for
   one, by the interpreter itself. When the run ends and its frame object is
   still referenced elsewhere (a traceback, gi_frame), the frame data moves
   into that frame object, as the interpreter does for a frame that outlives
   its run. The instructions of the module's code objects raise
   AssertionError, and no frame of this file is ever handed to the eval
   loop: it only ever reads them.

   While live, the frame borrows its function, code, globals and builtins
   (the caller keeps them) and owns its locals; moved into a frame object,
   it owns its function and code as well, and the function keeps the
   globals and builtins alive.

   Knows CPython 3.11 (tstate->cframe->current_frame, prev_instr, f_func,
   tracing announced by cframe->use_tracing), 3.12 (f_funcobj, return_offset,
   owner FRAME_OWNED_BY_CSTACK for entry shims) and 3.13 (f_executable,
   instr_ptr, tstate->current_frame). From 3.12 on, profile and trace
   functions set through sys.setprofile/settrace are still kept on the
   thread state (c_profilefunc, c_tracefunc) and are called directly here. */
#pragma once
#include "outside/python.hpp"

#ifdef __cplusplus
extern "C" {
#endif

/* Room for the specials of an interpreter frame and the locals and value
   stack of any code object of this module (checked at load). */
#define STORER_METHOD_FRAME_WORDS 20

typedef struct {
    void *words[STORER_METHOD_FRAME_WORDS];
} StorerMethodFrame;

/* 0 when the layout matches the running interpreter, else -1 with
   SystemError set. */
int storer_method_frames_check(void);
/* True when `code` fits a method frame. */
int storer_method_frame_fits(PyCodeObject *code);

/* Lays out a frame for a run of `code`, not linked, its locals unbound,
   standing on the line after the code's first. All borrowed; they must
   outlive the frame's run. */
void storer_method_frame_init(StorerMethodFrame *frame, PyObject *function, PyCodeObject *code,
                              PyObject *globals, PyObject *builtins);
/* Binds local `index` (in co_varnames, then the free variables) to
   `value` (a new reference is taken; NULL unbinds). */
void storer_method_frame_bind(StorerMethodFrame *frame, int index, PyObject *value);
/* Positions the frame on `lineno` of its code. */
void storer_method_frame_set_line(StorerMethodFrame *frame, int lineno);

/* Links the frame on top of the thread's frame stack and reports the call
   event. 0, or -1 with the exception of a failing profile or trace function
   (the frame is then unlinked again). */
int storer_method_frame_enter(StorerMethodFrame *frame);
/* The same for a resumption; `thrown`: by throw() or close(), with the
   exception to raise at the suspension point pending, which 3.12 and 3.13
   hand to the call event. */
int storer_method_frame_enter_thrown(StorerMethodFrame *frame, int thrown);
/* Reports the exception event (result NULL, exception set) or nothing, then
   the return event, and unlinks the frame. Returns `result` (stolen), or
   NULL with an exception when a profile or trace function failed. A NULL
   result without an exception is a resumable object's method returning. The frame
   keeps its caller until storer_method_frame_end() or
   storer_method_frame_suspend(). */
PyObject *storer_method_frame_leave(StorerMethodFrame *frame, PyObject *result);
/* A resumable object's frame between resumptions: linked to nothing. */
void storer_method_frame_suspend(StorerMethodFrame *frame);
/* The end of the frame: its data goes to its frame object if that is still
   referenced elsewhere (f_back then being the frame's caller), else every
   reference it holds is released. The frame is not linked. Afterwards the
   frame is laid out anew before any further use. */
void storer_method_frame_end(StorerMethodFrame *frame);

/* The frame object (borrowed), made on first use; NULL with an exception
   set if it cannot be made. */
PyFrameObject *storer_method_frame_object(StorerMethodFrame *frame);
PyFrameObject *storer_method_frame_existing_object(StorerMethodFrame *frame);

/* The cyclic collector's visit of what the frame owns. */
int storer_method_frame_traverse(StorerMethodFrame *frame, visitproc visit, void *arg);

/* Events for the frames made as frame objects (the module body and the
   class body), pushed with storer_frame_push: the call event, and the
   exception and return events (failed: an exception is set). 0, or -1 with
   the profile or trace function's exception. */
int storer_frame_report_call(PyFrameObject *frame);
int storer_frame_report_return(PyFrameObject *frame, int failed);

#ifdef __cplusplus
}
#endif
