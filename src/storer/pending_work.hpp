// The pending-work check run at loop back edges (the copy loop of write,
// the walk, the list step of join and the level producer): pending calls
// and signal handlers, the interpreter lock handed over when another thread
// asks for it, and an asynchronous exception posted to this thread.
#pragma once
#include "function/call_levels.hpp"

// True to go on; false with the exception that ends the loop. `tstate`:
// the thread running the loop's frame.
inline bool pending_work_done(PyThreadState* tstate) { return storer_pending_work_check(tstate) == 0; }
