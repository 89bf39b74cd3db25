// The one way this module includes the interpreter's headers.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030E0000
#error "storer is built against CPython 3.11, 3.12 or 3.13"
#endif
