// The code objects of the module: one per method, the two inner frames,
// the class body and the module body. They carry metadata only (their
// instructions raise AssertionError if anything ever runs them) and serve
// introspection and the frames of tracebacks. Made once per interpreter,
// and kept in its cache: the bodies' at load, the others when first needed.
#pragma once
#include "function/method_table.hpp"
#include "interpreter/interpreter_cache.hpp"

// Makes the bodies' code objects, with the cache's file name as
// co_filename, and the slots of the others, each made at its first use;
// false with an exception set. Later calls for the same cache do nothing.
bool make_code_objects(InterpreterCache& cache, const MethodTable& table);

// Borrowed from the cache, and the same for the life of the interpreter;
// valid after make_code_objects succeeded for it. Those made at first use
// may run code (an allocation may collect) and fail: nullptr with an
// exception set.
PyCodeObject* first_method_code(InterpreterCache& cache, const MethodSpec& spec);  // see method_code_of()
PyCodeObject* level_producer_code(InterpreterCache& cache);
PyCodeObject* list_step_code(InterpreterCache& cache);
PyCodeObject* class_body_code(const InterpreterCache& cache);
PyCodeObject* module_code(const InterpreterCache& cache);
