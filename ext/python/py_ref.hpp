// A strong reference with exactly one owner.
#pragma once

#include <utility>

#include "python/python.hpp"

class py_ref {
  public:
    py_ref() noexcept = default;
    // Takes over a new reference (which may be null after a failed call).
    explicit py_ref(PyObject* object) noexcept : object_(object) {}
    static py_ref borrow(PyObject* object) noexcept { return py_ref(Py_XNewRef(object)); }

    py_ref(const py_ref&) = delete;
    py_ref& operator=(const py_ref&) = delete;
    py_ref(py_ref&& other) noexcept : object_(other.release()) {}
    py_ref& operator=(py_ref&& other) noexcept {
        Py_XSETREF(object_, other.release());
        return *this;
    }
    ~py_ref() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference to the caller.
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }

  private:
    PyObject* object_ = nullptr;
};
