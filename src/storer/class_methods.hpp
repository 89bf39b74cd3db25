// The method table of GcsStorer: each method's metadata and the body that
// runs it.
#pragma once
#include "function/method_table.hpp"
#include "storer/method_ids.hpp"

extern const MethodTable storer_method_table;

// join's quick steps for a call of the module's own join with `nargs`
// arguments (self first) on thread `tstate`, where its vectorcall would
// run them (nobody can watch the call); else nullptr, no exception set,
// and the call is to be made.
PyObject* storer_join_unwatched(PyThreadState* tstate, PyObject* const* args, Py_ssize_t nargs);
