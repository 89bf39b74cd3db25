// Lookups through a call site's own attribute cache (a static
// storer_attribute_cache of the body that makes the call), so that a lookup
// the object's layout allows is read from it as the interpreter's
// specialised loads read it (interpreter/attribute_cache.h, with its switch
// of interpreter/switches.h); every other lookup is the generic one. Either
// way the lookup is made at every use and finds what a fresh lookup finds.
#pragma once
#include "function/call_frame.hpp"
#include "function/frame_calls.hpp"
#include "interpreter/attribute_cache.h"
#include "foundation/call.hpp"

// obj.name, through the call site's cache.
STORER_INLINE Ref cached_get_attr(const CallFrame& frame, storer_attribute_cache& cache, PyObject* obj,
                                  PyObject* name) {
    if constexpr (!STORER_USE_ATTRIBUTE_CACHE) {
        (void)frame;
        (void)cache;
        return get_attr(obj, name);
    }
    PyInterpreterState* interpreter = frame.interpreter();
    PyObject* found = storer_cached_attribute(&cache, obj, interpreter);
    if (found == nullptr) {
        storer_attribute_cache_fill(&cache, obj, name, 0, interpreter);
        found = storer_cached_attribute(&cache, obj, interpreter);
        if (found == nullptr) {
            return get_attr(obj, name);
        }
    }
    return Ref::steal(found);
}

// The callable of obj.name(...) through the call site's cache, with
// *unbound true when obj goes in front of the arguments; an empty Ref,
// no exception set, when only the generic lookup can tell.
STORER_INLINE Ref cached_method(const CallFrame& frame, storer_attribute_cache& cache, PyObject* obj, PyObject* name,
                                bool* unbound) {
    if constexpr (!STORER_USE_ATTRIBUTE_CACHE) {
        (void)frame;
        (void)cache;
        (void)obj;
        (void)name;
        *unbound = false;
        return Ref();
    }
    PyInterpreterState* interpreter = frame.interpreter();
    int takes_object = 0;
    PyObject* found = storer_cached_method(&cache, obj, &takes_object, interpreter);
    if (found == nullptr) {
        storer_attribute_cache_fill(&cache, obj, name, 1, interpreter);
        found = storer_cached_method(&cache, obj, &takes_object, interpreter);
    }
    *unbound = takes_object != 0;
    return Ref::steal(found);
}

// The method of obj's type that obj.name(...) calls, borrowed, when the
// cache finds one whose call takes its own references before any code runs
// (interpreter/function_call.h); else nullptr, and the caller makes the
// lookup that counts references.
STORER_INLINE PyObject* cached_method_taking_references(const CallFrame& frame, storer_attribute_cache& cache,
                                                        PyObject* obj) {
    PyObject* function = storer_cached_type_method_borrowed(&cache, obj, frame.interpreter());
    return function != nullptr && storer_call_takes_references(function) ? function : nullptr;
}

// obj.name(...) of what cached_method() found: `callable`, obj going in
// front of the arguments where `unbound`, or, where the cache could not
// tell, the generic lookup's method. `stack` is a free slot, obj, then the
// `given` positional arguments and the keyword arguments.
STORER_INLINE Ref call_found_method(const CallFrame& frame, const Ref& callable, bool unbound, PyObject* name,
                                    PyObject* const* stack, size_t given, PyObject* kwnames) {
    if (!callable) {
        return Ref::steal(
            PyObject_VectorcallMethod(name, stack + 1, (1 + given) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
    }
    // The callable is held for the call: the call may take it out of the
    // class or the instance.
    if (unbound) {
        return call_from(frame, callable.get(), stack + 1, (1 + given) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
    }
    return call_from(frame, callable.get(), stack + 2, given | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
}

// obj.name(args...), with keyword names (the last arguments) or nullptr.
template <typename... Args>
STORER_INLINE Ref cached_call_method_kw(const CallFrame& frame, storer_attribute_cache& cache, PyObject* obj,
                                        PyObject* name, PyObject* kwnames, Args... args) {
    PyObject* stack[] = {nullptr, obj, args...};
    const size_t given = sizeof...(Args) - (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
    if (kwnames == nullptr) {
        if (PyObject* function = cached_method_taking_references(frame, cache, obj)) {
            return Ref::steal(storer_call_function(frame.thread(), function, stack + 1,
                                                   (1 + given) | PY_VECTORCALL_ARGUMENTS_OFFSET));
        }
    }
    bool unbound = false;
    Ref callable = cached_method(frame, cache, obj, name, &unbound);
    return call_found_method(frame, callable, unbound, name, stack, given, kwnames);
}

// obj.name(args...)
template <typename... Args>
STORER_INLINE Ref cached_call_method(const CallFrame& frame, storer_attribute_cache& cache, PyObject* obj,
                                     PyObject* name, Args... args) {
    return cached_call_method_kw(frame, cache, obj, name, nullptr, args...);
}
