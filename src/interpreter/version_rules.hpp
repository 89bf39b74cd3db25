// Where the interpreter versions differ in what the same Python source
// gives: what the compiler makes of the module's source, so that the
// methods, their code objects and the class namespace look as that
// interpreter would have compiled them, and how its generators behave.
//
// Knows CPython 3.11; 3.12, which inlines list comprehensions into the
// function that holds them (no frame of their own, their variables among
// the function's); and 3.13, whose class bodies also store
// __firstlineno__ (with the first entries) and __static_attributes__ (the
// last), and whose compiler strips the common indentation of docstrings.
// From 3.12 on, a generator's throw() with more than one argument warns
// that the form is deprecated, and a generator's frame ends while still
// linked to its caller, so a traceback that keeps it sees the caller as
// f_back. From 3.13 on, frame.clear() of a suspended generator's frame
// raises; before, it closes the generator. 3.13 alone ends a generator
// suspended outside every try and with block at close() without throwing
// GeneratorExit in.
#pragma once
#include "interpreter/versions/current.h"

inline constexpr bool list_comprehensions_inlined = STORER_LIST_COMPREHENSIONS_INLINED != 0;
inline constexpr bool class_body_records_first_line_and_attributes =
    STORER_CLASS_BODY_RECORDS_FIRST_LINE_AND_ATTRIBUTES != 0;
inline constexpr bool docstrings_dedented = STORER_DOCSTRINGS_DEDENTED != 0;
inline constexpr bool generator_throw_warns_of_three_arguments = STORER_GENERATOR_THROW_WARNS_OF_THREE_ARGUMENTS != 0;
inline constexpr bool generator_close_skips_a_plain_yield = STORER_GENERATOR_CLOSE_SKIPS_A_PLAIN_YIELD != 0;
inline constexpr bool finished_generator_frame_keeps_its_caller = STORER_FINISHED_GENERATOR_FRAME_KEEPS_ITS_CALLER != 0;
inline constexpr bool functions_flag_method_and_docstring = STORER_FUNCTIONS_FLAG_METHOD_AND_DOCSTRING != 0;
inline constexpr bool annotations_deferred = STORER_ANNOTATIONS_DEFERRED != 0;
inline constexpr bool unpacking_reports_size = STORER_UNPACKING_REPORTS_SIZE != 0;
inline constexpr bool with_errors_name_the_missing_method = STORER_WITH_ERRORS_NAME_THE_MISSING_METHOD != 0;
inline constexpr bool generator_close_failure_reported_by_text = STORER_GENERATOR_CLOSE_FAILURE_REPORTED_BY_TEXT != 0;
inline constexpr bool generators_tell_their_state = STORER_GENERATORS_TELL_THEIR_STATE != 0;
inline constexpr bool clearing_a_suspended_frame_is_refused = STORER_CLEARING_A_SUSPENDED_FRAME_IS_REFUSED != 0;
inline constexpr const char* suspended_frame_clear_message = STORER_SUSPENDED_FRAME_CLEAR_MESSAGE;
