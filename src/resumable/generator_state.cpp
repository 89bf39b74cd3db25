#include "resumable/generator_state.hpp"

#include "outside/names.hpp"
#include "outside/call.hpp"
#include "resumable/method_generator.hpp"

namespace {

// The inspect function this one stands in for, kept for the life of the
// process (installed once per process).
PyObject* replaced_query = nullptr;

PyObject* state_name(GeneratorState state) {
    switch (state) {
    case GeneratorState::running:
        return names.GEN_RUNNING;
    case GeneratorState::suspended:
        return names.GEN_SUSPENDED;
    case GeneratorState::created:
        return names.GEN_CREATED;
    case GeneratorState::closed:
        break;
    }
    return names.GEN_CLOSED;
}

const char* const query_keywords[] = {"object", nullptr};
_PyArg_Parser query_parser = {.format = nullptr, .keywords = query_keywords, .fname = "getgeneratorstate"};

// getgeneratorstate(object): the state of a method_generator, read from the
// object itself (the inspect module's GEN_* values, looked up at each call);
// anything else goes to the function this replaced, with the same arguments.
PyObject* query_state(PyObject* inspect, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* buffer[1];
    PyObject* const* bound = _PyArg_UnpackKeywords(args, nargs, nullptr, kwnames, &query_parser, 1, 1, 0, buffer);
    if (bound == nullptr) {
        return nullptr;
    }
    PyObject* obj = bound[0];
    if (Py_TYPE(obj) != &MethodGenerator_Type) {
        return PyObject_Vectorcall(replaced_query, args, nargs, kwnames);
    }
    return PyObject_GetAttr(inspect, state_name(method_generator_state(obj)));
}

PyMethodDef query_def = {
    "getgeneratorstate",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(query_state)),
    METH_FASTCALL | METH_KEYWORDS,
    "getgeneratorstate($module, /, object)\n--\n\n"
    "Get current state of a generator-iterator.\n\n"
    "Possible states are:\n"
    "  GEN_CREATED: Waiting to start execution.\n"
    "  GEN_RUNNING: Currently being executed by the interpreter.\n"
    "  GEN_SUSPENDED: Currently suspended at a yield expression.\n"
    "  GEN_CLOSED: Execution has completed.",
};

}  // namespace

bool install_generator_state_query(PyObject* inspect) {
    if (replaced_query != nullptr) {
        return true;
    }
    PyObject* found = nullptr;
    if (_PyObject_LookupAttr(inspect, names.getgeneratorstate, &found) < 0) {
        return false;
    }
    Ref current = Ref::steal(found);
    if (!current || !PyFunction_Check(current.get())) {
        return true;  // not a plain function: left alone
    }
    Ref module_name = get_attr(inspect, names.dunder_name);
    Ref query = module_name ? Ref::steal(PyCFunction_NewEx(&query_def, inspect, module_name.get())) : Ref();
    if (!query || PyObject_SetAttr(inspect, names.getgeneratorstate, query.get()) < 0) {
        return false;
    }
    replaced_query = current.release();
    return true;
}
