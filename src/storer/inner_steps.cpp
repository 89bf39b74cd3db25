#include "storer/inner_steps.hpp"

#include "module/code_objects.hpp"
#include "module/names.hpp"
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

// The list step's steps: the pending-work check after every part.
Ref parts_of(PyObject* parts) {
    Ref collected = Ref::steal(PyList_New(0));
    if (!collected) {
        return collected;
    }
    for (;;) {
        Ref item = Ref::steal(PyIter_Next(parts));
        if (!item) {
            return PyErr_Occurred() ? Ref() : std::move(collected);
        }
        if (PyList_Append(collected.get(), item.get()) < 0 || !pending_work_done()) {
            return Ref();
        }
    }
}

// Runs `steps` in a frame of `code`; an exception leaving them gets an
// entry for that frame (the method's own entry goes in front later).
template <typename Steps>
Ref in_inner_frame(PyCodeObject* code, const CallFrame& method_frame, Steps steps) {
    CallFrame frame(code, method_frame.globals(), nullptr);
    frame.at(0);  // the whole loop sits on its first line
    Ref result = steps();
    if (!result) {
        frame.add_traceback();
    }
    return result;
}

}  // namespace

Ref produce_levels(const CallFrame& method_frame, PyObject* items) {
    return in_inner_frame(level_producer_code(), method_frame, [items] { return levels_of(items); });
}

Ref collect_parts(const CallFrame& method_frame, PyObject* parts) {
    return in_inner_frame(list_step_code(), method_frame, [parts] { return parts_of(parts); });
}
