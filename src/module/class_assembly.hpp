// The class assembly: GcsStorer built by the interpreter's class-creation
// protocol, step by step, and bound in the module namespace.
#pragma once
#include "interpreter/interpreter_cache.hpp"

// `module_namespace` already holds IOStorer and google; `class_cell` is an
// empty cell that receives the class; `cache` is the loading interpreter's.
// False with an exception set, and GcsStorer left unbound.
bool assemble_class(const InterpreterCache& cache, PyObject* module_namespace, PyObject* class_cell);
