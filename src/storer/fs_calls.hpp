// The steps every storage operation shares: `self.fs.<operation>(...)`,
// with `fs` looked up afresh at each use, and `with self.fs.open(...) as
// fp:` around a body.
//
// Each call site keeps its own attribute caches (FsCallSite, a static of
// the body that makes the call), so that a lookup the object's layout
// allows is read from it as the interpreter's specialised loads read it;
// every other lookup is the generic one. Either way the lookup is made at
// every use and finds what a fresh lookup finds.
#pragma once
#include "function/call_frame.hpp"
#include "function/frame_calls.hpp"
#include "interpreter/attribute_cache.h"
#include "outside/call.hpp"
#include "outside/names.hpp"
#include "storer/scoped_use.hpp"

// The caches of one `self.fs.<operation>(...)`.
struct FsCallSite {
    storer_attribute_cache fs;
    storer_attribute_cache operation;
};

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
STORER_INLINE Ref cached_method(const CallFrame& frame, storer_attribute_cache& cache, PyObject* obj,
                                PyObject* name, bool* unbound) {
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

// obj.name(args...), with keyword names (the last arguments) or nullptr.
template <typename... Args>
STORER_INLINE Ref cached_call_method_kw(const CallFrame& frame, storer_attribute_cache& cache, PyObject* obj,
                                       PyObject* name, PyObject* kwnames, Args... args) {
    PyObject* stack[] = {nullptr, obj, args...};
    const size_t given = sizeof...(Args) - (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
    bool unbound = false;
    Ref callable = cached_method(frame, cache, obj, name, &unbound);
    if (!callable) {
        return Ref::steal(PyObject_VectorcallMethod(name, stack + 1, (1 + given) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                                    kwnames));
    }
    // The callable is held for the call: the call may take it out of the
    // class or the instance.
    if (unbound) {
        return call_from(frame, callable.get(), stack + 1, (1 + given) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
    }
    return call_from(frame, callable.get(), stack + 2, given | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
}

// obj.name(args...)
template <typename... Args>
STORER_INLINE Ref cached_call_method(const CallFrame& frame, storer_attribute_cache& cache, PyObject* obj,
                                    PyObject* name, Args... args) {
    return cached_call_method_kw(frame, cache, obj, name, nullptr, args...);
}

// self.fs
STORER_INLINE Ref get_fs(const CallFrame& frame, FsCallSite& site, PyObject* self) {
    return cached_get_attr(frame, site.fs, self, names.fs);
}

// self.fs.<operation>(args...)
template <typename... Args>
STORER_INLINE Ref call_fs(const CallFrame& frame, FsCallSite& site, PyObject* self, PyObject* operation, Args... args) {
    Ref fs = get_fs(frame, site, self);
    if (!fs) {
        return fs;
    }
    return cached_call_method(frame, site.operation, fs.get(), operation, args...);
}

// with self.fs.open(location, mode) as fp:
//     body(fp)
// `body` returns true when it completed, false when it raised. True to go
// on after the block: the body completed, or the exit method suppressed
// what it raised.
template <typename Body>
bool with_opened(CallFrame& frame, FsCallSite& site, PyObject* self, PyObject* location, PyObject* mode,
                 Body body) {
    Ref opened = call_fs(frame, site, self, names.open, location, mode);
    if (!opened) {
        return false;
    }
    ScopedUse scope;
    if (!scope.enter(frame, opened.get())) {
        return false;
    }
    frame.bind(frame.first_local(), scope.stream());  // fp
    bool completed = body(scope.stream());
    return scope.leave(frame, completed);
}
