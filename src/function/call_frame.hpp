// CallFrame: the frame of one run of a method (or inner step), made only
// when something needs it: a traceback entry, or gi_frame of a resumable
// object. Constructing one costs nothing.
#pragma once
#include "outside/ref.hpp"

class CallFrame {
public:
    // All borrowed; they must outlive the CallFrame. `closure` may be NULL.
    CallFrame(PyCodeObject* code, PyObject* globals, PyObject* closure) noexcept
        : code_(code), globals_(globals), closure_(closure), line_(code->co_firstlineno + 1) {}

    PyCodeObject* code() const noexcept { return code_; }
    PyObject* globals() const noexcept { return globals_; }
    PyObject* closure() const noexcept { return closure_; }

    // Records the line the method has reached, for later traceback entries.
    void at(int line_offset) noexcept { line_ = code_->co_firstlineno + line_offset; }

    // The frame object, made on first use (borrowed; nullptr with an
    // exception set if it cannot be made).
    PyFrameObject* frame();
    // The frame object if it has been made, else nullptr.
    PyFrameObject* existing_frame() const noexcept {
        return reinterpret_cast<PyFrameObject*>(frame_.get());
    }
    void drop_frame() noexcept { frame_.reset(); }

    // Puts an entry for this frame in front of the pending exception's
    // traceback, unless the traceback already starts with it.
    void add_traceback();

private:
    PyCodeObject* code_;
    PyObject* globals_;
    PyObject* closure_;
    int line_;
    Ref frame_;
};
