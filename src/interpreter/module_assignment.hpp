// The one-time interception of module attribute assignment. The extension
// loader writes the extension file's own path under __file__ after the
// entry function returns; the first module attribute assignment afterwards
// in the loading interpreter, whichever module it is on, puts the load
// sequence's __file__ back. When it is the importer's
// `module.__spec__ = spec` on the loaded module, the load sequence's spec
// stays; any other assignment is performed. The module type is shared by
// every interpreter: assignments in the others pass straight through, and
// an interpreter that ends with the interception armed disarms it.
#pragma once
#include "foundation/python.hpp"

// `namespace_` is the loaded module's namespace; its __file__ is remembered.
void install_interception(PyObject* namespace_);
