#include "storer/copy_loop.hpp"

#include "outside/call.hpp"
#include "outside/names.hpp"
#include "storer/pending_work.hpp"

namespace {

constexpr long piece_size = 1048576;

// The int 1048576, made at the first copy and kept for the process, as a
// constant of compiled code is: a write allocates nothing of its own.
PyObject* piece_size_object() {
    static PyObject* made = nullptr;
    if (made == nullptr) {
        made = PyLong_FromLong(piece_size);
    }
    return made;
}

}  // namespace

bool copy_in_pieces(PyObject* source, PyObject* fp) {
    Ref start = Ref::steal(PyLong_FromLong(0));  // a small int: shared, not made
    Ref size = Ref::borrow(piece_size_object());
    if (!start || !size || !call_method(source, names.seek, start.get())) {
        return false;
    }
    Ref chunk = call_method(source, names.read, size.get());
    for (;;) {
        if (!chunk) {
            return false;
        }
        int more = PyObject_IsTrue(chunk.get());
        if (more <= 0) {
            return more == 0;
        }
        if (!call_method(fp, names.write, chunk.get())) {
            return false;
        }
        chunk = call_method(source, names.read, size.get());  // the previous piece goes now
        if (chunk && !pending_work_done()) {
            return false;
        }
    }
}
