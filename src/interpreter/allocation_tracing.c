/* The interpreter's own view of its headers, from the first include on. */
#define Py_BUILD_CORE 1
#include "interpreter/allocation_tracing.h"
#include "interpreter/versions/current.h"

#if STORER_TRACEMALLOC_IN_RUNTIME
#include "internal/pycore_runtime.h"
#define TRACING_FLAG _PyRuntime.tracemalloc.config.tracing
#else
#include "internal/pycore_pymem.h"
#define TRACING_FLAG _Py_tracemalloc_config.tracing
#endif
#undef Py_BUILD_CORE

_Static_assert(sizeof(TRACING_FLAG) == sizeof(int), "tracemalloc's tracing flag is an int");

const volatile int *const storer_tracemalloc_tracing = &TRACING_FLAG;
