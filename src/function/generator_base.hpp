// The interpreter's generator as a resumable type builds on it: the head
// its objects embed (interpreter/generator_head.h), and the argument checks
// of its methods with the interpreter's messages (interpreter/
// argument_parsing.hpp).
#pragma once
#include "interpreter/unraisable.hpp"
#include "interpreter/argument_parsing.hpp"
#include "interpreter/generator_head.h"
