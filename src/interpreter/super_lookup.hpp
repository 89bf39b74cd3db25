// super(cls, obj).name, found as super's own lookup finds it, without
// making the super object or a bound method: the first dictionary that has
// the name among the classes after cls in type(obj)'s MRO.
//
// Knows CPython 3.11, 3.12 and 3.13: super's lookup skips __class__ and
// reads each class's own dictionary (from 3.12 on, a static type of the
// interpreter's keeps its dictionary out of its tp_dict slot, hence
// PyType_GetDict there).
#pragma once
#include "interpreter/type_lookup.hpp"
#include "interpreter/switches.h"
#include "foundation/names.hpp"
#include "foundation/ref.hpp"

namespace super_lookup_detail {

// A strong reference to the class's own dictionary.
inline Ref dictionary_of(PyTypeObject* type) {
#if STORER_TYPE_DICT_THROUGH_GETTER
    return Ref::steal(PyType_GetDict(type));
#else
    return Ref::borrow(type->tp_dict);
#endif
}

}  // namespace super_lookup_detail

// What the class holds under `name`, for an `obj` that is no class and
// whose type derives from `cls`, with *unbound true when it is a method
// descriptor to call with obj in front; otherwise what its __get__ makes of
// it for obj. An empty Ref with an exception set when the lookup failed;
// an empty Ref with none when only super's generic lookup can tell (the
// name is __class__, obj is of another kind, or no class after cls has the
// name, where the super object's own attributes answer).
inline Ref super_attribute(PyTypeObject* cls, PyObject* obj, PyObject* name, bool* unbound) {
    *unbound = false;
#if !STORER_USE_SUPER_LOOKUP
    (void)cls;
    (void)obj;
    (void)name;
    return Ref();
#else
    PyTypeObject* start = Py_TYPE(obj);
    if (PyType_Check(obj) || !PyType_IsSubtype(start, cls) || start->tp_mro == nullptr
        || PyUnicode_Compare(name, names.dunder_class) == 0) {
        return Ref();
    }
    Ref mro = Ref::borrow(start->tp_mro);  // held: a lookup may replace it
    Py_ssize_t count = PyTuple_GET_SIZE(mro.get());
    Py_ssize_t i = 0;
    while (i + 1 < count && PyTuple_GET_ITEM(mro.get(), i) != reinterpret_cast<PyObject*>(cls)) {
        ++i;
    }
    for (++i; i < count; ++i) {
        Ref dictionary = super_lookup_detail::dictionary_of(
            reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro.get(), i)));
        Ref found = Ref::borrow(dictionary ? PyDict_GetItemWithError(dictionary.get(), name) : nullptr);
        if (found) {
            return bound_for_call(found.get(), obj, start, unbound);
        }
        if (PyErr_Occurred()) {
            return Ref();
        }
    }
    return Ref();
#endif
}
