/* The references an interpreter frame holds in its slots (its code
   object, its function, its locals), as the running version stores them:
   plain object pointers, or tagged references whose low bit says that the
   slot owns no reference (versions/current.h). Every read and write of a
   frame slot by this module goes through these. */
#pragma once
#include <Python.h>

#include "interpreter/versions/current.h"

#ifdef __cplusplus
extern "C" {
#endif

#if STORER_FRAME_TAGGED_REFS

typedef uintptr_t storer_frame_ref;

#define STORER_FRAME_REF_NULL ((storer_frame_ref)STORER_TAGGED_REF_NULL)

/* The object (borrowed), or NULL for an unbound slot. */
static inline PyObject *storer_frame_ref_object(storer_frame_ref ref) {
    return (PyObject *)(ref & ~(uintptr_t)STORER_TAGGED_REF_NOT_OWNED);
}
/* A slot owning a new reference to `obj` (NULL: unbound); an immortal
   object is held without one, as the interpreter holds it. */
static inline storer_frame_ref storer_frame_ref_new(PyObject *obj) {
    if (obj == NULL) {
        return STORER_FRAME_REF_NULL;
    }
    if (_Py_IsImmortal(obj)) {
        return (uintptr_t)obj | STORER_TAGGED_REF_NOT_OWNED;
    }
    Py_INCREF(obj);
    return (uintptr_t)obj;
}
/* As storer_frame_ref_new, for an object that is never NULL. */
static inline storer_frame_ref storer_frame_ref_new_bound(PyObject *obj) {
    if (_Py_IsImmortal(obj)) {
        return (uintptr_t)obj | STORER_TAGGED_REF_NOT_OWNED;
    }
    Py_INCREF(obj);
    return (uintptr_t)obj;
}
/* A slot that borrows `obj`: the caller keeps it alive. */
static inline storer_frame_ref storer_frame_ref_borrow(PyObject *obj) {
    return (uintptr_t)obj | STORER_TAGGED_REF_NOT_OWNED;
}
/* A slot owning a reference to what the borrowing slot `ref` names. */
static inline storer_frame_ref storer_frame_ref_own(storer_frame_ref ref) {
    return storer_frame_ref_new(storer_frame_ref_object(ref));
}
/* Releases what the slot owns. */
static inline void storer_frame_ref_close(storer_frame_ref ref) {
    if (!(ref & STORER_TAGGED_REF_NOT_OWNED)) {
        Py_DECREF((PyObject *)ref);
    }
}
/* The slot made safe to outlive what it borrows from: a borrowing slot
   becomes one owning its object (an immortal one is held without a
   reference, as storer_frame_ref_new holds it); an owning or unbound slot
   stays as it is. */
static inline storer_frame_ref storer_frame_ref_keep(storer_frame_ref ref) {
    return (ref & STORER_TAGGED_REF_NOT_OWNED) ? storer_frame_ref_new(storer_frame_ref_object(ref)) : ref;
}

#else

typedef PyObject *storer_frame_ref;

#define STORER_FRAME_REF_NULL ((storer_frame_ref)NULL)

static inline PyObject *storer_frame_ref_object(storer_frame_ref ref) { return ref; }
static inline storer_frame_ref storer_frame_ref_new(PyObject *obj) { return Py_XNewRef(obj); }
static inline storer_frame_ref storer_frame_ref_new_bound(PyObject *obj) { return Py_NewRef(obj); }
/* Untagged slots do not tell borrowed from owned: the frame's owner knows. */
static inline storer_frame_ref storer_frame_ref_borrow(PyObject *obj) { return obj; }
static inline storer_frame_ref storer_frame_ref_own(storer_frame_ref ref) { return Py_XNewRef(ref); }
static inline void storer_frame_ref_close(storer_frame_ref ref) { Py_XDECREF(ref); }
/* Every slot owns what it holds. */
static inline storer_frame_ref storer_frame_ref_keep(storer_frame_ref ref) { return ref; }

#endif

#ifdef __cplusplus
}
#endif
