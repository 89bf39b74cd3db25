// The two loops of the path methods that run in frames of their own, as
// the generator expression of get_data_path and the list comprehension of
// join do: an exception raised inside one gets an entry for its frame,
// behind the method's entry. Both run the pending-work check at their
// back edges.
#pragma once
#include "function/call_frame.hpp"
#include "foundation/ref.hpp"

// [item or "_" for item in items]: every level taken and truth-tested, in
// order, as the text join collects the levels of
// (item or "_" for item in items) before it looks at any.
Ref produce_levels(const CallFrame& method_frame, PyObject* items);

// What remains of a loop whose items need no step of their own and whose
// list nobody sees: the pending-work check at each back edge, in the
// loop's frame. For the levels, when every level is a text (its truth is
// its length); for [item for item in parts], always, since the join reads
// the tuple of parts itself. `count` items; false with the exception that
// ends the loop.
bool pass_levels(const CallFrame& method_frame, Py_ssize_t count);
bool pass_parts(const CallFrame& method_frame, Py_ssize_t count);
