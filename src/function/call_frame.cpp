#include "function/call_frame.hpp"

#include "interpreter/frames.h"
#include "interpreter/pending_exception.hpp"

// The free variables hold the closure's cells, as after the interpreter's
// COPY_FREE_VARS; f_locals reads them.
void CallFrame::bind_closure(PyObject* closure) noexcept {
    PyCodeObject* code = this->code();
    int first_free = code->co_nlocalsplus - code->co_nfreevars;
    Py_ssize_t count = PyTuple_GET_SIZE(closure);
    for (int i = 0; i < code->co_nfreevars && i < count; ++i) {
        bind(first_free + i, PyTuple_GET_ITEM(closure, i));
    }
}

void CallFrame::add_traceback() {
    PyFrameObject* made;
    {
        ExceptionAside pending;
        made = frame();
        if (made == nullptr) {
            PyErr_Clear();  // no entry then; the exception itself matters more
        }
    }
    if (made != nullptr && !storer_traceback_starts_with(made)) {
        if (PyTraceBack_Here(made) < 0) {
            // Out of memory making the entry: MemoryError is what the
            // caller now sees.
        }
    }
}

void CallFrame::refused(int entry) noexcept {
    if (entry == STORER_ENTRY_START) {
        at(0);
    }
    add_traceback();
    // Linked again for the events of the exception leaving the frame, which
    // the functions and tools still listening get, as for a Python frame.
    *storer_thread_top_frame(thread_) = data_;
    Py_XDECREF(leave(thread_, nullptr));
}
