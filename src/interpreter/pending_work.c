/* The internal headers are read with the core build defined throughout. */
#define Py_BUILD_CORE 1
#include "interpreter/pending_work.h"

#include "internal/pycore_ceval.h"
#include "internal/pycore_interp.h"
#include "internal/pycore_pystate.h"
#include "internal/pycore_runtime.h"
#undef Py_BUILD_CORE

int storer_pending_work_layout_check(void)
{
    /* Nothing to measure at run time: the eval breaker and the pending-call
       state are reached through the internal headers of the interpreter
       this file was compiled for, and the module refuses any other minor
       version at build time. */
    return 0;
}

#if STORER_EVAL_BREAKER_PER_THREAD

/* 3.13 keeps the breaker in the thread state, as event bits (the header
   reads them: the same bits as the eval loop's mask), and exports the
   routine its eval loop calls when one is set. */
_Static_assert(STORER_EVAL_EVENT_BITS == _PY_EVAL_EVENTS_MASK, "the eval breaker's event bits");

int storer_pending_work_check(PyThreadState *tstate)
{
    if (!(_Py_atomic_load_uintptr_relaxed(&tstate->eval_breaker) & _PY_EVAL_EVENTS_MASK)) {
        return 0; /* the common case: nothing asked for */
    }
    return _Py_HandlePending(tstate);
}

#else

/* Recomputes the eval-loop breaker after this file took an asynchronous
   exception off the thread, the way the eval loop does. */
static void recompute_eval_breaker(PyInterpreterState *interp)
{
    struct _ceval_runtime_state *ceval = &_PyRuntime.ceval;
    struct _ceval_state *ceval2 = &interp->ceval;
#if STORER_EVAL_BREAKER_HAS_GC
    int main_thread_of_main = _Py_IsMainThread() && _Py_IsMainInterpreter(interp);
    _Py_atomic_store_relaxed(
        &ceval2->eval_breaker,
        _Py_atomic_load_relaxed(&ceval2->gil_drop_request)
        | (_Py_atomic_load_relaxed(&ceval->signals_pending) && main_thread_of_main)
        | _Py_atomic_load_relaxed(&ceval2->pending.calls_to_do)
        | (main_thread_of_main && _Py_atomic_load_relaxed(&ceval->pending_mainthread.calls_to_do))
        | ceval2->pending.async_exc
        | _Py_atomic_load_relaxed(&ceval2->gc_scheduled));
#else
    int main_thread = _Py_IsMainThread();
    _Py_atomic_store_relaxed(
        &ceval2->eval_breaker,
        _Py_atomic_load_relaxed(&ceval2->gil_drop_request)
        | (_Py_atomic_load_relaxed(&ceval->signals_pending)
           && main_thread && interp == _PyRuntime.interpreters.main)
        | (_Py_atomic_load_relaxed(&ceval2->pending.calls_to_do) && main_thread)
        | ceval2->pending.async_exc);
#endif
}

/* 3.11 and 3.12 keep one breaker word per interpreter; their routine for
   it is not exported, so this does its steps through public calls. A
   collection the breaker asks for (3.12) is left to the eval loop, which
   runs it at the next Python code. */
int storer_pending_work_due(PyThreadState *tstate)
{
    return _Py_atomic_load_relaxed(&tstate->interp->ceval.eval_breaker) != 0;
}

int storer_pending_work_check(PyThreadState *tstate)
{
    PyInterpreterState *interp = tstate->interp;
    if (!_Py_atomic_load_relaxed(&interp->ceval.eval_breaker)) {
        return 0; /* the common case: nothing asked for */
    }
    if (Py_MakePendingCalls() < 0) {
        return -1;
    }
    if (_Py_atomic_load_relaxed(&interp->ceval.gil_drop_request)) {
        PyThreadState *saved = PyEval_SaveThread();
        PyEval_AcquireThread(saved);
    }
    if (tstate->async_exc != NULL) {
        PyObject *exc = tstate->async_exc;
        tstate->async_exc = NULL;
        interp->ceval.pending.async_exc = 0;
        recompute_eval_breaker(interp);
        PyErr_SetObject(exc, NULL);
        Py_DECREF(exc);
        return -1;
    }
    return 0;
}

#endif
