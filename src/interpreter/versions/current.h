/* The internals of the CPython version being compiled against: exactly one
   of the files beside this one, each the one place that says what that
   version mirrors, renames or keeps elsewhere. Every other file of the
   module asks the named constants and accessors of that file, never the
   version number itself.

   A version with no file here is refused at compile time. A new version
   starts as a copy of the newest file, checked against its headers field
   by field, and built with STORER_GENERIC first (interpreter/switches.h). */
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#include "interpreter/versions/cpython_3_11.h"
#elif PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
#include "interpreter/versions/cpython_3_12.h"
#elif PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030E0000
#include "interpreter/versions/cpython_3_13.h"
#elif PY_VERSION_HEX >= 0x030E0000 && PY_VERSION_HEX < 0x030F0000
#include "interpreter/versions/cpython_3_14.h"
#elif PY_VERSION_HEX >= 0x030F0000 && PY_VERSION_HEX < 0x03100000
#include "interpreter/versions/cpython_3_15.h"
#else
#error "storer is built against CPython 3.11 to 3.15"
#endif
