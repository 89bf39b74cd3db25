/* The module's speed switches, all of them, and the places where fidelity
   needs the interpreter's internals.

   A switch turns one shortcut on (1) or off (0). Each shortcut reads or
   calls something of the interpreter's that its public C API does not
   promise; with the switch off the plain C-API code beside it runs, and that
   code is always built: the shortcut itself falls back to it whenever its
   guards refuse. A switch is on by default only on the versions it is known
   to be sound on; on any other version, in the generic build (the CMake
   option STORER_GENERIC, which defines STORER_GENERIC=1), and when defined
   to 0 on the compiler's command line, it is off.

   Each entry says: what the shortcut saves (instructions per call, on the
   workload of bench/instructions.py it serves, measured with callgrind as
   the difference between the build with only that switch off and the
   default build, on 3.11 / 3.12 / 3.13), the versions it is known sound on,
   and what runs when it is off. docs/architecture.md has the table.

   Nothing else in the module tests a version: what differs between
   versions is named in interpreter/versions/cpython_3_XX.h. */
#pragma once
#include "interpreter/versions/current.h"

#ifndef STORER_GENERIC
#define STORER_GENERIC 0
#endif

/* The versions the shortcuts are known sound on. */
#define STORER_KNOWN_FROM_3_11 (PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000)
#define STORER_KNOWN_FROM_3_12 (PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030E0000)
/* Shortcuts whose reads and calls 3.14 and 3.15 keep as 3.13 has them
   (the full suite passes with them on both). */
#define STORER_KNOWN_THROUGH_3_15 (PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x03100000)

/* A build without the interpreter lock has none of the shortcuts that
   rely on the lock to keep what they read still. */
#ifdef Py_GIL_DISABLED
#define STORER_LOCKED_INTERPRETER 0
#else
#define STORER_LOCKED_INTERPRETER 1
#endif

#define STORER_SWITCH_DEFAULT(known) (!STORER_GENERIC && (known))

/* ------------------------------------------------------------------------
   Speed switches */

/* Attribute caches per call site (interpreter/attribute_cache.{h,c}): the
   `self.fs` and `fs.<operation>` lookups of every storage operation, and the
   stream's read/write/get, read from the instance's values or dictionary
   under the guards the interpreter's specialised loads use (the type's
   version tag, the dictionary's version, the shared keys). Saves 408 / 650
   / 644 a call of exists, 537 / 998 / 959 of read (off, a method call also
   leaves the direct entry below, which finds its function through the
   cache). Known on 3.11-3.15, with the lock; from 3.14 on dictionaries
   have no version, and the caches of an instance's own dictionary stay
   empty. Off: PyObject_GetAttr, and PyObject_VectorcallMethod for a method
   call. */
#ifndef STORER_USE_ATTRIBUTE_CACHE
#define STORER_USE_ATTRIBUTE_CACHE STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15&& STORER_LOCKED_INTERPRETER)
#endif

/* The special-method lookups of a with statement (__enter__, __exit__)
   cached per name by the type and its version tag (interpreter/
   special_method_cache.hpp), where the interpreter's type attribute cache
   is probed at every lookup. Saves 42 / 68 / 109 a call of read and of a
   stream cycle on 3.11 / 3.12 / 3.13 (72 a stream cycle on 3.12), 106 / 80
   of both on 3.14 / 3.15. Known on 3.11-3.15, with the lock. Off: the
   type lookup at every use (STORER_USE_TYPE_LOOKUP_CACHE). */
#ifndef STORER_USE_SPECIAL_METHOD_CACHE
#define STORER_USE_SPECIAL_METHOD_CACHE STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15&& STORER_LOCKED_INTERPRETER)
#endif

