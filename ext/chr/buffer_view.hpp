// A view of an object's memory through the buffer protocol, held by one owner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "python/python.hpp"

enum class access_mode : int {
    read = PyBUF_C_CONTIGUOUS,
    write = PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE,
};

// Released exactly once, when this ends; locals that hold views thus release them in the
// reverse order of their acquisition.
class buffer_view {
  public:
    buffer_view() = default;
    buffer_view(const buffer_view&) = delete;
    buffer_view& operator=(const buffer_view&) = delete;
    ~buffer_view() {
        if (!held_) {
            return;
        }
        // A release may run Python code; an exception on its way out is set aside meanwhile.
        PyObject* pending = PyErr_GetRaisedException();
        PyBuffer_Release(&view_);
        if (pending != nullptr) {
            PyErr_SetRaisedException(pending);
        }
    }

    // False with the exporter's exception set, holding nothing, if it refuses the view (an
    // object that is not C-contiguous, or read-only where writing was asked for).
    bool acquire(PyObject* object, access_mode mode) {
        held_ = PyObject_GetBuffer(object, &view_, static_cast<int>(mode)) == 0;
        return held_;
    }

    std::uint8_t* bytes() const noexcept { return static_cast<std::uint8_t*>(view_.buf); }
    std::size_t size() const noexcept { return static_cast<std::size_t>(view_.len); }

  private:
    Py_buffer view_;  // filled by the exporter; read only while held_
    bool held_ = false;
};
