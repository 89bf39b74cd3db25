// Argument binding: a call's positional and keyword arguments onto a
// method's parameters, with the interpreter's own TypeError messages.
#pragma once
#include "function/method_table.hpp"
#include "foundation/ref.hpp"

inline constexpr int max_bound_args = 6;

struct BoundArguments {
    PyObject* values[max_bound_args] = {};  // borrowed from the call, or from `collected`
    Ref collected;                          // the *args tuple or **kwargs dict
};

// Binds a vectorcall's arguments; false with TypeError set. `qualname` is
// the method's current __qualname__, used in the messages.
bool bind_arguments(const MethodSpec& spec, PyObject* qualname, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, BoundArguments& bound);

// Makes the interned parameter names the binding matches keywords against;
// once per process, before any call. False with an exception set.
bool intern_parameter_names(const MethodTable& table);
