#include "resumable/generator_state.hpp"

#include "function/lookups.hpp"
#include "foundation/call.hpp"
#include "foundation/names.hpp"
#include "resumable/method_generator.hpp"

// Made at the first question: nothing but a state query asks for them.
PyObject* generator_state_name(GeneratorState state) {
    switch (state) {
    case GeneratorState::running:
        return interned_text("GEN_RUNNING");
    case GeneratorState::suspended:
        return interned_text("GEN_SUSPENDED");
    case GeneratorState::created:
        return interned_text("GEN_CREATED");
    case GeneratorState::closed:
        break;
    }
    return interned_text("GEN_CLOSED");
}

namespace {

// The object of a call that names exactly one: positionally, or by the
// keyword `generator` (the inspect function's own parameter) or `object`.
// NULL for any other shape of call.
PyObject* only_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (nargs == 1 && keywords == 0) {
        return args[0];
    }
    if (nargs == 0 && keywords == 1) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, 0);
        if (PyUnicode_Check(keyword)
            && (PyUnicode_CompareWithASCIIString(keyword, "generator") == 0
                || PyUnicode_CompareWithASCIIString(keyword, "object") == 0)) {
            return args[0];
        }
    }
    return nullptr;
}

// getgeneratorstate(generator): the state of a method_generator, read from
// the object itself (the inspect module's GEN_* values, looked up at each
// call). Every other call, whatever its object or its arguments, goes to
// the function this replaced, unchanged: it answers, or refuses the
// arguments, in its own words.
PyObject* query_state(PyObject* inspect, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* obj = only_argument(args, nargs, kwnames);
    if (obj == nullptr || Py_TYPE(obj) != &MethodGenerator_Type) {
        // The function this one replaced in the running interpreter's inspect.
        InterpreterCache* cache = interpreter_cache();
        Ref replaced = cache != nullptr ? Ref::borrow(cache->replaced_query) : Ref();
        return replaced ? PyObject_Vectorcall(replaced.get(), args, nargs, kwnames) : nullptr;
    }
    PyObject* name = generator_state_name(method_generator_state(obj));  // borrowed
    return name != nullptr ? PyObject_GetAttr(inspect, name) : nullptr;
}

// The signature is the inspect function's own, (generator).
PyMethodDef query_def = {
    "getgeneratorstate",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(query_state)),
    METH_FASTCALL | METH_KEYWORDS,
    "getgeneratorstate($module, /, generator)\n--\n\n"
    "Get current state of a generator-iterator.\n\n"
    "Possible states are:\n"
    "  GEN_CREATED: Waiting to start execution.\n"
    "  GEN_RUNNING: Currently being executed by the interpreter.\n"
    "  GEN_SUSPENDED: Currently suspended at a yield expression.\n"
    "  GEN_CLOSED: Execution has completed.",
};

}  // namespace

bool install_generator_state_query(InterpreterCache& cache, PyObject* inspect) {
    if (cache.replaced_query != nullptr) {
        return true;
    }
    PyObject* found = nullptr;
    if (lookup_optional_attr(inspect, names.getgeneratorstate, &found) < 0) {
        return false;
    }
    Ref current = Ref::steal(found);
    if (!current || !PyFunction_Check(current.get())) {
        return true;  // not a plain function: left alone
    }
    Ref module_name = get_attr(inspect, names.dunder_name);
    Ref query = module_name ? Ref::steal(PyCFunction_NewEx(&query_def, inspect, module_name.get())) : Ref();
    if (!query) {
        return false;
    }
    // In place before the query can first be called.
    cache.replaced_query = current.release();  // kept until the interpreter ends
    if (PyObject_SetAttr(inspect, names.getgeneratorstate, query.get()) < 0) {
        Py_CLEAR(cache.replaced_query);
        return false;
    }
    return true;
}
