/* CPython 3.11: every mirrored structure, offset, renamed field and
   per-version rule this module relies on. Included through current.h only.
   Each mirror is checked against the interpreter's own headers where it is
   used (a _Static_assert beside the use), and at load where the headers
   cannot tell (interpreter/layout_check.c). */
#pragma once

/* ---------------------------------------------------------------- threads */

/* The current thread's state is one word of the runtime
   (_PyRuntime.gilstate.tstate_current), which the interpreter itself reads
   inline (interpreter/thread_state.c). */
#define STORER_THREAD_STATE_IN_RUNTIME_WORD 1

/* ------------------------------------------------------------- recursion */

/* One counter, bounded by sys.getrecursionlimit(), counts every level. */
#define STORER_PYTHON_LEVELS_COUNTED_APART 0
#define STORER_C_LEVELS_REMAINING(tstate) ((tstate)->recursion_remaining)
/* The C level past the counter is refused when the count before it was: */
#define STORER_C_LEVEL_EXHAUSTED(before) ((before) <= 0)

/* ------------------------------------------------------------- exceptions */

/* The pending exception is a (type, value, traceback) triple. */
#define STORER_EXCEPTION_IS_ONE_OBJECT 0

/* --------------------------------------------- functions the C API names */

/* getattr(obj, name, <missing>) without raising AttributeError. */
#define STORER_GET_OPTIONAL_ATTR _PyObject_LookupAttr
#define STORER_GET_OPTIONAL_ATTR_IS_PUBLIC 0
/* PyErr_FormatUnraisable, public. */
#define STORER_FORMAT_UNRAISABLE_IS_PUBLIC 0
/* The argument-count check of functions written in C, declared publicly. */
#define STORER_ARG_CHECK_DECLARED 1
/* The array join of texts, declared publicly, and the fast character copy,
   exported. */
#define STORER_UNICODE_JOIN_ARRAY_DECLARED 1
#define STORER_FAST_COPY_CHARACTERS_EXPORTED 1
/* A static type of the interpreter keeps its dictionary in tp_dict. */
#define STORER_TYPE_DICT_THROUGH_GETTER 0
/* The code-object constructor. */
#define STORER_CODE_NEW PyCode_NewWithPosOnlyArgs

/* ------------------------------------------------------------ interpreters */

/* The module loads in subinterpreters (which share the process's interned
   texts and static types). */
#define STORER_LOADS_IN_SUBINTERPRETERS 1

/* ----------------------------------------------------------- the eval loop */

/* The eval loop leaves its entry frame to the caller, who clears and pops
   it (interpreter/function_call.c does so for the frames it pushes). */
#define STORER_EVAL_LOOP_TAKES_PUSHED_FRAME 0
#define STORER_EVAL_LOOP_LEAVES_ENTRY_FRAME 1
/* The words of a frame for `code` on the data stack, which the code object
   does not record (internal/pycore_frame.h's FRAME_SPECIALS_SIZE). */
#define STORER_CODE_FRAME_WORDS(code) \
    ((size_t)(code)->co_nlocalsplus + (size_t)(code)->co_stacksize + FRAME_SPECIALS_SIZE)
#define STORER_PUSH_FUNCTION_FRAME(tstate, function, nargs) NULL
#define STORER_FRAME_ARGUMENT(obj) (obj)
/* Every slot of a frame owns its reference. */
#define STORER_FRAME_REFERENCES_CAN_BORROW 0
/* The eval breaker: one flag word of the interpreter, recomputed from the
   drop request, pending signals and calls and the asynchronous-exception
   flag. */
#define STORER_EVAL_BREAKER_PER_THREAD 0
#define STORER_EVAL_BREAKER_HAS_GC 0

/* ------------------------------------------------------------------ frames */

/* The interpreter frame (_PyInterpreterFrame) up to its locals, mirrored
   field for field; the module's own frames are laid out so. */
