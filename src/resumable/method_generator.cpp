#include "resumable/method_generator.hpp"

#include "function/call_levels.hpp"
#include "function/exceptions.hpp"
#include "function/generator_base.hpp"
#include "function/method_object.hpp"
#include "function/method_table.hpp"
#include "resumable/generator_state.hpp"
#include "foundation/text_attribute.hpp"
#include "interpreter/allocation_tracing.h"
#include "interpreter/interpreter_cache.hpp"
#include "interpreter/switches.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

// ---------------------------------------------------------------------------
// Layout
//
// Each object starts with the interpreter's generator head, which every
// base routine reads as a finished generator (see generator_head.h).
// Everything of this type's own comes after the base's tp_basicsize.

enum class Status : char { created, started, finished };

// This type's own part of the object, constructed in place after the
// allocation and destroyed in dealloc.
struct Resumable {
    Resumable(const CallFrame& method, PyObject* const* parameters)
        : function(Ref::borrow(method.function())),
          globals(Ref::borrow(method.globals())),
          builtins(Ref::borrow(method.builtins())),
          self(Ref::borrow(parameters[0])),
          argument(Ref::borrow(parameters[1])),
          frame(&frame_storage, function.get(), method.code(), globals.get(), builtins.get(), parameters, 2) {}
    ~Resumable() { steps->~MethodSteps(); }
    Resumable(const Resumable&) = delete;
    Resumable& operator=(const Resumable&) = delete;

    Ref function;  // declared before frame, which borrows these three
    Ref globals;
    Ref builtins;
    Ref self;      // the captured arguments, until the method finishes
    Ref argument;
    StorerMethodFrame frame_storage;  // where frame lives, with the object
    CallFrame frame;     // the running frame, and gi_frame, until the end
    // The steps live in the object's own room: one allocation per object.
    alignas(std::max_align_t) unsigned char steps_room[method_steps_room];
    MethodSteps* steps = nullptr;  // constructed in steps_room, always before the object is tracked
    Status status = Status::created;
    bool executing = false;
    // Made by the interpreter that keeps spare objects, and not finalised:
    // the memory may be kept when the object goes.
    bool keepable = false;
};

struct MethodGenerator {
    alignas(PyObject*) unsigned char head[STORER_GENERATOR_HEAD_SIZE];
    Resumable own;
};

static_assert(std::is_standard_layout_v<MethodGenerator>, "offsetof and the PyObject* casts need a standard layout");
static_assert(offsetof(MethodGenerator, own) >= STORER_GENERATOR_HEAD_SIZE,
              "this type's fields must not overlap the base generator's");

MethodGenerator* as_generator(PyObject* obj) { return reinterpret_cast<MethodGenerator*>(obj); }
Resumable& own_part(PyObject* obj) { return as_generator(obj)->own; }

// Drops what the method held (working values, frame, captured arguments)
// and marks it finished. Releasing may run arbitrary code; the finished
// status makes any re-entry a no-op.
void drop_everything_held(Resumable& r) noexcept {
    r.status = Status::finished;
    r.steps->clear();
    r.frame.end();
    r.self.reset();
    r.argument.reset();
}

// The same, with the pending exception, if any, kept aside meanwhile.
void end_for_good(Resumable& r) noexcept {
    ExceptionAside pending;
    drop_everything_held(r);
}

// ---------------------------------------------------------------------------
// Memory of the objects

#if STORER_USE_SPARE_RESUMABLES
// The objects of ended runs, kept for the next ones: most runs are short
// and one follows another, and the collector's allocation and free are
// most of what the object itself costs. Kept for one interpreter, the
// main one (whose allocator made them), from the module's load in it to
// its end. An object whose finaliser has run keeps that mark in its
// collector's head (the finaliser is called once, then the mark set), so
// it is not kept; neither is any while tracemalloc traces, which records
// each object's allocation and free as it does a generator's of the
// interpreter's.
constexpr int spare_limit = 8;

struct SpareObjects {
    PyInterpreterState* owner;  // nullptr: none are kept
    int count;
    PyObject* kept[spare_limit];
};

constinit SpareObjects spares{};

