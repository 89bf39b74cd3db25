/* CPython 3.14: every mirrored structure, offset, renamed field and
   per-version rule this module relies on. Included through current.h only.
   Each mirror is checked against the interpreter's own headers where it is
   used (a _Static_assert beside the use), and at load where the headers
   cannot tell (interpreter/layout_check.c). */
#pragma once

/* ---------------------------------------------------------------- threads */

/* The unchecked read of the current thread's state is public. */
#define STORER_THREAD_STATE_IN_RUNTIME_WORD 0
#define STORER_UNCHECKED_THREAD_STATE() PyThreadState_GetUnchecked()

/* ------------------------------------------------------------- recursion */

#define STORER_PYTHON_LEVELS_COUNTED_APART 1
/* The C levels are not counted: the interpreter compares the machine
   stack's address with a limit (Py_EnterRecursiveCall). */
#define STORER_C_RECURSION_BY_STACK_ADDRESS 1
/* Where the thread state (allocated as the interpreter's larger
   _PyThreadStateImpl) keeps the machine stack's soft limit: after the
   public state, a reference count and the stack's top. The interpreter's
   check refuses a level only below that limit (the stack grows down;
   above it, _Py_STACK_GROWS_DOWN 0), and Py_LeaveRecursiveCall() does
   nothing. Checked in thread_state.c against internal/pycore_tstate.h. */
#define STORER_C_STACK_SOFT_LIMIT_OFFSET (sizeof(PyThreadState) + sizeof(Py_ssize_t) + sizeof(uintptr_t))
#define STORER_C_LEVEL_LEAVE_DOES_NOTHING 1

/* ------------------------------------------------------------- exceptions */

#define STORER_EXCEPTION_IS_ONE_OBJECT 1

/* --------------------------------------------- functions the C API names */

/* Public as PyObject_GetOptionalAttr. */
#define STORER_GET_OPTIONAL_ATTR PyObject_GetOptionalAttr
#define STORER_GET_OPTIONAL_ATTR_IS_PUBLIC 1
/* PyErr_FormatUnraisable, public. */
#define STORER_FORMAT_UNRAISABLE_IS_PUBLIC 1
/* The argument check and the array join moved to the internal headers,
   still exported; the fast character copy is no longer exported. */
#define STORER_ARG_CHECK_DECLARED 0
#define STORER_UNICODE_JOIN_ARRAY_DECLARED 0
#define STORER_FAST_COPY_CHARACTERS_EXPORTED 0
#define STORER_TYPE_DICT_THROUGH_GETTER 1
#define STORER_CODE_NEW PyUnstable_Code_NewWithPosOnlyArgs

/* ------------------------------------------------------------ interpreters */

/* As on 3.13, a legacy subinterpreter's load keeps the extension loader's
   __file__ (the shared object's path), not the module's: the module refuses
   them rather than load half right. Isolated interpreters (the default of
   concurrent.interpreters) refuse every single-phase module themselves. */
#define STORER_LOADS_IN_SUBINTERPRETERS 0

/* ----------------------------------------------------------- the eval loop */

/* The eval loop takes a pushed frame (it links the frame itself, over the
   `previous` given here); the push takes a tagged reference to the
   function and names the caller's frame, and the locals are tagged. */
#define STORER_EVAL_LOOP_TAKES_PUSHED_FRAME 1
#define STORER_EVAL_LOOP_LEAVES_ENTRY_FRAME 0
#define STORER_CODE_FRAME_WORDS(code) ((size_t)(code)->co_framesize)
#define STORER_PUSH_FUNCTION_FRAME(tstate, function, nargs) \
    _PyFrame_PushUnchecked((tstate), PyStackRef_FromPyObjectNew(function), (nargs), (tstate)->current_frame)
#define STORER_FRAME_ARGUMENT(obj) PyStackRef_FromPyObjectNew(obj)
/* The function slot and the locals may also borrow: the tag says the slot
   owns no reference, and the interpreter's own call hands a callee the
   callable and the arguments its borrowed loads pushed, so. Whatever keeps a frame past its run (a frame object that is
   still referenced, a generator's frame) takes its own references of every
   such slot (PyStackRef_MakeHeapSafe in _PyFrame_Copy). */
