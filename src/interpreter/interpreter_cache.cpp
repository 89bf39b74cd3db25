#include "interpreter/interpreter_cache.hpp"
#include "interpreter/attribute_cache.h"
#include "interpreter/monitoring.h"
#include "interpreter/versions/current.h"

#include "foundation/call.hpp"
#include "foundation/extension_path.hpp"
#include "foundation/names.hpp"

#include <cstdint>
#include <cstring>

namespace {

constexpr const char* capsule_name = "storer.interpreter_cache";

// The key of the record in each interpreter's state dictionary: a text
// naming this copy of the extension, since two extension files of the
// module loaded in one process each keep records of their own. Interned,
// so shared by every interpreter, as interned texts are.
PyObject* record_key = nullptr;

// The record found last, for the interpreter that asked, by its ID: most
// processes have one interpreter, so this is the only lookup most calls
// make. An interpreter made later may have the ended one's address, never
// its ID; and the record is forgotten here when it goes.
constexpr int64_t no_interpreter = -1;
int64_t last_interpreter = no_interpreter;
InterpreterCache* last_record = nullptr;

constexpr int max_end_hooks = 4;
void (*end_hooks[max_end_hooks])(PyInterpreterState*) = {};

// "storer interpreter cache 0x" and the address of record_key in hex,
// written out here: a formatting function would parse its format first.
PyObject* make_key() {
    static constexpr char prefix[] = "storer interpreter cache 0x";
    constexpr size_t digits = 2 * sizeof(std::uintptr_t);
    char key_text[sizeof prefix - 1 + digits];
    std::memcpy(key_text, prefix, sizeof prefix - 1);
    auto address = reinterpret_cast<std::uintptr_t>(&record_key);
    for (size_t i = 0; i < digits; ++i) {
        key_text[sizeof key_text - 1 - i] = "0123456789abcdef"[(address >> (4 * i)) & 0xf];
    }
    return PyUnicode_FromKindAndData(PyUnicode_1BYTE_KIND, key_text, static_cast<Py_ssize_t>(sizeof key_text));
}

PyObject* key() {
    if (record_key == nullptr) {
        PyObject* made = make_key();
        if (made == nullptr) {
            return nullptr;
        }
        PyUnicode_InternInPlace(&made);
        record_key = made;  // kept for the life of the process
    }
    return record_key;
}

void release(InterpreterCache& c) {
    Py_CLEAR(c.import_function);
    Py_CLEAR(c.builtins_dict);
    Py_CLEAR(c.io);
    Py_CLEAR(c.os);
    Py_CLEAR(c.bootstrap);
    Py_CLEAR(c.bootstrap_external);
    Py_CLEAR(c.builtin_classmethod);
    Py_CLEAR(c.builtin_super);
    Py_CLEAR(c.file_name);
    Py_CLEAR(c.extension_path);
    Py_CLEAR(c.code_objects);
    Py_CLEAR(c.piece_size);
    Py_CLEAR(c.replaced_query);
}

// The interpreter is clearing its state dictionary as it ends.
void end_record(PyObject* capsule) {
    auto* record = static_cast<InterpreterCache*>(PyCapsule_GetPointer(capsule, capsule_name));
    if (record == nullptr) {
        PyErr_WriteUnraisable(capsule);
        return;
    }
    if (last_record == record) {
        last_interpreter = no_interpreter;
        last_record = nullptr;
    }
    // A record that never reached the interpreter's dictionary (see
    // make_record) has no interpreter to end.
    for (auto hook : end_hooks) {
        if (hook != nullptr && record->interpreter != nullptr) {
            hook(record->interpreter);
        }
    }
    release(*record);
    PyMem_RawFree(record);
}

// The record of `interp` in its state dictionary; nullptr with no exception
// when there is none.
InterpreterCache* find_record(PyInterpreterState* interp) {
    PyObject* dict = PyInterpreterState_GetDict(interp);
    PyObject* name = key();
    if (dict == nullptr || name == nullptr) {
        return nullptr;
    }
    PyObject* capsule = PyDict_GetItemWithError(dict, name);
    if (capsule == nullptr) {
        return nullptr;
    }
    auto* record = static_cast<InterpreterCache*>(PyCapsule_GetPointer(capsule, capsule_name));
    if (record != nullptr) {
        last_interpreter = PyInterpreterState_GetID(interp);
        last_record = record;
    }
    return record;
}

InterpreterCache* make_record(PyInterpreterState* interp) {
    PyObject* dict = PyInterpreterState_GetDict(interp);
    PyObject* name = key();
    if (dict == nullptr || name == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_RuntimeError, "storer: the interpreter has no state dictionary");
        }
        return nullptr;
    }
    // The raw allocator, which the module uses elsewhere too (each function
    // imported costs a symbol lookup at load): the record needs no lock to end.
    auto* record = static_cast<InterpreterCache*>(PyMem_RawCalloc(1, sizeof(InterpreterCache)));
    if (record == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    record->code_extra_index = -1;
    PyObject* capsule = PyCapsule_New(record, capsule_name, end_record);
    if (capsule == nullptr) {
        PyMem_RawFree(record);
        return nullptr;
    }
    if (PyDict_SetItem(dict, name, capsule) < 0) {
        Py_DECREF(capsule);  // frees the record, which names no interpreter yet
        return nullptr;
    }
    // Only a record that the interpreter holds ends with it.
    record->interpreter = interp;
    Py_DECREF(capsule);
    last_interpreter = PyInterpreterState_GetID(interp);
    last_record = record;
    return record;
}

