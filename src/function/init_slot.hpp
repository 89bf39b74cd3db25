// The tp_init slot of the class: `cls(**kwargs)` hands the keyword
// dictionary that the class call made to __init__ as it stands, where the
// interpreter's generic slot unpacks it into keyword names for the method's
// vectorcall, which packs them into a dictionary again.
//
// It stands in for the generic slot only while the class's __init__ is the
// method object: assigning or deleting __init__ on the class makes the
// interpreter put its own slot back, and a subclass gets its own slot when
// it is made.
#pragma once
#include "function/method_object.hpp"

// Puts the slot into `cls`, the class just made, when its __init__ is the
// method object of the table's __init__ and its slot is `generic`, the
// interpreter's generic one (as any class with an __init__ of Python has
// it), which the slot falls back to for every other call. The table's
// run_init runs the method object on self and the call's own kwargs
// dictionary.
void install_init_slot(PyObject* cls, initproc generic, const MethodTable& table);
