/* CPython 3.15: everything of 3.14 (cpython_3_14.h) holds, and:

   - The generator's frame states are renumbered (FRAME_CREATED is 0,
     FRAME_CLEARED 5, a locked yield-from state is new); the module only
     writes FRAME_CLEARED, from the internal header.
   - The tagged references keep more kinds of tag in the low bits (tagged
     integers, an invalid tag); the owned bit and an unbound slot are as in
     3.14 (checked in method_frames.c).
   - A generator tells its state (gi_state), which inspect reads.
   - The thread state embeds a base frame, which moves the machine
     stack's soft limit.
   - A function's __annotate__ that returns no dictionary is reported in
     other words. */
#pragma once

#include "interpreter/versions/cpython_3_14.h"

#undef STORER_GENERATORS_TELL_THEIR_STATE
#define STORER_GENERATORS_TELL_THEIR_STATE 1
/* The refusal of frame.clear() for a suspended frame, in 3.15's words. */
#undef STORER_SUSPENDED_FRAME_CLEAR_MESSAGE
#define STORER_SUSPENDED_FRAME_CLEAR_MESSAGE "cannot clear an suspended frame"

/* The thread state embeds a base frame (an interpreter frame of eleven
   words) before the reference count: the stack's soft limit moves past it.
   Checked in thread_state.c against internal/pycore_tstate.h. */
#undef STORER_C_STACK_SOFT_LIMIT_OFFSET
#define STORER_C_STACK_SOFT_LIMIT_OFFSET \
    (sizeof(PyThreadState) + 11 * sizeof(void *) + sizeof(Py_ssize_t) + sizeof(uintptr_t))

/* A function's __annotate__ that returns no dictionary: the type by its
   qualified name. */
#undef STORER_ANNOTATE_NON_DICT_FORMAT
#undef STORER_ANNOTATE_NON_DICT_TYPE
#define STORER_ANNOTATE_NON_DICT_FORMAT "__annotate__() must return a dict, not %T"
#define STORER_ANNOTATE_NON_DICT_TYPE(obj) (obj)
