// Calls that a method's steps make from its frame, on the thread that runs
// it. The callable and all arguments are borrowed, and each is held by the
// caller until the call returns (a Python callee's frame may borrow them in
// turn); the result is a new reference, or an empty Ref with an exception
// set.
#pragma once
#include "function/call_frame.hpp"
#include "function/method_object.hpp"
#include "interpreter/function_call.h"
#include "interpreter/switches.h"
#include "foundation/call.hpp"

// callable(*args, **kwnames) as a vectorcall: a Python function given no
// keywords is entered as the interpreter's own call enters it, and a
// method of this module's (a storer's own method: walk_file's self.join)
// is called through its vectorcall, whose results need no check.
STORER_INLINE Ref call_from(const CallFrame& frame, PyObject* callable, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) {
#if STORER_USE_DIRECT_FUNCTION_ENTRY
    if (kwnames == nullptr && PyFunction_Check(callable)) {
        return Ref::steal(storer_call_function(frame.thread(), callable, args, nargsf));
    }
#else
    (void)frame;
#endif
#if STORER_USE_OWN_METHOD_CALL
    if (Py_IS_TYPE(callable, &MethodObject_Type)) {
        MethodObject* method = reinterpret_cast<MethodObject*>(callable);
        return Ref::steal(method->vectorcall(callable, args, nargsf, kwnames));
    }
#endif
    return vectorcall(callable, args, nargsf, kwnames);
}

// callable(args...)
template <typename... Args>
STORER_INLINE Ref call_with_from(const CallFrame& frame, PyObject* callable, Args... args) {
    PyObject* stack[] = {nullptr, args...};
    return call_from(frame, callable, stack + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}
