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
