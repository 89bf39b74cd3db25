// A per-site cache of a special-method lookup (type(obj).name, the type
// and its bases only), as the interpreter's with statement makes it for
// __enter__ and __exit__: what the type lookup found for one type, kept
// while that type's version tag stands. A tag changes with every change of
// the type or of a class of its MRO, and is never given again within an
// interpreter, so an equal tag on the same type (in the same interpreter,
// by its ID) finds what a fresh lookup finds: the object the MRO held then,
// which the MRO still holds. The cache holds no reference, and compares
// the type it names without dereferencing it. The interpreter lock is
// held throughout, and no Python code runs between the guard and the use.
//
// With STORER_USE_SPECIAL_METHOD_CACHE off, or on a build without the
// lock, every lookup is find_in_type's.
#pragma once
#include "interpreter/attribute_cache.h"
#include "interpreter/switches.h"
#include "interpreter/type_lookup.hpp"

#include <cstdint>

struct SpecialMethodCache {
    PyTypeObject* type = nullptr;  // compared only; nullptr while empty
    int64_t interpreter_id = 0;
    unsigned int version = 0;
    PyObject* found = nullptr;  // borrowed, held by the type's MRO while the version stands
};

#if STORER_USE_SPECIAL_METHOD_CACHE
namespace special_method_cache_detail {

// A version tag that stands for the type's current state (3.11 and 3.12
// flag it; from 3.13 on a tag of 0 means none).
inline bool has_valid_version(PyTypeObject* type) {
#if STORER_TYPE_VERSION_NEEDS_FLAG
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag != 0;
#else
    return type->tp_version_tag != 0;
#endif
}

}  // namespace special_method_cache_detail
#endif

// type.name as find_in_type finds it: borrowed; nullptr, with no exception
// set, when no class of the MRO has it. A lookup that finds something
// fills the cache for `type`.
inline PyObject* find_special_method(SpecialMethodCache& cache, PyTypeObject* type, PyObject* name,
                                     PyInterpreterState* interpreter) {
#if STORER_USE_SPECIAL_METHOD_CACHE
    if (type == cache.type && type->tp_version_tag == cache.version
        && storer_interpreter_id(interpreter) == cache.interpreter_id) {
        return cache.found;
    }
    // Filled only when the version stood through the lookup, which may
    // run code (a key's comparison) but gives the type a tag it lacked.
    unsigned int version = type->tp_version_tag;
    PyObject* found = find_in_type(type, name);
    if (found != nullptr && version == type->tp_version_tag && special_method_cache_detail::has_valid_version(type)) {
        cache.type = type;
        cache.version = version;
        cache.interpreter_id = storer_interpreter_id(interpreter);
        cache.found = found;
    } else {
        cache.type = nullptr;
    }
    return found;
#else
    (void)cache;
    (void)interpreter;
    return find_in_type(type, name);
#endif
}
