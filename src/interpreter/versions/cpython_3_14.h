/* CPython 3.14: what this module reads or mirrors of the interpreter's
   internals, where 3.14 differs from 3.13. Each name is checked against the
   interpreter's internal headers where those are included (static
   assertions beside the code that uses it), and the sizes of the frame and
   the generator at load.

   - Frames: the code object, the function and every local of an
     interpreter frame are tagged references (_PyStackRef, in
     internal/pycore_interpframe_structs.h): the object's address with the
     low bit set when the slot owns no reference (an immortal object, or a
     borrowed one); an unbound slot is that bit alone, not zero. The frame
     records the top of its value stack as a pointer (stackpointer, was the
     count stacktop), and a byte for the collector (visited) follows owner.
   - The generator's struct is internal only (PyGenObject is opaque in the
     public headers); its frame is embedded as before, the code object in
     the frame's tagged f_executable.
   - The dictionary version tag is gone (ma_version_tag): nothing tells that
     a dictionary is unchanged but its contents.
   - The C recursion check compares the machine stack's address with a
     limit: there is no counter of C levels to take from.
   - The compiler's LOAD_ASSERTION_ERROR became LOAD_COMMON_CONSTANT with
     the assertion error's index.
   - Function frames pushed from C take tagged references; the direct entry
     into the eval loop is not ported. */
#pragma once

#define STORER_CPYTHON_MINOR 14

#define STORER_FRAME_TAGGED_REFS 1
/* Py_TAG_REFCNT, and PyStackRef_NULL's bits (checked in method_frames.c). */
#define STORER_TAGGED_REF_NOT_OWNED 1
#define STORER_TAGGED_REF_NULL 1
#define STORER_FRAME_STACK_POINTER 1
#define STORER_FRAME_STRUCTS_HEADER "internal/pycore_interpframe.h"

#define STORER_GENERATOR_STRUCT_INTERNAL 1

#define STORER_DICT_VERSION_TAG 0

#define STORER_C_RECURSION_BY_STACK_ADDRESS 1

#define STORER_ASSERTION_ERROR_COMMON_CONSTANT 1
/* The instruction that loads AssertionError (opcode.h's names); its
   argument is CONSTANT_ASSERTIONERROR (checked in frames.c). */
#define STORER_LOAD_ASSERTION_ERROR_OP LOAD_COMMON_CONSTANT
#define STORER_LOAD_ASSERTION_ERROR_ARG 0

#define STORER_DIRECT_FUNCTION_ENTRY_KNOWN 0