/* Direct entry into the eval loop (interpreter/function_call.c): a Python
   function given exactly its positional parameters (the filesystem's
   operations, the opened object's __enter__/__exit__) gets its frame
   pushed and its locals set here, as the interpreter's specialised call
   does, and the eval loop runs it; on 3.11, whose eval loop leaves its
   entry frame to the caller, the frame is cleared and popped here once the
   loop returns. Saves the generic binding of the function's vectorcall:
   164 / 172 / 151 a call of exists, 661 / 698 / 614 of read. With the
   attribute caches on, a function of the type that they find, and the
   filesystem it is called on, go to that call borrowed, since its frame
   takes its own references before any code runs (interpreter/
   function_call.h): 8 / 22 / 22 more a call of exists, 19 / 46 / 46 of
   remove. Known on 3.11-3.15. Off: PyObject_Vectorcall. */
#ifndef STORER_USE_DIRECT_FUNCTION_ENTRY
#define STORER_USE_DIRECT_FUNCTION_ENTRY STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15)
#endif

/* The function and the arguments of a direct entry (above) borrowed by
   the callee's frame (interpreter/function_call.c), as the interpreter's
   call of a Python function hands over what its borrowed loads pushed:
   every caller holds the callable and each argument until the call returns
   (function/frame_calls.hpp), so the slots take no reference of their own
   and the frame's end drops none. Saves 15 / 15 a call of exists, 73 / 72
   of read, 60 / 59 of a stream cycle on 3.14 / 3.15. Known on 3.14 and 3.15
   (STORER_FRAME_REFERENCES_CAN_BORROW), with the lock. Off: each slot
   holds a reference of its own. */
#ifndef STORER_USE_BORROWED_FRAME_REFERENCES
#define STORER_USE_BORROWED_FRAME_REFERENCES \
    STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15 && STORER_FRAME_REFERENCES_CAN_BORROW && STORER_LOCKED_INTERPRETER)
#endif

/* The parameters of a method call borrowed by its frame (function/
   call_frame.hpp), as the interpreter's call of a Python function hands
   its callee what the caller's borrowed loads pushed: the caller of a
   vectorcall holds each argument until the call returns, and the frame's
   run ends before it does; a frame object that outlives the run takes
   references of its own of every borrowed slot (method_frames.c), as the
   interpreter's copy of a frame makes its slots safe. Saves 20 / 20 a call
   of exists, remove, get_file_size and read (one call of a method of two
   parameters each) on 3.14 / 3.15. Known on 3.14 and 3.15
   (STORER_FRAME_REFERENCES_CAN_BORROW), with the lock. Off: each slot
   holds a reference of its own. */
#ifndef STORER_USE_BORROWED_METHOD_ARGUMENTS
#define STORER_USE_BORROWED_METHOD_ARGUMENTS \
    STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15 && STORER_FRAME_REFERENCES_CAN_BORROW && STORER_LOCKED_INTERPRETER)
#endif

/* The end of a method call's frame with its count of locals known where
   the call is compiled (function/call_frame.hpp), released in straight
   line, with no store that only a later run of the frame would read.
   Plain C; saves 14 / 14 / 14 / 18 / 18 a call of exists and remove on
   3.11-3.15, 17 / 17 / 17 / 21 / 21 of read and get_file_size, 1 / 3 / 3
   / 5 / 5 of a stream cycle. Known on every version. Off: the count read
   back from the frame, as every other frame's end reads it. */
#ifndef STORER_USE_KNOWN_FRAME_SIZE
#define STORER_USE_KNOWN_FRAME_SIZE STORER_SWITCH_DEFAULT(1)
#endif

/* A method of the module's own called from a method (walk_file's
   self.join) through its vectorcall slot, whose result needs no check
   (function/frame_calls.hpp). Plain C; saves the result check of the
   generic call: 36 / 52 / 60 a path of walk_file. And where walk_file's
   self.join is the module's own join and nobody can watch the call, the
   quick steps the call would run run with no call (storer/tree_walk.cpp):
   21 / 34 / 30 / 20 / 20 more a path on 3.11-3.15. Known on every version.
   Off: PyObject_Vectorcall. */
