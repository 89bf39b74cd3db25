// The code objects of the module: one per method, the two inner frames,
// the class body and the module body. They carry metadata only (their
// instructions raise AssertionError if anything ever runs them) and serve
// introspection and the frames of tracebacks. Made once per process.
#pragma once
#include "function/method_table.hpp"

// Makes them all with `filename` as co_filename; false with an exception
// set. Later calls do nothing.
bool make_code_objects(PyObject* filename, const MethodTable& table);

// Borrowed; valid after make_code_objects succeeded.
PyCodeObject* method_code(MethodId id);
PyCodeObject* level_producer_code();
PyCodeObject* list_step_code();
PyCodeObject* class_body_code();
PyCodeObject* module_code();
