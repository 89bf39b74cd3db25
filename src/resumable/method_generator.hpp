// method_generator: the resumable objects returned by walk_file,
// get_io_stream and get_io_wb_stream. A subtype of the interpreter's
// generator type; compared as types it equals types.GeneratorType.
#pragma once
#include "outside/python.hpp"

extern PyTypeObject MethodGenerator_Type;

// 0, or -1 with an exception set. Idempotent.
int ready_method_generator_type();
