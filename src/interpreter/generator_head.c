#include "interpreter/generator_head.h"

#include <string.h>

#include "interpreter/frame_refs.h"

#define Py_BUILD_CORE 1
#include "internal/pycore_frame.h"
#include STORER_FRAME_STRUCTS_HEADER
#if STORER_GENERATOR_STRUCT_INTERNAL
#include "internal/pycore_genobject.h"
#endif
#undef Py_BUILD_CORE

/* What the embedded frame adds to the basic size: its fixed part. */
_Static_assert(STORER_GENERATOR_HEAD_SIZE == offsetof(PyGenObject, gi_iframe) + offsetof(_PyInterpreterFrame, localsplus),
               "the generator head size does not match this interpreter's headers");
#if STORER_GENERATOR_STRUCT_INTERNAL
#define SAME_HEAD_FIELD(field)                                                                                       \
    _Static_assert(offsetof(struct storer_generator_struct, field) == offsetof(PyGenObject, field)                  \
                       && sizeof(((struct storer_generator_struct *)0)->field) == sizeof(((PyGenObject *)0)->field), \
                   "the mirrored generator field " #field " must match the interpreter's")
SAME_HEAD_FIELD(gi_weakreflist);
SAME_HEAD_FIELD(gi_name);
SAME_HEAD_FIELD(gi_qualname);
SAME_HEAD_FIELD(gi_frame_state);
SAME_HEAD_FIELD(gi_iframe.f_executable);
#endif

int storer_generator_head_check(void)
{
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
   f_code (3.12) or f_executable (3.13; tagged from 3.14 on). */
static PyObject *get_code(PyGenObject *g)
{
#if STORER_FRAME_TAGGED_REFS
    return storer_frame_ref_object(g->gi_iframe.f_executable.bits);
#elif PY_VERSION_HEX >= 0x030D0000
    return ((_PyInterpreterFrame *)g->gi_iframe)->f_executable;
#elif PY_VERSION_HEX >= 0x030C0000
    return (PyObject *)((_PyInterpreterFrame *)g->gi_iframe)->f_code;
#else
    return (PyObject *)g->gi_code;
#endif
}

/* Takes over the reference to `code` (NULL: none). */
static void set_code(PyGenObject *g, PyObject *code)
{
#if STORER_FRAME_TAGGED_REFS
    /* The head owns its code object; the frame slot says so by its tag. */
    g->gi_iframe.f_executable.bits = storer_frame_ref_new(code);
    Py_XDECREF(code);
#elif PY_VERSION_HEX >= 0x030D0000
    ((_PyInterpreterFrame *)g->gi_iframe)->f_executable = code;
#elif PY_VERSION_HEX >= 0x030C0000
    ((_PyInterpreterFrame *)g->gi_iframe)->f_code = (PyCodeObject *)code;
#else
    g->gi_code = (PyCodeObject *)code;
#endif
}

void storer_generator_head_init(PyObject *gen, PyCodeObject *code, PyObject *name, PyObject *qualname)
{
    /* Everything after the object header. */
    memset((char *)gen + sizeof(PyObject), 0, STORER_GENERATOR_HEAD_SIZE - sizeof(PyObject));
    PyGenObject *g = head(gen);
    set_code(g, Py_NewRef((PyObject *)code));
    g->gi_name = Py_NewRef(name);
    g->gi_qualname = Py_NewRef(qualname);
    g->gi_frame_state = FRAME_CLEARED;
}

int storer_generator_head_traverse(PyObject *gen, visitproc visit, void *arg)
{
    PyGenObject *g = head(gen);
    Py_VISIT(get_code(g));
    Py_VISIT(g->gi_name);
    Py_VISIT(g->gi_qualname);
    return 0;
}

void storer_generator_head_clear(PyObject *gen)
{
    PyGenObject *g = head(gen);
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
