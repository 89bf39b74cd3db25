#include "function/argument_binding.hpp"

#include "foundation/call.hpp"
#include "foundation/names.hpp"

PyObject* parameter_names[max_methods][max_bound_args];

namespace {

Py_ssize_t positional_count(const MethodSpec& spec) { return static_cast<Py_ssize_t>(spec.positional.size()); }

// The parameter a keyword names, found as the interpreter finds it:
// identity first; then an exact text by its characters (identity and
// equality agree for texts); a text subclass by rich comparison with each
// name in turn, so its own __eq__ decides, and may raise. -1 when no
// parameter matches; -2 with the comparison's exception set.
Py_ssize_t find_parameter(const MethodSpec& spec, PyObject* keyword) {
    Py_ssize_t count = positional_count(spec);
    PyObject* const* names = parameter_names[spec.id];
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (names[i] == keyword) {
            return i;
        }
    }
    bool exact = PyUnicode_CheckExact(keyword);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (exact) {
            if (PyUnicode_Compare(keyword, names[i]) == 0) {
                return i;
            }
            continue;
        }
        int equal = PyObject_RichCompareBool(keyword, names[i], Py_EQ);
        if (equal != 0) {
            return equal > 0 ? i : -2;
        }
    }
    return -1;
}

// The same fixed text as the call machinery's when a ** mapping has a
// non-text key; only a C caller can get here with one.
bool fail_not_text(PyObject*) {
    PyErr_SetString(PyExc_TypeError, "keywords must be strings");
    return false;
}

bool fail_unexpected(PyObject* qualname, PyObject* keyword) {
    PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", qualname, keyword);
    return false;
}

// Named by the keyword as given (its str()), as the interpreter names it.
bool fail_multiple(PyObject* qualname, PyObject* keyword) {
    PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", qualname, keyword);
    return false;
}

bool fail_too_many(const MethodSpec& spec, PyObject* qualname, Py_ssize_t given) {
    Py_ssize_t takes = positional_count(spec);
    PyErr_Format(PyExc_TypeError, "%U() takes %zd positional argument%s but %zd%s were given", qualname, takes,
                 takes == 1 ? "" : "s", given, "");
    return false;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
bool fail_missing(const MethodSpec& spec, PyObject* qualname, const BoundArguments& bound) {
    Py_ssize_t count = positional_count(spec);
    Py_ssize_t total = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        total += bound.values[i] == nullptr;
    }
    Ref listed;
    Py_ssize_t missing = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (bound.values[i] != nullptr) {
            continue;
        }
        const char* name = spec.positional[static_cast<size_t>(i)];
        if (missing == 0) {
            listed = Ref::steal(PyUnicode_FromFormat("'%s'", name));
        } else {
            const char* separator = total == 2 ? " and " : (missing == total - 1 ? ", and " : ", ");
            listed = Ref::steal(PyUnicode_FromFormat("%U%s'%s'", listed.get(), separator, name));
        }
        if (!listed) {
            return false;
        }
        ++missing;
    }
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %U", qualname, missing,
                 missing == 1 ? "" : "s", listed.get());
    return false;
}

// Binds each keyword, in the order given, to its parameter; one that names
// none goes into `collected` (a dict, for a method with **kwargs) or is
// refused.
bool bind_keywords(const MethodSpec& spec, PyObject* qualname, PyObject* const* kwvalues, PyObject* kwnames,
                   Py_ssize_t nargs, BoundArguments& bound, PyObject* collected) {
    Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, i);
        if (!PyUnicode_Check(keyword)) {
            return fail_not_text(qualname);
        }
        Py_ssize_t index = find_parameter(spec, keyword);
        if (index == -2) {
            return false;
        }
        if (index >= 0) {
            if (index < nargs || bound.values[index] != nullptr) {
                return fail_multiple(qualname, keyword);
            }
            bound.values[index] = kwvalues[i];
        } else if (collected == nullptr) {
            return fail_unexpected(qualname, keyword);
        } else if (PyDict_SetItem(collected, keyword, kwvalues[i]) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The order of the checks is the interpreter's: positional arguments first,
// then each keyword in the order given, then surplus positional arguments,
// then missing ones.
bool bind_arguments(const MethodSpec& spec, PyObject* qualname, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, BoundArguments& bound) {
    Py_ssize_t count = positional_count(spec);
    for (Py_ssize_t i = 0; i < nargs && i < count; ++i) {
        bound.values[i] = args[i];
    }
    if (spec.collector == Collector::var_positional) {
        Py_ssize_t extra = nargs > count ? nargs - count : 0;
        bound.collected = tuple_of_array(args + count, extra);
        if (!bound.collected) {
            return false;
        }
    }
    if (spec.collector == Collector::var_keyword) {
        bound.collected = Ref::steal(PyDict_New());
        if (!bound.collected) {
            return false;
        }
    }
    PyObject* keyword_collector = spec.collector == Collector::var_keyword ? bound.collected.get() : nullptr;
    if (!bind_keywords(spec, qualname, args + nargs, kwnames, nargs, bound, keyword_collector)) {
        return false;
    }
    if (nargs > count && spec.collector != Collector::var_positional) {
        return fail_too_many(spec, qualname, nargs);
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (bound.values[i] == nullptr) {
            return fail_missing(spec, qualname, bound);
        }
    }
    if (spec.collector != Collector::none) {
        bound.values[count] = bound.collected.get();
    }
    return true;
}

bool parameter_names_fit(const MethodTable& table) {
    if (table.methods.size() > static_cast<size_t>(max_methods)) {
        PyErr_SetString(PyExc_SystemError, "storer: more methods than the function kit has room for");
        return false;
    }
    return true;
}

bool intern_parameter_names(const MethodSpec& spec) {
    PyObject** names = parameter_names[spec.id];
    for (size_t i = 0; i < spec.positional.size(); ++i) {
        if (names[i] == nullptr) {
            names[i] = interned_text(spec.positional[i]);
            if (names[i] == nullptr) {
                return false;
            }
        }
    }
    return true;
}
