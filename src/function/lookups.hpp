// Lookups a method's steps make as the interpreter makes them: on a type
// and its bases (special methods), through super, a class's plain
// attribute, isinstance, and an attribute that may be missing
// (interpreter/type_lookup.hpp, super_lookup.hpp, attribute_lookup.hpp,
// each with its switch of interpreter/switches.h).
#pragma once
#include "interpreter/attribute_lookup.hpp"
#include "interpreter/super_lookup.hpp"
#include "interpreter/type_lookup.hpp"
