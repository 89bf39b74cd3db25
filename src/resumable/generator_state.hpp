// The generator-state query: inspect.getgeneratorstate, answering for
// method_generator objects and handing every other object to the function
// it replaced.
#pragma once
#include "outside/python.hpp"

// Installs the query in `inspect` when its getgeneratorstate is a plain
// function. False with an exception set.
bool install_generator_state_query(PyObject* inspect);
