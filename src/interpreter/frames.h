/* Frame objects for the module's code objects, the thread's frame stack
   and traceback entries. The interpreter's internal headers are C11, not
   C++, so this is C.

   Knows CPython 3.11, 3.12 and 3.13: a frame object embeds its
   _PyInterpreterFrame, whose position is the code unit it reports
   (prev_instr; instr_ptr in 3.13), and the thread's frame stack is linked
   through `previous` from tstate->cframe->current_frame
   (tstate->current_frame in 3.13). */
#pragma once
#include "interpreter/versions/current.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the frame layout matches the running interpreter, else -1 with
   SystemError set. */
int storer_frames_check(void);

/* A frame object for a code object of this module (new reference), not on
   any frame stack, reporting `lineno`; its free variables hold the cells of
   `closure` (a tuple, or NULL for none). */
PyFrameObject *storer_frame_new(PyCodeObject *code, PyObject *globals,
                                PyObject *locals, PyObject *closure, int lineno);
void storer_frame_set_line(PyFrameObject *frame, int lineno);

/* Links the frame on top of the calling thread's frame stack, so that code
   called meanwhile sees it through sys._getframe(); storer_frame_pop
   unlinks it again, keeping the caller's frame as f_back as the
   interpreter does for a finished frame. Pushes and pops nest. */
void storer_frame_push(PyFrameObject *frame);
void storer_frame_pop(PyFrameObject *frame);

/* Puts a traceback entry for `frame` at `lineno` in front of the traceback
   of the exception being raised. */
void storer_traceback_here(PyFrameObject *frame, int lineno);
/* True when the pending exception's traceback starts with `frame`. */
int storer_traceback_starts_with(PyFrameObject *frame);

#ifdef __cplusplus
}
#endif
