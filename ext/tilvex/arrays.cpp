/*
 * Decides whether a Python object and its buffer can serve as a grid of uint32 pixels, and gives
 * the buffer back afterwards. check_view tests the number of dimensions, the format, the item size
 * and the extents in that order and stops at the first that fails, with an exception set. A
 * refused format goes to raise_format_error, which finds the fault's message in a table and fills
 * it in. check_array_subtype looks at the object's type alone.
 */
#include "arrays.hpp"

#include <iterator>

#include "module_state.hpp"
#include "picture/buffer_format.hpp"

namespace {

using buffer_format::format_fault;

// How a format verdict's message is filled.
enum class filling : std::uint8_t {
    none,
    character,
    wrong_element,
    surplus,
    offset,
    dimensions,
    memory
};

struct format_message {
    filling fill;
    const char* text;
};

// Indexed by format_fault.
constexpr format_message format_messages[] = {
    {filling::none, nullptr},
    {filling::none, "Big-endian buffer not supported on little-endian compiler"},
    {filling::character, "Unexpected format string character: '%c'"},
    {filling::none, "Buffer acquisition: Expected '{' after 'T'"},
    {filling::character, "Does not understand character buffer dtype format string ('%c')"},
    {filling::wrong_element, "Buffer dtype mismatch, expected %s%s%s but got %s"},
    {filling::surplus, "Buffer dtype mismatch, expected %s%s%s but got %s"},
    {filling::offset, "Buffer dtype mismatch; next field is at offset %zd but %zd expected"},
    {filling::none, "Cannot handle repeated arrays in format string"},
    {filling::character, "Expected a comma in format string, got '%c'"},
    {filling::dimensions, "Expected %d dimension(s), got %d"},
    {filling::none, "Unexpected end of format string, expected ')'"},
    {filling::none, "Unexpected end of format string, expected '}'"},
    {filling::none, "Unexpected end of format string, expected ':'"},
    {filling::none, "Unexpected end of format string after a repeat count"},
    {filling::memory, nullptr},
};

// Catches a message too few or too many, but not two in the wrong order, so a new fault needs its
// message at the same position.
static_assert(std::size(format_messages) == static_cast<std::size_t>(format_fault::no_memory) + 1);

void raise_format_error(const buffer_format::format_verdict& verdict) {
    const format_message& message = format_messages[static_cast<std::size_t>(verdict.fault)];
    switch (message.fill) {
        case filling::none:
            PyErr_SetString(PyExc_ValueError, message.text);
            break;
        case filling::character:
            // %c takes an int; without the step through unsigned char, a byte such as 0xE9 would
            // come out negative where char is signed.
            PyErr_Format(PyExc_ValueError, message.text,
                         static_cast<int>(static_cast<unsigned char>(verdict.character)));
            break;
        case filling::wrong_element:
            // Reads "expected 'uint32_t' but got ..."; the surplus case fills the same text
            // without quotes, "expected end but got ...".
            PyErr_Format(PyExc_ValueError, message.text, "'", "uint32_t", "'", verdict.text);
            break;
        case filling::surplus:
            PyErr_Format(PyExc_ValueError, message.text, "", "end", "", verdict.text);
            break;
        case filling::offset:
            // Both numbers must be Py_ssize_t to match %zd, the expected 0 included.
            PyErr_Format(PyExc_ValueError, message.text, static_cast<Py_ssize_t>(verdict.number),
                         Py_ssize_t{0});
            break;
        case filling::dimensions:
            PyErr_Format(PyExc_ValueError, message.text, 0, static_cast<int>(verdict.number));
            break;
        case filling::memory:
            PyErr_NoMemory();
            break;
    }
}

}  // namespace

bool check_view(const Py_buffer& view) {
    // Comes first because the loop over the extents below reads grid_dimensions entries of shape.
    if (view.ndim != grid_dimensions) {
        PyErr_Format(PyExc_ValueError,
                     "Buffer has wrong number of dimensions (expected %d, got %d)", grid_dimensions,
                     view.ndim);
        return false;
    }
    // The buffer protocol reads a missing format as unsigned bytes.
    const auto verdict = buffer_format::check_pixel_format(view.format ? view.format : "B");
    if (!verdict.accepted()) {
        raise_format_error(verdict);
        return false;
    }
    // Tested apart from the format, since the exporter states the two separately and they may
    // disagree.
    if (view.itemsize != pixel_size) {
        PyErr_Format(PyExc_ValueError,
                     "Item size of buffer (%zd byte%s) does not match size of '%s' (%zd byte%s)",
                     view.itemsize, view.itemsize > 1 ? "s" : "", "uint32_t", pixel_size, "s");
        return false;
    }
    // Extents are compared as unsigned numbers at each access, so a negative one (which no
    // array exporter gives, but a hand-made view can) would let every index through.
    for (int axis = 0; axis < grid_dimensions; ++axis) {
        if (view.shape[axis] < 0) {
            PyErr_Format(PyExc_ValueError, "Buffer has a negative extent on axis %d (%zd)", axis,
                         view.shape[axis]);
            return false;
        }
    }
    return true;
}

bool check_array_subtype(PyObject* argument, const char* parameter) {
    PyTypeObject* expected = ndarray_type();
    // Subclasses of ndarray pass; None does not.
    if (PyType_IsSubtype(Py_TYPE(argument), expected)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", parameter,
                 expected->tp_name, Py_TYPE(argument)->tp_name);
    return false;
}

void grid_view::release_pixel_grid(release_after path) noexcept {
    // A second call does nothing, so one hold is never released twice.
    if (!held_) {
        return;
    }
    held_ = false;
    grid_ = {};
    if (path == release_after::success) {
        PyBuffer_Release(&view_);
        return;
    }
    // Releasing may run the exporter's own code, which could disturb an exception on its way out.
    // It is taken out first and put back afterwards; PyErr_SetRaisedException takes over the
    // reference.
    PyObject* pending = PyErr_GetRaisedException();
    PyBuffer_Release(&view_);
    if (pending != nullptr) {
        PyErr_SetRaisedException(pending);
    }
}
