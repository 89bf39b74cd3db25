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
// f_back; 3.14 unlinks it again before it ends. From 3.14 on the compiler flags every function defined in a
// class body as a method (CO_METHOD) and every function with a docstring
// as such (CO_HAS_DOCSTRING), and defers annotations: a function's
// __annotations__ come from its __annotate__ function, and a class body
// that holds annotating functions keeps its namespace in a cell
// (__classdict__). Its unpacking of too many values names the count of
// an exact list, tuple or dictionary, and a with statement's missing
// special method is named in the error (with the type's qualified name,
// and a hint when the object is an asynchronous context manager). A
// generator whose close fails while it is finalized is named in the text
// of the unraisable report, not as its object. From 3.15 on a generator
// tells its state (gi_state), which inspect.getgeneratorstate reads.
#pragma once
#include "outside/python.hpp"

inline constexpr bool list_comprehensions_inlined = PY_VERSION_HEX >= 0x030C0000;
inline constexpr bool class_body_records_first_line_and_attributes = PY_VERSION_HEX >= 0x030D0000;
inline constexpr bool docstrings_dedented = PY_VERSION_HEX >= 0x030D0000;
inline constexpr bool generator_throw_warns_of_three_arguments = PY_VERSION_HEX >= 0x030C0000;
inline constexpr bool finished_generator_frame_keeps_its_caller = PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030E0000;
inline constexpr bool functions_flag_method_and_docstring = PY_VERSION_HEX >= 0x030E0000;
inline constexpr bool annotations_deferred = PY_VERSION_HEX >= 0x030E0000;
inline constexpr bool unpacking_reports_size = PY_VERSION_HEX >= 0x030E0000;
inline constexpr bool with_errors_name_the_missing_method = PY_VERSION_HEX >= 0x030E0000;
inline constexpr bool generator_close_failure_reported_by_text = PY_VERSION_HEX >= 0x030E0000;
inline constexpr bool generators_tell_their_state = PY_VERSION_HEX >= 0x030F0000;
