// CallFrame: the frame of one run of a method (or of an inner step), on the
// thread's frame stack while it runs, as a Python function's frame is:
// code called meanwhile sees it through sys._getframe(), tracebacks and
// warnings; profile and trace functions get its call and return events. Its
// locals are the bound parameters and, as they become bound, the method's
// other variables. The frame object is made only when something asks for
// it (a traceback entry, gi_frame, sys._getframe()).
//
// A call's frame lives on the thread's frame data stack, as the
// interpreter's own frames do (see method_frames.h), from the CallFrame's
// construction to its destruction; a resumable object's in the object.
//
//     CallFrame frame(tstate, function, code, globals, builtins, closure, args, count);
//     if (!frame.made()) ...                     // MemoryError
//     if (!frame.enter(tstate)) ...              // call event
//     PyObject* result = body(frame, args);
//     result = frame.leave(tstate, result);      // return event
//     // the destructor ends the frame and pops it
#pragma once
#include "interpreter/method_frames.h"
#include "interpreter/switches.h"
#include "foundation/ref.hpp"

class CallFrame {
public:
    // A call's frame, on `tstate`'s data stack (the calling thread's, that
    // runs it). All borrowed; they must outlive the CallFrame's runs.
    // `closure` (a tuple of cells) may be NULL; its cells become the free
    // variables. The first `count` of the code's `locals` are bound to
    // `args`, which the caller keeps until the CallFrame is destroyed (the
    // frame may borrow them: STORER_USE_BORROWED_METHOD_ARGUMENTS). Without
    // memory for it, made() is false and MemoryError set.
    CallFrame(PyThreadState* tstate, PyObject* function, PyCodeObject* code, PyObject* globals, PyObject* builtins,
              PyObject* closure, PyObject* const* args, int count, int locals) noexcept
        : thread_(tstate), data_(storer_method_frame_push(tstate, locals)) {
        if (data_ == nullptr) [[unlikely]] {
            data_ = storer_method_frame_allocate(locals);
            if (data_ == nullptr) {
                place_ = Place::nowhere;
                return;
            }
            place_ = Place::own_memory;
        }
        lay_out(function, code, globals, builtins, closure, args, count, locals, borrows_arguments);
    }
    CallFrame(PyThreadState* tstate, PyObject* function, PyCodeObject* code, PyObject* globals, PyObject* builtins,
              PyObject* closure, PyObject* const* args, int count) noexcept
        : CallFrame(tstate, function, code, globals, builtins, closure, args, count, code->co_nlocalsplus) {}
    // A frame of an inner step of the method whose frame is `method`, on
    // the thread that runs it, its locals unbound.
    CallFrame(PyCodeObject* code, const CallFrame& method) noexcept
        : CallFrame(method.thread(), method.function(), code, method.globals(), method.builtins(), nullptr, nullptr,
                    0) {}
    // A resumable object's frame, in `storage` (the object's, which it
    // must not outlive); as above otherwise.
    CallFrame(StorerMethodFrame* storage, PyObject* function, PyCodeObject* code, PyObject* globals,
              PyObject* builtins, PyObject* const* args, int count) noexcept
        : data_(storage), place_(Place::resumable) {
        lay_out(function, code, globals, builtins, nullptr, args, count, code->co_nlocalsplus, false);
    }
    ~CallFrame() {
        if (place_ == Place::data_stack) [[likely]] {
            storer_method_frame_end(data_);
            storer_method_frame_pop(thread_, data_);
        } else if (place_ != Place::nowhere) {
            storer_method_frame_end(data_);
            if (place_ == Place::own_memory) {
                storer_method_frame_free(data_);
            }
        }
    }
    // The end of a call's frame laid out with `slots` locals, and its pop,
    // as the destructor has them, with the count known where the call is
    // compiled; nothing more is asked of the frame afterwards.
    template <int slots>
    STORER_INLINE void end_call() noexcept {
        if (place_ == Place::data_stack) [[likely]] {
            storer_method_frame_end_of_call(data_, slots);
            storer_method_frame_pop(thread_, data_);
            place_ = Place::nowhere;
        }
    }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;

    // False when there was no memory for the frame (MemoryError is set):
    // nothing else may be asked of it then.
    bool made() const noexcept { return place_ != Place::nowhere; }

    PyCodeObject* code() const noexcept { return reinterpret_cast<PyCodeObject*>(storer_method_frame_code(data_)); }
    PyObject* globals() const noexcept { return data_->globals; }
    PyObject* function() const noexcept { return storer_method_frame_function(data_); }
    PyObject* builtins() const noexcept { return data_->builtins; }

