// A buffer view with exactly one owner: released once, when the guard ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "python/python.hpp"

class buffer_view {
  public:
    buffer_view() = default;
    buffer_view(const buffer_view&) = delete;
    buffer_view& operator=(const buffer_view&) = delete;
    ~buffer_view() { release(); }

    // False with the exporter's exception set, holding nothing, if the object refuses.
    bool acquire(PyObject* object, int flags) {
        release();
        if (PyObject_GetBuffer(object, &view_, flags) < 0) {
            return false;
        }
        held_ = true;
        return true;
    }

    // Releases the view now, if one is held; an exception pending meanwhile is kept.
    void release() noexcept {
        if (!held_) {
            return;
        }
        held_ = false;
        PyObject* pending = PyErr_GetRaisedException();
        PyBuffer_Release(&view_);
        if (pending != nullptr) {
            PyErr_SetRaisedException(pending);
        }
    }

    const Py_buffer& view() const noexcept { return view_; }
    std::uint8_t* bytes() const noexcept { return static_cast<std::uint8_t*>(view_.buf); }
    std::size_t size() const noexcept { return static_cast<std::size_t>(view_.len); }

  private:
    Py_buffer view_;  // filled by the exporter; read only while held_
    bool held_ = false;
};
