/* CPython 3.15: everything of 3.14 (cpython_3_14.h) holds, and:

   - The generator's frame states are renumbered (FRAME_CREATED is 0,
     FRAME_CLEARED 5, a locked yield-from state is new); the module only
     writes FRAME_CLEARED, from the internal header.
   - The tagged references keep more kinds of tag in the low bits (tagged
     integers, an invalid tag); the owned bit and an unbound slot are as in
     3.14 (checked in method_frames.c).
   - A generator tells its state (gi_state), which inspect reads. */
#pragma once

#include "interpreter/versions/cpython_3_14.h"

#undef STORER_GENERATORS_TELL_THEIR_STATE
#define STORER_GENERATORS_TELL_THEIR_STATE 1
/* The refusal of frame.clear() for a suspended frame, in 3.15's words. */
#undef STORER_SUSPENDED_FRAME_CLEAR_MESSAGE
#define STORER_SUSPENDED_FRAME_CLEAR_MESSAGE "cannot clear an suspended frame"
