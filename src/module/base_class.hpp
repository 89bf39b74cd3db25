// The framework's base class as the load sequence takes it from the
// imported qov_storer package.
#pragma once
#include "interpreter/interpreter_cache.hpp"
#include "foundation/ref.hpp"

// IOStorer from `package` (the result of importing qov_storer with the
// from-list ("IOStorer",)): an attribute, or a submodule of that name, else
// ImportError "cannot import name ...".
Ref take_base_class(const InterpreterCache& cache, PyObject* package, PyObject* module_namespace);
