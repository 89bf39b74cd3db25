#include "function/module_names.hpp"

#include "interpreter/pending_exception.hpp"
#include "outside/names.hpp"
#include "outside/process_cache.hpp"

void raise_name_error(PyObject* name) {
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    annotate_pending_exception("name", name);
}

Ref lookup_module_name(PyObject* globals, PyObject* name) {
    PyObject* found = PyDict_GetItemWithError(globals, name);
    if (found == nullptr && !PyErr_Occurred()) {
        found = PyDict_GetItemWithError(process_cache.builtins_dict, name);
    }
    if (found == nullptr) {
        if (!PyErr_Occurred()) {
            raise_name_error(name);
        }
        return Ref();
    }
    return Ref::borrow(found);
}

Ref lookup_super(PyObject* globals) {
    PyObject* found = PyDict_GetItemWithError(globals, names.super);
    if (found == nullptr) {
        if (PyErr_Occurred()) {
            return Ref();
        }
        found = process_cache.builtin_super;
    }
    return Ref::borrow(found);
}
