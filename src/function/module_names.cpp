/*
 * Resolves names by probing the namespace dictionary, then what the interpreter cache holds of the
 * builtins; a missing key moves the search on, while a failed lookup ends it with its exception
 * left pending.
 */
#include "function/module_names.hpp"

#include "interpreter/interpreter_cache.hpp"
#include "interpreter/pending_exception.hpp"
#include "foundation/names.hpp"

void raise_name_error(PyObject* name) {
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    annotate_pending_exception("name", name);
}

Ref lookup_module_name(PyObject* globals, PyObject* name) {
    PyObject* found = PyDict_GetItemWithError(globals, name);
    if (found == nullptr && !PyErr_Occurred()) {
        InterpreterCache* cache = interpreter_cache();
        if (cache == nullptr) {
            return Ref();
        }
        found = PyDict_GetItemWithError(cache->builtins_dict, name);
    }
    if (found == nullptr) {
        // Reached with an exception pending when either lookup failed; only a name absent from
        // both dictionaries becomes a NameError.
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
        // A pending lookup error is folded into the null-cache case, so it returns empty instead
        // of falling back to the builtin.
        InterpreterCache* cache = PyErr_Occurred() ? nullptr : interpreter_cache();
        if (cache == nullptr) {
            return Ref();
        }
        found = cache->builtin_super;
    }
    return Ref::borrow(found);
}
