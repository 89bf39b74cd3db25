/* CPython 3.12: every mirrored structure, offset, renamed field and
   per-version rule this module relies on. Included through current.h only.
   Each mirror is checked against the interpreter's own headers where it is
   used (a _Static_assert beside the use), and at load where the headers
   cannot tell (interpreter/layout_check.c). */
#pragma once

/* ---------------------------------------------------------------- threads */

/* The current thread's state is a thread-local variable of the
   interpreter's; its unchecked read is exported. */
#define STORER_THREAD_STATE_IN_RUNTIME_WORD 0
#define STORER_UNCHECKED_THREAD_STATE() _PyThreadState_UncheckedGet()

/* ------------------------------------------------------------- recursion */

/* Python frames count against sys.getrecursionlimit()
   (py_recursion_remaining), C levels separately against a fixed bound. */
#define STORER_PYTHON_LEVELS_COUNTED_APART 1
#define STORER_C_LEVELS_REMAINING(tstate) ((tstate)->c_recursion_remaining)
#define STORER_C_LEVEL_EXHAUSTED(before) ((before) <= 0)

/* ------------------------------------------------------------- exceptions */

/* The pending exception is one normalized exception object. */
#define STORER_EXCEPTION_IS_ONE_OBJECT 1

/* --------------------------------------------- functions the C API names */

#define STORER_GET_OPTIONAL_ATTR _PyObject_LookupAttr
#define STORER_GET_OPTIONAL_ATTR_IS_PUBLIC 0
/* PyErr_FormatUnraisable, public. */
#define STORER_FORMAT_UNRAISABLE_IS_PUBLIC 0
#define STORER_ARG_CHECK_DECLARED 1
#define STORER_UNICODE_JOIN_ARRAY_DECLARED 1
#define STORER_FAST_COPY_CHARACTERS_EXPORTED 1
/* A static type of the interpreter keeps its dictionary out of tp_dict. */
#define STORER_TYPE_DICT_THROUGH_GETTER 1
#define STORER_CODE_NEW PyUnstable_Code_NewWithPosOnlyArgs

/* ------------------------------------------------------------ interpreters */

/* Legacy subinterpreters share the process's interned texts and static
   types, as 3.11's do. */
#define STORER_LOADS_IN_SUBINTERPRETERS 1

/* ----------------------------------------------------------- the eval loop */

/* The eval loop takes a pushed frame over (it pops it on return and on
   unwinding). */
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
/* One flag word of the interpreter, as in 3.11, also set for a scheduled
   collection and the main thread's pending calls. */
#define STORER_EVAL_BREAKER_PER_THREAD 0
#define STORER_EVAL_BREAKER_HAS_GC 1

/* ------------------------------------------------------------------ frames */

#define STORER_INTERPRETER_FRAME_HEAD(frame_type)                          \
    PyObject *code; /* f_code */                                           \
    frame_type *previous; /* NOLINT(bugprone-macro-parentheses): a type */ \
    PyObject *function; /* f_funcobj */                                    \
    PyObject *globals;                                                     \
    PyObject *builtins;                                                    \
    PyObject *locals_dict; /* f_locals */                                  \
    PyFrameObject *frame_obj;                                              \
    void *position; /* prev_instr */                                       \
    int stacktop;                                                          \
    uint16_t return_offset;                                                \
    char owner;
#define STORER_FRAME_CODE_FIELD f_code
#define STORER_FRAME_FUNCTION_FIELD f_funcobj
#define STORER_FRAME_POSITION_FIELD prev_instr
#define STORER_FRAME_HAS_IS_ENTRY 0
#define STORER_THREAD_TOP_FRAME(tstate) ((tstate)->cframe->current_frame)
/* The interpreter's bitmasks of the frames' events, in which its own two
   tools stand for the profile and trace functions of every thread
   (interpreter/monitoring.h). */
#define STORER_THREAD_TRACING_FLAG(tstate) storer_monitoring_anyone_listens((tstate)->interp)
#define STORER_EVENTS_THROUGH_MONITORING 0
/* sys.monitoring without a C API to raise its events: the module calls
   the tools' registered callables itself (interpreter/monitoring.h). */
#define STORER_MONITORING_BY_CALLABLES 1
/* tracemalloc's configuration in the runtime state (_PyRuntime), not in
   a global of its own (interpreter/allocation_tracing.c). */
#define STORER_TRACEMALLOC_IN_RUNTIME 1
/* The call event of a resumption by throw() or close() carries the
   exception thrown in, for a profile function. */
#define STORER_THROW_CALL_EVENT_CARRIES_EXCEPTION 1
#define STORER_UNWIND_RETURN_ARG Py_None
#define STORER_CODE_FIRST_LINE_UNIT 0

/* ------------------------------------------------------------- generators */

/* The code object is the embedded frame's f_code. */
#define STORER_GENERATOR_CODE_IN_HEAD 0
#define STORER_GENERATOR_FRAME_CODE(frame) ((PyObject *)(frame)->f_code)
#define STORER_GENERATOR_SET_FRAME_CODE(frame, code) ((frame)->f_code = (PyCodeObject *)(code))

/* ------------------------------------------------ instance attribute layout */

/* One word before the object holds the managed dictionary, or the values
   pointer less one, which tags it. */
#define STORER_INSTANCE_VALUES_BEFORE_OBJECT 0
#define STORER_INSTANCE_VALUES_TAGGED 1
#define STORER_INSTANCE_VALUES_INLINE 0
#define STORER_MANAGED_DICT_WORD (-3)
#define STORER_INLINE_VALUES_TYPE_FLAG Py_TPFLAGS_MANAGED_DICT
#define STORER_TYPE_VERSION_NEEDS_FLAG 1
#define STORER_DICT_HAS_VERSION 1

/* ------------------------------------------------ what the compiler makes */

#define STORER_LIST_COMPREHENSIONS_INLINED 1
#define STORER_CLASS_BODY_RECORDS_FIRST_LINE_AND_ATTRIBUTES 0
#define STORER_DOCSTRINGS_DEDENTED 0
#define STORER_GENERATOR_THROW_WARNS_OF_THREE_ARGUMENTS 1
#define STORER_GENERATOR_CLOSE_SKIPS_A_PLAIN_YIELD 0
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
#define STORER_CLEARING_A_SUSPENDED_FRAME_IS_REFUSED 0
#define STORER_SUSPENDED_FRAME_CLEAR_MESSAGE "cannot clear a suspended frame"
