/* CPython 3.15: what this module reads or mirrors of the interpreter's
   internals. Everything of 3.14 (cpython_3_14.h) holds, and in addition:

   - The generator's frame states are renumbered (FRAME_CREATED is 0,
     FRAME_CLEARED 5) and a locked yield-from state is new; the module
     only ever writes FRAME_CLEARED, read from the internal header.
   - The tagged references keep two more kinds of tag (tagged integers and
     an invalid tag) in the low bits; the owned/not-owned bit and the bits
     of an unbound slot are as in 3.14 (checked in method_frames.c). */
#pragma once

#include "interpreter/versions/cpython_3_14.h"

#undef STORER_CPYTHON_MINOR
#define STORER_CPYTHON_MINOR 15
