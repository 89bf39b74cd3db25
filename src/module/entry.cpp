// PyInit_storer: the module's only exported symbol.
#include "interpreter/module_assignment.hpp"
#include "module/load_sequence.hpp"

namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "storer",  // m_name; inside a package, module creation names the module by its dotted name
    nullptr,   // no docstring
    -1,        // single-phase, no per-module state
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
    PyObject* key = PyModule_GetNameObject(module);
    int registered = key == nullptr ? -1 : PyDict_SetItem(PyImport_GetModuleDict(), key, module);
    Py_XDECREF(key);
    if (registered < 0 || !run_load_sequence(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    install_interception(PyModule_GetDict(module));
    return module;
}