#define STORER_FRAME_REFERENCES_CAN_BORROW 1
#define STORER_PUSH_FUNCTION_FRAME_BORROWING(tstate, function, nargs) \
    _PyFrame_PushUnchecked((tstate), PyStackRef_FromPyObjectBorrow(function), (nargs), (tstate)->current_frame)
#define STORER_FRAME_BORROWED_ARGUMENT(obj) PyStackRef_FromPyObjectBorrow(obj)
/* A word of event bits in the thread state, handled by the interpreter's
   own exported routine (_Py_HandlePending); the bits above them are the
   instrumentation version. */
#define STORER_EVAL_BREAKER_PER_THREAD 1
#define STORER_EVAL_BREAKER_HAS_GC 1

/* ------------------------------------------------------------------ frames */

/* The code object, the function and every local are tagged references
   (_PyStackRef): the object's address, its low bit set when the slot owns
   no reference (an immortal object, or a borrowed one); an unbound slot is
   that bit alone. The frame keeps its value stack's top as a pointer, and
   a byte for the collector's walk of the stacks follows owner. */
#define STORER_FRAME_TAGGED_REFS 1
#define STORER_TAGGED_REF_NOT_OWNED 1
#define STORER_TAGGED_REF_NULL 1
#define STORER_FRAME_STACK_POINTER 1
#define STORER_FRAME_HAS_VISITED 1
#define STORER_FRAME_STRUCTS_HEADER "internal/pycore_interpframe.h"
#define STORER_INTERPRETER_FRAME_HEAD(frame_type)                          \
    storer_frame_ref code; /* f_executable */                              \
    frame_type *previous; /* NOLINT(bugprone-macro-parentheses): a type */ \
    storer_frame_ref function; /* f_funcobj */                             \
    PyObject *globals;                                                     \
    PyObject *builtins;                                                    \
    PyObject *locals_dict; /* f_locals */                                  \
    PyFrameObject *frame_obj;                                              \
    void *position; /* instr_ptr */                                        \
    storer_frame_ref *stack_end; /* stackpointer */                        \
    uint16_t return_offset;                                                \
    char owner;                                                            \
    uint8_t visited;
#define STORER_FRAME_CODE_FIELD f_executable
#define STORER_FRAME_FUNCTION_FIELD f_funcobj
#define STORER_FRAME_POSITION_FIELD instr_ptr
#define STORER_FRAME_HAS_IS_ENTRY 0
#define STORER_THREAD_TOP_FRAME(tstate) ((tstate)->current_frame)
/* Events go through sys.monitoring's C API, as a Python frame's do: the
   tools that listen there and the profile and trace functions, which run
   as its tools. Whether any listens is told by the instrumentation
   version in the thread's eval_breaker, above its event bits. */
#define STORER_EVENTS_THROUGH_MONITORING 1
/* sys.monitoring without a C API to raise its events: the module calls
   the tools' registered callables itself (interpreter/monitoring.h). */
#define STORER_MONITORING_BY_CALLABLES 0
/* tracemalloc's configuration in the runtime state (_PyRuntime), not in
   a global of its own (interpreter/allocation_tracing.c). */
#define STORER_TRACEMALLOC_IN_RUNTIME 1
#define STORER_EVAL_EVENT_BITS 0xFF
#define STORER_THROW_CALL_EVENT_CARRIES_EXCEPTION 0
#define STORER_UNWIND_RETURN_ARG Py_None
/* A generator's frame that has not started stands one unit past RESUME:
   a no-op of the first line follows it. */
#define STORER_CODE_FIRST_LINE_UNIT 1

/* ------------------------------------------------------------- generators */

/* PyGenObject is declared in the internal headers only; its embedded
   frame is a member (not an array), its code a tagged reference that the
   head owns. */
