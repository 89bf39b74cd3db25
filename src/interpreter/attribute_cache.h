/* Per-call-site caches of an attribute lookup, `obj.name` or the method
   lookup of `obj.name(...)`, guarded as the interpreter guards its own
   specialised attribute loads: the type and its version tag (so that no
   class of the MRO changed, and no __getattr__, __getattribute__ or data
   descriptor came in), the interpreter (by its ID), and the instance's inline values
   (their layout, the slot of the name, and that the name is not among the
   instance's attributes when a method of the class is meant), or the
   instance's dictionary and its version, or that the type's instances have
   no attributes of their own at all. A cache that
   does not apply says so, and the caller makes the generic lookup.

   A cache holds no reference: the type it names is compared, never
   dereferenced, unless the object in hand has that type, alive and of the
   same version; the method it names is held by that type's MRO as long as
   the version stands, and a value of a dictionary by that dictionary as
   long as its version stands (every change of a dictionary gives it a new
   version, and versions are never reused within an interpreter). The interpreter lock is held throughout, and no
   Python code runs between a guard and its use, so another thread that
   changes the class or the instance between two calls is seen by the
   guards of the next.

   Knows CPython 3.11 (values pointer before the object), 3.12 (dict or
   tagged values pointer before the object) and 3.13 (values inline after
   the object header). A build without the interpreter lock never fills a
   cache. */
#pragma once

#include "interpreter/switches.h"

#include <stdint.h>

#include "interpreter/versions/current.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    PyTypeObject *type;  /* compared only; NULL while empty */
    int64_t interpreter_id; /* where it was filled: its ID, which no later interpreter has */
    unsigned int version;
    int kind;            /* what was found, and where (attribute_cache.c) */
    Py_ssize_t index;    /* a value beside the object: its slot */
    void *holder;        /* the shared keys or the instance dictionary it was read against */
    uint64_t holder_state; /* the shared keys' entries, or the dictionary's version */
    PyObject *object;    /* the method or the dictionary's value: borrowed, held by the type or the dictionary */
} storer_attribute_cache;

/* Whether a type's version tag stands for its current state: 3.11 and 3.12
   flag it; from 3.13 on the flag is gone, and a tag of 0 means none. */
static inline int storer_type_version_valid(PyTypeObject *type)
{
#if STORER_TYPE_VERSION_NEEDS_FLAG
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag != 0;
#else
    return type->tp_version_tag != 0;
#endif
}

#if STORER_USE_ATTRIBUTE_CACHE
/* ------------------------------------------------------------------------
   The guards' reads, inline: every call of a method makes one or two
   lookups through a cache. What they read of an instance is mirrored here
   from the interpreter's object layout; attribute_cache.c checks each
   mirror against the interpreter's own header when it is compiled, and
   the whole against the interpreter's own reads at load. */

/* Where the object's managed dictionary and values are (the words before
   the object, or the values inline after its header) is said by the
   version's file (interpreter/versions/). */
/* A dictionary's entry count in its keys object, and its version. */
#define STORER_KEYS_ENTRIES_OFFSET (2 * sizeof(Py_ssize_t) + 8)
#define STORER_DICT_VERSION_OFFSET (sizeof(PyObject) + sizeof(Py_ssize_t))

static inline uintptr_t storer_word_before(PyObject *obj, int word)
{
    return ((const uintptr_t *)obj)[word];
}

/* The array of the object's values beside it, or NULL once its attributes
   have moved into a dictionary of their own. Its type has inline values. */
static inline PyObject **storer_instance_values(PyObject *obj)
{
#if STORER_INSTANCE_VALUES_INLINE
    unsigned char *values = (unsigned char *)obj + sizeof(PyObject);
    return values[STORER_VALUES_VALID_OFFSET] ? (PyObject **)(values + STORER_VALUES_ARRAY_OFFSET) : NULL;
#elif STORER_INSTANCE_VALUES_TAGGED
    uintptr_t word = storer_word_before(obj, STORER_MANAGED_DICT_WORD);
    return (word & 1) ? (PyObject **)(word + 1) : NULL;
#else
    return (PyObject **)storer_word_before(obj, STORER_VALUES_WORD);
#endif
}

/* The dictionary that holds all of the object's attributes, or NULL while
   they are values beside it or there is none yet. Its type has a managed
   dictionary. */
static inline PyObject *storer_instance_dict(PyObject *obj)
{
#if STORER_INSTANCE_VALUES_INLINE
    if (PyType_HasFeature(Py_TYPE(obj), STORER_INLINE_VALUES_TYPE_FLAG) && storer_instance_values(obj) != NULL) {
        return NULL;
    }
    return (PyObject *)storer_word_before(obj, STORER_MANAGED_DICT_WORD);
#elif STORER_INSTANCE_VALUES_TAGGED
    uintptr_t word = storer_word_before(obj, STORER_MANAGED_DICT_WORD);
    return (word & 1) ? NULL : (PyObject *)word;
#else
    if (storer_instance_values(obj) != NULL) {
        return NULL;
    }
    return (PyObject *)storer_word_before(obj, STORER_MANAGED_DICT_WORD);
#endif
}