#ifndef STORER_USE_OWN_METHOD_CALL
#define STORER_USE_OWN_METHOD_CALL STORER_SWITCH_DEFAULT(1)
#endif

/* A keyword call of a method whose parameters are all positional, each
   keyword the parameter's own interned name, bound by identity inline
   (function/argument_binding.hpp, method_call.hpp). Plain C; saves the
   general binding: 108 / 103 / 103 a call of exists(location=...). Known
   on every version. Off: the general binding, which also binds every such
   call. */
#ifndef STORER_USE_KEYWORD_IDENTITY_BINDING
#define STORER_USE_KEYWORD_IDENTITY_BINDING STORER_SWITCH_DEFAULT(1)
#endif

/* The calling thread's state read inline (interpreter/thread_state.h):
   3.11's runtime word, 3.12's exported unchecked read, 3.13's public one.
   Saves 7 / 2 / 2 a call of mkdir, 5 / 2 / 2 of exists. Known on
   3.11-3.15. Off: PyThreadState_Get(). */
#ifndef STORER_USE_INLINE_THREAD_STATE
#define STORER_USE_INLINE_THREAD_STATE STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15)
#endif

/* The C recursion level of a call checked inline (interpreter/
   recursion.hpp): on 3.11-3.13 counted on the thread state's counter, as
   Py_EnterRecursiveCall() counts it; on 3.14 and 3.15, where the check is
   by the machine stack's address, the frame's address compared with the
   thread state's soft limit, Py_EnterRecursiveCall("") called only past
   it (where the interpreter's own check runs). Saves 15 / 46 / 46 a call
   of exists on 3.11 / 3.12 / 3.13, 20 / 20 on 3.14 / 3.15 (20 / 20 a
   read, 33 / 23 a stream cycle). Known on 3.11-3.15. Off: Py_EnterRecursiveCall("") and
   Py_LeaveRecursiveCall(). (The Python level that 3.12 on count apart is
   fidelity, below.) */
#ifndef STORER_USE_INLINE_RECURSION_CHECK
#define STORER_USE_INLINE_RECURSION_CHECK STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15)
#endif

/* Text building with the interpreter's own routines (interpreter/
   text_building.hpp): the array join (_PyUnicode_JoinArray) and, on 3.11
   and 3.12, the unchecked character copy, for paths with non-ASCII parts
   (ASCII paths are written byte by byte), and an ASCII part's characters
   read right after its header (the public reading looks at its form
   first). The routines save nothing on the benchmark workloads, whose
   paths are ASCII (0 / 0 / 0 on join and get_data_path, up to 21 either
   way by code layout on 3.13); the reading saves 17 a get_data_path and
   15 a join on 3.11. Known on 3.11-3.15. Off: the parts packed into a
   tuple for PyUnicode_Join, PyUnicode_CopyCharacters, and
   PyUnicode_1BYTE_DATA. */
#ifndef STORER_USE_TEXT_BUILDING
#define STORER_USE_TEXT_BUILDING STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15)
#endif

/* Frameless calls (function/method_call.hpp, storer/inner_steps.cpp): a
   call nobody can watch (no profile, trace or monitoring tool listens, no
   pending work is due, its recursion levels are open) runs its quick steps
   without laying out and linking its frames: join of texts straight from
   its arguments, mkdir, and the inner frames of loops with no steps of
   their own. Saves 48 / 72 / 72 a call of mkdir, 477 / 445 / 386 of join.
   Known on 3.11-3.15. Off: every call runs in its frames. */
#ifndef STORER_USE_FRAMELESS_CALLS
#define STORER_USE_FRAMELESS_CALLS STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15)
#endif

