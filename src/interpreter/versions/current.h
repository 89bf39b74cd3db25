/* The internals of the interpreter this module is compiled for, by
   version: each file names what that version differs in. A name that no
   file of the running version defines takes its value for 3.11 to 3.13
   here. */
#pragma once
#include <Python.h>

#if PY_VERSION_HEX >= 0x030F0000
#include "interpreter/versions/cpython_3_15.h"
#elif PY_VERSION_HEX >= 0x030E0000
#include "interpreter/versions/cpython_3_14.h"
#endif

/* Frame slots hold plain object pointers, NULL when unbound; the frame
   counts its value stack (stacktop). */
#ifndef STORER_FRAME_TAGGED_REFS
#define STORER_FRAME_TAGGED_REFS 0
#define STORER_TAGGED_REF_NOT_OWNED 0
#define STORER_TAGGED_REF_NULL 0
#define STORER_FRAME_STACK_POINTER 0
#define STORER_FRAME_STRUCTS_HEADER "internal/pycore_frame.h"
#endif
/* PyGenObject is declared in the public headers. */
#ifndef STORER_GENERATOR_STRUCT_INTERNAL
#define STORER_GENERATOR_STRUCT_INTERNAL 0
#endif
/* Every change of a dictionary gives it a new version (ma_version_tag). */
#ifndef STORER_DICT_VERSION_TAG
#define STORER_DICT_VERSION_TAG 1
#endif
/* C levels are counted against a fixed bound. */
#ifndef STORER_C_RECURSION_BY_STACK_ADDRESS
#define STORER_C_RECURSION_BY_STACK_ADDRESS 0
#endif
/* The assertion error has an opcode of its own (opcode.h's names). */
#ifndef STORER_ASSERTION_ERROR_COMMON_CONSTANT
#define STORER_ASSERTION_ERROR_COMMON_CONSTANT 0
#define STORER_LOAD_ASSERTION_ERROR_OP LOAD_ASSERTION_ERROR
#define STORER_LOAD_ASSERTION_ERROR_ARG 0
#endif
/* Whether the direct entry of a Python function into the eval loop knows
   this version's frame push (3.12 and 3.13 do; 3.11 has no such entry). */
#ifndef STORER_DIRECT_FUNCTION_ENTRY_KNOWN
#define STORER_DIRECT_FUNCTION_ENTRY_KNOWN (PY_VERSION_HEX >= 0x030C0000)
#endif
