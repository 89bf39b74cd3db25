// The method objects of GcsStorer: a function type of this module's own,
// with the interpreter's function attributes, descriptor binding and
// vectorcall. Compared as types, it equals types.FunctionType.
#pragma once
#include "function/method_table.hpp"
#include "foundation/ref.hpp"

struct MethodObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const MethodSpec* spec;
    PyObject* code;         // the method's code object, or NULL until first needed (method_code_of)
    PyObject* globals;      // the module namespace
    PyObject* builtins;     // the builtins its frames run with
    PyObject* module;       // __module__
    PyObject* name;         // __name__
    PyObject* qualname;     // __qualname__
    PyObject* doc;          // __doc__
    PyObject* annotations;  // __annotations__, or NULL until first read
    PyObject* annotate;     // __annotate__ where annotations are deferred, or NULL (None)
    PyObject* closure;      // tuple of cells, or NULL
    PyObject* dict;         // __dict__, or NULL until first use
    PyObject* weakreflist;
    PyObject* annotate_scope;  // until __annotate__ is made at its first use: the cell its namespace is in, or NULL
    bool annotations_pending;  // __annotations__, the table's builtin types, to be made at the first read
};

extern PyTypeObject MethodObject_Type;

// 0, or -1 with an exception set. Idempotent.
int ready_method_type();

// A new method object for `spec`, called through `call` (its
// MethodCall<spec>::vectorcall); its code object is the interpreter's for
// `spec`, taken at its first use. Borrowed arguments; `annotations`,
// `annotate_scope` and `closure` may be NULL.
// Where annotations are deferred, a method with annotations gets its
// __annotate__ at the first read of it or of __annotations__: the
// compiler's code for it, run against the namespace in the cell
// `annotate_scope`, then the globals. Elsewhere, a method whose
// annotations are the builtin types its table names (`annotations` NULL,
// `annotations_pending`) gets them at the first read of __annotations__,
// as a function of the interpreter's gets its dictionary then.
Ref make_method(const MethodSpec& spec, vectorcallfunc call, PyObject* globals, PyObject* module_name,
                PyObject* annotations, bool annotations_pending, PyObject* annotate_scope, PyObject* closure);

// The annotation dictionary of `spec`, its types the builtin ones the
// table names; nullptr with an exception set.
Ref builtin_annotations(const MethodSpec& spec);

// The method's code object, borrowed: made at the first call, __code__
// read or other use of it, as most methods of a process are never called.
// nullptr with an exception set when making it failed.
PyCodeObject* first_code_of(MethodObject* method);
STORER_INLINE PyCodeObject* method_code_of(MethodObject* method) {
    if (method->code != nullptr) [[likely]] {
        return reinterpret_cast<PyCodeObject*>(method->code);
    }
    return first_code_of(method);
}