#define STORER_INTERPRETER_FRAME_HEAD(frame_type)                          \
    PyObject *function; /* f_func */                                       \
    PyObject *globals;                                                     \
    PyObject *builtins;                                                    \
    PyObject *locals_dict; /* f_locals */                                  \
    PyObject *code;        /* f_code */                                    \
    PyFrameObject *frame_obj;                                              \
    frame_type *previous; /* NOLINT(bugprone-macro-parentheses): a type */ \
    void *position; /* prev_instr */                                       \
    int stacktop;                                                          \
    char is_entry;                                                         \
    char owner;
/* The interpreter's names of the mirrored fields that differ by version. */
#define STORER_FRAME_CODE_FIELD f_code
#define STORER_FRAME_FUNCTION_FIELD f_func
#define STORER_FRAME_POSITION_FIELD prev_instr
#define STORER_FRAME_HAS_IS_ENTRY 1
/* The top of the thread's frame stack, and the tracing flag the eval loop
   keeps for itself. */
#define STORER_THREAD_TOP_FRAME(tstate) ((tstate)->cframe->current_frame)
#define STORER_THREAD_TRACING_FLAG(tstate) ((tstate)->cframe->use_tracing != 0)
/* Profile and trace functions are called directly (c_profilefunc,
   c_tracefunc); sys.monitoring does not exist. */
#define STORER_EVENTS_THROUGH_MONITORING 0
/* sys.monitoring without a C API to raise its events: the module calls
   the tools' registered callables itself (interpreter/monitoring.h). */
#define STORER_MONITORING_BY_CALLABLES 0
/* tracemalloc's configuration in the runtime state (_PyRuntime), not in
   a global of its own (interpreter/allocation_tracing.c). */
#define STORER_TRACEMALLOC_IN_RUNTIME 0
/* A resumption by throw() reports its call event with None. */
#define STORER_THROW_CALL_EVENT_CARRIES_EXCEPTION 0
/* The return event of a frame left by an exception carries NULL. */
#define STORER_UNWIND_RETURN_ARG NULL
/* A frame on its code's first line stands on RESUME. */
#define STORER_CODE_FIRST_LINE_UNIT 0

/* ------------------------------------------------------------- generators */

/* PyGenObject ends with an embedded interpreter frame; only its fixed part
   belongs to the basic size. The code object is in the head (gi_code). */
#define STORER_GENERATOR_CODE_IN_HEAD 1

/* ------------------------------------------------ instance attribute layout */

/* Instances of a class with a managed dictionary keep a values pointer in
   the word before the dictionary's, both before the object header. */
#define STORER_INSTANCE_VALUES_BEFORE_OBJECT 1
#define STORER_INSTANCE_VALUES_TAGGED 0
#define STORER_INSTANCE_VALUES_INLINE 0
#define STORER_MANAGED_DICT_WORD (-3)
#define STORER_VALUES_WORD (-4)
/* Types whose instances have such values. */
#define STORER_INLINE_VALUES_TYPE_FLAG Py_TPFLAGS_MANAGED_DICT
/* A type's version tag stands for its state only while a flag says so. */
#define STORER_TYPE_VERSION_NEEDS_FLAG 1
/* Dictionaries carry a version (ma_version_tag). */
#define STORER_DICT_HAS_VERSION 1

/* ------------------------------------------------ what the compiler makes */

#define STORER_LIST_COMPREHENSIONS_INLINED 0
#define STORER_CLASS_BODY_RECORDS_FIRST_LINE_AND_ATTRIBUTES 0
#define STORER_DOCSTRINGS_DEDENTED 0
#define STORER_GENERATOR_THROW_WARNS_OF_THREE_ARGUMENTS 0
#define STORER_GENERATOR_CLOSE_SKIPS_A_PLAIN_YIELD 0
#define STORER_FINISHED_GENERATOR_FRAME_KEEPS_ITS_CALLER 0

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
