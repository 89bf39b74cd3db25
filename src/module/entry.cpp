// PyInit_storer: the module's only exported symbol.
#include "interpreter/module_assignment.hpp"
#include "module/load_sequence.hpp"
#include "foundation/names.hpp"

namespace {

// Single-phase, with no per-module state. The state size is 0, not -1: of a
// module of size -1 the interpreter keeps a copy of the namespace of the
// first load, in whichever interpreter that was, and hands the copy to each
// later import, in any interpreter, without calling the entry function, so
// one interpreter's objects would reach another. Of size 0, each import in
// each interpreter calls the entry function, which makes the module there.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "storer",  // m_name; inside a package, module creation names the module by its dotted name
    nullptr,   // no docstring
    0,         // m_size
    nullptr,   // no module-level functions
};

}  // namespace

PyMODINIT_FUNC PyInit_storer() {
    PyObject* module = PyModule_Create2(&module_definition, 1013);
    if (module == nullptr) {
        return nullptr;
    }
    // The full name: "storer", or the dotted name under which the importer
    // is loading the extension inside a package, which module creation
    // has given the module.
    adopt_module_keys(PyModule_GetDict(module));
    PyObject* key = interned_text("__name__");  // borrowed, kept for the process
    PyObject* name = key != nullptr ? PyDict_GetItemWithError(PyModule_GetDict(module), key) : nullptr;  // borrowed
    if (name == nullptr && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "nameless module");
    }
    int registered = name == nullptr ? -1 : PyDict_SetItem(PyImport_GetModuleDict(), name, module);
    if (registered < 0 || !run_load_sequence(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    install_interception(PyModule_GetDict(module));
    return module;
}
