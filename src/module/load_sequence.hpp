// The load sequence: fills the module namespace in its fixed order, imports
// what the class needs and assembles the class.
#pragma once
#include "foundation/python.hpp"

// True when every step succeeded. On failure the exception is set (with an
// entry for the module frame) and the registry entry is already removed.
bool run_load_sequence(PyObject* module);
