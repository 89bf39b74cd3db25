#include "storer/scoped_use.hpp"

#include "module/names.hpp"
#include "outside/call.hpp"

namespace {

// Special-method lookup: the type and its bases only, bound through the
// descriptor's get slot when it has one. Empty Ref, no exception, when
// the type has no such attribute.
Ref lookup_special(PyObject* obj, PyObject* name) {
    PyObject* found = _PyType_Lookup(Py_TYPE(obj), name);  // borrowed
    if (found == nullptr) {
        return Ref();
    }
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    if (get == nullptr) {
        return Ref::borrow(found);
    }
    return Ref::steal(get(found, obj, reinterpret_cast<PyObject*>(Py_TYPE(obj))));
}

// The exception being handled, set for the duration of one call.
class Handling {
public:
    explicit Handling(PyObject* exception) : saved_(Ref::steal(PyErr_GetHandledException())) {
        PyErr_SetHandledException(exception);
    }
    ~Handling() { PyErr_SetHandledException(saved_.get()); }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    Ref saved_;
};

}  // namespace

bool ScopedUse::enter(PyObject* opened) {
    Ref enter = lookup_special(opened, names.dunder_enter);
    if (!enter) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol",
                         Py_TYPE(opened)->tp_name);
        }
        return false;
    }
    Ref stream = call(enter.get());
    if (!stream) {
        return false;
    }
    Ref exit = lookup_special(opened, names.dunder_exit);
    if (!exit) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError,
                         "'%.200s' object does not support the context manager protocol (missed __exit__ method)",
                         Py_TYPE(opened)->tp_name);
        }
        return false;
    }
    opened_ = Ref::borrow(opened);
    stream_ = std::move(stream);
    exit_ = std::move(exit);
    return true;
}

bool ScopedUse::exit_normally() {
    Ref exit = std::move(exit_);
    Ref result = call(exit.get(), Py_None, Py_None, Py_None);
    release();
    return static_cast<bool>(result);
}

bool ScopedUse::exit_with_pending_exception(CallFrame& frame) {
    frame.add_traceback();
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    Ref owned_type = Ref::steal(type), error = Ref::steal(value), owned_traceback = Ref::steal(traceback);
    Ref exit = std::move(exit_);
    int suppress;
    {
        Handling handling(error.get());
        Ref result = call(exit.get(), type, value, traceback != nullptr ? traceback : Py_None);
        if (!result) {
            release();
            return false;
        }
        suppress = result.get() == Py_True ? 1 : PyObject_IsTrue(result.get());
    }
    release();
    if (suppress < 0) {
        return false;
    }
    if (suppress) {
        return true;
    }
    PyErr_Restore(owned_type.release(), error.release(), owned_traceback.release());
    return false;
}

void ScopedUse::release() noexcept {
    exit_.reset();
    stream_.reset();
    opened_.reset();
}

int ScopedUse::traverse(visitproc visit, void* arg) {
    Py_VISIT(opened_.get());
    Py_VISIT(stream_.get());
    Py_VISIT(exit_.get());
    return 0;
}
