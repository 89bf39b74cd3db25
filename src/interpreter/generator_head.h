/* The head of the interpreter's generator object, as the resumable type
   embeds it: a subtype whose every object the base type's own routines
   (its methods and getsets, and every place that casts a generator to
   PyGenObject*) read as a generator that has finished and cleared its
   frame. The head is all zero but for the code object, the two names and
   the frame state, "cleared" for the object's whole life, so no base
   routine ever looks into the embedded interpreter frame.

   Knows CPython 3.11, 3.12 and 3.13: PyGenObject ends with an embedded
   _PyInterpreterFrame of which only the fixed part, up to localsplus,
   belongs to the object's basic size. 3.11 keeps the code object in the
   head (gi_code); 3.12 and 3.13 read it from the embedded frame (f_code,
   f_executable in 3.13), so there it is the one field of the frame that is
   set. */
#pragma once
#include "interpreter/frame_refs.h"
#include "interpreter/versions/current.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes from the object's start to the end of the head, the
   interpreter's PyGen_Type.tp_basicsize; the layout check at load and a
   compile-time assertion against the internal headers both hold this.
   Of the embedded frame's fixed part (the version's mirror) only the size
   matters. */
struct storer_embedded_frame_head {
    STORER_INTERPRETER_FRAME_HEAD(void)
};
#if STORER_GENERATOR_STRUCT_INTERNAL
/* The generator's head, _PyGenObject_HEAD(gi) of the internal headers,
   where the public ones no longer declare it (checked in
   generator_head.c). */
struct storer_generator_struct {
    PyObject_HEAD PyObject *gi_weakreflist;
    PyObject *gi_name;
    PyObject *gi_qualname;
    _PyErr_StackItem gi_exc_state;
    PyObject *gi_origin_or_finalizer;
    char gi_hooks_inited;
    char gi_closed;
    char gi_running_async;
    int8_t gi_frame_state;
    struct storer_embedded_frame_head gi_iframe;
};
#define STORER_GENERATOR_HEAD_SIZE sizeof(struct storer_generator_struct)
#else
#define STORER_GENERATOR_HEAD_SIZE (offsetof(PyGenObject, gi_iframe) + sizeof(struct storer_embedded_frame_head))
#endif

/* 0 when the running interpreter's generator has that layout, else -1 with
   SystemError set. */
int storer_generator_head_check(void);

/* Fills the head of a fresh object (its object header already made):
   zero, then new references to `code`, `name` and `qualname`, and the
   frame state "cleared". */
void storer_generator_head_init(PyObject *gen, PyCodeObject *code, PyObject *name, PyObject *qualname);
/* The collector's visit of what the head holds. */
int storer_generator_head_traverse(PyObject *gen, visitproc visit, void *arg);
/* Drops what the head holds, at dealloc. */
void storer_generator_head_clear(PyObject *gen);

PyCodeObject *storer_generator_code(PyObject *gen);   /* borrowed */
PyObject **storer_generator_name_slot(PyObject *gen);  /* __name__, owned by the head */
PyObject **storer_generator_qualname_slot(PyObject *gen);
/* Where the base type keeps its weak references. */
Py_ssize_t storer_generator_weaklist_offset(void);
int storer_generator_has_weakrefs(PyObject *gen);

#ifdef __cplusplus
}
#endif
