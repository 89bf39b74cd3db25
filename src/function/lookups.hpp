// Lookups a method's steps make as the interpreter makes them: on a type
// and its bases (special methods, cached per site where the interpreter's
// with statement looks them up), through super, a class's plain
// attribute (cached per site by the class's version), isinstance, and an
// attribute that may be missing (interpreter/type_lookup.hpp,
// special_method_cache.hpp, class_attribute_cache.hpp, super_lookup.hpp,
// attribute_lookup.hpp, each with its switch of interpreter/switches.h).
#pragma once
#include "interpreter/attribute_lookup.hpp"
#include "interpreter/class_attribute_cache.hpp"
#include "interpreter/special_method_cache.hpp"
#include "interpreter/super_lookup.hpp"
#include "interpreter/type_lookup.hpp"
