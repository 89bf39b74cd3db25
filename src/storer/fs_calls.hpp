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
#include "function/attribute_sites.hpp"
#include "function/call_frame.hpp"
#include "foundation/call.hpp"
#include "foundation/names.hpp"
#include "storer/scoped_use.hpp"

// The caches of one `self.fs.<operation>(...)`.
struct FsCallSite {
    storer_attribute_cache fs;
    storer_attribute_cache operation;
};

// self.fs
STORER_INLINE Ref get_fs(const CallFrame& frame, FsCallSite& site, PyObject* self) {
    return cached_get_attr(frame, site.fs, self, names.fs);
}

// self.fs.<operation>(args...). When both caches find the operation, a
// function of the filesystem's type whose call takes its own references,
// `fs` and the function are borrowed from the instance and the type: no
// code runs between the lookups and that call.
template <typename... Args>
STORER_INLINE Ref call_fs(const CallFrame& frame, FsCallSite& site, PyObject* self, PyObject* operation, Args... args) {
    if (PyObject* found = storer_cached_attribute_borrowed(&site.fs, self, frame.interpreter())) {
        if (PyObject* function = cached_method_taking_references(frame, site.operation, found)) {
            PyObject* stack[] = {nullptr, found, args...};
            return Ref::steal(storer_call_function(frame.thread(), function, stack + 1,
                                                   (1 + sizeof...(Args)) | PY_VECTORCALL_ARGUMENTS_OFFSET));
        }
    }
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
