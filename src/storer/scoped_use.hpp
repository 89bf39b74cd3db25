// Scoped use: the context-manager steps around an opened object, written
// once. An object of this class holds the opened object, its stream and
// its exit method, so the block can stay open across a suspension of a
// resumable method as well as around the body of a plain one.
//
//     ScopedUse scope;
//     if (!scope.enter(frame, opened)) return error; // __enter__, then __exit__ looked up
//     bool completed = ... body using scope.stream() ...;
//     if (!scope.leave(frame, completed)) return error;
//
// The exit method is called at most once: exit_normally() and
// exit_with_pending_exception() both give it up before calling it.
#pragma once
#include "function/call_frame.hpp"
#include "function/frame_calls.hpp"
#include "foundation/ref.hpp"

#include <utility>

// A special method as found on the opened object's type: bound to the
// object, or kept unbound (`takes_object`) to be called with it in front.
struct Special {
    Ref callable;
    bool takes_object = false;
};

// special(args...), with the object in front when it was kept unbound.
template <typename... Args>
STORER_INLINE Ref call_special(const CallFrame& frame, const Special& special, PyObject* obj, Args... args) {
    return special.takes_object ? call_with_from(frame, special.callable.get(), obj, args...)
                                : call_with_from(frame, special.callable.get(), args...);
}

class ScopedUse {
public:
    // Looks up __enter__ on the opened object's type, calls it (the result is
    // the stream), then looks up __exit__. False with the exception set;
    // the exit method is then owed to nobody and nothing is held. The calls
    // are made from `frame`, as are exit_normally()'s.
    bool enter(const CallFrame& frame, PyObject* opened);

    PyObject* stream() const noexcept { return stream_.get(); }
    // True from a successful enter() until the exit method has been called.
    bool exit_pending() const noexcept { return static_cast<bool>(exit_.callable); }

    // The block completed: __exit__(None, None, None), result ignored. False
    // with the exit method's exception. Nothing is called when no exit is
    // pending.
    // (Inline: every block that completes ends here.)
    bool exit_normally(const CallFrame& frame) {
        Special exit = std::move(exit_);
        if (!exit.callable) {
            return true;
        }
        Ref result = call_special(frame, exit, opened_.get(), Py_None, Py_None, Py_None);
        release();
        return static_cast<bool>(result);
    }

    // The block raised the pending exception E: gives E an entry for
    // `frame`, calls __exit__(type(E), E, E.__traceback__) with E being
    // handled, and either suppresses E (true, no exception set) or leaves
    // E, or the exception of the exit method or of its result's truth test,
    // pending (false). With no exit pending, E stays pending (false).
    bool exit_with_pending_exception(CallFrame& frame);

    // The end of a plain block: exit_normally() when the body completed,
    // else exit_with_pending_exception(). True to go on after the block.
    bool leave(CallFrame& frame, bool body_completed) {
        return body_completed ? exit_normally(frame) : exit_with_pending_exception(frame);
    }

    // Drops everything without calling anything.
    void release() noexcept {
        exit_.callable.reset();
        stream_.reset();
        opened_.reset();
    }
    int traverse(visitproc visit, void* arg);

private:
    Ref opened_;
    Ref stream_;
    Special exit_;
};
