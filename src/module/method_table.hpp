// The one table of the twelve methods of GcsStorer: names, parameters,
// code-object fields, annotations, docstring and body. Method objects,
// code objects and argument binding are all built from it.
#pragma once
#include "outside/python.hpp"

#include <span>

class CallFrame;

enum class MethodId {
    init,
    get_data_path,
    exists,
    walk_file,
    join,
    read,
    write,
    remove,
    mkdir,
    get_io_stream,
    get_io_wb_stream,
    get_file_size,
};
inline constexpr int method_count = 12;

// What collects arguments beyond the positional parameters.
enum class Collector { none, var_positional, var_keyword };

// A method's steps, run once its arguments are bound. `args` holds the
// positional parameters in order, then the collector's tuple or dict;
// every entry is borrowed for the duration of the call. `frame` gives the
// method's frame for traceback entries.
using MethodBody = PyObject* (*)(CallFrame& frame, PyObject* const* args);

struct Annotation {
    const char* name;
    const char* type_name;  // "str", "bytes", "bool" or "int"
};

struct MethodSpec {
    MethodId id;
    const char* name;
    std::span<const char* const> positional;  // positional parameter names, self/cls first
    Collector collector;
    const char* collector_name;               // "args" / "kwargs" or nullptr
    std::span<const char* const> varnames;    // co_varnames
    int co_flags;
    bool class_cell;                          // __class__ is the one free variable
    std::span<const Annotation> annotations;  // in order
    const char* doc;                          // nullptr: __doc__ is None
    bool is_classmethod;
    int first_line;                           // co_firstlineno
    MethodBody body;
};

// In the order the class body stores them.
extern const MethodSpec method_specs[method_count];

inline const MethodSpec& spec_of(MethodId id) { return method_specs[static_cast<int>(id)]; }

// Number of entries in `args` handed to a body.
inline Py_ssize_t bound_arg_count(const MethodSpec& spec) {
    return static_cast<Py_ssize_t>(spec.positional.size()) + (spec.collector == Collector::none ? 0 : 1);
}

// The inner frames and the class and module bodies, with code objects of
// their own but no method object.
struct InnerCodeSpec {
    const char* name;
    const char* qualname;
    int argcount;
    int co_flags;
    std::span<const char* const> varnames;
    int first_line;
};
extern const InnerCodeSpec level_producer_code_spec;  // <genexpr> of get_data_path
extern const InnerCodeSpec list_step_code_spec;       // <listcomp> of join
extern const InnerCodeSpec class_body_code_spec;      // GcsStorer
extern const InnerCodeSpec module_code_spec;          // <module storer>