void free_spares(PyInterpreterState* ending) {
    if (ending != spares.owner) {
        return;
    }
    spares.owner = nullptr;
    while (spares.count > 0) {
        PyObject_GC_Del(spares.kept[--spares.count]);
    }
}
#endif

// Memory for one object, its type and reference count set and its
// collector's head as a new object's; nullptr with MemoryError set.
MethodGenerator* new_generator_object(PyThreadState* tstate) {
#if STORER_USE_SPARE_RESUMABLES
    if (spares.count > 0 && tstate->interp == spares.owner && !storer_allocations_traced()) {
        PyObject* obj = spares.kept[--spares.count];
        return as_generator(PyObject_Init(obj, &MethodGenerator_Type));
    }
#else
    (void)tstate;
#endif
    return PyObject_GC_New(MethodGenerator, &MethodGenerator_Type);
}

// Whether an object made now by `tstate` may be kept when it goes.
bool may_keep(PyThreadState* tstate) {
#if STORER_USE_SPARE_RESUMABLES
    return tstate->interp == spares.owner;
#else
    (void)tstate;
    return false;
#endif
}

// The memory of an object that is untracked and holds nothing any more;
// `keepable` as the object's own flag said. The interpreter that made it
// frees it, and it keeps spare objects still unless it has ended.
void free_generator_object(PyObject* self, bool keepable) {
#if STORER_USE_SPARE_RESUMABLES
    if (keepable && spares.owner != nullptr && spares.count < spare_limit && !storer_allocations_traced()) {
        assert(!PyObject_GC_IsFinalized(self));
        spares.kept[spares.count++] = self;
        return;
    }
#else
    (void)keepable;
#endif
    PyObject_GC_Del(self);
}

// ---------------------------------------------------------------------------
// The cyclic collector, dealloc and finalisation

int generator_traverse(PyObject* self, visitproc visit, void* arg) {
    int visited = storer_generator_head_traverse(self, visit, arg);
    if (visited != 0) {
        return visited;
    }
    Resumable& r = own_part(self);
    Py_VISIT(r.function.get());
    Py_VISIT(r.globals.get());
    Py_VISIT(r.builtins.get());
    Py_VISIT(r.self.get());
    Py_VISIT(r.argument.get());
    visited = r.frame.traverse(visit, arg);
    if (visited != 0) {
        return visited;
    }
    return r.steps->traverse(visit, arg);
}

// The collector's break of a cycle: the working values go without any call
// on them (the finaliser has already had its say). The code object and the
// names stay, so the base type's getsets still read valid objects.
int generator_clear(PyObject* self) {
    end_for_good(own_part(self));
    return 0;
}

PyObject* generator_close(PyObject* self, PyObject*);

// A suspended method is closed once when its object goes; a failure of that
// close has nobody to go to but the unraisable hook.
void generator_finalize(PyObject* self) {
    own_part(self).keepable = false;  // the collector's head is marked from now on
    if (own_part(self).status != Status::started) {
        return;
    }
    ExceptionAside pending;
    PyObject* result = generator_close(self, nullptr);
    if (result == nullptr) {
        report_failed_close(self);
    } else {
        Py_DECREF(result);
    }
}

void generator_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    if (storer_generator_has_weakrefs(self)) {
        PyObject_ClearWeakRefs(self);
    }
    // Only a suspended method has a finaliser with anything to do; most
    // objects go finished (or never started), and skip the finaliser's
    // round trip through the collector's list.
    if (own_part(self).status == Status::started) {
        PyObject_GC_Track(self);
        if (PyObject_CallFinalizerFromDealloc(self) < 0) {
            return;  // the finaliser resurrected it
        }
        PyObject_GC_UnTrack(self);
    }
    bool keepable = own_part(self).keepable;
    own_part(self).~Resumable();
    storer_generator_head_clear(self);
    free_generator_object(self, keepable);
}

// ---------------------------------------------------------------------------
// The one path: resume(value, exception)

