/* The instructions of the module's code objects, as the code constructor
   lays them out and the frames position themselves on them: RESUME, the
   no-ops of the lines, then the load of AssertionError and RAISE_VARARGS.

   Knows CPython 3.11 and 3.12, where a frame on its first line stands on
   RESUME, and 3.13, where a generator's frame that has not started stands
   one unit further (a code unit past its prologue): there a no-op of the
   first line follows RESUME, so the first line owns two units. */
#pragma once
#include "interpreter/versions/current.h"

/* Lines after the first that a code object spans: the module's and the
   class body's code the lines of their definitions, at most
   STORER_CODE_LINE_SPAN; the code of a method, and of its inner frames,
   STORER_METHOD_CODE_LINE_SPAN, whatever its definition spans, so that
   the method frames' positioning clamps against a constant. */
#define STORER_CODE_LINE_SPAN 96
#define STORER_METHOD_CODE_LINE_SPAN 16

/* The unit a frame on the code's first line stands on
   (STORER_CODE_FIRST_LINE_UNIT, by version); the line `k` lines further
   stands on the unit `k` further. */

/* All the units of a code object spanning `span` lines after its first:
   RESUME, the first line's extra units, the lines, and the raise. */
#define STORER_CODE_UNITS_OF_SPAN(span) (1 + STORER_CODE_FIRST_LINE_UNIT + (span) + 2)
#define STORER_CODE_UNITS STORER_CODE_UNITS_OF_SPAN(STORER_CODE_LINE_SPAN)

/* The index of the unit a frame on the `line_offset`-th line after the
   first of a code spanning `span` lines stands on; lines outside the span
   stand on its ends. */
static inline int storer_code_unit_of_line(int line_offset, int span)
{
    if (line_offset < 0) {
        line_offset = 0;
    } else if (line_offset > span) {
        line_offset = span;
    }
    return STORER_CODE_FIRST_LINE_UNIT + line_offset;
}

/* The lines after the first that a code object of `code_units` units spans. */
static inline int storer_code_span_of_units(Py_ssize_t code_units)
{
    return (int)code_units - STORER_CODE_UNITS_OF_SPAN(0);
}