static inline Py_ssize_t storer_keys_entries(const void *keys)
{
    return *(const Py_ssize_t *)((const char *)keys + STORER_KEYS_ENTRIES_OFFSET);
}

#if !STORER_DICT_HAS_VERSION
/* Where dictionaries have no version (3.14 on), the dictionaries a cache
   was filled from are watched (PyDict_Watch), and every event of any of
   them (a change, a clone, its end) moves this epoch on before it happens;
   attribute_cache.c. */
extern uint64_t storer_watched_dicts_epoch;
#endif

/* The dictionary's version: its own tag, or where it has none the epoch of
   the watched dictionaries (a cache is filled from a dictionary only once
   it is watched). */
static inline uint64_t storer_dict_version(PyObject *dict)
{
#if STORER_DICT_HAS_VERSION
    return *(const uint64_t *)((const char *)dict + STORER_DICT_VERSION_OFFSET);
#else
    (void)dict;
    return storer_watched_dicts_epoch;
#endif
}

/* What a cache found, and what its guards read beyond the type's version. */
enum {
    STORER_CACHE_EMPTY,
    STORER_CACHE_INSTANCE_VALUE,      /* the instance's attribute, a value beside it: its slot */
    STORER_CACHE_TYPE_METHOD,         /* a method of the type, the instance's values without the
                                         name: the shared keys, unchanged */
    STORER_CACHE_DICT_VALUE,          /* the instance's attribute in its dictionary: the
                                         dictionary, unchanged */
    STORER_CACHE_DICT_TYPE_METHOD,    /* a method of the type, the dictionary without the name:
                                         the dictionary, unchanged */
    STORER_CACHE_TYPE_METHOD_NO_DICT, /* a method of a type whose instances have no attributes:
                                         nothing */
    /* Added to the kind of a method of the type: a class attribute that is
       no descriptor (a builtin), which obj.name(...) calls as it is,
       without obj in front; guarded as the method. */
    STORER_CACHE_CALLED_AS_IT_IS = 8,
};

/* Where the interpreter state keeps the interpreter's ID (from the
   interpreter's own header, attribute_cache.c). An interpreter made after
   another has ended may have the same address, and the same static types
   with the same version tags, but never the same ID: what a cache found
   in the interpreter that ended (on 3.12 a built-in type's method objects
   are each interpreter's own) is never taken for the new one's. */
extern const size_t storer_interpreter_id_offset;

static inline int64_t storer_interpreter_id(PyInterpreterState *interpreter)
{
    return *(const int64_t *)((const char *)interpreter + storer_interpreter_id_offset);
}

static inline int storer_cache_same_type(const storer_attribute_cache *cache, PyTypeObject *type,
                                         PyInterpreterState *interpreter)
{
    return type == cache->type && type->tp_version_tag == cache->version
        && storer_interpreter_id(interpreter) == cache->interpreter_id;
}

static inline int storer_cache_same_dict(const storer_attribute_cache *cache, PyObject *obj)
{
    PyObject *dict = storer_instance_dict(obj);
    return dict == cache->holder && dict != NULL && storer_dict_version(dict) == cache->holder_state;
}

/* The instance's attribute, found where the cache says (borrowed: held by
   the instance's values or dictionary); NULL if it is not there. */
static inline PyObject *storer_cache_instance_attribute_borrowed(const storer_attribute_cache *cache, PyObject *obj)
{
    /* Values beside the object first: the plain object, whose lookups the
       interpreter specialises best. */
    if (cache->kind == STORER_CACHE_INSTANCE_VALUE) {
        PyObject **values = storer_instance_values(obj);
        return values != NULL ? values[cache->index] : NULL;
    }
    if (cache->kind == STORER_CACHE_DICT_VALUE) {
        return storer_cache_same_dict(cache, obj) ? cache->object : NULL;
    }
    return NULL;
}

/* The same as a new reference. */
static inline PyObject *storer_cache_instance_attribute(const storer_attribute_cache *cache, PyObject *obj)
{
    return Py_XNewRef(storer_cache_instance_attribute_borrowed(cache, obj));
}

/* That the instance still has no attribute of the name of the type's
   attribute, which the cache found as a method of kind `kind`. */
static inline int storer_cache_type_attribute_not_hidden(const storer_attribute_cache *cache, PyObject *obj,
                                                         int kind)
{
    /* The method beside an object's values first, as above. */
    if (kind == STORER_CACHE_TYPE_METHOD) {
        void *keys = ((PyHeapTypeObject *)Py_TYPE(obj))->ht_cached_keys;
        return keys == cache->holder && storer_instance_values(obj) != NULL
            && (uint64_t)storer_keys_entries(keys) == cache->holder_state;
    }
    if (kind == STORER_CACHE_DICT_TYPE_METHOD) {
        return storer_cache_same_dict(cache, obj);
    }
    return kind == STORER_CACHE_TYPE_METHOD_NO_DICT;
}

