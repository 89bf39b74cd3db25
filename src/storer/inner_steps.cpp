#include "storer/inner_steps.hpp"

#include "function/call_levels.hpp"
#include "function/code_objects.hpp"
#include "function/method_table.hpp"
#include "foundation/names.hpp"
#include "storer/pending_work.hpp"

namespace {

// item or "_"
Ref level_of(Ref item) {
    int present = PyObject_IsTrue(item.get());
    if (present < 0) {
        return Ref();
    }
    return present ? std::move(item) : Ref::borrow(names.underscore);
}

// The producer's steps: the pending-work check comes before every level
// but the first, as the producer is resumed for it.
Ref levels_of(PyThreadState* tstate, PyObject* items) {
    Ref levels = Ref::steal(PyList_New(0));
    if (!levels) {
        return levels;
    }
    for (bool first = true;; first = false) {
        if (!first && !pending_work_done(tstate)) {
            return Ref();
        }
        Ref item = Ref::steal(PyIter_Next(items));
        if (!item) {
            return PyErr_Occurred() ? Ref() : std::move(levels);
        }
        Ref level = level_of(std::move(item));
        if (!level || PyList_Append(levels.get(), level.get()) < 0) {
            return Ref();
        }
    }
}

// `count` pending-work checks, one per back edge.
bool check_pending_work(PyThreadState* tstate, Py_ssize_t count) {
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!pending_work_done(tstate)) {
            return false;
        }
    }
    return true;
}

// The running interpreter's inner code object `code_of`, its record's for
// the life of the interpreter and made at its first use: borrowed; nullptr
// with an exception set.
PyCodeObject* inner_code(PyCodeObject* (*code_of)(InterpreterCache&)) {
    InterpreterCache* cache = interpreter_cache();
    return cache != nullptr ? code_of(*cache) : nullptr;
}

// Runs `steps` in a frame of the inner code object `code_of`, on the
// thread's stack above the method's and a recursion level deeper, with its
// call and return events; an exception leaving them gets an entry for that
// frame (the method's own entry goes in front later).
template <typename Steps>
auto in_inner_frame(PyCodeObject* (*code_of)(InterpreterCache&), const CallFrame& method_frame, Steps steps) {
    using Result = decltype(steps());
    PyCodeObject* code = inner_code(code_of);
    if (code == nullptr) {
        return Result();
    }
    CallFrame frame(code, method_frame);
    if (!frame.made()) {
        return Result();
    }
    frame.at(0);  // the whole loop sits on its first line
    PyThreadState* tstate = method_frame.thread();
    if (!enter_call_level(tstate)) {
        return Result();
    }
    if (!frame.enter(tstate)) {
        leave_call_level(tstate);
        return Result();
    }
    Result result = steps();
    if (!result) {
        frame.add_traceback();
    }
    // The return event reports None, the value such a frame returns.
    PyObject* left = frame.leave(tstate, result ? Py_NewRef(Py_None) : nullptr);
    leave_call_level(tstate);
    if (left == nullptr) {
        return Result();  // the steps' exception, or a failing profile or trace function's
    }
    Py_DECREF(left);
    return result;
}

// What remains of a loop with no steps of its own: the pending-work check
// at each back edge. Nothing runs between those checks, so the loop's frame
// is visible only to a profile or trace function (its call and return
// events) or to pending work that runs (a handler's caller): it is pushed
// only for those, or at the recursion limit, where entering it raises.
bool pass_loop(PyCodeObject* (*code_of)(InterpreterCache&), const CallFrame& method_frame,
               Py_ssize_t count) {
    PyThreadState* tstate = method_frame.thread();
    if (STORER_USE_FRAMELESS_CALLS && !storer_thread_traced(tstate) && (count == 0 || !storer_pending_work_due(tstate))
        && call_levels_open(tstate, 1)) {
        return true;
    }
    return in_inner_frame(code_of, method_frame, [tstate, count] { return check_pending_work(tstate, count); });
}

// The producer as a profile or trace function (or a tool of sys.monitoring)
// sees a generator expression: each ask of the join a resumption (a call
// event; the first a start), each level handed out a suspension (a return
// event with the level), the last ask its return. The frame is the
// thread's only while it runs; the level is the join's once handed out.
Ref reported_levels(const CallFrame& method_frame, PyObject* items) {
    PyCodeObject* code = inner_code(level_producer_code);
    if (code == nullptr) {
        return Ref();
    }
    CallFrame frame(code, method_frame);
    if (!frame.made()) {
        return Ref();
    }
    frame.at(0);
    PyThreadState* tstate = method_frame.thread();
    Ref levels = Ref::steal(PyList_New(0));
    if (!levels || !enter_call_level(tstate)) {
        return Ref();
    }
    for (bool first = true;; first = false) {
        if (!frame.enter(tstate, first ? STORER_ENTRY_START : STORER_ENTRY_RESUME)) {
            break;
        }
        Ref level;
        if (first || pending_work_done(tstate)) {
            Ref item = Ref::steal(PyIter_Next(items));
            if (!item && !PyErr_Occurred()) {
                // The return event reports None, the value the producer returns.
                PyObject* left = frame.leave(tstate, Py_NewRef(Py_None));
                leave_call_level(tstate);
                if (left == nullptr) {
                    return Ref();
                }
                Py_DECREF(left);
                return levels;
            }
            level = item ? level_of(std::move(item)) : Ref();
        }
        if (!level) {
            frame.add_traceback();
            Py_XDECREF(frame.leave(tstate, nullptr));
            break;
        }
        Ref handed = Ref::steal(frame.leave(tstate, level.release(), true));
        if (!handed) {
            break;
        }
        frame.suspend();
        if (PyList_Append(levels.get(), handed.get()) < 0) {
            break;
        }
    }
    leave_call_level(tstate);
    return Ref();
}

}  // namespace

Ref produce_levels(const CallFrame& method_frame, PyObject* items) {
    PyThreadState* tstate = method_frame.thread();
    if (storer_thread_traced(tstate)) {
        return reported_levels(method_frame, items);
    }
    return in_inner_frame(level_producer_code, method_frame, [tstate, items] { return levels_of(tstate, items); });
}

// The producer is asked once more after its last level, and runs the check
// before each ask but the first: one check per level.
bool pass_levels(const CallFrame& method_frame, Py_ssize_t count) {
    return pass_loop(level_producer_code, method_frame, count);
}

bool pass_parts(const CallFrame& method_frame, Py_ssize_t count) {
    if constexpr (list_comprehensions_inlined) {
        // In the method's own frame, on the comprehension's line: as for the
        // loops above, nothing runs between the checks.
        PyThreadState* tstate = method_frame.thread();
        return count == 0 || !storer_pending_work_due(tstate) || check_pending_work(tstate, count);
    }
    return pass_loop(list_step_code, method_frame, count);
}
