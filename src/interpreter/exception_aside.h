/* The exception being raised, taken off the thread and put back, for the
   C files of this layer and for ExceptionAside (pending_exception.hpp).

   Knows CPython 3.11, which keeps it as a (type, value, traceback) triple,
   and 3.12 and 3.13, which keep one normalized exception object (held in
   `value` here, the other two NULL). */
#pragma once
#include "interpreter/versions/current.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    PyObject *type;
    PyObject *value;
    PyObject *traceback;
} StorerExceptionAside;

/* Takes the pending exception, if any, off the thread (owned by `aside`). */
static inline StorerExceptionAside storer_exception_set_aside(void)
{
    StorerExceptionAside aside = {NULL, NULL, NULL};
#if STORER_EXCEPTION_IS_ONE_OBJECT
    aside.value = PyErr_GetRaisedException();
#else
    PyErr_Fetch(&aside.type, &aside.value, &aside.traceback);
#endif
    return aside;
}

/* Raises it again; `aside` owns nothing afterwards. */
static inline void storer_exception_put_back(StorerExceptionAside *aside)
{
#if STORER_EXCEPTION_IS_ONE_OBJECT
    PyErr_SetRaisedException(aside->value);
#else
    PyErr_Restore(aside->type, aside->value, aside->traceback);
#endif
    aside->type = aside->value = aside->traceback = NULL;
}

/* Drops it (another exception replaces it); `aside` owns nothing
   afterwards. */
static inline void storer_exception_drop(StorerExceptionAside *aside)
{
    Py_CLEAR(aside->type);
    Py_CLEAR(aside->value);
    Py_CLEAR(aside->traceback);
}

/* The traceback it carries (borrowed, on 3.12+ until the exception is put
   back or dropped), or NULL. */
static inline PyObject *storer_exception_traceback(const StorerExceptionAside *aside)
{
#if STORER_EXCEPTION_IS_ONE_OBJECT
    if (aside->value == NULL) {
        return NULL;
    }
    PyObject *traceback = PyException_GetTraceback(aside->value);
    Py_XDECREF(traceback); /* the exception keeps it */
    return traceback;
#else
    return aside->traceback;
#endif
}

/* (type, value, traceback or None) of the exception, normalized first, as
   a trace function's exception event carries it: a new tuple, or NULL with
   the error of making it raised (the exception stays aside). */
static inline PyObject *storer_exception_event_arg(StorerExceptionAside *aside)
{
#if !STORER_EXCEPTION_IS_ONE_OBJECT
    if (aside->value == NULL) {
        aside->value = Py_NewRef(Py_None);
    }
    PyErr_NormalizeException(&aside->type, &aside->value, &aside->traceback);
    PyObject *type = aside->type;
#else
    PyObject *type = (PyObject *)Py_TYPE(aside->value);
#endif
    PyObject *traceback = storer_exception_traceback(aside);
    PyObject *items[3] = {type, aside->value, traceback != NULL ? traceback : Py_None};
    PyObject *arg = PyTuple_New(3);
    for (Py_ssize_t i = 0; arg != NULL && i < 3; ++i) {
        PyTuple_SET_ITEM(arg, i, Py_NewRef(items[i]));
    }
    return arg;
}

#ifdef __cplusplus
}
#endif