/* Spare resumable objects (resumable/method_generator.cpp): the objects of
   ended runs kept, up to eight, for the next ones in the main interpreter,
   where the collector's allocation and free would run at every call of
   walk_file, get_io_stream and get_io_wb_stream. It relies on an object
   that was never finalised keeping, once untracked, a collector's head as
   a new one's, and reads tracemalloc's tracing flag: while it traces,
   every object is allocated and freed, so that it records each one as it
   records the interpreter's generators. The spare objects are freed as the
   interpreter ends. Saves 94 / 195 / 193 / 88 / 99 a stream cycle on 3.11 /
   3.12 / 3.13 / 3.14 / 3.15. Known on 3.11-3.15, with the
   lock. Off: PyObject_GC_New and PyObject_GC_Del for each object. */
#ifndef STORER_USE_SPARE_RESUMABLES
#define STORER_USE_SPARE_RESUMABLES STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15&& STORER_LOCKED_INTERPRETER)
#endif

/* The class's own tp_init (function/init_slot.cpp): `cls(**kwargs)` hands
   the class call's keyword dictionary to __init__ (a copy), where the
   interpreter's generic slot unpacks it into keyword names and the method
   packs them again. Saves 673 / 753 / 641 a construction with fs=. Known
   on 3.11-3.15. Off: the interpreter's generic slot. */
#ifndef STORER_USE_INIT_SLOT
#define STORER_USE_INIT_SLOT STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15)
#endif

/* super().__init__ found in the MRO after the class as super's own lookup
   finds it, with no super object or bound method (interpreter/
   super_lookup.hpp). Saves 615 / 892 / 961 a construction with fs=. Known
   on 3.11-3.15. Off: builtins.super(cls, self) and the attribute of it. */
#ifndef STORER_USE_SUPER_LOOKUP
#define STORER_USE_SUPER_LOOKUP STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15)
#endif

/* isinstance(fs, GCSFileSystem) answered True at once for an instance of
   a derived type whose metaclass keeps type's own __instancecheck__
   (interpreter/type_lookup.hpp). Saves 522 / 723 / 651 a construction with
   fs=. Known on 3.11-3.15. Off: PyObject_IsInstance. */
#ifndef STORER_USE_ISINSTANCE_SHORTCUT
#define STORER_USE_ISINSTANCE_SHORTCUT STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15)
#endif

/* get_file_size's file_info.get("size") on an exact dict, which is what
   the filesystem's info returns, read as dict.get reads it
   (storer/object_operations.cpp): the lookup with no method found and
   called. Saves 138 / 183 / 183 / 107 / 104 a call of get_file_size on
   3.11 / 3.12 / 3.13 / 3.14 / 3.15. Off: the method looked up
   and called. */
#ifndef STORER_USE_DICT_GET_SHORTCUT
#define STORER_USE_DICT_GET_SHORTCUT STORER_SWITCH_DEFAULT(1)
#endif

/* cls.project_id read from the class's MRO when the lookup can run no code
   (interpreter/type_lookup.hpp). Saves 181 / 223 / 210 a call of
   get_data_path. Known on 3.11-3.15. Off: PyObject_GetAttr. */
#ifndef STORER_USE_CLASS_ATTRIBUTE_SHORTCUT
#define STORER_USE_CLASS_ATTRIBUTE_SHORTCUT STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15)
#endif

/* The lookup of cls.project_id above cached per site by the class, the
   metaclass and their version tags (interpreter/class_attribute_cache.hpp),
   where the type attribute cache is probed for both at every call. Saves
   65 / 99 / 116 / 120 / 92 a call of get_data_path on 3.11 / 3.12 / 3.13 /
   3.14 / 3.15. Known on 3.11-3.15, with the lock. Off: both lookups at
   every call. */
#ifndef STORER_USE_CLASS_ATTRIBUTE_CACHE
#define STORER_USE_CLASS_ATTRIBUTE_CACHE \
    STORER_SWITCH_DEFAULT(STORER_USE_CLASS_ATTRIBUTE_SHORTCUT && STORER_KNOWN_THROUGH_3_15 && STORER_LOCKED_INTERPRETER)
#endif

