// What a call of a method, or a resumption, counts and checks as the
// interpreter does for a Python frame: the calling thread's state, the
// recursion levels, and the pending work at the back edges of its loops.
#pragma once
#include "interpreter/pending_work.h"
#include "interpreter/recursion.hpp"
#include "interpreter/thread_state.h"
