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
//     return make_method_generator<StreamSteps>(frame, self, location, ...);
#pragma once
#include "function/call_frame.hpp"
#include "foundation/ref.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

// Readied by the first object made (allocate_method_generator).
extern PyTypeObject MethodGenerator_Type;

// From the module's first load in the running interpreter on, the objects
// of ended runs may be kept there for the next ones (until it ends).
void keep_spare_method_generators();

// What one resumption hands to the steps of the method.
struct Resumption {
    CallFrame& frame;    // the method's frame: line positions and traceback entries
    PyObject* self;      // the captured arguments (borrowed; held by the object)
    PyObject* argument;
    PyObject* sent;      // the value of the suspension point (None for next())
    bool throwing;       // an exception is pending, to be raised at the suspension point

    // Records the line the method has reached, offset from the code's first
    // line; gi_frame reports it too.
    void at(int line_offset) { frame.at(line_offset); }
};

// The steps of one method, as a state machine over its suspension points.
// The working values it keeps across a suspension are its own members.
class MethodSteps {
public:
    MethodSteps() = default;
    MethodSteps(const MethodSteps&) = delete;
    MethodSteps& operator=(const MethodSteps&) = delete;
    virtual ~MethodSteps() = default;

    // Steps are made in their resumable object's room and end by their
    // destructor alone, never by delete. A virtual destructor still brings a
    // deleting one, which names an operator delete: this one keeps that name
    // from the C++ runtime library, which the module then does not need, nor
    // the loader to find and bind at each load. It traps where the compiler
    // can without a library function, which the loader would bind too.
    static void operator delete(void*) noexcept {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_trap();
#else
        std::abort();
#endif
    }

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

// The room a resumable object keeps for its steps: every method's fit.
inline constexpr std::size_t method_steps_room = 8 * sizeof(void*);

// The two halves of make_method_generator: the object, status created,
// with the method's code object and globals kept, its name and qualified
// name those the method has now (as a generator of the interpreter's takes
// its function's), and `self` and `argument` (borrowed here) captured, and
// where its steps go (NULL with an exception set on failure); then the
// steps constructed there handed over, and the object made visible to the
// collector.
PyObject* allocate_method_generator(const CallFrame& frame, PyObject* self, PyObject* argument, void** steps_room);
void start_method_generator(PyObject* generator, MethodSteps* steps);

// A new method_generator for the method whose frame is `frame`, its steps
// a Steps made of `args` inside the object. Runs nothing of the method.
template <typename Steps, typename... Args>
PyObject* make_method_generator(const CallFrame& frame, PyObject* self, PyObject* argument, Args... args) {
    static_assert(sizeof(Steps) <= method_steps_room && alignof(Steps) <= alignof(std::max_align_t),
                  "a method's steps must fit the room of its object");
    static_assert(std::is_nothrow_constructible_v<Steps, Args...>, "making the steps cannot fail");
    void* room = nullptr;
    PyObject* generator = allocate_method_generator(frame, self, argument, &room);
    if (generator != nullptr) {
        start_method_generator(generator, new (room) Steps(args...));
    }
    return generator;
}

// What inspect.getgeneratorstate reports for an object whose type is
// exactly MethodGenerator_Type.
enum class GeneratorState { created, running, suspended, closed };
GeneratorState method_generator_state(PyObject* obj);
