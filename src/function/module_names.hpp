// Module-level names as the methods resolve them at each call: the module
// namespace first, then the builtins.
#pragma once
#include "foundation/ref.hpp"

// The value bound to `name`, or NameError "name '%s' is not defined".
Ref lookup_module_name(PyObject* globals, PyObject* name);

// Raises NameError "name '%s' is not defined" with its `name` attribute
// set, as the interpreter raises it for an unbound global.
void raise_name_error(PyObject* name);

// `super`: the module namespace's entry, else the builtins' super as read
// at the first load in the running interpreter.
Ref lookup_super(PyObject* globals);
