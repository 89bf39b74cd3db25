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

// The parameter names of every method as interned texts, made at the
// method's first call with keywords (parameter_names_made): a keyword
// from a Python call is the same interned object. Borrowed from the table
// of interned texts, which keeps them for the process.
extern PyObject* parameter_names[max_methods][max_bound_args];

// Makes `spec`'s parameter names, in order; false with an exception set.
bool intern_parameter_names(const MethodSpec& spec);

// Whether `spec`'s parameter names are made, making them if not: before
// anything binds keywords. Once the last is there, all are. False with an
// exception set.
STORER_INLINE bool parameter_names_made(const MethodSpec& spec) {
    if (spec.positional.empty() || parameter_names[spec.id][spec.positional.size() - 1] != nullptr) [[likely]] {
        return true;
    }
    return intern_parameter_names(spec);
}

// The common keyword call of a method whose parameters are all positional:
// every parameter given once, each keyword the parameter's own interned
// name, none naming one given positionally. True with `values` (the
// method's `positional` parameters in order) bound; false when the call is
// any other, which bind_arguments then binds or refuses (it finds the same
// parameters for such a call: identity is the first thing it matches by).
template <Py_ssize_t positional>
STORER_INLINE bool bind_by_identity(PyObject* const* names, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                                    PyObject** values) {
    if (nargs + PyTuple_GET_SIZE(kwnames) != positional) {
        return false;
    }
    for (Py_ssize_t i = 0; i < positional; ++i) {
        values[i] = i < nargs ? args[i] : nullptr;
    }
    for (Py_ssize_t k = 0; k < positional - nargs; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        Py_ssize_t index = nargs;
        while (index < positional && names[index] != keyword) {
            ++index;
        }
        if (index == positional || values[index] != nullptr) {
            return false;
        }
        values[index] = args[nargs + k];
    }
    return true;
}

// Whether the table of parameter names has room for every method of
// `table`; false with SystemError set. Checked at the first load.
bool parameter_names_fit(const MethodTable& table);
