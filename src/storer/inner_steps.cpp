#include "storer/inner_steps.hpp"

#include "function/code_objects.hpp"
#include "interpreter/pending_exception.hpp"
#include "interpreter/version_rules.hpp"
#include "outside/names.hpp"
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
Ref levels_of(PyObject* items) {
    Ref levels = Ref::steal(PyList_New(0));
    if (!levels) {
        return levels;
    }
    for (bool first = true;; first = false) {
        if (!first && !pending_work_done()) {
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
bool check_pending_work(Py_ssize_t count) {
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!pending_work_done()) {
            return false;
        }
    }
    return true;
}

// The entry of the inner frame, of the running interpreter's code object
// `code_of`, in front of the pending exception's traceback.
void add_inner_traceback(PyCodeObject* (*code_of)(const InterpreterCache&), const CallFrame& method_frame) {
    PyCodeObject* code;
    {
        ExceptionAside pending;
        InterpreterCache* cache = interpreter_cache();
        if (cache == nullptr) {
            PyErr_Clear();  // no entry then; the exception itself matters more
            return;
        }
        code = code_of(*cache);  // the interpreter's record keeps it
    }
    CallFrame frame(code, method_frame.globals(), nullptr);
    frame.at(0);  // the whole loop sits on its first line
    frame.add_traceback();
}

// Runs `steps` as in a frame of the inner code object `code_of`: an
// exception leaving them gets an entry for that frame (the method's own
// entry goes in front later). The frame is made only then.
template <typename Steps>
auto in_inner_frame(PyCodeObject* (*code_of)(const InterpreterCache&), const CallFrame& method_frame, Steps steps) {
    auto result = steps();
    if (!result) {
        add_inner_traceback(code_of, method_frame);
    }
    return result;
}

}  // namespace

Ref produce_levels(const CallFrame& method_frame, PyObject* items) {
    return in_inner_frame(level_producer_code, method_frame, [items] { return levels_of(items); });
}

// The producer is asked once more after its last level, and runs the check
// before each ask but the first: one check per level.
bool pass_levels(const CallFrame& method_frame, Py_ssize_t count) {
    return in_inner_frame(level_producer_code, method_frame, [count] { return check_pending_work(count); });
}

bool pass_parts(const CallFrame& method_frame, Py_ssize_t count) {
    if constexpr (list_comprehensions_inlined) {
        return check_pending_work(count);  // in the method's own frame, on the comprehension's line
    }
    return in_inner_frame(list_step_code, method_frame, [count] { return check_pending_work(count); });
}
