#include "storer/copy_loop.hpp"

#include "module/names.hpp"
#include "outside/call.hpp"
#include "storer/pending_work.hpp"

namespace {

constexpr long piece_size = 1048576;

}  // namespace

bool copy_in_pieces(PyObject* source, PyObject* fp) {
    Ref start = Ref::steal(PyLong_FromLong(0));
    Ref size = Ref::steal(PyLong_FromLong(piece_size));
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
