#include "function/call_frame.hpp"

#include "interpreter/frames.h"
#include "interpreter/pending_exception.hpp"

PyFrameObject* CallFrame::frame() {
    if (!frame_) {
        frame_ = Ref::steal(reinterpret_cast<PyObject*>(
            storer_frame_new(code_, globals_, nullptr, closure_, line_)));
    }
    return existing_frame();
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
        storer_traceback_here(made, line_);
    }
}
