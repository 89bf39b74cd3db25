/* Per-call-site caches of an attribute lookup, `obj.name` or the method
   lookup of `obj.name(...)`, guarded as the interpreter guards its own
   specialised attribute loads: the type and its version tag (so that no
   class of the MRO changed, and no __getattr__, __getattribute__ or data
   descriptor came in), the interpreter, and the instance's inline values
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

#include <Python.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    PyTypeObject *type;  /* compared only; NULL while empty */
    PyInterpreterState *interpreter; /* where it was filled */
    unsigned int version;
    int kind;            /* what was found, and where (attribute_cache.c) */
    Py_ssize_t index;    /* a value beside the object: its slot */
    void *holder;        /* the shared keys or the instance dictionary it was read against */
    uint64_t holder_state; /* the shared keys' entries, or the dictionary's version */
    PyObject *object;    /* the method or the dictionary's value: borrowed, held by the type or the dictionary */
} storer_attribute_cache;

/* `interpreter` is always the running one, as the caller's thread state
   names it (its `interp`): the caches are process-wide, and a value found
   in one interpreter is not for another.

   obj.name from the cache, as a new reference; NULL, with no exception
   set, when the cache does not apply. */
PyObject *storer_cached_attribute(storer_attribute_cache *cache, PyObject *obj, PyInterpreterState *interpreter);

/* The callable of obj.name(...) from the cache, as a new reference, with
   *unbound set to 1 when it is to be called with obj in front (a method of
   the type); NULL, with no exception set, when the cache does not apply. */
PyObject *storer_cached_method(storer_attribute_cache *cache, PyObject *obj, int *unbound,
                               PyInterpreterState *interpreter);

/* Records how obj.name is found now, when the object's layout lets the
   next lookup read it so; else empties the cache. `for_method` also allows
   a method of the type. Inspects only, and raises nothing. */
void storer_attribute_cache_fill(storer_attribute_cache *cache, PyObject *obj, PyObject *name, int for_method,
                                 PyInterpreterState *interpreter);

/* The load-time check: 0 when the layouts this file reads hold for the
   running interpreter, else -1 with SystemError set. */
int storer_attribute_cache_check(void);

#ifdef __cplusplus
}
#endif
