// Texts the module uses as names, interned once per process at the first
// load and kept for its life. CPython 3.11 keeps one table of interned texts
// for the whole process, so every interpreter shares them, as it shares its
// own interned names.
#pragma once
#include "foundation/python.hpp"
#include "foundation/same_text.h"

struct Names {
    // attribute and key names
    PyObject* fs;
    PyObject* open;
    PyObject* exists;
    PyObject* rm;
    PyObject* walk;
    PyObject* info;
    PyObject* get;
    PyObject* read;
    PyObject* write;
    PyObject* seek;
    PyObject* split;
    PyObject* join;
    PyObject* project_id;
    PyObject* topdown;
    PyObject* size;
    PyObject* GCSFileSystem;
    PyObject* IOBase;
    PyObject* dunder_init;
    PyObject* dunder_enter;
    PyObject* dunder_exit;
    PyObject* dunder_name;
    PyObject* dunder_qualname;
    PyObject* dunder_module;
    PyObject* dunder_doc;
    PyObject* dunder_file;
    PyObject* dunder_spec;
    PyObject* dunder_package;
    PyObject* dunder_builtins;
    PyObject* dunder_loader;
    PyObject* dunder_cached;
    PyObject* dunder_orig_bases;
    PyObject* dunder_class;
    PyObject* dunder_instancecheck;
    PyObject* origin;
    PyObject* has_location;
    PyObject* _initializing;
    PyObject* getgeneratorstate;
    // module-level names resolved at each call
    PyObject* super;
    PyObject* gcsfs;
    PyObject* io;
    PyObject* google;
    PyObject* classmethod;
    PyObject* IOStorer;
    PyObject* GcsStorer;
    PyObject* os;
    // constant texts (single characters: the interpreter's shared ones;
    // gs_scheme and data_bucket_suffix not interned)
    PyObject* rb;
    PyObject* wb;
    PyObject* slash;
    PyObject* dot;
    PyObject* underscore;
    PyObject* gs_scheme;
    PyObject* data_bucket_suffix;
    PyObject* gcs;
};

extern Names names;

// Makes every text, interning all but single characters and the two
// parts of a bucket's name; false with an exception set on failure.
// Idempotent.
bool init_names();

// Takes the keys that a new module's namespace holds from its creation on
// (__name__, __doc__, __package__, __loader__, __spec__), the interpreter's
// own interned texts, as the module's names of them, where none is made
// yet: they need neither making nor interning then. Idempotent; changes
// nothing on failure.
void adopt_module_keys(PyObject* module_namespace);

// The interned text of an ASCII literal of the module's own, borrowed and
// kept for the life of the process; nullptr with an exception set. The
// texts are told apart by address, so each literal is made and interned
// once however many tables name it: the parameter names, the code objects'
// variable names and the class body's keys share one object each.
PyObject* interned_text(const char* ascii);
