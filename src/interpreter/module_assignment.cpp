#include "interpreter/module_assignment.hpp"

#include "interpreter/interpreter_cache.hpp"
#include "foundation/names.hpp"

namespace {

setattrofunc saved_setattro = nullptr;
constexpr int64_t no_interpreter = -1;
int64_t armed_interpreter = no_interpreter;  // whose load armed the interception: its ID, never reused
PyObject* loaded_namespace = nullptr;  // strong, until the interception fires
PyObject* remembered_file = nullptr;   // strong, until the interception fires

// Puts the saved function back and lets go of the loaded module: the
// namespace and the remembered file, for the caller to release.
void disarm(PyObject*& namespace_, PyObject*& file) {
    PyModule_Type.tp_setattro = saved_setattro;
    saved_setattro = nullptr;
    armed_interpreter = no_interpreter;
    namespace_ = loaded_namespace;
    file = remembered_file;
    loaded_namespace = nullptr;
    remembered_file = nullptr;
}

int intercept_first_assignment(PyObject* target, PyObject* name, PyObject* value) {
    setattrofunc saved = saved_setattro;
    if (PyInterpreterState_GetID(PyInterpreterState_Get()) != armed_interpreter) {
        return saved(target, name, value);  // another interpreter's modules are none of the load's
    }
    PyObject *namespace_, *file;
    disarm(namespace_, file);
    int status = 0;
    if (file != nullptr && PyDict_SetItem(namespace_, names.dunder_file, file) < 0) {
        status = -1;
    }
    // The namespace is still held here, so no other module can have it.
    bool loaded_module = PyModule_Check(target) && PyModule_GetDict(target) == namespace_;
    Py_XDECREF(file);
    Py_XDECREF(namespace_);
    if (status < 0) {
        return -1;
    }
    if (loaded_module && PyUnicode_Check(name) && PyUnicode_Compare(name, names.dunder_spec) == 0) {
        return 0;  // the load sequence's __spec__ stays
    }
    // Any other module's assignment (a thread racing the import, or a load
    // through _imp.create_dynamic that no importer follows) is its own.
    return saved(target, name, value);
}

// An interpreter that ends with the interception still armed by its load
// (one made through _imp.create_dynamic, say) takes it away with it.
void interpreter_ending(PyInterpreterState* ending) {
    if (saved_setattro == nullptr || armed_interpreter != PyInterpreterState_GetID(ending)) {
        return;
    }
    PyObject *namespace_, *file;
    disarm(namespace_, file);
    Py_XDECREF(file);
    Py_XDECREF(namespace_);
}

}  // namespace

void install_interception(PyObject* namespace_) {
    if (saved_setattro == nullptr) {
        saved_setattro = PyModule_Type.tp_setattro;
        PyModule_Type.tp_setattro = intercept_first_assignment;
        at_interpreter_end(interpreter_ending);
    }
    armed_interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    Py_XSETREF(loaded_namespace, Py_NewRef(namespace_));
    PyObject* file = PyDict_GetItemWithError(namespace_, names.dunder_file);
    if (file == nullptr) {
        PyErr_Clear();
    }
    Py_XSETREF(remembered_file, Py_XNewRef(file));
}