// A StopIteration (or a subclass of it) that ends the method must not pass
// for the end of the iteration: it becomes the cause and the context of a
// RuntimeError, as the interpreter does for its generators.
void replace_stop_iteration() {
    if (!pending_exception_matches(PyExc_StopIteration)) {
        return;
    }
    Ref stop = take_pending_exception();
    if (!PyErr_GivenExceptionMatches(stop.get(), PyExc_StopIteration)) {
        raise_exception(std::move(stop));  // normalizing it failed: that error goes on
        return;
    }
    PyErr_SetString(PyExc_RuntimeError, "generator raised StopIteration");
    Ref error = take_pending_exception();
    if (!error) {
        return;  // the error could not even be made; that failure is pending
    }
    PyException_SetCause(error.get(), stop.new_ref());
    PyException_SetContext(error.get(), stop.release());
    raise_exception(std::move(error));
}

// An exception ending the method gets an entry for its frame, unless it
// is the end of an iteration. A GeneratorExit thrown in by throw() or
// close() gets one too, as it rose at the suspension point: throw()'s
// caller and a trace function's exception event see it there.
void add_ending_traceback(Resumable& r) {
    if (PyErr_Occurred() && !pending_exception_matches(PyExc_StopIteration)) {
        r.frame.add_traceback();
    }
}

// Step 8: the steps did not suspend, so the method has ended, with its
// exception pending if it raised one.
void end_method(Resumable& r) {
    if (!PyErr_Occurred()) {
        drop_everything_held(r);  // returned: nothing to keep aside or to replace
        return;
    }
    end_for_good(r);
    replace_stop_iteration();
}

// The steps, run in the method's frame on top of the thread's stack, with
// the events of a resumption: its start (`first`: the method's first
// run), then its suspension or its end.
PyObject* run_steps(Resumable& r, Resumption& run, PyThreadState* tstate, bool first) {
    int entry = run.throwing ? STORER_ENTRY_THROW : first ? STORER_ENTRY_START : STORER_ENTRY_RESUME;
    if (!r.frame.enter(tstate, entry)) {
        return nullptr;
    }
    PyObject* yielded = r.steps->resume(run);
    if (yielded == nullptr) {
        add_ending_traceback(r);
    }
    return r.frame.leave(tstate, yielded, yielded != nullptr);
}

// Runs the method to its next suspension point. `throwing`: the exception
// already pending is to be raised there. Returns the value handed out, or
// NULL for the end: with no exception when the method returned (or had
// finished before), with one when it raised or the resumption was refused.
PyObject* resume(MethodGenerator* g, PyObject* value, bool throwing) {
    Resumable& r = g->own;
    if (r.status == Status::finished) {
        return nullptr;  // a pending exception (throw on a finished object) stays as it is
    }
    if (r.executing) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    bool first = r.status == Status::created;
    if (first) {
        // The frame object is made only when something asks for it (gi_frame
        // or a traceback entry), as the interpreter makes a generator's:
        // most objects run to their end without anyone looking.
        r.status = Status::started;
    }
    r.executing = true;
    Resumption run{r.frame, r.self.get(), r.argument.get(), value, throwing};
    // A resumption counts towards the recursion limit, as the interpreter's
    // frame of a generator does; past it the method ends with RecursionError.
    PyThreadState* tstate = storer_current_thread();
    PyObject* yielded = nullptr;
    if (enter_call_level(tstate)) {
        yielded = run_steps(r, run, tstate, first);
        leave_call_level(tstate);
    } else {
        add_ending_traceback(r);
    }
    r.executing = false;
    if (yielded != nullptr) {
        r.frame.suspend();  // off the stack, the suspended frame forgets its caller
        return yielded;
    }
    // A finished frame kept by a traceback keeps its caller as f_back where
    // the interpreter ends a generator's frame while it is still linked.
    if constexpr (!finished_generator_frame_keeps_its_caller) {
        r.frame.suspend();
    }
    end_method(r);
    return nullptr;
}

// ---------------------------------------------------------------------------
// The operations: thin shapes around resume

// send() and throw() report the end as StopIteration; the next slot leaves
// that to its caller.
PyObject* end_as_stop_iteration(PyObject* result) {
    if (result == nullptr && !PyErr_Occurred()) {
        PyErr_SetObject(PyExc_StopIteration, nullptr);
    }
    return result;
}

