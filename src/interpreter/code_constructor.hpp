// The interpreter's code-object constructor, and the instructions and
// location table of the module's code objects: they carry metadata only
// (anything that ever runs one gets an AssertionError) and one no-op per
// line of the code's definition, so that a frame positioned on the no-op
// of a line reports that line (see frames.h).
//
// Knows CPython 3.11, 3.12 and 3.13: two-byte code units, RESUME first,
// none of the instructions used with inline caches, and the location table
// of PEP 657's format; 3.12 renamed the constructor
// PyUnstable_Code_NewWithPosOnlyArgs.
#pragma once
#include "foundation/ref.hpp"

// What every code object of the module shares, made once for all of them,
// and the instructions and location table of the span made last, which
// the codes of the same span share.
struct SharedCodeParts {
    SharedCodeParts();
    Ref no_exceptions;
    Ref no_names;
    int made_span = -1;
    Ref code_bytes;
    Ref locations;
    bool ok() const { return no_exceptions && no_names; }
};

// The fields that differ between the code objects; all borrowed.
struct CodeFields {
    int argcount = 0;
    int flags = 0;
    PyObject* varnames = nullptr;  // a tuple
    PyObject* freevars = nullptr;  // a tuple
    PyObject* filename = nullptr;
    PyObject* name = nullptr;
    PyObject* qualname = nullptr;
    int first_line = 0;
    int line_span = 0;  // the lines after the first that the definition spans (at most STORER_CODE_LINE_SPAN)
};

// A new code object; the interpreter validates and lays it out itself, as
// code.replace() would have it. NULL with an exception set.
PyCodeObject* new_code(SharedCodeParts& shared, const CodeFields& fields);