/* A type's attribute found through the interpreter's type attribute cache
   (_PyType_Lookup), for special-method lookup and the shortcuts above
   (interpreter/type_lookup.hpp). Saves 288 / 294 / 285 a call of read
   (the opened object's __enter__ and __exit__), 506 / 586 / 485 a
   construction with fs=. Known on 3.11-3.15. Off: the classes of
   the MRO searched in order, each one's own dictionary (PyType_GetDict
   where the version keeps it out of tp_dict). */
#ifndef STORER_USE_TYPE_LOOKUP_CACHE
#define STORER_USE_TYPE_LOOKUP_CACHE STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15)
#endif

/* The interpreter's exported private helpers where the public API has an
   equal: the argument-count check of C functions (_PyArg_CheckPositional,
   for throw()'s message) and, on 3.11 and 3.12, the attribute lookup that
   reports a missing attribute without raising (_PyObject_LookupAttr).
   Known on 3.11-3.15. Off: the same message formatted here, and
   PyObject_GetAttr with AttributeError cleared. On no benchmark workload's
   path (the load, and throw()'s refusals). */
#ifndef STORER_USE_PRIVATE_HELPERS
#define STORER_USE_PRIVATE_HELPERS STORER_SWITCH_DEFAULT(STORER_KNOWN_THROUGH_3_15)
#endif

/* ------------------------------------------------------------------------
   Fidelity: internals that the module's behaviour needs in every build,
   the generic one included. Each is checked against the interpreter's
   headers when compiled (_Static_assert beside it) and, where the headers
   cannot tell, at load (interpreter/layout_check.c); none is switchable
   unless said.

   Method frames (interpreter/method_frames.{h,c}): the frame of each method
   run is an interpreter frame (the head mirrored per version) linked on the
   thread's frame stack, so that sys._getframe(), tracebacks, warnings and
   profilers see it as a Python function's frame; a call's frame lives on
   the thread's frame data stack (tstate->datastack_top and _limit), which
   greenlet saves and restores per greenlet. Without it a method would show
   no frame at all. frame.clear() of a resumable object's frame between its
   runs goes through a method installed over the frame type's clear()
   (a process-wide patch, as the type comparison below).

   Events of those frames (interpreter/method_frames.c): call/return/
   exception events for profile and trace functions (3.11, 3.12: the thread
   state's c_profilefunc/c_tracefunc; 3.13: sys.monitoring's C API, whether
   any tool listens read from the thread's eval_breaker). Without it
   cProfile, coverage and debuggers would not see the methods run.

   Module and class body frames (interpreter/frames.c): frame objects for
   the module's code objects, positioned on a line and linked on the frame
   stack while the body runs.

   Code objects (interpreter/code_constructor.cpp, code_layout.h): the
   methods' code objects, one no-op per line so that a frame reports its
   line; the constructor's name and the first line's units by version.

   The generator head and type (interpreter/generator_head.{h,c}): the
   resumable object is a subtype of the interpreter's generator whose head
   reads as a finished generator to the base type's routines. Without it
   `type(gen)` and isinstance checks against the generator type would fail.

   Recursion levels (interpreter/recursion.hpp): on 3.12 and 3.13 a method
   call counts a Python level (py_recursion_remaining), which no public
   call counts, so that RecursionError comes where it comes for the plain
   class.

   Pending work at loop back edges (interpreter/pending_work.c): signals,
   pending calls, the lock handed over and asynchronous exceptions
   (PyThreadState_SetAsyncExc) between the steps of long loops, as the eval
   loop does at its back edges.

   The handled exception (interpreter/handled_exception.hpp): sys.exception()
   inside __exit__, set on the thread's innermost exc_info entry.

   The type comparison (interpreter/type_comparison.cpp) and the module's
   first assignment (interpreter/module_assignment.cpp): process-wide patches
   of public type slots (PyType_Type.tp_richcompare, PyModule_Type.tp_setattro),
   not layouts. */