bool refuses_value(Resumable& r, PyObject* value) {
    if (r.status == Status::created && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return true;
    }
    return false;
}

PyObject* generator_iternext(PyObject* self) { return resume(as_generator(self), Py_None, false); }

PyObject* generator_send(PyObject* self, PyObject* value) {
    if (refuses_value(own_part(self), value)) {
        return nullptr;
    }
    return end_as_stop_iteration(resume(as_generator(self), value, false));
}

// PyIter_Send, and so `yield from` and `await` machinery, come here.
PySendResult generator_am_send(PyObject* self, PyObject* value, PyObject** result) {
    *result = nullptr;
    if (refuses_value(own_part(self), value)) {
        return PYGEN_ERROR;
    }
    *result = resume(as_generator(self), value, false);
    if (*result != nullptr) {
        return PYGEN_NEXT;
    }
    if (PyErr_Occurred()) {
        return PYGEN_ERROR;
    }
    *result = Py_NewRef(Py_None);
    return PYGEN_RETURN;
}

// The exception that throw() raises, formed from its arguments before
// anything of the object is touched.
struct Thrown {
    Ref type;
    Ref value;
    Ref traceback;
    bool traceback_given = false;

    void raise() { PyErr_Restore(type.release(), value.release(), traceback.release()); }
};

bool form_thrown(PyObject* const* args, Py_ssize_t nargs, Thrown& thrown) {
    PyObject* type = args[0];
    PyObject* value = nargs > 1 ? args[1] : nullptr;
    PyObject* traceback = nargs > 2 ? args[2] : nullptr;
    if (traceback == Py_None) {
        traceback = nullptr;
    } else if (traceback != nullptr && !PyTraceBack_Check(traceback)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return false;
    }
    thrown.traceback_given = traceback != nullptr;
    if (PyExceptionClass_Check(type)) {
        PyObject* t = Py_NewRef(type);
        PyObject* v = Py_XNewRef(value);
        PyObject* tb = Py_XNewRef(traceback);
        PyErr_NormalizeException(&t, &v, &tb);
        thrown.type = Ref::steal(t);
        thrown.value = Ref::steal(v);
        thrown.traceback = Ref::steal(tb);
        return true;
    }
    if (PyExceptionInstance_Check(type)) {
        if (value != nullptr && value != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return false;
        }
        thrown.type = Ref::borrow(PyExceptionInstance_Class(type));
        thrown.value = Ref::borrow(type);
        thrown.traceback = traceback != nullptr ? Ref::borrow(traceback) : Ref::steal(PyException_GetTraceback(type));
        return true;
    }
    PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                 Py_TYPE(type)->tp_name);
    return false;
}

PyObject* generator_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (!check_positional_count("throw", nargs, 1, 3)) {
        return nullptr;
    }
    if constexpr (generator_throw_warns_of_three_arguments) {
        if (nargs > 1 && PyErr_WarnEx(PyExc_DeprecationWarning,
                                      "the (type, exc, tb) signature of throw() is deprecated, "
                                      "use the single-arg signature instead.",
                                      1) < 0) {
            return nullptr;
        }
    }
    Thrown thrown;
    if (!form_thrown(args, nargs, thrown)) {
        return nullptr;
    }
    Resumable& r = own_part(self);
    bool traceback_given = thrown.traceback_given;
    thrown.raise();
    if (r.status == Status::started) {
        return end_as_stop_iteration(resume(as_generator(self), Py_None, true));
    }
    if (r.status == Status::created) {
        // Nothing has run: the exception comes out of the method's first line.
        if (!traceback_given) {
            r.frame.at(0);
            r.frame.add_traceback();
        }
        end_for_good(r);
    }
    return nullptr;
}

// A close() that the interpreter answers for its generator suspended at a
// plain yield: the method ends there, with nothing run and no event.
bool closes_at_once(const Resumable& r) {
    return generator_close_skips_a_plain_yield && !r.executing && r.steps->suspended_outside_handlers();
}

