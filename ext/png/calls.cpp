/*
 * Answers two Python calls: one reads a PNG header body, the other turns inflated scanlines into
 * pixels. Both check the argument count first, take buffer views and let picture::read_png_header
 * judge the header. Misuse ends in a null return with an exception set, while an image that is not
 * read ends in an ordinary str holding the reason. The pixel call compares the scanline size with
 * the header before it touches the output, then decodes without the GIL.
 */
#include "calls.hpp"

#include "picture/png_rows.hpp"
#include "python/buffer_view.hpp"
#include "python/py_ref.hpp"

namespace {

constexpr int read_contiguous = PyBUF_C_CONTIGUOUS;
constexpr int write_contiguous = PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE;

struct signature {
    const char* function;
    Py_ssize_t least;
    Py_ssize_t most;
};

constexpr signature header_signature = {"header", 1, 1};
constexpr signature pixels_signature = {"pixels", 4, 5};

// Must run before arguments is indexed, as METH_FASTCALL passes a bare array and its length. The
// "or" wording fits a signature whose two counts are adjacent: 3 arguments to pixels give "takes 4
// or 5 ... (3 given)".
bool check_count(const signature& called, Py_ssize_t count) {
    if (count >= called.least && count <= called.most) {
        return true;
    }
    if (called.least == called.most) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s (%zd given)",
                     called.function, called.least, called.least == 1 ? "" : "s", count);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd or %zd positional arguments (%zd given)",
                     called.function, called.least, called.most, count);
    }
    return false;
}

PyObject* refused(picture::png_refusal refusal) {
    return PyUnicode_FromString(picture::png_refusal_text(refusal));
}

// A chunk's body from a buffer, or none from None; the view holds it until the call ends.
bool acquire_chunk(PyObject* object, buffer_view& view, picture::png_chunk& chunk) {
    // None leaves chunk as it was constructed and view holding nothing.
    if (object == Py_None) {
        return true;
    }
    if (!view.acquire(object, read_contiguous)) {
        return false;
    }
    // The true marks the chunk as present, so an empty buffer still differs from None.
    chunk = {true, view.bytes(), view.size()};
    return true;
}

}  // namespace

PyObject* header(PyObject*, PyObject* const* arguments, Py_ssize_t count) {
    if (!check_count(header_signature, count)) {
        return nullptr;
    }
    buffer_view ihdr;
    if (!ihdr.acquire(arguments[0], read_contiguous)) {
        return nullptr;
    }
    const picture::png_header_outcome read = picture::read_png_header(ihdr.bytes(), ihdr.size());
    if (read.refusal != picture::png_refusal::none) {
        return refused(read.refusal);
    }
    // The K format reads an unsigned long long from the variable arguments, so the cast must match
    // it.
    return Py_BuildValue("(IIK)", read.header.width, read.header.height,
                         static_cast<unsigned long long>(read.header.scanline_bytes));
}

PyObject* pixels(PyObject*, PyObject* const* arguments, Py_ssize_t count) {
    if (!check_count(pixels_signature, count)) {
        return nullptr;
    }
    buffer_view ihdr;
    buffer_view scanlines;
    buffer_view plte_view;
    buffer_view trns_view;
    picture::png_chunk plte;
    picture::png_chunk trns;
    // Stops at the first failure; views already taken are released by their destructors.
    if (!ihdr.acquire(arguments[0], read_contiguous) ||
        !scanlines.acquire(arguments[1], read_contiguous) ||
        !acquire_chunk(arguments[2], plte_view, plte) ||
        !acquire_chunk(arguments[3], trns_view, trns)) {
        return nullptr;
    }
    const picture::png_header_outcome read = picture::read_png_header(ihdr.bytes(), ihdr.size());
    if (read.refusal != picture::png_refusal::none) {
        return refused(read.refusal);
    }
    const picture::png_header& header = read.header;
    // Before the pixels are made: they are at most 32 times the scanlines that are there.
    if (scanlines.size() != header.scanline_bytes) {
        return refused(picture::png_refusal::scanline_bytes);
    }
    // With 4 arguments there is no arguments[4] to read, so an omitted out is treated as None.
    PyObject* out = count == pixels_signature.most ? arguments[4] : Py_None;
    buffer_view out_view;
    py_ref made;
    std::uint8_t* written;
    if (out == Py_None) {
        if (header.pixel_bytes > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
            return PyErr_NoMemory();
        }
        // A null source leaves the bytes unfilled, to be written in place; on a refusal made drops
        // the object.
        made =
            py_ref(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(header.pixel_bytes)));
        if (!made) {
            return nullptr;
        }
        written = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(made.get()));
    } else {
        if (!out_view.acquire(out, write_contiguous)) {
            return nullptr;
        }
        // The size must match exactly, because png_pixels gets only a pointer to the output and no
        // length.
        if (out_view.size() != header.pixel_bytes) {
            PyErr_Format(PyExc_ValueError,
                         "pixels(): out of %zu bytes is not the %zu of %u x %u pixels",
                         out_view.size(), header.pixel_bytes, header.width, header.height);
            return nullptr;
        }
        written = out_view.bytes();
    }
    // Declared here because the two thread macros open and close a block of their own.
    picture::png_refusal refusal;
    // Every view is held until the end of the call, and a new bytes object is seen by no one
    // else yet, so the memory stays put without the GIL.
    Py_BEGIN_ALLOW_THREADS refusal =
        picture::png_pixels(header, plte, trns, scanlines.bytes(), scanlines.size(), written);
    Py_END_ALLOW_THREADS if (refusal != picture::png_refusal::none) { return refused(refusal); }
    if (made) {
        return made.release();
    }
    Py_RETURN_NONE;
}
