/* The pending-work check of a loop back edge, done as the eval loop does
   it at its own back edges.

   Knows CPython 3.11: the eval breaker is one flag word of the interpreter,
   recomputed from the drop request, the pending signals and calls and the
   asynchronous-exception flag. */
#pragma once
#include "outside/python.hpp"

#ifdef __cplusplus
extern "C" {
#endif

int storer_pending_work_layout_check(void);

/* Runs pending calls and signal handlers, hands the interpreter lock over
   when another thread has asked for it, and raises an asynchronous
   exception posted to this thread. 0 to go on, -1 with an exception set. */
int storer_pending_work_check(void);

#ifdef __cplusplus
}
#endif
