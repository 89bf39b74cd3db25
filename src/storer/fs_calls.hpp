// The steps every storage operation shares: `self.fs.<operation>(...)`,
// with `fs` looked up afresh at each use, and `with self.fs.open(...) as
// fp:` around a body.
#pragma once
#include "function/call_frame.hpp"
#include "outside/call.hpp"
#include "outside/names.hpp"
#include "storer/scoped_use.hpp"

// self.fs.<operation>(args...)
template <typename... Args>
Ref call_fs(PyObject* self, PyObject* operation, Args... args) {
    Ref fs = get_attr(self, names.fs);
    if (!fs) {
        return fs;
    }
    return call_method(fs.get(), operation, args...);
}

// with self.fs.open(location, mode) as fp:
//     body(fp)
// `body` returns true when it completed, false when it raised. True to go
// on after the block: the body completed, or the exit method suppressed
// what it raised.
template <typename Body>
bool with_opened(CallFrame& frame, PyObject* self, PyObject* location, PyObject* mode, Body body) {
    Ref opened = call_fs(self, names.open, location, mode);
    if (!opened) {
        return false;
    }
    ScopedUse scope;
    if (!scope.enter(opened.get())) {
        return false;
    }
    frame.bind(frame.first_local(), scope.stream());  // fp
    bool completed = body(scope.stream());
    return scope.leave(frame, completed);
}
