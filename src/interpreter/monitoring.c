/* The interpreter's own view of its headers, from the first include on. */
#define Py_BUILD_CORE 1
#include "interpreter/monitoring.h"

#if STORER_MONITORING_BY_CALLABLES
#include "internal/pycore_instruments.h"
#include "internal/pycore_interp.h"
#endif
#undef Py_BUILD_CORE

#include "interpreter/exception_aside.h"

#include <stddef.h>

#if STORER_HAS_MONITORING
/* ------------------------------------------------- the code objects' records */

static void free_code_record(void *kept) { PyMem_RawFree(kept); }

void *storer_code_monitoring_record(PyObject *code, size_t size, int *made) {
    StorerExceptionAside pending = storer_exception_set_aside();
    Py_ssize_t index = storer_code_extra_index(free_code_record);
    void *kept = NULL;
    if (index >= 0 && PyUnstable_Code_GetExtra(code, index, &kept) == 0 && kept == NULL) {
        kept = PyMem_RawCalloc(1, size);
        if (kept != NULL && PyUnstable_Code_SetExtra(code, index, kept) < 0) {
            PyMem_RawFree(kept);
            kept = NULL;
        }
        *made = kept != NULL;
    }
    PyErr_Clear();
    storer_exception_put_back(&pending);
    return kept;
}
#endif

#if STORER_MONITORING_BY_CALLABLES

_Static_assert(offsetof(PyInterpreterState, monitors.tools) == STORER_MONITORS_OFFSET, "the events' bitmasks");

_Static_assert(sizeof(((PyInterpreterState *)0)->monitors.tools) == 15 && _PY_MONITORING_UNGROUPED_EVENTS == 15,
               "a byte of tools for each event that is not a group");
_Static_assert(PY_MONITORING_EVENT_PY_START == 0 && PY_MONITORING_EVENT_PY_RESUME == 1
                   && PY_MONITORING_EVENT_PY_RETURN == 2 && PY_MONITORING_EVENT_PY_YIELD == 3
                   && PY_MONITORING_EVENT_RAISE == 10 && PY_MONITORING_EVENT_PY_UNWIND == 12
                   && PY_MONITORING_EVENT_PY_THROW == 13,
               "the events read by storer_monitoring_listens");
_Static_assert(PY_MONITORING_SYS_PROFILE_ID == 6 && PY_MONITORING_SYS_TRACE_ID == 7,
               "the interpreter's own tools are the two highest");

#define USER_TOOLS 0x3F
#define LOCAL_EVENTS 4 /* PY_START to PY_YIELD: the events a tool may disable */

/* sys.monitoring.DISABLE: a static object of the interpreter, the same in
   every interpreter of the process. */
static PyObject *disable_sentinel;

static const char *const event_names[] = {
    [PY_MONITORING_EVENT_PY_START] = "PY_START",   [PY_MONITORING_EVENT_PY_RESUME] = "PY_RESUME",
    [PY_MONITORING_EVENT_PY_RETURN] = "PY_RETURN", [PY_MONITORING_EVENT_PY_YIELD] = "PY_YIELD",
    [PY_MONITORING_EVENT_RAISE] = "RAISE",         [PY_MONITORING_EVENT_PY_UNWIND] = "PY_UNWIND",
    [PY_MONITORING_EVENT_PY_THROW] = "PY_THROW",
};

/* ---------------------------------------------------------------- DISABLE */

/* Which tools have disabled each of a code object's events, since the
   restart of the interpreter's monitoring that `version` was current at. */
typedef struct {
    uint64_t version;
    uint8_t disabled[LOCAL_EVENTS];
} CodeDisabled;

/* The code object's record, current; NULL when it cannot be had, and then
   nothing is disabled. */
static CodeDisabled *disabled_of(PyInterpreterState *interp, PyObject *code) {
    int made = 0;
    CodeDisabled *kept = storer_code_monitoring_record(code, sizeof(CodeDisabled), &made);
    if (made) {
        kept->version = interp->monitoring_version;
    }
    if (kept != NULL && interp->last_restart_version > kept->version) {
        memset(kept->disabled, 0, sizeof kept->disabled);
        kept->version = interp->monitoring_version;
    }
    return kept;
}

/* ---------------------------------------------------------------- events */

static int highest_tool(uint8_t tools) {
    int tool = 7;
    while (!(tools & (1 << tool))) {
        tool--;
    }
    return tool;
}

