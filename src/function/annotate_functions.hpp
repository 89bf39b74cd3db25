// The annotate functions of methods where the compiler defers annotations
// (a method's __annotate__): each one the compiler's own code for the
// method's annotations, run against the class's namespace through one cell
// shared by all methods of the class, then the globals.
#pragma once
#include "function/method_table.hpp"
#include "foundation/ref.hpp"

// Sets `annotate` to a new annotate function of `spec`'s annotations, and
// leaves it empty when the method has none; false with an exception set
// on failure.
// `filename` names the source the method's code comes from, `globals` the
// module namespace, `classdict` the cell the class's namespace is in.
// Borrowed arguments.
bool make_annotate_function(const MethodSpec& spec, PyObject* filename, PyObject* globals, PyObject* classdict,
                            Ref& annotate);
