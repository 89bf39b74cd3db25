/*
 * Puts a wrapper in the rich comparison slot of `type` itself; it swaps operands for equality
 * tests only, then leaves the answer to the slot function saved at installation.
 */
#include "module/type_comparison.hpp"

#include "module/method_object.hpp"
#include "resumable/method_generator.hpp"

namespace {

richcmpfunc saved_type_compare = nullptr;

PyObject* stand_in(PyObject* operand) {
    if (operand == reinterpret_cast<PyObject*>(&MethodObject_Type)) {
        return reinterpret_cast<PyObject*>(&PyFunction_Type);
    }
    if (operand == reinterpret_cast<PyObject*>(&MethodGenerator_Type)) {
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

void install_type_comparison() {
    // A second pass would save compare_types as its own predecessor, and comparing types would
    // then recurse without end.
    if (saved_type_compare != nullptr) {
        return;
    }
    saved_type_compare = PyType_Type.tp_richcompare;
    PyType_Type.tp_richcompare = compare_types;
}
