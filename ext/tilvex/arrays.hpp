// NumPy arrays as pixel grids: the type test, the acquisition of a buffer view and its release.
#pragma once

#include "module_state.hpp"
#include "picture/pixel_grid.hpp"
#include "python/python.hpp"

enum class access_mode : int {
    read = PyBUF_STRIDES | PyBUF_FORMAT,
    write = PyBUF_STRIDES | PyBUF_FORMAT | PyBUF_WRITABLE,
};

// What a release may find: on the way out of a failure an exception is pending and is set
// aside meanwhile; after a success there is none to keep.
enum class release_after : bool { failure, success };

inline constexpr int grid_dimensions = 2;
inline constexpr Py_ssize_t pixel_size = 4;

// The view's checks in order; false with the ValueError set at the first that fails.
bool check_view(const Py_buffer& view);

// What NumPy exports for a grid of uint32 passes at once; any other view goes through every
// check.
inline bool check_pixel_view(const Py_buffer& view) {
    const bool plain = view.ndim == grid_dimensions && view.format != nullptr &&
                       view.format[0] == 'I' && view.format[1] == '\0' &&
                       view.itemsize == pixel_size && view.shape[0] >= 0 && view.shape[1] >= 0;
    return plain || check_view(view);
}

// The slow half of check_array_type: subclasses pass along the type's own inheritance;
// anything else gets a TypeError naming the parameter.
bool check_array_subtype(PyObject* argument, const char* parameter);

// Passes NumPy arrays (subclasses included); anything else gets a TypeError naming the
// parameter. None is the caller's business. An exact ndarray, the usual case, costs one
// comparison.
inline bool check_array_type(PyObject* argument, const char* parameter) {
    return Py_IS_TYPE(argument, ndarray_type()) || check_array_subtype(argument, parameter);
}

// A grid and the view it was made from; the view is released exactly once, when this ends.
class grid_view {
  public:
    grid_view() = default;
    grid_view(const grid_view&) = delete;
    grid_view& operator=(const grid_view&) = delete;
    ~grid_view() { release_pixel_grid(); }

    const picture::pixel_grid& grid() const noexcept { return grid_; }

    // None gives the empty grid. False with an exception set, holding nothing, if the array
    // refuses the view or the view is not a two-dimensional grid of 4-byte unsigned items.
    // Inline: a call and its spills were a fair part of a small blit's own cost.
    bool acquire_pixel_grid(PyObject* argument, access_mode mode);

    // Releases the view, if one is held; after a failure the pending exception is set aside
    // meanwhile and put back unchanged.
    void release_pixel_grid(release_after path = release_after::failure) noexcept;

  private:
    picture::pixel_grid grid_;
    Py_buffer view_;  // filled by the exporter; read only while held_
    bool held_ = false;
};

inline bool grid_view::acquire_pixel_grid(PyObject* argument, access_mode mode) {
    if (argument == Py_None) {
        grid_ = {};
        grid_.writable = mode == access_mode::write;
        return true;
    }
    if (PyObject_GetBuffer(argument, &view_, static_cast<int>(mode)) < 0) {
        return false;
    }
    held_ = true;
    if (!check_pixel_view(view_)) {
        release_pixel_grid();
        return false;
    }
    // Without strides the protocol means C order.
    const Py_ssize_t row_stride = view_.strides ? view_.strides[0] : view_.shape[1] * pixel_size;
    const Py_ssize_t column_stride = view_.strides ? view_.strides[1] : pixel_size;
    grid_ = {static_cast<std::byte*>(view_.buf),
             view_.shape[0],
             view_.shape[1],
             row_stride,
             column_stride,
             mode == access_mode::write};
    return true;
}
