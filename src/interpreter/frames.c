#include "interpreter/frames.h"

#include "interpreter/code_layout.h"
#include "interpreter/exception_aside.h"
#include "interpreter/method_frames.h"

#include <frameobject.h>

#include <stddef.h>

#define Py_BUILD_CORE 1
#include "internal/pycore_frame.h"
#include STORER_FRAME_STRUCTS_HEADER
#if STORER_ASSERTION_ERROR_COMMON_CONSTANT
#include "internal/pycore_opcode_utils.h"
_Static_assert(STORER_LOAD_ASSERTION_ERROR_ARG == CONSTANT_ASSERTIONERROR,
               "the common constant the code objects raise");
#endif
#undef Py_BUILD_CORE

int storer_frames_check(void)
{
    /* A frame object is its header followed by the interpreter frame. */
    if (PyFrame_Type.tp_basicsize != (Py_ssize_t)(offsetof(struct _frame, _f_frame_data)
                                                  + offsetof(_PyInterpreterFrame, localsplus))
        || PyFrame_Type.tp_itemsize != (Py_ssize_t)sizeof(PyObject *)) {
        PyErr_SetString(PyExc_SystemError,
                        "storer: the interpreter's frame layout is not the one this module was built for");
        return -1;
    }
    return 0;
}

PyFrameObject *storer_frame_new(PyCodeObject *code, PyObject *globals,
                                PyObject *locals, PyObject *closure, int lineno)
{
    PyFrameObject *frame = PyFrame_New(PyThreadState_Get(), code, globals, locals);
    if (frame == NULL) {
        return NULL;
    }
    /* Free variables hold their cells, as after the interpreter's
       COPY_FREE_VARS; f_locals reads them. */
    int nfree = code->co_nfreevars;
    for (int i = 0; i < nfree; i++) {
        PyObject *cell = closure != NULL && i < PyTuple_GET_SIZE(closure)
                             ? PyTuple_GET_ITEM(closure, i) : NULL;
        if (cell == NULL) {
            cell = PyCell_New(NULL);
            if (cell == NULL) {
                Py_DECREF(frame);
                return NULL;
            }
        } else {
            Py_INCREF(cell);
        }
        /* A fresh frame's slot is unbound: nothing to release. */
        STORER_FRAME_OBJECT_HEAD(frame)->localsplus[code->co_nlocalsplus - nfree + i] = storer_frame_ref_new(cell);
        Py_DECREF(cell);
    }
    /* Owned by its frame object, which the collector sees through as it
       sees a finished frame's: the frame's references, no back pointer to
       the frame object itself (storer_frame_push sets one while linked). */
    frame->f_frame->frame_obj = NULL;
    /* Linked to nothing; complete, as positioned on one of its lines. */
    frame->f_frame->previous = NULL;
    storer_frame_set_line(frame, lineno);
    return frame;
}

void storer_frame_set_line(PyFrameObject *frame, int lineno)
{
    /* The code objects of this module give each line after the first a NOP
       of its own (see code_objects.cpp); positioning the frame on it makes
       f_lineno and traceback entries report that line. */
    StorerMethodFrame *head = STORER_FRAME_OBJECT_HEAD(frame);
    PyCodeObject *code = (PyCodeObject *)storer_method_frame_code(head);
    head->position = _PyCode_CODE(code) + storer_code_unit_of_line(lineno - code->co_firstlineno,
                                                                   storer_code_span_of_units(Py_SIZE(code)));
    frame->f_lineno = 0;
}

/* While linked the frame runs, and is the thread's as a running Python
   frame is: its frame object cannot be cleared ("cannot clear an executing
   frame"), and the collector visits only the frame object's own fields
   (f_back, f_trace), not the frame's data, which the thread keeps alive as
   the interpreter's thread-owned frames are kept, as roots. The walk of
   the frame stack finds the frame object through the back pointer, which
   borrows it: the caller of push holds the frame object until the pop. */
void storer_frame_push(PyFrameObject *frame)
{
    StorerMethodFrame **top = storer_thread_top_frame(PyThreadState_Get());
    frame->f_frame->owner = FRAME_OWNED_BY_THREAD;
    frame->f_frame->frame_obj = frame;
    frame->f_frame->previous = (_PyInterpreterFrame *)*top;
    *top = (StorerMethodFrame *)frame->f_frame;
}

void storer_frame_pop(PyFrameObject *frame)
{
    PyThreadState *tstate = PyThreadState_Get();
    StorerMethodFrame **top = storer_thread_top_frame(tstate);
    if (*top == (StorerMethodFrame *)frame->f_frame) {
        *top = (StorerMethodFrame *)frame->f_frame->previous;
    }
    /* The interpreter frame below may end before this frame object does
       (a traceback keeps it). */
    storer_frame_keep_caller(frame);
    frame->f_frame->previous = NULL;
    frame->f_frame->frame_obj = NULL;
    frame->f_frame->owner = FRAME_OWNED_BY_FRAME_OBJECT;
}

void storer_traceback_here(PyFrameObject *frame, int lineno)
{
    storer_frame_set_line(frame, lineno);
    if (PyTraceBack_Here(frame) < 0) {
        /* Out of memory making the entry: the original exception is gone;
           MemoryError is what the caller now sees. */
    }
}

int storer_traceback_starts_with(PyFrameObject *frame)
{
    StorerExceptionAside pending = storer_exception_set_aside();
    PyObject *tb = storer_exception_traceback(&pending);
    int starts = tb != NULL && PyTraceBack_Check(tb) && ((PyTracebackObject *)tb)->tb_frame == frame;
    storer_exception_put_back(&pending);
    return starts;
}
