// A per-site cache of plain_class_attribute (type_lookup.hpp): what the
// lookup of one name found on one class, kept while the class's version
// tag and its metaclass's stand. A tag changes with every change of the
// type or of a class of its MRO, and is never given again within an
// interpreter, so equal tags on the same class and metaclass (in the same
// interpreter, by its ID) find what a fresh lookup finds: nothing of that
// name on the metaclass, which keeps type's own lookup, and in the class's
// MRO the same object, which the MRO still holds. That object's type is
// looked at again at each use: it is not the class's to keep.
//
// The cache holds no reference, and compares the class and the metaclass
// it names without dereferencing them. The interpreter lock is held
// throughout, and no Python code runs between the guard and the use.
//
// With STORER_USE_CLASS_ATTRIBUTE_CACHE off, or on a build without the
// lock, every use makes the lookups.
#pragma once
#include "interpreter/attribute_cache.h"
#include "interpreter/switches.h"
#include "interpreter/type_lookup.hpp"

#include <cstdint>

struct ClassAttributeCache {
    PyTypeObject* cls = nullptr;  // compared only; nullptr while empty
    PyTypeObject* metaclass = nullptr;  // compared only
    int64_t interpreter_id = 0;
    unsigned int class_version = 0;
    unsigned int metaclass_version = 0;
    PyObject* found = nullptr;  // borrowed, held by the class's MRO while both versions stand
};

#if STORER_USE_CLASS_ATTRIBUTE_CACHE
inline bool class_attribute_cache_holds(const ClassAttributeCache& cache, PyTypeObject* cls,
                                        PyInterpreterState* interpreter) {
    PyTypeObject* metaclass = Py_TYPE(cls);
    return cls == cache.cls && metaclass == cache.metaclass && cls->tp_version_tag == cache.class_version
        && metaclass->tp_version_tag == cache.metaclass_version
        && storer_interpreter_id(interpreter) == cache.interpreter_id;
}

// Filled only when both versions stood through the lookups, which give a
// class a tag it lacked, and are valid after them.
inline void fill_class_attribute_cache(ClassAttributeCache& cache, PyTypeObject* cls, unsigned int class_version,
                                       unsigned int metaclass_version, PyObject* found,
                                       PyInterpreterState* interpreter) {
    PyTypeObject* metaclass = Py_TYPE(cls);
    bool versions_stood = class_version == cls->tp_version_tag && metaclass_version == metaclass->tp_version_tag
        && storer_type_version_valid(cls) && storer_type_version_valid(metaclass);
    if (found == nullptr || !versions_stood) {
        cache.cls = nullptr;
        return;
    }
    cache = {.cls = cls,
             .metaclass = metaclass,
             .interpreter_id = storer_interpreter_id(interpreter),
             .class_version = class_version,
             .metaclass_version = metaclass_version,
             .found = found};
}
#endif

// plain_class_attribute(cls, name), through the cache: borrowed; nullptr,
// with no exception set, when only the generic lookup can tell.
inline PyObject* cached_plain_class_attribute(ClassAttributeCache& cache, PyObject* cls, PyObject* name,
                                              PyInterpreterState* interpreter) {
#if STORER_USE_CLASS_ATTRIBUTE_CACHE
    if (!PyType_Check(cls)) {
        return nullptr;
    }
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
    PyObject* found = nullptr;
    if (class_attribute_cache_holds(cache, type, interpreter)) {
        found = cache.found;
    } else {
        unsigned int class_version = type->tp_version_tag;
        unsigned int metaclass_version = Py_TYPE(cls)->tp_version_tag;
        found = plain_class_attribute(cls, name);
        fill_class_attribute_cache(cache, type, class_version, metaclass_version, found, interpreter);
    }
    return found != nullptr && Py_TYPE(found)->tp_descr_get == nullptr ? found : nullptr;
#else
    (void)cache;
    (void)interpreter;
    return plain_class_attribute(cls, name);
#endif
}
