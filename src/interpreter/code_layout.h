/* The instructions of the module's code objects, as the code constructor
   lays them out and the frames position themselves on them: RESUME, the
   no-ops of the lines, then the load of AssertionError and RAISE_VARARGS.

   Knows CPython 3.11 and 3.12, where a frame on its first line stands on
   RESUME, and 3.13, where a generator's frame that has not started stands
   one unit further (a code unit past its prologue): there a no-op of the
   first line follows RESUME, so the first line owns two units. */
#pragma once
#include "interpreter/versions/current.h"

/* Lines after the first that a code object spans. */
#define STORER_CODE_LINE_SPAN 96

/* The unit a frame on the code's first line stands on
   (STORER_CODE_FIRST_LINE_UNIT, by version); the line `k` lines further
   stands on the unit `k` further. */

/* The index of the unit a frame on the code's `line_offset`-th line after
   its first stands on; lines outside the span stand on its ends. */
static inline int storer_code_unit_of_line(int line_offset)
{
    if (line_offset < 0) {
        line_offset = 0;
    } else if (line_offset > STORER_CODE_LINE_SPAN) {
        line_offset = STORER_CODE_LINE_SPAN;
    }
    return STORER_CODE_FIRST_LINE_UNIT + line_offset;
}

/* All of them: RESUME, the first line's extra units, the lines, and the
   raise. */
#define STORER_CODE_UNITS (1 + STORER_CODE_FIRST_LINE_UNIT + STORER_CODE_LINE_SPAN + 2)
