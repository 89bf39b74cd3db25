#include "storer/copy_loop.hpp"

#include "function/interpreter_records.hpp"
#include "foundation/call.hpp"
#include "foundation/names.hpp"
#include "storer/pending_work.hpp"

namespace {

constexpr long piece_size = 1048576;

// The int 1048576, made at the first copy in the running interpreter and
// kept in its cache, as a constant of compiled code is: a write allocates
// nothing of its own. A borrowed reference, or nullptr with an exception.
PyObject* piece_size_object() {
    InterpreterCache* cache = interpreter_cache();
    if (cache == nullptr) {
        return nullptr;
    }
    if (cache->piece_size == nullptr) {
        cache->piece_size = PyLong_FromLong(piece_size);  // kept until the interpreter ends
    }
    return cache->piece_size;
}

}  // namespace

bool copy_in_pieces(PyThreadState* tstate, PyObject* source, PyObject* fp) {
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
        if (chunk && !pending_work_done(tstate)) {
            return false;
        }
    }
}
