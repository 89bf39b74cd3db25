// The vectorcall of one method, compiled for its entry of the method table:
// the parameter counts, the collector, the locals and whether it makes a
// resumable object are known when it is compiled, so a call binds, lays out
// its frame and releases it with no look at the table.
//
//     constexpr vectorcallfunc call = MethodCall<table[i]>::vectorcall;
#pragma once
#include "function/argument_binding.hpp"
#include "function/call_frame.hpp"
#include "function/method_object.hpp"
#include "foundation/call.hpp"
#include "interpreter/allocation_tracing.h"
#include "interpreter/method_frames.h"
#include "interpreter/pending_work.h"
#include "interpreter/recursion.hpp"
#include "interpreter/switches.h"
#include "interpreter/thread_state.h"

template <const MethodSpec& spec>
struct MethodCall {
    static constexpr Py_ssize_t positional = static_cast<Py_ssize_t>(spec.positional.size());
    static constexpr int bound = spec.bound_count();
    static constexpr int locals = static_cast<int>(spec.varnames.size()) + (spec.class_cell ? 1 : 0);
    static constexpr bool resumable = (spec.co_flags & CO_GENERATOR) != 0;
    static_assert(locals <= STORER_METHOD_FRAME_LOCALS, "a method's locals must fit its frame");
    static_assert(!(resumable && spec.class_cell), "a resumable method's call frame binds no cell");

    // Runs the body on bound arguments inside the method's frame; an
    // exception leaving it gets an entry for that frame in front. The call
    // counts towards the recursion limit as a Python method's does, since a
    // body may call back into the module with no Python frame in between (a
    // storer as its own filesystem). `tstate` is the calling thread's.
    // Inline in each way of calling, the common one above all.
    STORER_INLINE static PyObject* run_body(MethodObject* method, PyObject* const* args, PyThreadState* tstate) {
        PyCodeObject* code = method_code_of(method);
        if (code == nullptr) [[unlikely]] {
            return nullptr;
        }
        // A call of a generator method only makes the resumable object, whose
        // resumptions run in a frame of its own, its locals bound there: like
        // the interpreter, the call reports nothing. Its frame here, never
        // linked, only names the method and the thread to the object, and
        // lays out no locals.
        constexpr int frame_locals = resumable ? 0 : locals;
        CallFrame frame(tstate, reinterpret_cast<PyObject*>(method), code, method->globals, method->builtins,
                        spec.class_cell ? method->closure : nullptr, args, resumable ? 0 : bound, frame_locals);
        if (!frame.made()) [[unlikely]] {
            return nullptr;
        }
        if constexpr (resumable) {
            PyObject* made = spec.body(frame, args);
            if constexpr (STORER_USE_KNOWN_FRAME_SIZE) {
                frame.end_call<frame_locals>();
            }
            return made;
        }
        if (!enter_call_level(tstate)) {
            frame.add_traceback();
            return nullptr;
        }
        PyObject* result = run_in_frame(frame, tstate, [args](CallFrame& running) { return spec.body(running, args); });
        leave_call_level(tstate);
        if constexpr (STORER_USE_KNOWN_FRAME_SIZE) {
            frame.end_call<frame_locals>();
        }
        return result;
    }

    // A call whose arguments are bound already: the values in order.
    static PyObject* run_bound(MethodObject* method, PyObject* const* bound) {
        return run_body(method, bound, storer_current_thread());
    }

    // join's full run: the positional arguments as they came, then the
    // tuple of the others (made only for this run; its quick steps, tried
    // first, read the arguments as they came). Out of the vectorcall, as
    // run_full() below.
    STORER_OUT_OF_LINE static PyObject* run_collecting_body(MethodObject* method, PyObject* const* args,
                                                            Py_ssize_t nargs, PyThreadState* tstate) {
        Ref collected = tuple_of_array(args + positional, nargs - positional);
        if (!collected) {
            return nullptr;
        }
        PyObject* values[positional + 1];
        for (Py_ssize_t i = 0; i < positional; ++i) {
            values[i] = args[i];
        }
        values[positional] = collected.get();
        return run_body(method, values, tstate);
    }

    // The quick steps, when nobody can watch the call: nothing listens for
    // its events, tracemalloc records no allocation's frames, no pending
    // work would run at its start, and its levels
    // (the method's, and its inner frames') are open, where the full run
    // would raise RecursionError. nullptr, no exception set: the call needs
    // its full run (always, for a method without quick steps).
    static PyObject* run_quick(PyObject* const* args, Py_ssize_t nargs, PyThreadState* tstate) {
        if constexpr (spec.quick_levels == 0 || !STORER_USE_FRAMELESS_CALLS) {
            (void)args;
            (void)nargs;
            (void)tstate;
            return nullptr;
        } else {
            if (storer_thread_traced(tstate) || storer_allocations_traced() || storer_pending_work_due(tstate)
                || !call_levels_open(tstate, spec.quick_levels)) {
                return nullptr;
            }
            return spec.quick(args, nargs, tstate);
        }
    }

    static constexpr bool has_quick_steps = spec.quick_levels != 0 && STORER_USE_FRAMELESS_CALLS;

    // The full run of a call that had quick steps to try, kept out of the
    // vectorcall: the quick steps then run without the registers that
    // the frame's layout needs saved first.
    STORER_OUT_OF_LINE static PyObject* run_full(MethodObject* method, PyObject* const* args, PyThreadState* tstate) {
        return run_body(method, args, tstate);
    }

    static PyObject* vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
        MethodObject* method = reinterpret_cast<MethodObject*>(callable);
        Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        if constexpr (spec.collector == Collector::none) {
            // The common call: every positional parameter given positionally.
            if (kwnames == nullptr && nargs == positional) {
                PyThreadState* tstate = storer_current_thread();
                if constexpr (has_quick_steps) {
                    if (PyObject* result = run_quick(args, nargs, tstate)) {
                        return result;
                    }
                    return run_full(method, args, tstate);
                }
                return run_body(method, args, tstate);
            }
        } else if constexpr (spec.collector == Collector::var_positional) {
            if (kwnames == nullptr && nargs >= positional) {
                PyThreadState* tstate = storer_current_thread();
                if (PyObject* result = run_quick(args, nargs, tstate)) {
                    return result;
                }
                return run_collecting_body(method, args, nargs, tstate);
            }
        }
        return run_binding(method, args, nargs, kwnames);
    }

    // Any other call: its arguments bound to the parameters first (or
    // refused).
    STORER_OUT_OF_LINE static PyObject* run_binding(MethodObject* method, PyObject* const* args, Py_ssize_t nargs,
                                                    PyObject* kwnames) {
        if (kwnames != nullptr && !parameter_names_made(spec)) {
            return nullptr;
        }
#if STORER_USE_KEYWORD_IDENTITY_BINDING
        if constexpr (spec.collector == Collector::none) {
            PyObject* values[positional > 0 ? positional : 1];
            if (kwnames != nullptr
                && bind_by_identity<positional>(parameter_names[spec.id], args, nargs, kwnames, values)) {
                return run_body(method, values, storer_current_thread());
            }
        }
#endif
        BoundArguments bound_arguments;
        if (!bind_arguments(spec, method->qualname, args, nargs, kwnames, bound_arguments)) {
            return nullptr;
        }
        return run_body(method, bound_arguments.values, storer_current_thread());
    }
};
