// PyInit_storer: the module's only exported symbol.
#include "interpreter/module_assignment.hpp"
#include "module/load_sequence.hpp"

#include <cstring>

namespace {

// The full module name: "storer", or the dotted name under which the
// importer first loaded the extension inside a package. A copy of the
// package context is made with the interpreter's raw allocator and kept
// until the context names another package.
const char* full_module_name = "storer";
char* package_context_copy = nullptr;

// False with MemoryError set.
bool take_package_context(const char* context) {
    if (std::strcmp(context, full_module_name) == 0) {
        return true;
    }
    size_t size = std::strlen(context) + 1;
    char* copy = static_cast<char*>(PyMem_RawMalloc(size));
    if (copy == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    std::memcpy(copy, context, size);
    // Only the module creation below reads the name through the definition.
    PyMem_RawFree(package_context_copy);
    package_context_copy = copy;
    full_module_name = copy;
    return true;
}

// Single-phase, with no per-module state. The state size is 0, not -1: of a
// module of size -1 the interpreter keeps a copy of the namespace of the
// first load, in whichever interpreter that was, and hands the copy to each
// later import, in any interpreter, without calling the entry function, so
// one interpreter's objects would reach another. Of size 0, each import in
// each interpreter calls the entry function, which makes the module there.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    nullptr,  // m_name: written at each entry
    nullptr,  // no docstring
    0,        // m_size
    nullptr,  // no module-level functions
};

}  // namespace

PyMODINIT_FUNC PyInit_storer() {
    if (_Py_PackageContext != nullptr && !take_package_context(_Py_PackageContext)) {
        return nullptr;
    }
    module_definition.m_name = full_module_name;
    PyObject* module = PyModule_Create2(&module_definition, 1013);
    if (module == nullptr) {
        return nullptr;
    }
    PyObject* key = PyUnicode_FromString(full_module_name);
    int registered = key == nullptr ? -1 : PyDict_SetItem(PyImport_GetModuleDict(), key, module);
    Py_XDECREF(key);
    if (registered < 0 || !run_load_sequence(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    install_interception(PyModule_GetDict(module));
    return module;
}
