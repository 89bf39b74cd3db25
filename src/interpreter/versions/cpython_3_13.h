/* CPython 3.13: every mirrored structure, offset, renamed field and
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
#define STORER_C_LEVELS_REMAINING(tstate) ((tstate)->c_recursion_remaining)
/* Checked after the decrement: one level more than 3.12 before refusing. */
#define STORER_C_LEVEL_EXHAUSTED(before) ((before) < 0)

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

/* 3.13's subinterpreters have not been shown to keep the load's attributes
   (its __file__ above all) as 3.11's and 3.12's do: the module refuses them
   rather than load half right. */
#define STORER_LOADS_IN_SUBINTERPRETERS 0

/* ----------------------------------------------------------- the eval loop */

#define STORER_EVAL_LOOP_TAKES_PUSHED_FRAME 1
#define STORER_EVAL_LOOP_LEAVES_ENTRY_FRAME 0
#define STORER_CODE_FRAME_WORDS(code) ((size_t)(code)->co_framesize)
/* The frame of a call of `function` with `nargs` arguments pushed on the
   thread's data stack, taking a reference to the function; its locals
   take references to the arguments. */
#define STORER_PUSH_FUNCTION_FRAME(tstate, function, nargs) \
    _PyFrame_PushUnchecked((tstate), (PyFunctionObject *)Py_NewRef(function), (nargs))
#define STORER_FRAME_ARGUMENT(obj) Py_NewRef(obj)
/* Every slot of a frame owns its reference. */
#define STORER_FRAME_REFERENCES_CAN_BORROW 0
/* A word of event bits in the thread state, handled by the interpreter's
   own exported routine (_Py_HandlePending); the bits above them are the
   instrumentation version. */
#define STORER_EVAL_BREAKER_PER_THREAD 1
#define STORER_EVAL_BREAKER_HAS_GC 1

/* ------------------------------------------------------------------ frames */

#define STORER_INTERPRETER_FRAME_HEAD(frame_type)                          \
    PyObject *code; /* f_executable */                                     \
    frame_type *previous; /* NOLINT(bugprone-macro-parentheses): a type */ \
    PyObject *function; /* f_funcobj */                                    \
    PyObject *globals;                                                     \
    PyObject *builtins;                                                    \
    PyObject *locals_dict; /* f_locals */                                  \
    PyFrameObject *frame_obj;                                              \
    void *position; /* instr_ptr */                                        \
    int stacktop;                                                          \
    uint16_t return_offset;                                                \
    char owner;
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

#define STORER_GENERATOR_CODE_IN_HEAD 0
#define STORER_GENERATOR_FRAME_CODE(frame) ((frame)->f_executable)
#define STORER_GENERATOR_SET_FRAME_CODE(frame, code) ((frame)->f_executable = (code))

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
#define STORER_DICT_HAS_VERSION 1

/* ------------------------------------------------ what the compiler makes */

#define STORER_LIST_COMPREHENSIONS_INLINED 1
#define STORER_CLASS_BODY_RECORDS_FIRST_LINE_AND_ATTRIBUTES 1
#define STORER_DOCSTRINGS_DEDENTED 1
#define STORER_GENERATOR_THROW_WARNS_OF_THREE_ARGUMENTS 1
/* close() of a generator suspended at a yield outside every try and with
   block ends it at once, nothing raised there (and no event). */
#define STORER_GENERATOR_CLOSE_SKIPS_A_PLAIN_YIELD 1
#define STORER_FINISHED_GENERATOR_FRAME_KEEPS_ITS_CALLER 1

/* ------------------------------------------------- found from 3.14 on */

/* Frame slots hold plain object pointers, NULL when unbound; the frame
   counts its value stack (stacktop). */
#define STORER_FRAME_TAGGED_REFS 0
#define STORER_TAGGED_REF_NOT_OWNED 0
#define STORER_TAGGED_REF_NULL 0
#define STORER_FRAME_STACK_POINTER 0
#define STORER_FRAME_HAS_VISITED 0
#define STORER_FRAME_STRUCTS_HEADER "internal/pycore_frame.h"
#define STORER_GENERATOR_STRUCT_INTERNAL 0
#define STORER_C_RECURSION_BY_STACK_ADDRESS 0
#define STORER_FUNCTIONS_FLAG_METHOD_AND_DOCSTRING 0
#define STORER_ANNOTATIONS_DEFERRED 0
#define STORER_UNPACKING_REPORTS_SIZE 0
#define STORER_WITH_ERRORS_NAME_THE_MISSING_METHOD 0
#define STORER_GENERATOR_CLOSE_FAILURE_REPORTED_BY_TEXT 0
#define STORER_GENERATORS_TELL_THEIR_STATE 0
#define STORER_ASSERTION_ERROR_COMMON_CONSTANT 0
#define STORER_LOAD_ASSERTION_ERROR_OP LOAD_ASSERTION_ERROR
#define STORER_LOAD_ASSERTION_ERROR_ARG 0
#define STORER_GENERATOR_IFRAME(g) ((_PyInterpreterFrame *)(g)->gi_iframe)
/* frame.clear() of a suspended generator's frame: refused, or it closes the generator. */
#define STORER_CLEARING_A_SUSPENDED_FRAME_IS_REFUSED 1
#define STORER_SUSPENDED_FRAME_CLEAR_MESSAGE "cannot clear a suspended frame"
