// Objects obtained once per process at the first load and reused by every
// later load and call.
#pragma once
#include "outside/python.hpp"

struct ProcessCache {
    PyObject* import_function;      // builtins.__import__, as at the first load
    PyObject* builtins_dict;        // the builtins module's namespace
    PyObject* io;                   // the io module
    PyObject* os;                   // the os module
    PyObject* bootstrap;            // importlib._bootstrap
    PyObject* bootstrap_external;   // importlib._bootstrap_external, for the loader
    PyObject* builtin_classmethod;  // builtins.classmethod
    PyObject* builtin_super;        // builtins.super
    PyObject* file_name;            // the module's file name text
};

extern ProcessCache process_cache;

// Fills whatever is still missing; false with an exception set.
bool fill_process_cache();
