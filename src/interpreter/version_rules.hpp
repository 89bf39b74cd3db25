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
// raises; before, it closes the generator.
#pragma once
#include "outside/python.hpp"

inline constexpr bool list_comprehensions_inlined = PY_VERSION_HEX >= 0x030C0000;
inline constexpr bool class_body_records_first_line_and_attributes = PY_VERSION_HEX >= 0x030D0000;
inline constexpr bool docstrings_dedented = PY_VERSION_HEX >= 0x030D0000;
inline constexpr bool generator_throw_warns_of_three_arguments = PY_VERSION_HEX >= 0x030C0000;
inline constexpr bool finished_generator_frame_keeps_its_caller = PY_VERSION_HEX >= 0x030C0000;
inline constexpr bool clearing_a_suspended_frame_is_refused = PY_VERSION_HEX >= 0x030D0000;
