/* The calling thread's state, fetched once per method call and handed to
   the frame and recursion steps that need it.

   Knows CPython 3.11, whose runtime keeps the current thread's state in
   one word (_PyRuntime.gilstate.tstate_current) that the interpreter itself
   reads inline, as this does; and 3.12 and 3.13, which keep it in a
   thread-local variable that only the interpreter can reach, so that its
   call is the way: the unchecked one, since a method runs only on a thread
   that holds the interpreter lock. */
#pragma once
#include "interpreter/switches.h"

#ifdef __cplusplus
extern "C" {
#endif

#if STORER_USE_INLINE_THREAD_STATE && STORER_THREAD_STATE_IN_RUNTIME_WORD
/* The runtime's word (thread_state.c). */
extern volatile uintptr_t *const storer_thread_state_word;
#endif

/* The state of the thread holding the interpreter lock. */
static inline PyThreadState *storer_current_thread(void)
{
#if !STORER_USE_INLINE_THREAD_STATE
    return PyThreadState_Get();
#elif STORER_THREAD_STATE_IN_RUNTIME_WORD
    return (PyThreadState *)*storer_thread_state_word;
#else
    return STORER_UNCHECKED_THREAD_STATE();
#endif
}

#ifdef __cplusplus
}
#endif
