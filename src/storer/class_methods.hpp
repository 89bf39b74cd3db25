// The method table of GcsStorer: each method's metadata and the body that
// runs it.
#pragma once
#include "function/method_table.hpp"
#include "storer/method_ids.hpp"

extern const MethodTable storer_method_table;
