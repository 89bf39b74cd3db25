/* Whether tracemalloc is tracing: it then records, for each allocation,
   the frames on the thread's frame stack, so a call that would run without
   a frame of its own (its result made with nothing else to see it) has to
   have one then, for its allocations to be the method's as a Python
   function's are.

   Knows CPython 3.11, where the flag is the exported tracemalloc
   configuration's, and 3.12 and 3.13, where it is in the runtime state
   (allocation_tracing.c). */
#pragma once
#include "foundation/python.hpp"

#ifdef __cplusplus
extern "C" {
#endif

extern const volatile int *const storer_tracemalloc_tracing;

static inline int storer_allocations_traced(void) { return *storer_tracemalloc_tracing != 0; }

#ifdef __cplusplus
}
#endif
