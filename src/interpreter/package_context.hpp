// The dotted name under which the importer is loading an extension inside
// a package, while its init function runs.
//
// Knows CPython 3.11, which keeps it in the exported _Py_PackageContext.
#pragma once
#include "outside/python.hpp"

// NULL outside a package.
inline const char* package_context() { return _Py_PackageContext; }
