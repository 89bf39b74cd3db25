// What the module keeps of each interpreter that loads it: that
// interpreter's own builtins, import function and modules, and the objects
// the module makes there once (its file name, code objects and constants,
// and what its generator-state query replaced in that interpreter's
// inspect). One record per interpreter, made at the first load in it and
// released when that interpreter ends, so no object of one interpreter is
// ever handed to another.
//
// On CPython 3.13 the module loads in the main interpreter only: the
// loading in 3.13's subinterpreters is refused with ImportError.
//
// Knows CPython 3.11 (and 3.12, whose legacy subinterpreters share the
// same rules): interpreters share the process's interned texts and
// the static types, so the module's interned names, its types and the type
// comparison stay process-wide. When a subinterpreter readies the types (it
// loads first), their dictionaries and descriptors outlive it; as it ends,
// the interpreter takes every object it still tracks out of its collector
// and keeps it alive, so they stay valid for the others. The record lives
// in the interpreter's own state dictionary (PyInterpreterState_GetDict),
// which the interpreter clears as it ends, holding its lock.
#pragma once
#include "foundation/python.hpp"

struct InterpreterCache {
    PyObject* import_function;      // builtins.__import__, as at the first load
    PyObject* builtins_dict;        // the builtins module's namespace
    PyObject* io;                   // the io module
    PyObject* os;                   // the os module
    PyObject* bootstrap;            // importlib._bootstrap
    PyObject* bootstrap_external;   // importlib._bootstrap_external, for the loader
    PyObject* builtin_classmethod;  // builtins.classmethod
    PyObject* builtin_super;        // builtins.super
    PyObject* file_name;            // the module's file name text
    PyObject* extension_path;       // the extension file's path, for the loader
    // Filled by their owners at the first load, or first use, here:
    PyObject* code_objects;         // tuple of the module's code objects (function/code_objects.cpp)
    PyObject* piece_size;           // the copy loop's piece size, an int (storer/copy_loop.cpp)
    PyObject* replaced_query;       // inspect.getgeneratorstate as it was (resumable/generator_state.cpp)
    Py_ssize_t code_extra_index;    // the code objects' extra slot for sys.monitoring, -1 until asked (monitoring.c)
    bool first_load_done;           // the once-per-interpreter steps of the load have succeeded
    PyInterpreterState* interpreter;  // whose record this is
};

// The running interpreter's record. nullptr with RuntimeError when the
// module has not been loaded in it, or the interpreter has already let its
// record go at its end.
InterpreterCache* interpreter_cache();

// The running interpreter's record, made if missing, with the
// interpreter's own objects (the first block above) filled in. nullptr with
// an exception set; what was filled stays for the next attempt.
InterpreterCache* fill_interpreter_cache();

// `hook` runs for each interpreter that ends with a record, before the
// record goes, holding the interpreter's lock: for the process-wide patches
// that keep something of one interpreter for a while. Idempotent.
void at_interpreter_end(void (*hook)(PyInterpreterState* ending));
