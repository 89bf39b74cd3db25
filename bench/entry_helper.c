/* _entry_helper: calls of a Python function from C, as the module makes
   them, in a loop, for bench/entry_cost.py to weigh against the same call
   made inline by the interpreter.

   Linked with the module's own objects from its build directory, so that
   direct() runs the very code of the module's calls of a filesystem's
   operation (src/interpreter/function_call.c, as the build compiled it).

   init(code) learns the interpreter's function vectorcall from a code
   object (the module does this once at import); direct(f, args, n) calls
   f(*args) n times through storer_call_function (f a Python function),
   public(f, args, n) through PyObject_Vectorcall (f any callable), and
   held(f, args, n) runs the same loop with no call: a reference taken and
   dropped where the others drop the result. Each returns None, or raises
   what a call raised. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "interpreter/function_call.h"

typedef PyObject *(*one_call)(PyThreadState *tstate, PyObject *f, PyObject *const *args, size_t nargs);

static PyObject *call_direct(PyThreadState *tstate, PyObject *f, PyObject *const *args, size_t nargs)
{
    return storer_call_function(tstate, f, args, nargs);
}

static PyObject *call_public(PyThreadState *tstate, PyObject *f, PyObject *const *args, size_t nargs)
{
    (void)tstate;
    return PyObject_Vectorcall(f, args, nargs, NULL);
}

static PyObject *call_nothing(PyThreadState *tstate, PyObject *f, PyObject *const *args, size_t nargs)
{
    (void)tstate;
    (void)args;
    (void)nargs;
    return Py_NewRef(f);
}

/* The arguments (callable, tuple of arguments, count) of every loop; a
   direct entry takes a Python function only. */
static int parse(PyObject *const *args, Py_ssize_t nargs, one_call call, PyObject **f, PyObject **arguments,
                 Py_ssize_t *n)
{
    if (nargs != 3 || !PyTuple_Check(args[1]) || (call == call_direct && !PyFunction_Check(args[0]))) {
        PyErr_SetString(PyExc_TypeError, "expected (function, tuple, count)");
        return -1;
    }
    *f = args[0];
    *arguments = args[1];
    *n = PyLong_AsSsize_t(args[2]);
    return *n == -1 && PyErr_Occurred() ? -1 : 0;
}

static PyObject *loop(PyObject *const *args, Py_ssize_t nargs, one_call call)
{
    PyObject *f, *arguments;
    Py_ssize_t n;
    if (parse(args, nargs, call, &f, &arguments, &n) < 0) {
        return NULL;
    }
    PyThreadState *tstate = PyThreadState_Get();
    PyObject *const *items = &PyTuple_GET_ITEM(arguments, 0);
    size_t count = (size_t)PyTuple_GET_SIZE(arguments);
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *result = call(tstate, f, items, count);
        if (result == NULL) {
            return NULL;
        }
        Py_DECREF(result);
    }
    Py_RETURN_NONE;
}

static PyObject *direct(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    (void)self;
    return loop(args, nargs, call_direct);
}

static PyObject *public(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    (void)self;
    return loop(args, nargs, call_public);
}

static PyObject *held(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    (void)self;
    return loop(args, nargs, call_nothing);
}

static PyObject *init(PyObject *self, PyObject *code)
{
    (void)self;
    if (!PyCode_Check(code)) {
        PyErr_SetString(PyExc_TypeError, "expected a code object");
        return NULL;
    }
    if (storer_function_call_init((PyCodeObject *)code) < 0) {
        return NULL;
    }
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"init", init, METH_O, "Learns the interpreter's function vectorcall from a code object."},
    {"direct", (PyCFunction)(void (*)(void))direct, METH_FASTCALL, "f(*args) n times, entered directly."},
    {"public", (PyCFunction)(void (*)(void))public, METH_FASTCALL, "f(*args) n times, by PyObject_Vectorcall."},
    {"held", (PyCFunction)(void (*)(void))held, METH_FASTCALL, "The same loop with no call."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "_entry_helper", NULL, -1, methods, NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__entry_helper(void)
{
    return PyModule_Create(&module);
}