#define STORER_GENERATOR_STRUCT_INTERNAL 1
#define STORER_GENERATOR_CODE_IN_HEAD 0
#define STORER_GENERATOR_IFRAME(g) (&(g)->gi_iframe)
#define STORER_GENERATOR_FRAME_CODE(frame) storer_frame_ref_object((frame)->f_executable.bits)
#define STORER_GENERATOR_SET_FRAME_CODE(frame, code) \
    ((frame)->f_executable.bits = storer_frame_ref_new(code), Py_XDECREF(code))

/* ------------------------------------------------ instance attribute layout */

/* The values follow the object header inline: their "valid" byte, then the
   array. The managed dictionary is the word before the object. */
#define STORER_INSTANCE_VALUES_BEFORE_OBJECT 0
#define STORER_INSTANCE_VALUES_TAGGED 0
#define STORER_INSTANCE_VALUES_INLINE 1
#define STORER_MANAGED_DICT_WORD (-3)
#define STORER_VALUES_VALID_OFFSET 3
#define STORER_VALUES_ARRAY_OFFSET 8
#define STORER_INLINE_VALUES_TYPE_FLAG Py_TPFLAGS_INLINE_VALUES
/* A tag of 0 means none; no flag. */
#define STORER_TYPE_VERSION_NEEDS_FLAG 0
/* The dictionary version tag is gone. */
#define STORER_DICT_HAS_VERSION 0

/* ------------------------------------------------ what the compiler makes */

#define STORER_LIST_COMPREHENSIONS_INLINED 1
#define STORER_CLASS_BODY_RECORDS_FIRST_LINE_AND_ATTRIBUTES 1
#define STORER_DOCSTRINGS_DEDENTED 1
#define STORER_GENERATOR_THROW_WARNS_OF_THREE_ARGUMENTS 1
/* close() throws GeneratorExit in at every yield again, as 3.12 did. */
#define STORER_GENERATOR_CLOSE_SKIPS_A_PLAIN_YIELD 0
/* The frame is unlinked again before it ends. */
#define STORER_FINISHED_GENERATOR_FRAME_KEEPS_ITS_CALLER 0
/* CO_METHOD on functions of a class body, CO_HAS_DOCSTRING; annotations
   deferred to __annotate__. */
#define STORER_FUNCTIONS_FLAG_METHOD_AND_DOCSTRING 1
#define STORER_ANNOTATIONS_DEFERRED 1
/* A function's __annotate__ that returns no dictionary, in the words of
   the function type's __annotations__ (the type by its tp_name). */
#define STORER_ANNOTATE_NON_DICT_FORMAT "__annotate__ returned non-dict of type '%.100s'"
#define STORER_ANNOTATE_NON_DICT_TYPE(obj) (Py_TYPE(obj)->tp_name)
/* Too many values of an exact list, tuple or dict: their count named. */
#define STORER_UNPACKING_REPORTS_SIZE 1
/* The with statement names the missing method, by the type's qualified
   name, with a hint at async with. */
#define STORER_WITH_ERRORS_NAME_THE_MISSING_METHOD 1
/* A failing close at finalization: the generator named in the text. */
#define STORER_GENERATOR_CLOSE_FAILURE_REPORTED_BY_TEXT 1
#define STORER_GENERATORS_TELL_THEIR_STATE 0
/* LOAD_ASSERTION_ERROR became LOAD_COMMON_CONSTANT with
   CONSTANT_ASSERTIONERROR (checked in frames.c). */
#define STORER_ASSERTION_ERROR_COMMON_CONSTANT 1
#define STORER_LOAD_ASSERTION_ERROR_OP LOAD_COMMON_CONSTANT
#define STORER_LOAD_ASSERTION_ERROR_ARG 0
/* frame.clear() of a suspended generator's frame is refused, in these
   words. */
#define STORER_CLEARING_A_SUSPENDED_FRAME_IS_REFUSED 1
#define STORER_SUSPENDED_FRAME_CLEAR_MESSAGE "cannot clear a suspended frame"
