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
   f_executable in 3.13, a tagged reference from 3.14 on), so there it is
   the one field of the frame that is set. From 3.14 on PyGenObject is
   declared in the internal headers only; the head is mirrored here and
   checked against them where they are included. */
#pragma once
#include "outside/python.hpp"

#include "interpreter/versions/current.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes from the object's start to the end of the head, the
   interpreter's PyGen_Type.tp_basicsize; the layout check at load and a
   compile-time assertion against the internal headers both hold this. */
#if STORER_FRAME_TAGGED_REFS
/* The fixed part of the _PyInterpreterFrame of 3.14 on, tagged
   references in its first and third slots: only its size matters. */
struct storer_embedded_frame_head {
    uintptr_t f_executable;
    void *previous;
    uintptr_t f_funcobj;
    PyObject *f_globals, *f_builtins, *f_locals;
    PyFrameObject *frame_obj;
    void *instr_ptr, *stackpointer;
    uint16_t return_offset;
    char owner;
    uint8_t visited;
};
#elif PY_VERSION_HEX < 0x030C0000
/* The fixed part of 3.11's _PyInterpreterFrame: only its size matters. */
struct storer_embedded_frame_head {
    PyObject *f_func, *f_globals, *f_builtins, *f_locals;
    PyCodeObject *f_code;
    PyFrameObject *frame_obj;
    void *previous, *prev_instr;
    int stacktop;
    char is_entry, owner;
};
#else
/* The fixed part of 3.12's and 3.13's _PyInterpreterFrame. */
struct storer_embedded_frame_head {
    PyObject *f_code_or_executable;
    void *previous;
    PyObject *f_funcobj, *f_globals, *f_builtins, *f_locals;
    PyFrameObject *frame_obj;
    void *instr;
    int stacktop;
    uint16_t return_offset;
    char owner;
};
#endif
#if STORER_GENERATOR_STRUCT_INTERNAL
/* The generator's head, _PyGenObject_HEAD(gi) of the internal headers,
   which the public ones no longer declare. */
struct storer_generator_struct {
    PyObject_HEAD
    PyObject *gi_weakreflist;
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