PyObject* generator_close(PyObject* self, PyObject*) {
    Resumable& r = own_part(self);
    if (r.status != Status::started) {
        Py_RETURN_NONE;
    }
    if (closes_at_once(r)) {
        end_for_good(r);
        Py_RETURN_NONE;
    }
    PyErr_SetObject(PyExc_GeneratorExit, nullptr);
    PyObject* yielded = resume(as_generator(self), Py_None, true);
    if (yielded != nullptr) {
        Py_DECREF(yielded);
        PyErr_SetString(PyExc_RuntimeError, "generator ignored GeneratorExit");
        return nullptr;
    }
    if (!PyErr_Occurred()) {
        Py_RETURN_NONE;
    }
    if (pending_exception_matches(PyExc_StopIteration) || pending_exception_matches(PyExc_GeneratorExit)) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return nullptr;
}

// A type's size is small enough for a long: the conversion the module
// already imports serves.
PyObject* generator_sizeof(PyObject* self, PyObject*) { return PyLong_FromLong(static_cast<long>(Py_TYPE(self)->tp_basicsize)); }

// iter(generator) is the generator, as the interpreter's PyObject_SelfIter
// has it: written here, it is one function fewer for the loader to bind.
PyObject* generator_iter(PyObject* self) { return Py_NewRef(self); }

PyObject* generator_repr(PyObject* self) {
    return PyUnicode_FromFormat("<method_generator object %U at %p>", *storer_generator_qualname_slot(self), self);
}

// ---------------------------------------------------------------------------
// Attributes

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(*storer_generator_name_slot(self)); }

int set_name(PyObject* self, PyObject* value, void*) {
    return set_text_attribute(storer_generator_name_slot(self), value, "__name__ must be set to a string object");
}

PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(*storer_generator_qualname_slot(self)); }

int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_text_attribute(storer_generator_qualname_slot(self), value, "__qualname__ must be set to a string object");
}

PyObject* get_code(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<PyObject*>(storer_generator_code(self)));
}

int refuse_code(PyObject*, PyObject*, void*) {
    PyErr_SetString(PyExc_RuntimeError, "attribute 'gi_code' of 'method_generator' objects is not writable");
    return -1;
}

// The frame until the method finishes, made at the first look and the same
// object from then on. Before the first resumption it stands at the
// method's first line, as an interpreter generator's does; so the inspect
// module's own state query, which reads gi_running, gi_suspended and
// gi_frame, tells a created object from a finished one.
PyObject* get_frame(PyObject* self, void*) {
    Resumable& r = own_part(self);
    if (r.status == Status::finished) {
        return Py_NewRef(Py_None);
    }
    if (r.status == Status::created) {
        r.frame.at(0);
    }
    PyFrameObject* frame = r.frame.frame();
    return frame != nullptr ? Py_NewRef(reinterpret_cast<PyObject*>(frame)) : nullptr;
}

int refuse_frame(PyObject*, PyObject*, void*) {
    PyErr_SetString(PyExc_RuntimeError, "attribute 'gi_frame' of 'method_generator' objects is not writable");
    return -1;
}

PyObject* get_running(PyObject* self, void*) { return Py_NewRef(own_part(self).executing ? Py_True : Py_False); }

int refuse_running(PyObject*, PyObject*, void*) {
    PyErr_SetString(PyExc_AttributeError, "attribute 'gi_running' of 'generator' objects is not writable");
    return -1;
}

// The base's gi_suspended would always say False here (its frame state is
// "cleared"); this one tells the truth.
PyObject* get_suspended(PyObject* self, void*) {
    Resumable& r = own_part(self);
    return Py_NewRef(r.status == Status::started && !r.executing ? Py_True : Py_False);
}

// None of the methods delegates to another iterator.
PyObject* get_yieldfrom(PyObject*, void*) { Py_RETURN_NONE; }

// The state by inspect's names, as a generator tells it from 3.15 on.
PyObject* get_state(PyObject* self, void*) {
    PyObject* name = generator_state_name(method_generator_state(self));  // borrowed
    return name != nullptr ? Py_NewRef(name) : nullptr;
}

