// The generator-state query: inspect.getgeneratorstate, answering for
// method_generator objects and handing every other object to the function
// it replaced.
#pragma once
#include "function/interpreter_records.hpp"
#include "resumable/method_generator.hpp"

// The inspect module's name of `state` (borrowed): "GEN_CREATED" and so on;
// nullptr with an exception set when it cannot be made.
PyObject* generator_state_name(GeneratorState state);

// Installs the query in `inspect`, the running interpreter's, when its
// getgeneratorstate is a plain function; the function replaced is kept in
// that interpreter's `cache`. False with an exception set.
bool install_generator_state_query(InterpreterCache& cache, PyObject* inspect);
