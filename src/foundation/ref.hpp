// Ref: one owned reference to a Python object.
//
// Ownership is always explicit: Ref::steal takes over a new reference,
// Ref::borrow adds one of its own, release() hands the reference out.
// There is no implicit conversion from or to PyObject*, so no incref or
// decref can hide in an expression.
#pragma once
#include "foundation/python.hpp"

#include <utility>

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        Ref old(std::move(*this));
        obj_ = other.obj_;
        other.obj_ = nullptr;
        return *this;
    }
    ~Ref() { Py_XDECREF(obj_); }

    // Takes over a new reference (or NULL, which then means "an exception is set").
    static Ref steal(PyObject* obj) noexcept { return Ref(obj); }
    // Adds a reference of its own to a borrowed object.
    static Ref borrow(PyObject* obj) noexcept {
        Py_XINCREF(obj);
        return Ref(obj);
    }

    PyObject* get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    // Hands the reference to the caller.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    // A new reference for the caller; this one stays.
    PyObject* new_ref() const noexcept { return Py_XNewRef(obj_); }
    void reset() noexcept { Py_CLEAR(obj_); }

private:
    explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};
