#include "resumable/generator_state.hpp"

bool install_generator_state_query(PyObject*) { return true; }
