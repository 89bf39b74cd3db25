/* sys.monitoring's events of the module's frames on CPython 3.12, which
   has no C API to raise them: the tools' callables are called as the eval
   loop calls them for a Python function's frame.

   3.12 keeps, in the interpreter state, which tools listen to each event
   (a bitmask per event, `monitors`) and each tool's callable per event
   (`monitoring_callables`); the eval loop calls the callables of the tools
   the bitmask names, highest tool first, with the code object, the byte
   offset of the instruction and the event's argument, as the thread
   traces (tstate->tracing raised, what_event the event). A callable that
   returns sys.monitoring.DISABLE switches the event off at that place of
   that code until the tool restarts its events; for the events that
   cannot be disabled that is a ValueError, and the callable is removed.
   The two highest tools are the interpreter's own, through which 3.12
   runs the functions of sys.setprofile and sys.settrace: the module calls
   those functions itself (method_frames.c), so they are left out here.

   Here each of the module's code objects keeps, in its extra slot, which
   tools have disabled which of its events, as of which restart; the place
   of an event in the module's code objects is the code object itself. */
#pragma once
#include "foundation/python.hpp"
#include "interpreter/versions/current.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the version has sys.monitoring, by whichever way the module
   raises its events (monitoring.c on 3.12, method_frames.c from 3.13 on). */
#define STORER_HAS_MONITORING (STORER_MONITORING_BY_CALLABLES || STORER_EVENTS_THROUGH_MONITORING)

#if STORER_HAS_MONITORING
/* What the module keeps of a code object for sys.monitoring (which tools
   have disabled which of its events), in the code object's extra slot:
   `size` bytes, zeroed when made (then *made is set), freed with the code
   object. NULL when it cannot be had; a pending exception stays, and none
   is raised. */
void *storer_code_monitoring_record(PyObject *code, size_t size, int *made);

/* The running interpreter's index of that extra slot, asked of it once
   (with `free_record` to free what a code object keeps there) and kept in
   its record (interpreter_cache.cpp): each interpreter hands out indices
   of its own, a few hundred in all. -1 with an exception set when it
   cannot be had. */
Py_ssize_t storer_code_extra_index(freefunc free_record);

/* The byte offset, as the eval loop reports it, of the unit of `code`
   that `position` stands on. */
static inline int storer_code_offset(PyObject *code, const void *position) {
    return (int)((const char *)position - ((PyCodeObject *)code)->co_code_adaptive);
}
#endif

#if STORER_MONITORING_BY_CALLABLES

/* Where the interpreter state keeps the bitmasks of the events, one byte
   each in the events' order (mirrored from the interpreter's own header,
   checked in monitoring.c). */
#define STORER_MONITORS_OFFSET 381744

/* Whether any of `tools` (a byte of bits) listens to an event of the
   module's frames: PY_START, PY_RESUME, PY_RETURN and PY_YIELD (0 to 3);
   RAISE, PY_UNWIND and PY_THROW (10, 12 and 13). */
static inline int storer_monitoring_tools_listen(PyInterpreterState *interp, unsigned char tools_wanted) {
    const unsigned char *tools = (const unsigned char *)interp + STORER_MONITORS_OFFSET;
#if defined(_WIN32) || (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
    uint32_t starts_and_ends;
    uint64_t exceptions;
    memcpy(&starts_and_ends, tools, sizeof starts_and_ends);
    memcpy(&exceptions, tools + 7, sizeof exceptions); /* events 7 to 14 */
    uint64_t each = tools_wanted * 0x0101010101010101ull;
    return ((starts_and_ends & (uint32_t)each) | (exceptions & each & 0x00FFFF00FF000000ull)) != 0;
#else
    return ((tools[0] | tools[1] | tools[2] | tools[3] | tools[10] | tools[12] | tools[13]) & tools_wanted) != 0;
#endif
}

/* The tools of sys.monitoring (0 to 5) that listen. */
static inline int storer_monitoring_listens(PyInterpreterState *interp) {
    return storer_monitoring_tools_listen(interp, 0x3F);
}

/* Whether anything may want the events: a tool, or a profile or trace
   function of any thread (the interpreter's own two tools, which listen to
   PY_START as long as a thread has one). */
static inline int storer_monitoring_anyone_listens(PyInterpreterState *interp) {
    return storer_monitoring_tools_listen(interp, 0xFF);
}

/* The events, as the eval loop gives them. Each returns 0, or -1 with the
   exception of a failing callable (which, for the exception events,
   replaces the exception pending). */
int storer_monitoring_fire(PyThreadState *tstate, int event, PyObject *code, void *position, PyObject *arg);
/* RAISE and PY_UNWIND for the exception pending. */
int storer_monitoring_fire_exception(PyThreadState *tstate, int event, PyObject *code, void *position);

/* 0 when the interpreter's monitoring state is where this module reads
   it, else -1 with SystemError set. */
int storer_monitoring_check(void);

#endif

#ifdef __cplusplus
}
#endif
