#include "calls.hpp"

#include "picture/chr_codec.hpp"
#include "picture/tile_decoder.hpp"
#include "python/buffer_view.hpp"
#include "python/py_ref.hpp"

namespace {

// The codec reads and writes whole buffers in place, so it takes C-contiguous views only.
constexpr int read_contiguous = PyBUF_C_CONTIGUOUS;
constexpr int write_contiguous = PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE;

// The buffers each function takes, and the bytes of one tile in each of them.
struct operand {
    const char* name;
    std::size_t tile_size;
};

struct signature {
    const char* function;
    Py_ssize_t count;
    operand operands[2];
};

constexpr signature decode_signature = {
    "decode", 2, {{"chr", picture::tile_bytes}, {"numbers", picture::tile_numbers}}};
constexpr signature encode_signature = {"encode", 1, {{"numbers", picture::tile_numbers}}};

bool check_count(const signature& called, Py_ssize_t count) {
    if (count == called.count) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s (%zd given)",
                 called.function, called.count, called.count == 1 ? "" : "s", count);
    return false;
}

// The number of whole tiles in view, or -1 with a ValueError set if its length holds a part.
Py_ssize_t tiles_in(const signature& called, int which, const buffer_view& view) {
    const operand& buffer = called.operands[which];
    if (view.size() % buffer.tile_size != 0) {
        PyErr_Format(PyExc_ValueError, "%s(): %s of %zu bytes is not whole tiles of %zu",
                     called.function, buffer.name, view.size(), buffer.tile_size);
        return -1;
    }
    return static_cast<Py_ssize_t>(view.size() / buffer.tile_size);
}

}  // namespace

PyObject* decode(PyObject*, PyObject* const* arguments, Py_ssize_t count) {
    if (!check_count(decode_signature, count)) {
        return nullptr;
    }
    buffer_view chr;
    buffer_view numbers;
    if (!chr.acquire(arguments[0], read_contiguous) ||
        !numbers.acquire(arguments[1], write_contiguous)) {
        return nullptr;
    }
    const Py_ssize_t tiles = tiles_in(decode_signature, 0, chr);
    const Py_ssize_t numbered = tiles < 0 ? -1 : tiles_in(decode_signature, 1, numbers);
    if (numbered < 0) {
        return nullptr;
    }
    if (numbered != tiles) {
        PyErr_Format(PyExc_ValueError, "decode(): numbers has room for %zd tiles, chr holds %zd",
                     numbered, tiles);
        return nullptr;
    }
    // Both views are held until the end of the call, so the memory stays put without the GIL.
    Py_BEGIN_ALLOW_THREADS picture::decode_bank(chr.bytes(), static_cast<std::size_t>(tiles),
                                                numbers.bytes());
    Py_END_ALLOW_THREADS Py_RETURN_NONE;
}

PyObject* encode(PyObject*, PyObject* const* arguments, Py_ssize_t count) {
    if (!check_count(encode_signature, count)) {
        return nullptr;
    }
    buffer_view numbers;
    if (!numbers.acquire(arguments[0], read_contiguous)) {
        return nullptr;
    }
    const Py_ssize_t tiles = tiles_in(encode_signature, 0, numbers);
    if (tiles < 0) {
        return nullptr;
    }
    py_ref chr(PyBytes_FromStringAndSize(nullptr, tiles * Py_ssize_t{picture::tile_bytes}));
    if (!chr) {
        return nullptr;
    }
    auto* written = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(chr.get()));
    std::size_t bad_number;
    // The bytes object is not yet seen by anyone else, and the view is held.
    Py_BEGIN_ALLOW_THREADS bad_number =
        picture::encode_bank(numbers.bytes(), static_cast<std::size_t>(tiles), written);
    Py_END_ALLOW_THREADS if (bad_number != picture::no_bad_number) {
        return PyLong_FromSize_t(bad_number);
    }
    return chr.release();
}
