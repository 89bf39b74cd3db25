// method_generator: the resumable objects returned by walk_file,
// get_io_stream and get_io_wb_stream. A subtype of the interpreter's
// generator type; compared as types it equals types.GeneratorType.
//
// The type is generic: it owns the status, the executing flag, the frame
// and the captured arguments, and funnels every operation (next, send,
// throw, close, finalisation) into one resume routine. What a method does
// between its suspension points is a MethodSteps object, a small state
// machine that resume drives:
//
//     class StreamSteps final : public MethodSteps { ... };
//     return make_method_generator(frame, names.get_io_stream, names.qualified_get_io_stream,
//                                  self, location, new (std::nothrow) StreamSteps(...));
#pragma once
#include "function/call_frame.hpp"
#include "foundation/ref.hpp"

#include <cstddef>
#include <new>

extern PyTypeObject MethodGenerator_Type;

// 0, or -1 with an exception set. Idempotent.
int ready_method_generator_type();

// What one resumption hands to the steps of the method.
struct Resumption {
    CallFrame& frame;    // the method's frame: line positions and traceback entries
    PyObject* self;      // the captured arguments (borrowed; held by the object)
    PyObject* argument;
    PyObject* sent;      // the value of the suspension point (None for next())
    bool throwing;       // an exception is pending, to be raised at the suspension point

    // Records the line the method has reached, offset from the code's first
    // line; gi_frame reports it too.
    void at(int line_offset);
};

// The steps of one method, as a state machine over its suspension points.
// The working values it keeps across a suspension are its own members.
class MethodSteps {
public:
    MethodSteps() = default;
    MethodSteps(const MethodSteps&) = delete;
    MethodSteps& operator=(const MethodSteps&) = delete;
    virtual ~MethodSteps() = default;

    // Made and dropped with every resumable object, always under the
    // interpreter lock: the interpreter's small-object allocator serves
    // them faster than the C library's, and its tracing sees them.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return PyObject_Malloc(size); }
    static void operator delete(void* steps) noexcept { PyObject_Free(steps); }
    static void operator delete(void* steps, const std::nothrow_t&) noexcept { PyObject_Free(steps); }

    // Runs the method from where it stopped (the beginning, the first time).
    // A new reference: the value handed out at the next suspension. NULL
    // without an exception: the method returned. NULL with an exception set:
    // the method raised it. Only ever called on a started, non-executing
    // object; never thrown into before its first run.
    virtual PyObject* resume(Resumption& run) = 0;

    // Whether the method stands suspended outside every try and with block
    // of the Python it stands for, where the interpreter's close() may end
    // a generator without raising anything at its suspension point.
    virtual bool suspended_outside_handlers() const { return false; }

    // The cyclic collector's two entries for the working values. clear()
    // drops them without calling anything on them.
    virtual int traverse(visitproc visit, void* arg) = 0;
    virtual void clear() noexcept = 0;
};

// A new method_generator for the method whose frame is `frame` (its code
// object and globals are kept), status created. Captures `self` and
// `argument` (borrowed here) and runs nothing. Takes `steps` over, also on
// failure; a NULL `steps` (failed allocation) raises MemoryError.
PyObject* make_method_generator(const CallFrame& frame, PyObject* name, PyObject* qualname, PyObject* self,
                                PyObject* argument, MethodSteps* steps);

// What inspect.getgeneratorstate reports for an object whose type is
// exactly MethodGenerator_Type.
enum class GeneratorState { created, running, suspended, closed };
GeneratorState method_generator_state(PyObject* obj);
