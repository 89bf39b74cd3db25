#include "interpreter/type_comparison.hpp"

namespace {

richcmpfunc saved_type_compare = nullptr;
PyObject* method_stand_in = nullptr;     // the types, kept by their modules
PyObject* generator_stand_in = nullptr;

PyObject* stand_in(PyObject* operand) {
    if (operand == method_stand_in) {
        return reinterpret_cast<PyObject*>(&PyFunction_Type);
    }
    if (operand == generator_stand_in) {
        return reinterpret_cast<PyObject*>(&PyGen_Type);
    }
    return operand;
}

PyObject* compare_types(PyObject* left, PyObject* right, int op) {
    if (op == Py_EQ || op == Py_NE) {
        left = stand_in(left);
        right = stand_in(right);
    }
    return saved_type_compare(left, right, op);
}

}  // namespace

void install_type_comparison(PyTypeObject* method_type, PyTypeObject* generator_type) {
    // The saved pointer doubles as the installed mark: a second run would save compare_types
    // itself, which would then call itself without end.
    if (saved_type_compare != nullptr) {
        return;
    }
    method_stand_in = reinterpret_cast<PyObject*>(method_type);
    generator_stand_in = reinterpret_cast<PyObject*>(generator_type);
    saved_type_compare = PyType_Type.tp_richcompare;
    PyType_Type.tp_richcompare = compare_types;
}
