// Call helpers: plain functions over vectorcall. None of them builds an
// argument tuple or a bound-method object. All arguments are borrowed; the
// result is a new reference, or an empty Ref with an exception set.
#pragma once
#include "foundation/ref.hpp"

// f(args...)
template <typename... Args>
Ref call(PyObject* f, Args... args) {
    if constexpr (sizeof...(Args) == 0) {
        return Ref::steal(PyObject_CallNoArgs(f));
    } else {
        PyObject* stack[] = {nullptr, args...};
        return Ref::steal(PyObject_Vectorcall(
            f, stack + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    }
}

// obj.name(args...), name a text (interned where it serves more than one
// lookup): the attribute is looked up as the interpreter's ordinary lookup
// does, without a bound method.
template <typename... Args>
Ref call_method(PyObject* obj, PyObject* name, Args... args) {
    // The leading slot is the room that PY_VECTORCALL_ARGUMENTS_OFFSET
    // lets the callee use.
    PyObject* stack[] = {nullptr, obj, args...};
    return Ref::steal(PyObject_VectorcallMethod(
        name, stack + 1, (1 + sizeof...(Args)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// callable(*args, **kwnames) as a vectorcall, as the interpreter's own call
// of a Python function makes it: straight through the function's vectorcall.
// PyObject_Vectorcall adds a check of the result against the exception
// state, which only a C callable that breaks the protocol can fail, and
// (from 3.12 on) a thread-local read of the thread state; every other
// callable goes through it.
inline Ref vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    if (PyFunction_Check(callable)) {
        return Ref::steal(PyVectorcall_Function(callable)(callable, args, nargsf, kwnames));
    }
    return Ref::steal(PyObject_Vectorcall(callable, args, nargsf, kwnames));
}

// obj.name
inline Ref get_attr(PyObject* obj, PyObject* name) {
    return Ref::steal(PyObject_GetAttr(obj, name));
}

// (items...), each borrowed: a tuple made item by item, by functions the
// module imports anyway.
template <typename... Items>
Ref tuple_of_items(Items... items) {
    Ref tuple = Ref::steal(PyTuple_New(sizeof...(Items)));
    if (tuple) {
        Py_ssize_t index = 0;
        ((PyTuple_SET_ITEM(tuple.get(), index++, Py_NewRef(items))), ...);
    }
    return tuple;
}

// (items[0], ..., items[count - 1]), each borrowed.
inline Ref tuple_of_array(PyObject* const* items, Py_ssize_t count) {
    Ref tuple = Ref::steal(PyTuple_New(count));
    for (Py_ssize_t i = 0; tuple && i < count; ++i) {
        PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(items[i]));
    }
    return tuple;
}

// A new text object from UTF-8, or an empty Ref with an exception set.
inline Ref text(const char* utf8) { return Ref::steal(PyUnicode_FromString(utf8)); }

// obj.<name>, for a name that the load alone looks up and stores nowhere:
// the text is made for the lookup and dropped after it. Interning it would
// search the interpreter's table of interned texts, which costs more than
// comparing the text in the one lookup it serves.
inline Ref get_attr_named(PyObject* obj, const char* name) {
    Ref made = text(name);
    return made ? get_attr(obj, made.get()) : Ref();
}
