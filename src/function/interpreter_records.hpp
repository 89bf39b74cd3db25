// What the module keeps of each interpreter that loads it (interpreter/
// interpreter_cache.hpp): the steps read their interpreter's objects there.
#pragma once
#include "interpreter/interpreter_cache.hpp"