int refuse_state(PyObject*, PyObject*, void*) {
    PyErr_SetString(PyExc_AttributeError, "attribute 'gi_state' of 'generator' objects is not writable");
    return -1;
}

#define STORER_GENERATOR_GETSETS                                                                     \
    {"__name__", get_name, set_name, nullptr, nullptr},                                              \
        {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},                              \
        {"gi_code", get_code, refuse_code, nullptr, nullptr},                                        \
        {"gi_frame", get_frame, refuse_frame, nullptr, nullptr},                                     \
        {"gi_running", get_running, refuse_running, nullptr, nullptr},                               \
        {"gi_suspended", get_suspended, nullptr, nullptr, nullptr},                                  \
        {"gi_yieldfrom", get_yieldfrom, nullptr, "object being iterated by yield from, or None", nullptr}
PyGetSetDef getset_without_state[] = {
    STORER_GENERATOR_GETSETS,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef getset_with_state[] = {
    STORER_GENERATOR_GETSETS,
    {"gi_state", get_state, refuse_state, "state of the generator", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef STORER_GENERATOR_GETSETS
PyGetSetDef* const generator_getset = generators_tell_their_state ? getset_with_state : getset_without_state;

PyMethodDef generator_methods[] = {
    {"send", generator_send, METH_O,
     "send(arg) -> send 'arg' into generator,\nreturn next yielded value or raise StopIteration."},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(generator_throw)), METH_FASTCALL,
     "throw(value)\nthrow(type[,value[,tb]])\n\n"
     "Raise exception in generator, return next yielded value or raise\nStopIteration."},
    {"close", generator_close, METH_NOARGS, "close() -> raise GeneratorExit inside generator."},
    {"__sizeof__", generator_sizeof, METH_NOARGS, "gen.__sizeof__() -> size of gen in memory, in bytes"},
    {nullptr, nullptr, 0, nullptr},
};

// Our own, so that PyIter_Send never reaches the base's am_send, which
// would take the object for a real (and finished) generator.
PyAsyncMethods generator_as_async = {nullptr, nullptr, nullptr, generator_am_send};

// frame.clear() of the frame of a resumable object that is not running,
// found by the frame's function (a method of this module's) and the code's
// generator flag, as for a generator of the interpreter's: one that has not
// started ends, with nothing run (as the interpreter's close of it does:
// this type's own close() leaves such an object as it is); a suspended one
// is closed, or refused (3.13). A running one is the interpreter's to
// refuse, as any executing frame.
PyObject* clear_resumable_frame(StorerMethodFrame* frame, int* handled) {
    PyCodeObject* code = reinterpret_cast<PyCodeObject*>(storer_method_frame_code(frame));
    PyObject* function = storer_method_frame_function(frame);
    if (function == nullptr || !Py_IS_TYPE(function, &MethodObject_Type) || (code->co_flags & CO_GENERATOR) == 0) {
        return nullptr;
    }
    // An inner step's frame (get_data_path's generator expression) has the
    // method's function and a generator's code too, but lives on the
    // thread's data stack: only the method's own code is a resumable's.
    if (code != reinterpret_cast<PyCodeObject*>(reinterpret_cast<MethodObject*>(function)->code)) {
        return nullptr;
    }
    // The frame lives in its object, at a fixed place.
    auto* g = reinterpret_cast<MethodGenerator*>(reinterpret_cast<char*>(frame)
                                                 - (offsetof(MethodGenerator, own)
                                                    + offsetof(Resumable, frame_storage)));
    Resumable& r = g->own;
    if (r.executing) {
        return nullptr;
    }
    *handled = 1;
    if (r.status == Status::created) {
        end_for_good(r);
        Py_RETURN_NONE;
    }
    if (clearing_a_suspended_frame_is_refused && r.status == Status::started) {
        PyErr_SetString(PyExc_RuntimeError, suspended_frame_clear_message);
        return nullptr;
    }
    PyObject* self = Py_NewRef(reinterpret_cast<PyObject*>(g));
    PyObject* closed = generator_close(self, nullptr);
    Py_DECREF(self);
    return closed;
}

}  // namespace

// ---------------------------------------------------------------------------
// The type

