// The shape of a method table: for each method its name, parameters,
// code-object fields, annotations, docstring and body. Method objects,
// code objects and argument binding are all built from the one table the
// class's maker hands over (GcsStorer's: storer/class_methods.cpp). What the
// interpreter's compiler makes of the same source differs by version, and
// the tables say it by the rules of interpreter/version_rules.hpp.
#pragma once
#include "interpreter/version_rules.hpp"
#include "foundation/python.hpp"

#include <span>

class CallFrame;
struct MethodObject;

// The most methods a table may have: the kit keeps some per-method state
// (the interned parameter names) in arrays of this size.
inline constexpr int max_methods = 16;

// What collects arguments beyond the positional parameters.
enum class Collector { none, var_positional, var_keyword };

// A method's steps, run once its arguments are bound. `args` holds the
// positional parameters in order, then the collector's tuple or dict;
// every entry is borrowed for the duration of the call. `frame` gives the
// method's frame for traceback entries.
using MethodBody = PyObject* (*)(CallFrame& frame, PyObject* const* args);

// The whole of a method's steps for a call that nobody can watch (no
// profile, trace or monitoring tool, no pending work due), when they run
// no code but the interpreter's own on the arguments given: with nothing
// to see it, the call needs neither its frame nor the collector's tuple.
// `args` are the `nargs` positional arguments as the caller gave them;
// `tstate` is the calling thread's.
// Returns the result; nullptr with no exception set when the call needs
// its full run (other arguments, or a failure, which the full run raises
// again from within its frame).
using QuickBody = PyObject* (*)(PyObject* const* args, Py_ssize_t nargs, PyThreadState* tstate);

// A method run on arguments already bound (the values a call binds, in
// order, borrowed): a new reference, or nullptr with an exception set.
using BoundRun = PyObject* (*)(MethodObject* method, PyObject* const* bound);

struct Annotation {
    const char* name;
    const char* type_name;  // "str", "bytes", "bool" or "int"
};

struct MethodSpec {
    int id;  // the method's place in the table
    const char* name;
    std::span<const char* const> positional;  // positional parameter names, self/cls first
    Collector collector = Collector::none;
    const char* collector_name = nullptr;     // "args" / "kwargs" or nullptr
    std::span<const char* const> varnames;    // co_varnames
    int co_flags = 0;
    bool class_cell = false;                  // __class__ is the one free variable
    std::span<const Annotation> annotations;  // in order
    const char* doc = nullptr;                // nullptr: __doc__ is None
    bool is_classmethod = false;
    int first_line = 0;                       // co_firstlineno
    int last_line = 0;                        // the definition's last line; 0: as far as a method's code spans
    MethodBody body = nullptr;
    QuickBody quick = nullptr;
    // The recursion levels the quick steps stand for: the method's and its
    // inner frames'; 0 when there are none, and every call runs in full.
    int quick_levels = 0;

    // The values a call binds: the positional parameters, then the
    // collector's tuple or dict.
    constexpr int bound_count() const {
        return static_cast<int>(positional.size()) + (collector == Collector::none ? 0 : 1);
    }
};

// The inner frames and the class and module bodies, with code objects of
// their own but no method object.
struct InnerCodeSpec {
    const char* name;
    const char* qualname;
    int argcount = 0;
    int co_flags = 0;
    std::span<const char* const> varnames;
    int first_line = 0;
    int last_line = 0;  // the definition's last line; 0: as far as a code object spans
};

// The whole table, handed to whatever builds from it.
struct MethodTable {
    std::span<const MethodSpec> methods;                // in the order the class body stores them
    std::span<const vectorcallfunc> calls;              // the vectorcall of each, in the same order
    const MethodSpec& init;                             // __init__, one of `methods`
    BoundRun run_init;                                  // __init__ on bound arguments, for the class's tp_init
    const InnerCodeSpec& level_producer;                // <genexpr> of get_data_path
    const InnerCodeSpec& list_step;                     // <listcomp> of join
    const InnerCodeSpec& class_body;                    // GcsStorer
    const InnerCodeSpec& module;                        // <module storer>
};