/* What the tool's callable answered DISABLE with: the event off for this
   code, or, for an event that cannot be disabled, the interpreter's
   ValueError, the callable removed. 0 or -1. */
static int disable(CodeDisabled *disabled, int tool, int event) {
    if (event < LOCAL_EVENTS) {
        if (disabled != NULL) {
            disabled->disabled[event] |= (uint8_t)(1 << tool);
        }
        return 0;
    }
    PyErr_Format(PyExc_ValueError, "Cannot disable %s events. Callback removed.", event_names[event]);
    /* Through sys.monitoring, which names an event by its bit. */
    StorerExceptionAside pending = storer_exception_set_aside();
    PyObject *monitoring = PySys_GetObject("monitoring"); /* borrowed */
    PyObject *removed = monitoring != NULL
        ? PyObject_CallMethod(monitoring, "register_callback", "iiO", tool, 1 << event, Py_None)
        : NULL;
    Py_XDECREF(removed);
    PyErr_Clear();
    storer_exception_put_back(&pending);
    return -1;
}

int storer_monitoring_fire(PyThreadState *tstate, int event, PyObject *code, void *position, PyObject *arg) {
    if (tstate->tracing) {
        return 0;
    }
    PyInterpreterState *interp = tstate->interp;
    uint8_t tools = interp->monitors.tools[event] & USER_TOOLS;
    CodeDisabled *disabled = NULL;
    if (tools != 0 && event < LOCAL_EVENTS) {
        disabled = disabled_of(interp, code);
        if (disabled != NULL) {
            tools &= (uint8_t)~disabled->disabled[event];
        }
    }
    if (tools == 0) {
        return 0;
    }
    PyObject *offset_obj = PyLong_FromLong(storer_code_offset(code, position));
    if (offset_obj == NULL) {
        return -1;
    }
    PyObject *args[4] = {NULL, code, offset_obj, arg};
    size_t nargsf = (size_t)(arg != NULL ? 3 : 2) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    int failed = 0;
    while (tools != 0 && !failed) {
        int tool = highest_tool(tools);
        tools &= (uint8_t)~(1 << tool);
        /* Read afresh for each tool: the one before may have changed it. */
        PyObject *callable = Py_XNewRef(interp->monitoring_callables[tool][event]);
        if (callable == NULL) {
            continue;
        }
        int old_event = tstate->what_event;
        tstate->what_event = event;
        tstate->tracing++;
        PyObject *answer = PyObject_Vectorcall(callable, args + 1, nargsf, NULL);
        tstate->tracing--;
        tstate->what_event = old_event;
        Py_DECREF(callable);
        if (answer == NULL) {
            failed = 1;
        } else {
            int disabling = answer == disable_sentinel;
            Py_DECREF(answer);
            failed = disabling && disable(disabled, tool, event) < 0;
        }
    }
    Py_DECREF(offset_obj);
    return failed ? -1 : 0;
}

int storer_monitoring_fire_exception(PyThreadState *tstate, int event, PyObject *code, void *position) {
    PyObject *exception = PyErr_GetRaisedException();
    int failed = storer_monitoring_fire(tstate, event, code, position, exception);
    if (failed) {
        Py_XDECREF(exception); /* the callable's exception stands in its place */
        return -1;
    }
    PyErr_SetRaisedException(exception);
    return 0;
}

int storer_monitoring_check(void) {
    PyInterpreterState *interp = PyInterpreterState_Get();
    if ((const unsigned char *)interp + STORER_MONITORS_OFFSET != interp->monitors.tools) {
        PyErr_SetString(PyExc_SystemError,
                        "storer: the interpreter's monitoring state is not where this module reads it");
        return -1;
    }
    if (disable_sentinel == NULL) {
        PyObject *monitoring = PySys_GetObject("monitoring"); /* borrowed */
        PyObject *disable_name = monitoring != NULL ? PyUnicode_FromString("DISABLE") : NULL;
        PyObject *found = disable_name != NULL ? PyObject_GetAttr(monitoring, disable_name) : NULL;
        Py_XDECREF(disable_name);
        if (found == NULL) {
            if (!PyErr_Occurred()) {
                PyErr_SetString(PyExc_SystemError, "storer: sys.monitoring has no DISABLE");
            }
            return -1;
        }
        disable_sentinel = found; /* a static object of the interpreter's; the reference is kept */
    }
    return 0;
}
#endif
