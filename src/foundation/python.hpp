// The one way this module includes the interpreter's headers.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

// The versions it is built for are listed once, by
// interpreter/versions/current.h, which refuses any other.

// For the few helpers of a method's common path that the compiler would
// otherwise keep as calls of their own: each is used by a handful of
// methods, and a call's register saves cost as much as the helper.
#if defined(_MSC_VER)
#define STORER_INLINE __forceinline
#else
#define STORER_INLINE inline __attribute__((always_inline))
#endif

// For the paths beside a common one that would otherwise be laid out
// inside it (and cost it register saves).
#if defined(_MSC_VER)
#define STORER_OUT_OF_LINE __declspec(noinline)
#else
#define STORER_OUT_OF_LINE __attribute__((noinline))
#endif

// Where the calling function is on the machine stack, for a stack-depth
// check such as the interpreter's: the address of a local of the caller,
// which lies on the deeper side of its frame (so the check is, by a few
// words, the stricter). The interpreter takes its frame's address instead,
// which would make every caller keep a frame pointer.
#define STORER_MACHINE_STACK_ADDRESS(local) ((uintptr_t)&(local))

// Whether the pending exception is `type` or one of its subclasses, as
// PyErr_ExceptionMatches answers it, through the two functions that answer
// it there. Every function the module imports costs a symbol lookup at each
// load, so a function that only composes two others is not imported too.
static inline int pending_exception_matches(PyObject* type) {
    return PyErr_GivenExceptionMatches(PyErr_Occurred(), type);
}
