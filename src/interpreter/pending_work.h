/* The pending-work check of a loop back edge, done as the eval loop does
   it at its own back edges.

   Knows CPython 3.11 and 3.12, where the eval breaker is one flag word of
   the interpreter, recomputed from the drop request, the pending signals
   and calls, the asynchronous-exception flag (and, in 3.12, a scheduled
   collection); and 3.13, where it is a word of event bits in the thread
   state, handled by the interpreter's own exported routine. */
#pragma once
#include "interpreter/versions/current.h"

#ifdef __cplusplus
extern "C" {
#endif

int storer_pending_work_layout_check(void);

/* Runs pending calls and signal handlers, hands the interpreter lock over
   when another thread has asked for it, and raises an asynchronous
   exception posted to this thread. 0 to go on, -1 with an exception set.
   `tstate` is the calling thread's. */
int storer_pending_work_check(PyThreadState *tstate);

/* True when the check would have something to do: the breaker is set.
   Where the breaker is the thread's own word, it is read right here: each
   quick call of a method asks. */
#if STORER_EVAL_BREAKER_PER_THREAD
static inline int storer_pending_work_due(PyThreadState *tstate) {
    return (_Py_atomic_load_uintptr_relaxed(&tstate->eval_breaker) & STORER_EVAL_EVENT_BITS) != 0;
}
#else
int storer_pending_work_due(PyThreadState *tstate);
#endif

#ifdef __cplusplus
}
#endif
