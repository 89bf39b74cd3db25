/*
 * Ties the inline reads of the thread state to the interpreter's actual layout. Where the runtime
 * keeps the state in one word, it defines the pointer that storer_current_thread() loads through;
 * where recursion is checked by stack address, it asserts the limits' offsets at compile time and
 * storer_thread_state_check() tests their live values.
 */
#include "interpreter/thread_state.h"

#if STORER_USE_INLINE_THREAD_STATE && STORER_THREAD_STATE_IN_RUNTIME_WORD
/* The internal headers refuse to compile without this macro; it is undefined at once so that later
   includes keep their public form. */
#define Py_BUILD_CORE 1
#include "internal/pycore_runtime.h"
#undef Py_BUILD_CORE

_Static_assert(sizeof(_PyRuntime.gilstate.tstate_current._value) == sizeof(uintptr_t),
               "the runtime's current thread state is one word");

/* A relaxed load of an aligned word, as the interpreter's own reads are. */
volatile uintptr_t *const storer_thread_state_word = (volatile uintptr_t *)&_PyRuntime.gilstate.tstate_current._value;
#endif

#if STORER_USE_INLINE_RECURSION_CHECK && STORER_C_RECURSION_BY_STACK_ADDRESS
#define Py_BUILD_CORE 1
#include "internal/pycore_tstate.h"
#undef Py_BUILD_CORE

_Static_assert(offsetof(_PyThreadStateImpl, c_stack_soft_limit) == STORER_C_STACK_SOFT_LIMIT_OFFSET,
               "the thread state's stack soft limit is where the version's file says");
_Static_assert(sizeof(((_PyThreadStateImpl *)0)->c_stack_soft_limit) == sizeof(uintptr_t),
               "the stack soft limit is one word");
/* The check below indexes one word either side of the soft limit, which only this adjacency makes
   valid. */
_Static_assert(offsetof(_PyThreadStateImpl, c_stack_top) + sizeof(uintptr_t) == STORER_C_STACK_SOFT_LIMIT_OFFSET
                   && offsetof(_PyThreadStateImpl, c_stack_hard_limit)
                       == STORER_C_STACK_SOFT_LIMIT_OFFSET + sizeof(uintptr_t),
               "the stack's top, soft limit and hard limit are three words in a row");
#endif

int storer_thread_state_check(void) {
#if STORER_USE_INLINE_RECURSION_CHECK && STORER_C_RECURSION_BY_STACK_ADDRESS
    /* The loading thread's limits, once set, lie in the order the stack
       grows: its top, the soft limit, then the hard limit. */
    const uintptr_t *limits = (const uintptr_t *)((const char *)PyThreadState_Get() + STORER_C_STACK_SOFT_LIMIT_OFFSET);
    uintptr_t top = limits[-1], soft = limits[0], hard = limits[1];
    int ordered = _Py_STACK_GROWS_DOWN ? (hard <= soft && soft <= top) : (hard >= soft && soft >= top);
    /* A hard limit of 0 counts as not yet set and passes. Growing down, top 900, soft 300, hard
       200 passes; soft 100 fails. */
    if (hard != 0 && !ordered) {
        PyErr_SetString(PyExc_SystemError,
                        "storer: the thread state's stack limits are not where this build expects them");
        return -1;
    }
#endif
    return 0;
}