PyTypeObject MethodGenerator_Type = {
    PyVarObject_HEAD_INIT(&PyType_Type, 0)
    "method_generator",       // tp_name
    sizeof(MethodGenerator),  // tp_basicsize
};

namespace {

// 0, or -1 with an exception set. Idempotent.
int ready_method_generator_type() {
    PyTypeObject* t = &MethodGenerator_Type;
    if (t->tp_flags & Py_TPFLAGS_READY) {
        return 0;
    }
    if (offsetof(MethodGenerator, own) < static_cast<size_t>(PyGen_Type.tp_basicsize)) {
        PyErr_SetString(PyExc_SystemError,
                        "storer: the interpreter's generator is larger than the head method_generator keeps for it");
        return -1;
    }
    t->tp_base = &PyGen_Type;
    t->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE
                  | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    t->tp_doc = nullptr;
    t->tp_dealloc = generator_dealloc;
    t->tp_finalize = generator_finalize;
    t->tp_traverse = generator_traverse;
    t->tp_clear = generator_clear;
    t->tp_repr = generator_repr;
    t->tp_as_async = &generator_as_async;
    t->tp_getattro = PyObject_GenericGetAttr;
    t->tp_weaklistoffset = storer_generator_weaklist_offset();
    t->tp_iter = generator_iter;
    t->tp_iternext = generator_iternext;
    t->tp_methods = generator_methods;
    t->tp_getset = generator_getset;
    // Before the type is ready: a type that is ready is never readied again.
    if (storer_frame_clear_install(clear_resumable_frame) < 0) {
        return -1;
    }
    if (PyType_Ready(t) < 0) {
        return -1;
    }
    // Readying copies the base's item size, which describes the variable part
    // of a real generator's frame; these objects have none, and
    // object.__sizeof__ would otherwise read gi_code as an item count.
    t->tp_itemsize = 0;
    return 0;
}

// Readying the type is a twentieth of the module's load, and a process that
// never opens a stream or walks a tree never needs it: it is readied by the
// first object made. No object, frame or lookup can meet the type before
// that. The collector is held off meanwhile: a collection could run a
// finaliser that makes the first object too, inside the readying.
int ready_at_first_object() {
    int was_enabled = PyGC_Disable();
    int status = ready_method_generator_type();
    if (was_enabled) {
        PyGC_Enable();
    }
    return status;
}

}  // namespace

PyObject* allocate_method_generator(const CallFrame& frame, PyObject* self, PyObject* argument, void** steps_room) {
    if ((MethodGenerator_Type.tp_flags & Py_TPFLAGS_READY) == 0) [[unlikely]] {
        if (ready_at_first_object() < 0) {
            return nullptr;
        }
    }
    MethodGenerator* g = new_generator_object(frame.thread());
    if (g == nullptr) {
        return nullptr;
    }
    const MethodObject* method = reinterpret_cast<const MethodObject*>(frame.function());
    storer_generator_head_init(reinterpret_cast<PyObject*>(g), frame.code(), method->name, method->qualname);
    PyObject* parameters[] = {self, argument};
    new (&g->own) Resumable(frame, parameters);
    g->own.keepable = may_keep(frame.thread());
    *steps_room = g->own.steps_room;
    return reinterpret_cast<PyObject*>(g);
}

void start_method_generator(PyObject* generator, MethodSteps* steps) {
    own_part(generator).steps = steps;
    PyObject_GC_Track(generator);
}

void keep_spare_method_generators() {
#if STORER_USE_SPARE_RESUMABLES
    PyInterpreterState* interp = PyInterpreterState_Get();
    if (interp == PyInterpreterState_Main()) {
        spares.owner = interp;
        at_interpreter_end(free_spares);
    }
#endif
}

GeneratorState method_generator_state(PyObject* obj) {
    Resumable& r = own_part(obj);
    if (r.executing) {
        return GeneratorState::running;
    }
    switch (r.status) {
    case Status::created:
        return GeneratorState::created;
    case Status::started:
        return GeneratorState::suspended;
    case Status::finished:
        break;
    }
    return GeneratorState::closed;
}
