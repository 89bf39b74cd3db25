/* The calling thread's state, fetched once per method call and handed to
   the frame and recursion steps that need it.

   Knows CPython 3.11, whose runtime keeps the current thread's state in
   one word (_PyRuntime.gilstate.tstate_current) that the interpreter itself
   reads inline, as this does; and 3.12 and 3.13, which keep it in a
   thread-local variable that only the interpreter can reach, so that its
   call is the way: the unchecked one, since a method runs only on a thread
   that holds the interpreter lock. */
#pragma once
#include "outside/python.hpp"

#ifdef __cplusplus
extern "C" {
#endif

#if PY_VERSION_HEX < 0x030C0000
/* The runtime's word (thread_state.c). */
extern volatile uintptr_t *const storer_thread_state_word;
#endif

/* The state of the thread holding the interpreter lock. */
static inline PyThreadState *storer_current_thread(void)
{
#if PY_VERSION_HEX < 0x030C0000
    return (PyThreadState *)*storer_thread_state_word;
#elif PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#else
    return _PyThreadState_UncheckedGet();
#endif
}

#ifdef __cplusplus
}
#endif
