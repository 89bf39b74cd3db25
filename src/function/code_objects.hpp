// The code objects of the module: one per method, the two inner frames,
// the class body and the module body. They carry metadata only (their
// instructions raise AssertionError if anything ever runs them) and serve
// introspection and the frames of tracebacks. Made once per interpreter,
// and kept in its cache.
#pragma once
#include "function/method_table.hpp"
#include "interpreter/interpreter_cache.hpp"

// Makes them all with the cache's file name as co_filename; false with an
// exception set. Later calls for the same cache do nothing.
bool make_code_objects(InterpreterCache& cache, const MethodTable& table);

// Borrowed from the cache; valid after make_code_objects succeeded for it.
PyCodeObject* method_code(const InterpreterCache& cache, int id);
PyCodeObject* level_producer_code(const InterpreterCache& cache);
PyCodeObject* list_step_code(const InterpreterCache& cache);
PyCodeObject* class_body_code(const InterpreterCache& cache);
PyCodeObject* module_code(const InterpreterCache& cache);