// An import may let go of the lock, and another thread's load fill the
// slot meanwhile: the first value stays.
bool fill(PyObject*& slot, PyObject* value) {
    if (value == nullptr) {
        return false;
    }
    if (slot != nullptr) {
        Py_DECREF(value);
        return true;
    }
    slot = value;  // kept until the interpreter ends
    return true;
}

// The builtin named `key` (a name of the module's, or a text made for
// this one lookup).
bool fill_builtin(const InterpreterCache& c, PyObject*& slot, PyObject* key) {
    PyObject* found = key != nullptr ? PyDict_GetItemWithError(c.builtins_dict, key) : nullptr;  // borrowed
    if (found == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_ImportError, "storer: the builtins have no '%U'", key);
        }
        return false;
    }
    return fill(slot, Py_NewRef(found));
}

// The module as sys.modules holds it, imported only when it is not there.
// For a module that is there, importing it would return that same entry,
// only by way of a call of __import__; the modules asked for here are all
// loaded by the time any import can run. They are read from the dictionary
// itself: none of them can still be initializing, so the wait for a module
// some thread is importing, which a lookup by PyImport_GetModule makes (an
// attribute probe of the module's spec, and an AttributeError made and
// cleared for each), has nothing to wait for. `key` is the module's name
// among the module's names, or null for a name that this lookup alone
// needs, made for it and not interned.
PyObject* loaded_module(const char* name, PyObject* key = nullptr) {
    Ref made = key == nullptr ? text(name) : Ref();
    if (key == nullptr && !made) {
        return nullptr;
    }
    PyObject* module = PyDict_GetItemWithError(PyImport_GetModuleDict(), key != nullptr ? key : made.get());  // borrowed
    if (module != nullptr) {
        return Py_NewRef(module);
    }
    return PyErr_Occurred() ? nullptr : PyImport_ImportModule(name);
}

bool fill_file_names(InterpreterCache& c) {
    ExtensionFileNames found;
    if (!read_extension_file_names(found)) {
        return false;
    }
    return fill(c.file_name, found.module_file.release()) && fill(c.extension_path, found.path.release());
}

bool fill_objects(InterpreterCache& c) {
    if (c.builtins_dict == nullptr) {
        PyObject* builtins = loaded_module("builtins");
        if (builtins == nullptr) {
            return false;
        }
        fill(c.builtins_dict, Py_NewRef(PyModule_GetDict(builtins)));
        Py_DECREF(builtins);
    }
    return (c.import_function != nullptr || fill_builtin(c, c.import_function, text("__import__").get()))
           && (c.builtin_classmethod != nullptr || fill_builtin(c, c.builtin_classmethod, names.classmethod))
           && (c.builtin_super != nullptr || fill_builtin(c, c.builtin_super, names.super))
           && (c.io != nullptr || fill(c.io, loaded_module("io", names.io)))
           && (c.os != nullptr || fill(c.os, loaded_module("os", names.os)))
           && (c.bootstrap != nullptr || fill(c.bootstrap, loaded_module("importlib._bootstrap")))
           && (c.bootstrap_external != nullptr
               || fill(c.bootstrap_external, loaded_module("importlib._bootstrap_external")))
           && (c.extension_path != nullptr || fill_file_names(c));
}

}  // namespace

InterpreterCache* interpreter_cache() {
    PyInterpreterState* interp = PyInterpreterState_Get();
    if (storer_interpreter_id(interp) == last_interpreter) {
        return last_record;
    }
    InterpreterCache* record = find_record(interp);
    if (record == nullptr && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_RuntimeError, "storer is not loaded in this interpreter");
    }
    return record;
}

InterpreterCache* fill_interpreter_cache() {
    PyInterpreterState* interp = PyInterpreterState_Get();
#if !STORER_LOADS_IN_SUBINTERPRETERS
    // 3.13's subinterpreters have not been shown to keep the load's
    // attributes (its __file__ above all) as 3.11's and 3.12's do; until
    // they are, the module refuses them rather than load half right.
    if (interp != PyInterpreterState_Main()) {
        PyErr_Format(PyExc_ImportError,
                     "storer: on CPython %d.%d the module loads in the main interpreter only, not in a subinterpreter",
                     PY_MAJOR_VERSION, PY_MINOR_VERSION);
        return nullptr;
    }
#endif
    // The attribute caches' watcher of dictionaries, where they need one,
    // goes with the interpreter.
    at_interpreter_end(storer_attribute_cache_interpreter_ending);
    InterpreterCache* record = storer_interpreter_id(interp) == last_interpreter ? last_record : find_record(interp);
    if (record == nullptr && !PyErr_Occurred()) {
        record = make_record(interp);
    }
    if (record == nullptr || !fill_objects(*record)) {
        return nullptr;
    }
    return record;
}

void at_interpreter_end(void (*hook)(PyInterpreterState*)) {
    for (auto& slot : end_hooks) {
        if (slot == hook) {
            return;
        }
        if (slot == nullptr) {
            slot = hook;
            return;
        }
    }
}

#if STORER_HAS_MONITORING
Py_ssize_t storer_code_extra_index(freefunc free_record) {
    InterpreterCache* record = interpreter_cache();
    if (record == nullptr) {
        return -1;
    }
    if (record->code_extra_index < 0) {
        record->code_extra_index = PyUnstable_Eval_RequestCodeExtraIndex(free_record);
    }
    return record->code_extra_index;
}
#endif
