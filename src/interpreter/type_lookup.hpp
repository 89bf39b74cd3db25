// Lookup on a type and its bases only, as special-method lookup does:
// through the interpreter's type attribute cache (_PyType_Lookup, exported
// by 3.11, 3.12 and 3.13), or, with STORER_USE_TYPE_LOOKUP_CACHE off, each
// class of the MRO's own dictionary in order, which is what the cache
// stands for. A class's attribute is looked up in its metaclass first,
// then in its MRO.
#pragma once
#include "interpreter/switches.h"
#include "foundation/names.hpp"
#include "foundation/python.hpp"
#include "foundation/ref.hpp"

// The lookup without the cache: each class of the MRO's own dictionary.
inline PyObject* find_in_type_public(PyTypeObject* type, PyObject* name) {
    // Held: a key's comparison may replace the MRO.
    Ref mro = Ref::borrow(type->tp_mro);
    if (!mro) {
        return nullptr;
    }
    PyObject* found = nullptr;
    for (Py_ssize_t i = 0; found == nullptr && i < PyTuple_GET_SIZE(mro.get()); ++i) {
        PyTypeObject* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro.get(), i));
#if STORER_TYPE_DICT_THROUGH_GETTER
        Ref dictionary = Ref::steal(PyType_GetDict(base));
#else
        Ref dictionary = Ref::borrow(base->tp_dict);
#endif
        // Borrowed from the class's dictionary, which the class keeps.
        found = dictionary ? PyDict_GetItemWithError(dictionary.get(), name) : nullptr;
        if (found == nullptr && PyErr_Occurred()) {
            PyErr_Clear();  // as the cached lookup: "not found", no exception
            return nullptr;
        }
    }
    return found;
}

// Borrowed; NULL, with no exception set, when no class of the MRO has it.
inline PyObject* find_in_type(PyTypeObject* type, PyObject* name) {
#if STORER_USE_TYPE_LOOKUP_CACHE
    return _PyType_Lookup(type, name);
#else
    return find_in_type_public(type, name);
#endif
}

// What `found`, an attribute that the lookup found on `type` for `obj`,
// gives a call of it as obj's method: `found` itself with *unbound true
// when its type binds as a method (functions above all), to be called with
// obj in front, as the interpreter's own method calls do; else what its
// __get__ makes of it for obj, or `found` itself when it has none.
inline Ref bound_for_call(PyObject* found, PyObject* obj, PyTypeObject* type, bool* unbound) {
    *unbound = PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR);
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    if (*unbound || get == nullptr) {
        return Ref::borrow(found);
    }
    return Ref::steal(get(found, obj, reinterpret_cast<PyObject*>(type)));
}

// cls.name as the lookup on a class finds it, when the lookup runs no code
// of anyone's: cls is a class whose metaclass keeps the interpreter's own
// lookup and has no attribute of that name, and what the MRO holds under
// the name is no descriptor. Borrowed, held by the class; nullptr, with no
// exception set, when only the generic lookup can tell.
inline PyObject* plain_class_attribute(PyObject* cls, PyObject* name) {
    if (!STORER_USE_CLASS_ATTRIBUTE_SHORTCUT || !PyType_Check(cls)) {
        return nullptr;
    }
    PyTypeObject* metaclass = Py_TYPE(cls);
    if (metaclass->tp_getattro != PyType_Type.tp_getattro || find_in_type(metaclass, name) != nullptr) {
        return nullptr;
    }
    PyObject* found = find_in_type(reinterpret_cast<PyTypeObject*>(cls), name);
    if (found == nullptr || Py_TYPE(found)->tp_descr_get != nullptr) {
        return nullptr;
    }
    return found;
}

// isinstance(obj, cls), as PyObject_IsInstance answers it. When cls is a
// class whose metaclass keeps type's own __instancecheck__ and obj's type
// derives from cls, that check answers True with no further look, so it is
// not called.
inline int is_instance(PyObject* obj, PyObject* cls) {
    if (STORER_USE_ISINSTANCE_SHORTCUT && PyType_Check(cls) && PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(cls))
        && find_in_type(Py_TYPE(cls), names.dunder_instancecheck)
               == find_in_type(&PyType_Type, names.dunder_instancecheck)) {
        return 1;
    }
    return PyObject_IsInstance(obj, cls);
}