    // The cell of free variable `index` (borrowed), or nullptr.
    PyObject* free_variable(int index) const noexcept {
        PyCodeObject* code = this->code();
        return index < code->co_nfreevars
                   ? storer_method_frame_local(data_, code->co_nlocalsplus - code->co_nfreevars + index)
                   : nullptr;
    }
    // Local `index` of co_varnames becomes `value` (NULL: unbound).
    void bind(int index, PyObject* value) noexcept { storer_method_frame_bind(data_, index, value); }
    // The variable bound first after the parameters: fp, file_info, root...
    int first_local() const noexcept {
        return code()->co_argcount + ((code()->co_flags & CO_VARARGS) ? 1 : 0);
    }

    // Records the line the method has reached, offset from the code's first
    // line: f_lineno and traceback entries report it.
    void at(int line_offset) noexcept { storer_method_frame_set_line(data_, line_offset); }

    // On top of the thread's frame stack, with the call event. False with
    // the exception of a failing profile or trace function. `entry`: how
    // the run starts (STORER_ENTRY_START, _RESUME or _THROW).
    bool enter(PyThreadState* tstate, int entry = STORER_ENTRY_START) noexcept {
        thread_ = tstate;
        if (storer_method_frame_enter(data_, tstate, entry) == 0) [[likely]] {
            return true;
        }
        refused(entry);
        return false;
    }
    // The thread that runs the frame (a call's from its construction, a
    // resumable object's from each enter() on), and its interpreter: the
    // one the run's lookups are for, asked only while the frame runs.
    PyThreadState* thread() const noexcept { return thread_; }
    PyInterpreterState* interpreter() const noexcept {
        assert(thread_ != nullptr);
        return thread_->interp;
    }
    // Off the stack again, with the exception (result NULL) and return
    // events; `result` is stolen and handed back, or NULL when a profile or
    // trace function failed. `suspending`: a resumable object's method
    // hands `result` out at a suspension point.
    PyObject* leave(PyThreadState* tstate, PyObject* result, bool suspending = false) noexcept {
        return storer_method_frame_leave(data_, tstate, result, suspending);
    }
    // A resumable object's frame between resumptions.
    void suspend() noexcept { storer_method_frame_suspend(data_); }
    // The end of the frame's life; its frame object, if referenced
    // elsewhere, keeps the frame's data. Once ended, the frame holds
    // nothing.
    void end() noexcept { storer_method_frame_end(data_); }

    // The frame object, made on first use (borrowed; nullptr with an
    // exception set if it cannot be made).
    PyFrameObject* frame() noexcept { return storer_method_frame_object(data_); }
    // The frame object if it has been made, else nullptr.
    PyFrameObject* existing_frame() const noexcept { return data_->frame_obj; }
    int traverse(visitproc visit, void* arg) noexcept { return storer_method_frame_traverse(data_, visit, arg); }

    // Puts an entry for this frame in front of the pending exception's
    // traceback, unless the traceback already starts with it.
    void add_traceback();

private:
    // Where data_ is: nowhere when there was no memory for it.
    enum class Place : char { data_stack, own_memory, resumable, nowhere };

    // Whether a call's frame borrows its arguments: only slots that tell
    // borrowed from owned can, since the interpreter's own writes of a
    // local (f_locals) release what the slot held by its tag.
    static constexpr bool borrows_arguments = STORER_USE_BORROWED_METHOD_ARGUMENTS != 0;
    static_assert(!borrows_arguments || STORER_FRAME_REFERENCES_CAN_BORROW);

    void lay_out(PyObject* function, PyCodeObject* code, PyObject* globals, PyObject* builtins, PyObject* closure,
                 PyObject* const* args, int count, int locals, bool borrowing) noexcept {
        storer_method_frame_init(data_, function, code, globals, builtins, args, count, locals, borrowing);
        if (closure != nullptr) {
            bind_closure(closure);
        }
    }
    void bind_closure(PyObject* closure) noexcept;
    // The function's exception leaves the frame as any raised in it: with
    // an entry for it, on its first line for a start (as the call event of
    // a Python function is reported before its first line runs), else where
    // the run resumes, and with the events of an exception leaving it.
    void refused(int entry) noexcept;

    PyThreadState* thread_ = nullptr;
    StorerMethodFrame* data_;
    Place place_ = Place::data_stack;
};

// Runs `steps(frame)` (a callable returning a new reference or NULL) inside
// `frame` on the thread's stack: the call and return events, and an entry
// for the frame in front of an exception's traceback.
// Inline in every caller: a method's whole call is one function then.
template <typename Steps>
STORER_INLINE PyObject* run_in_frame(CallFrame& frame, PyThreadState* tstate, Steps steps) {
    if (!frame.enter(tstate)) {
        return nullptr;
    }
    PyObject* result = steps(frame);
    if (result == nullptr) {
        frame.add_traceback();
    }
    return frame.leave(tstate, result);
}