/* The same for a method called with obj in front. */
static inline int storer_cache_method_not_hidden(const storer_attribute_cache *cache, PyObject *obj)
{
    return storer_cache_type_attribute_not_hidden(cache, obj, cache->kind);
}

/* `interpreter` is always the running one, as the caller's thread state
   names it (its `interp`): the caches are process-wide, and a value found
   in one interpreter is not for another.

   obj.name from the cache, as a new reference; NULL, with no exception
   set, when the cache does not apply. */
static inline PyObject *storer_cached_attribute(const storer_attribute_cache *cache, PyObject *obj,
                                                PyInterpreterState *interpreter)
{
    if (!storer_cache_same_type(cache, Py_TYPE(obj), interpreter)) {
        return NULL;
    }
    return storer_cache_instance_attribute(cache, obj);
}

/* Borrowed forms of the two lookups below, for a caller that hands what it
   finds to a call which takes its own references before any code can run
   (nothing runs between the guards and that call, so nothing can release
   what the instance or the type holds meanwhile). obj.name; and the
   method of the type that obj.name(...) calls with obj in front, NULL
   when the cache finds anything else. */
static inline PyObject *storer_cached_attribute_borrowed(const storer_attribute_cache *cache, PyObject *obj,
                                                         PyInterpreterState *interpreter)
{
    if (!storer_cache_same_type(cache, Py_TYPE(obj), interpreter)) {
        return NULL;
    }
    return storer_cache_instance_attribute_borrowed(cache, obj);
}

static inline PyObject *storer_cached_type_method_borrowed(const storer_attribute_cache *cache, PyObject *obj,
                                                           PyInterpreterState *interpreter)
{
    if (!storer_cache_same_type(cache, Py_TYPE(obj), interpreter) || !storer_cache_method_not_hidden(cache, obj)) {
        return NULL;
    }
    return cache->object;
}

/* The callable of obj.name(...) from the cache, as a new reference, with
   *unbound set to 1 when it is to be called with obj in front (a method of
   the type); NULL, with no exception set, when the cache does not apply. */
static inline PyObject *storer_cached_method(const storer_attribute_cache *cache, PyObject *obj, int *unbound,
                                             PyInterpreterState *interpreter)
{
    if (!storer_cache_same_type(cache, Py_TYPE(obj), interpreter)) {
        return NULL;
    }
    if (storer_cache_method_not_hidden(cache, obj)) {
        *unbound = 1;
        return Py_NewRef(cache->object);
    }
    if ((cache->kind & STORER_CACHE_CALLED_AS_IT_IS)
        && storer_cache_type_attribute_not_hidden(cache, obj, cache->kind & ~STORER_CACHE_CALLED_AS_IT_IS)) {
        *unbound = 0;
        return Py_NewRef(cache->object);
    }
    *unbound = 0;
    return storer_cache_instance_attribute(cache, obj);
}

#else
/* The interpreter's ID through the public call: no cache is kept, and
   only the per-interpreter records ask. */
static inline int64_t storer_interpreter_id(PyInterpreterState *interpreter)
{
    return PyInterpreterState_GetID(interpreter);
}

/* No cache ever applies: every lookup is the generic one. */
static inline PyObject *storer_cached_attribute_borrowed(const storer_attribute_cache *cache, PyObject *obj,
                                                         PyInterpreterState *interpreter)
{
    (void)cache;
    (void)obj;
    (void)interpreter;
    return NULL;
}

static inline PyObject *storer_cached_type_method_borrowed(const storer_attribute_cache *cache, PyObject *obj,
                                                           PyInterpreterState *interpreter)
{
    (void)cache;
    (void)obj;
    (void)interpreter;
    return NULL;
}

static inline PyObject *storer_cached_attribute(const storer_attribute_cache *cache, PyObject *obj,
                                                PyInterpreterState *interpreter)
{
    (void)cache;
    (void)obj;
    (void)interpreter;
    return NULL;
}

static inline PyObject *storer_cached_method(const storer_attribute_cache *cache, PyObject *obj, int *unbound,
                                             PyInterpreterState *interpreter)
{
    (void)cache;
    (void)obj;
    (void)interpreter;
    *unbound = 0;
    return NULL;
}
#endif

/* Records how obj.name is found now, when the object's layout lets the
   next lookup read it so; else empties the cache. `for_method` also allows
   a method of the type. Inspects only, and raises nothing. */
void storer_attribute_cache_fill(storer_attribute_cache *cache, PyObject *obj, PyObject *name, int for_method,
                                 PyInterpreterState *interpreter);

/* The end of `interp`: where dictionaries are watched, the watcher goes,
   and no cache filled before applies. */
void storer_attribute_cache_interpreter_ending(PyInterpreterState *interp);

/* The load-time check: 0 when the layouts this file reads hold for the
   running interpreter, else -1 with SystemError set. */
int storer_attribute_cache_check(void);

#ifdef __cplusplus
}
#endif
