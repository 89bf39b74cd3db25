#include "interpreter/thread_state.h"

#if STORER_USE_INLINE_THREAD_STATE && STORER_THREAD_STATE_IN_RUNTIME_WORD
#define Py_BUILD_CORE 1
#include "internal/pycore_runtime.h"
#undef Py_BUILD_CORE

_Static_assert(sizeof(_PyRuntime.gilstate.tstate_current._value) == sizeof(uintptr_t),
               "the runtime's current thread state is one word");

/* A relaxed load of an aligned word, as the interpreter's own reads are. */
volatile uintptr_t *const storer_thread_state_word = (volatile uintptr_t *)&_PyRuntime.gilstate.tstate_current._value;
#endif
