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
    if (found != nullptr && version == type->tp_version_tag && storer_type_version_valid(type)) {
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
