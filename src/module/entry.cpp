// PyInit_storer: the module's only exported symbol.
#include "interpreter/module_assignment.hpp"
#include "interpreter/package_context.hpp"
#include "module/load_sequence.hpp"

#include <string>

namespace {

// The full module name: "storer", or the dotted name under which the
// importer first loaded the extension inside a package.
std::string full_module_name = "storer";

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    nullptr,  // m_name: written at each entry
    nullptr,  // no docstring
    -1,       // single-phase, no per-module state
    nullptr,  // no module-level functions
};

}  // namespace

PyMODINIT_FUNC PyInit_storer() {
    if (package_context() != nullptr) {
        full_module_name = package_context();
    }
    module_definition.m_name = full_module_name.c_str();
    PyObject* module = PyModule_Create2(&module_definition, 1013);
    if (module == nullptr) {
        return nullptr;
    }
    PyObject* key = PyUnicode_FromString(full_module_name.c_str());
    int registered = key == nullptr ? -1 : PyDict_SetItem(PyImport_GetModuleDict(), key, module);
    Py_XDECREF(key);
    if (registered < 0 || !run_load_sequence(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    install_interception(PyModule_GetDict(module));
    return module;
}
