// __init__(self, **kwargs):
//     super().__init__(**kwargs)
//     if "fs" in kwargs:
//         if not isinstance(kwargs["fs"], gcsfs.GCSFileSystem):
//             raise TypeError("GCSStorer Must have GCS based Filesystem")
//         self.fs = kwargs["fs"]
//     else:
//         self.fs = gcsfs.GCSFileSystem(**kwargs)
#include "function/exceptions.hpp"
#include "function/lookups.hpp"
#include "function/module_names.hpp"
#include "foundation/call.hpp"
#include "foundation/names.hpp"
#include "storer/methods.hpp"
#include "storer/raising.hpp"

namespace {

// The class held by __init__'s __class__ cell, as a zero-argument super()
// reads it; NameError while the cell is still empty.
Ref defining_class(PyObject* cell) {
    PyObject* cls = cell != nullptr ? PyCell_GET(cell) : nullptr;
    if (cls == nullptr) {
        PyErr_Format(PyExc_NameError,
                     "cannot access free variable '%U' where it is not associated with a value in enclosing scope",
                     names.dunder_class);
        // The interpreter names the variable on its NameErrors.
        annotate_pending_exception("name", names.dunder_class);
        return Ref();
    }
    return Ref::borrow(cls);
}

// f(**kwargs), the dictionary handed over as the call's keyword dictionary.
Ref call_with_keywords(PyObject* f, PyObject* kwargs) {
    Ref no_args = Ref::steal(PyTuple_New(0));
    if (!no_args) {
        return no_args;
    }
    return Ref::steal(PyObject_Call(f, no_args.get(), kwargs));
}

// super(cls, self), or super(cls) for a None self, as super() does.
Ref super_of(PyObject* super_type, PyObject* cls, PyObject* self) {
    return self != Py_None ? call(super_type, cls, self) : call(super_type, cls);
}

// super().__init__(**kwargs). With the interpreter's super and an
// instance, the initializer is found as super's lookup finds it, and
// neither the super object nor a bound method is made: nobody could see
// them.
bool call_base_init(PyObject* globals, PyObject* cls, PyObject* self, PyObject* kwargs) {
    Ref super_type = lookup_super(globals);
    if (!super_type) {
        return false;
    }
    if (super_type.get() == reinterpret_cast<PyObject*>(&PySuper_Type) && self != Py_None && PyType_Check(cls)) {
        bool unbound = false;
        Ref init = super_attribute(reinterpret_cast<PyTypeObject*>(cls), self, names.dunder_init, &unbound);
        if (init) {
            return bool(Ref::steal(PyObject_VectorcallDict(init.get(), unbound ? &self : nullptr, unbound ? 1 : 0, kwargs)));
        }
        if (PyErr_Occurred()) {
            return false;
        }
    }
    Ref base = super_of(super_type.get(), cls, self);
    Ref base_init = base ? get_attr(base.get(), names.dunder_init) : Ref();
    base.reset();
    return base_init && call_with_keywords(base_init.get(), kwargs);
}

// gcsfs.GCSFileSystem, resolved afresh.
Ref filesystem_class(PyObject* globals) {
    Ref gcsfs = lookup_module_name(globals, names.gcsfs);
    if (!gcsfs) {
        return gcsfs;
    }
    return get_attr(gcsfs.get(), names.GCSFileSystem);
}

// kwargs["fs"], of the method's own kwargs dictionary.
Ref given_fs_entry(PyObject* kwargs) {
    PyObject* found = PyDict_GetItemWithError(kwargs, names.fs);  // borrowed
    if (found == nullptr && !PyErr_Occurred()) {
        PyErr_SetObject(PyExc_KeyError, names.fs);
    }
    return Ref::borrow(found);
}

// The filesystem the caller gave: kwargs["fs"] after the type check.
Ref given_filesystem(PyObject* globals, PyObject* kwargs) {
    Ref given = given_fs_entry(kwargs);
    if (!given) {
        return given;
    }
    Ref required = filesystem_class(globals);
    if (!required) {
        return required;
    }
    int fits = is_instance(given.get(), required.get());
    if (fits < 0) {
        return Ref();
    }
    if (!fits) {
        raise_new(PyExc_TypeError, "GCSStorer Must have GCS based Filesystem");
        return Ref();
    }
    return given_fs_entry(kwargs);
}

// A new filesystem from the storer's keyword arguments.
Ref new_filesystem(PyObject* globals, PyObject* kwargs) {
    Ref make = filesystem_class(globals);
    if (!make) {
        return make;
    }
    return call_with_keywords(make.get(), kwargs);
}

}  // namespace

PyObject* storer_init(CallFrame& frame, PyObject* const* args) {
    PyObject* self = args[0];
    PyObject* kwargs = args[1];
    Ref cls = defining_class(frame.free_variable(0));
    if (!cls) {
        return nullptr;
    }
    if (!call_base_init(frame.globals(), cls.get(), self, kwargs)) {
        return nullptr;
    }
    int given = PyDict_Contains(kwargs, names.fs);
    if (given < 0) {
        return nullptr;
    }
    Ref fs = given ? given_filesystem(frame.globals(), kwargs) : new_filesystem(frame.globals(), kwargs);
    if (!fs || PyObject_SetAttr(self, names.fs, fs.get()) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}
