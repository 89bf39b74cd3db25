/*
 * Treats an object of the resumable type as a PyGenObject by casting its pointer, and fills,
 * visits and releases the references in that head. The layout check has to pass first, since the
 * other routines rely on offsets fixed at compile time. Init takes three new references, traverse
 * reports the same three and clear gives them back. get_code and set_code hide where the version
 * keeps the code object, so the routines above them need no version branches.
 */
#include "interpreter/generator_head.h"

#include <string.h>

#define Py_BUILD_CORE 1
#include "internal/pycore_frame.h"
#include STORER_FRAME_STRUCTS_HEADER
#if STORER_GENERATOR_STRUCT_INTERNAL
#include "internal/pycore_genobject.h"
#endif
#undef Py_BUILD_CORE

#if STORER_GENERATOR_STRUCT_INTERNAL
/* Compares offset and size, so a field that keeps its place but changes width also stops the
   build. */
#define SAME_HEAD_FIELD(field)                                                                                       \
    _Static_assert(offsetof(struct storer_generator_struct, field) == offsetof(PyGenObject, field)                  \
                       && sizeof(((struct storer_generator_struct *)0)->field) == sizeof(((PyGenObject *)0)->field), \
                   "the mirrored generator field " #field " must match the interpreter's")
SAME_HEAD_FIELD(gi_weakreflist);
SAME_HEAD_FIELD(gi_name);
SAME_HEAD_FIELD(gi_qualname);
SAME_HEAD_FIELD(gi_frame_state);
/* Only the offset is compared, because the mirrored frame stops before localsplus and so differs
   in size from the real one. */
_Static_assert(offsetof(struct storer_generator_struct, gi_iframe) == offsetof(PyGenObject, gi_iframe),
               "the generator's embedded frame");
#endif

/* What the embedded frame adds to the basic size: its fixed part. */
_Static_assert(STORER_GENERATOR_HEAD_SIZE == offsetof(PyGenObject, gi_iframe) + offsetof(_PyInterpreterFrame, localsplus),
               "the generator head size does not match this interpreter's headers");

int storer_generator_head_check(void)
{
    /* The assertions above see only the headers of the build; this reads the type of the running
       interpreter. */
    if (PyGen_Type.tp_basicsize != (Py_ssize_t)STORER_GENERATOR_HEAD_SIZE
        || PyGen_Type.tp_weaklistoffset != (Py_ssize_t)offsetof(PyGenObject, gi_weakreflist)) {
        PyErr_SetString(PyExc_SystemError,
                        "storer: the interpreter's generator layout is not the one this module was built for");
        return -1;
    }
    return 0;
}

static PyGenObject *head(PyObject *gen) { return (PyGenObject *)gen; }

/* The code object: in the head's gi_code (3.11), or the embedded frame's
   f_code (3.12) or f_executable (3.13). */
static PyObject *get_code(PyGenObject *g)
{
#if STORER_GENERATOR_CODE_IN_HEAD
    return (PyObject *)g->gi_code;
#else
    return STORER_GENERATOR_FRAME_CODE(STORER_GENERATOR_IFRAME(g));
#endif
}

static void set_code(PyGenObject *g, PyObject *code)
{
#if STORER_GENERATOR_CODE_IN_HEAD
    g->gi_code = (PyCodeObject *)code;
#else
    STORER_GENERATOR_SET_FRAME_CODE(STORER_GENERATOR_IFRAME(g), code);
#endif
}

void storer_generator_head_init(PyObject *gen, PyCodeObject *code, PyObject *name, PyObject *qualname)
{
    /* Everything after the object header. */
    memset((char *)gen + sizeof(PyObject), 0, STORER_GENERATOR_HEAD_SIZE - sizeof(PyObject));
    PyGenObject *g = head(gen);
    /* Must follow the memset, which also covers the embedded frame where the code may be kept. */
    set_code(g, Py_NewRef((PyObject *)code));
    g->gi_name = Py_NewRef(name);
    g->gi_qualname = Py_NewRef(qualname);
    g->gi_frame_state = FRAME_CLEARED;
}

int storer_generator_head_traverse(PyObject *gen, visitproc visit, void *arg)
{
    PyGenObject *g = head(gen);
    /* Py_VISIT skips NULL, so a head already cleared can still be visited. */
    Py_VISIT(get_code(g));
    Py_VISIT(g->gi_name);
    Py_VISIT(g->gi_qualname);
    return 0;
}

void storer_generator_head_clear(PyObject *gen)
{
    PyGenObject *g = head(gen);
    /* The slot is emptied before the reference is dropped, as Py_CLEAR does for the names, so code
       run by the release never finds a dangling pointer here. */
    PyObject *code = get_code(g);
    set_code(g, NULL);
    Py_XDECREF(code);
    Py_CLEAR(g->gi_name);
    Py_CLEAR(g->gi_qualname);
}

PyCodeObject *storer_generator_code(PyObject *gen) { return (PyCodeObject *)get_code(head(gen)); }
PyObject **storer_generator_name_slot(PyObject *gen) { return &head(gen)->gi_name; }
PyObject **storer_generator_qualname_slot(PyObject *gen) { return &head(gen)->gi_qualname; }
Py_ssize_t storer_generator_weaklist_offset(void) { return offsetof(PyGenObject, gi_weakreflist); }
int storer_generator_has_weakrefs(PyObject *gen) { return head(gen)->gi_weakreflist != NULL; }
