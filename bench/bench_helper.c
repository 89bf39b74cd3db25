/* _bench_helper: what the benchmarks need below the interpreter.

   start() wraps the allocators of the "mem" and "object" domains with
   counting ones; stop() puts the original allocators back and returns how
   many malloc, calloc and realloc requests went through meanwhile, to tell
   what a call allocates beyond its result.

   profiled(f) calls f(): under callgrind, --toggle-collect=bench_profiled
   limits the collection to that call, so a profile shows the workload and
   not the imports before it. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyMemAllocatorEx original_mem, original_obj;
static unsigned long long requests;
static int counting;

static void *counting_malloc(void *ctx, size_t size)
{
    requests++;
    return ((PyMemAllocatorEx *)ctx)->malloc(((PyMemAllocatorEx *)ctx)->ctx, size);
}

static void *counting_calloc(void *ctx, size_t nelem, size_t elsize)
{
    requests++;
    return ((PyMemAllocatorEx *)ctx)->calloc(((PyMemAllocatorEx *)ctx)->ctx, nelem, elsize);
}

static void *counting_realloc(void *ctx, void *ptr, size_t size)
{
    requests++;
    return ((PyMemAllocatorEx *)ctx)->realloc(((PyMemAllocatorEx *)ctx)->ctx, ptr, size);
}

static void passing_free(void *ctx, void *ptr)
{
    ((PyMemAllocatorEx *)ctx)->free(((PyMemAllocatorEx *)ctx)->ctx, ptr);
}

static void wrap(PyMemAllocatorDomain domain, PyMemAllocatorEx *original)
{
    PyMem_GetAllocator(domain, original);
    PyMemAllocatorEx counting_allocator = {original, counting_malloc, counting_calloc, counting_realloc,
                                           passing_free};
    PyMem_SetAllocator(domain, &counting_allocator);
}

static PyObject *start(PyObject *self, PyObject *unused)
{
    if (counting) {
        PyErr_SetString(PyExc_RuntimeError, "already counting");
        return NULL;
    }
    wrap(PYMEM_DOMAIN_MEM, &original_mem);
    wrap(PYMEM_DOMAIN_OBJ, &original_obj);
    requests = 0;
    counting = 1;
    Py_RETURN_NONE;
}

static PyObject *stop(PyObject *self, PyObject *unused)
{
    if (!counting) {
        PyErr_SetString(PyExc_RuntimeError, "not counting");
        return NULL;
    }
    unsigned long long counted = requests;
    PyMem_SetAllocator(PYMEM_DOMAIN_MEM, &original_mem);
    PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &original_obj);
    counting = 0;
    return PyLong_FromUnsignedLongLong(counted);
}

/* Not static: callgrind finds it by this name. */
PyObject *bench_profiled(PyObject *self, PyObject *callable)
{
    return PyObject_CallNoArgs(callable);
}

static PyMethodDef methods[] = {
    {"profiled", bench_profiled, METH_O, "Call f() with no arguments; the collection window of a profile."},
    {"start", start, METH_NOARGS, "Start counting allocation requests."},
    {"stop", stop, METH_NOARGS, "Stop counting; the number of requests since start()."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "_bench_helper", NULL, -1, methods};

PyMODINIT_FUNC PyInit__bench_helper(void) { return PyModule_Create(&module); }
