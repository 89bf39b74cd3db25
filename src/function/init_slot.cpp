#include "function/init_slot.hpp"

#include "interpreter/switches.h"
#include "interpreter/type_lookup.hpp"
#include "foundation/names.hpp"

#if STORER_USE_INIT_SLOT
namespace {

// The interpreter's generic slot, which looks __init__ up and calls it, and
// the run of the method object on bound arguments. The same in every
// interpreter of the process.
initproc generic_init = nullptr;
BoundRun run_init = nullptr;
const MethodSpec* init_spec = nullptr;

// Whether `key`, an exact text, is "self": almost every other key differs
// in length, which is read before any character is compared.
bool is_self(PyObject* key) {
    if (PyUnicode_IS_READY(key) && PyUnicode_GET_LENGTH(key) != 4) {
        return false;
    }
    return PyUnicode_CompareWithASCIIString(key, "self") == 0;
}

// Keywords that bind to **kwargs alone, as the generic call would bind
// them: texts of the exact type (a subclass may compare as it likes), none
// of them the name of the positional parameter.
bool binds_to_kwargs_alone(PyObject* kwds) {
    if (kwds == nullptr) {
        return true;
    }
    if (!PyDict_CheckExact(kwds)) {
        return false;
    }
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwds, &position, &key, &value)) {
        if (!PyUnicode_CheckExact(key) || is_self(key)) {
            return false;
        }
    }
    return true;
}

bool is_init_method(PyObject* found) {
    return found != nullptr && Py_IS_TYPE(found, &MethodObject_Type)
           && reinterpret_cast<MethodObject*>(found)->spec == init_spec;
}

int init_slot(PyObject* self, PyObject* args, PyObject* kwds) {
    // The method object is looked up on each call, as the generic slot
    // looks __init__ up.
    PyObject* init = find_in_type(Py_TYPE(self), names.dunder_init);  // borrowed
    if (!is_init_method(init) || PyTuple_GET_SIZE(args) != 0 || !binds_to_kwargs_alone(kwds)) {
        return generic_init(self, args, kwds);
    }
    // Held for the call, which may take it out of the class.
    Ref method = Ref::borrow(init);
    Ref kwargs = Ref::steal(kwds != nullptr ? PyDict_Copy(kwds) : PyDict_New());
    if (!kwargs) {
        return -1;
    }
    PyObject* bound[] = {self, kwargs.get()};
    Ref result = Ref::steal(run_init(reinterpret_cast<MethodObject*>(method.get()), bound));
    if (!result) {
        return -1;
    }
    if (result.get() != Py_None) {
        PyErr_Format(PyExc_TypeError, "__init__() should return None, not '%.200s'", Py_TYPE(result.get())->tp_name);
        return -1;
    }
    return 0;
}

}  // namespace

void install_init_slot(PyObject* cls, initproc generic, const MethodTable& table) {
    if (!PyType_Check(cls)) {
        return;
    }
    init_spec = &table.init;
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
    // A metaclass may give the class a slot of its own, or an __init__
    // that wraps the method: both are kept.
    if (generic == nullptr || type->tp_init != generic || !is_init_method(find_in_type(type, names.dunder_init))) {
        return;
    }
    generic_init = generic;
    run_init = table.run_init;
    type->tp_init = init_slot;
}

#else
// The interpreter's generic slot stays.
void install_init_slot(PyObject* cls, initproc generic, const MethodTable& table) {
    (void)cls;
    (void)generic;
    (void)table;
}
#endif
