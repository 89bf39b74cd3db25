#include "resumable/method_generator.hpp"

PyTypeObject MethodGenerator_Type = {
    PyVarObject_HEAD_INIT(&PyType_Type, 0)
    "method_generator",
};

int ready_method_generator_type() { return 0; }
