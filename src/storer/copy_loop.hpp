// The copy loop of write: a source stream copied to an open stream in
// pieces, never read whole.
#pragma once
#include "foundation/ref.hpp"

// data_or_io.seek(0)
// chunk = data_or_io.read(1048576)
// while chunk:
//     fp.write(chunk)
//     chunk = data_or_io.read(1048576)
//
// Only the current piece is held; the pending-work check runs at the back
// edge, so a signal handler's exception (Ctrl-C) or an asynchronous
// exception ends a long copy. True when the copy completed, false with the
// exception that ended it.
bool copy_in_pieces(PyThreadState* tstate, PyObject* source, PyObject* fp);
