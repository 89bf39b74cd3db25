/*
 * Fills the process-wide cache slot by slot, skipping what is already set, so a call after a
 * failure retries only what is missing. The builtins namespace comes first because fill_builtin
 * reads it for the slots that follow.
 */
#include "outside/process_cache.hpp"

#include "outside/extension_path.hpp"

ProcessCache process_cache;

namespace {

// Takes over the caller's reference. A null value means the call that produced it failed: its
// exception stays pending and the slot stays null for the next attempt.
bool fill(PyObject*& slot, PyObject* value) {
    if (value == nullptr) {
        return false;
    }
    slot = value;  // kept for the life of the process
    return true;
}

bool fill_builtin(PyObject*& slot, const char* name) {
    PyObject* found = PyDict_GetItemString(process_cache.builtins_dict, name);
    // The result is borrowed, hence the new reference below, and a missing key sets no exception,
    // hence the explicit ImportError.
    if (found == nullptr) {
        PyErr_Format(PyExc_ImportError, "storer: the builtins have no '%s'", name);
        return false;
    }
    return fill(slot, Py_NewRef(found));
}

}  // namespace

bool fill_process_cache() {
    ProcessCache& c = process_cache;
    if (c.builtins_dict == nullptr) {
        PyObject* builtins = PyImport_ImportModule("builtins");
        if (builtins == nullptr) {
            return false;
        }
        // PyModule_GetDict lends its result, so the cache takes its own reference before the
        // module's is dropped.
        c.builtins_dict = Py_NewRef(PyModule_GetDict(builtins));
        Py_DECREF(builtins);
    }
    // The chain stops at the first failure, so no later import runs with an exception pending.
    return (c.import_function != nullptr || fill_builtin(c.import_function, "__import__"))
           && (c.builtin_classmethod != nullptr || fill_builtin(c.builtin_classmethod, "classmethod"))
           && (c.builtin_super != nullptr || fill_builtin(c.builtin_super, "super"))
           && (c.io != nullptr || fill(c.io, PyImport_ImportModule("io")))
           && (c.os != nullptr || fill(c.os, PyImport_ImportModule("os")))
           && (c.bootstrap != nullptr || fill(c.bootstrap, PyImport_ImportModule("importlib._bootstrap")))
           && (c.bootstrap_external != nullptr
               || fill(c.bootstrap_external, PyImport_ImportModule("importlib._bootstrap_external")))
           && (c.file_name != nullptr || fill(c.file_name, module_file_name().release()));
}
