// Conversions of scalar arguments to machine values. Each returns false with an exception
// set when the argument does not convert.
#pragma once

#include <cstdint>
#include <limits>

#include "picture/tile_decoder.hpp"
#include "python/python.hpp"

// Exact int read directly, anything else through __index__.
bool convert_index(PyObject* argument, std::int64_t& result);

// int (or subclass) directly, anything else through __int__; signed 32-bit range.
bool convert_int32(PyObject* argument, std::int32_t& result);

// As convert_int32, but 0 to 65535.
bool convert_uint16(PyObject* argument, std::uint16_t& result);

// The bytes of a bytes or bytearray, read in place. A bytearray is held by an export for as
// long as this object lives, so code run during the call cannot resize it under the reader;
// bytes are immutable and kept alive by the call's own reference.
class held_bytes {
  public:
    held_bytes() = default;
    held_bytes(const held_bytes&) = delete;
    held_bytes& operator=(const held_bytes&) = delete;
    ~held_bytes();

    bool hold(PyObject* argument);
    picture::byte_span bytes() const noexcept { return bytes_; }

  private:
    picture::byte_span bytes_;
    Py_buffer export_;  // filled by bytearray; read only while exported_
    bool exported_ = false;
};

// Ints that fit a machine word hold their value in the object itself; reading it there
// spares a call for the indices, addresses and coordinates that calls nearly always pass.
inline bool compact_value(PyObject* argument, Py_ssize_t& value) {
    auto* integer = reinterpret_cast<PyLongObject*>(argument);
    if (!PyUnstable_Long_IsCompact(integer)) {
        return false;
    }
    value = PyUnstable_Long_CompactValue(integer);
    return true;
}

// A compact int in the signed 32-bit range, read in place.
inline bool small_int32(PyObject* integer, std::int32_t& result) {
    Py_ssize_t value;
    if (!compact_value(integer, value) || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    result = static_cast<std::int32_t>(value);
    return true;
}

// object[index] for an exact list or tuple that has it, borrowed; null for anything else.
inline PyObject* listed_item(PyObject* object, Py_ssize_t index) {
    if (PyTuple_CheckExact(object) && index < PyTuple_GET_SIZE(object)) {
        return PyTuple_GET_ITEM(object, index);
    }
    if (PyList_CheckExact(object) && index < PyList_GET_SIZE(object)) {
        return PyList_GET_ITEM(object, index);
    }
    return nullptr;
}

// The int at object[index] when object is an exact tuple or list and the int fits 32 bits,
// read where it lies: no code of the caller's runs meanwhile that could take it away. False,
// with nothing set, for anything else, which then goes through item_by_index. Inline, so that
// a blit's two coordinates cost a few instructions each.
inline bool small_int32_item(PyObject* object, Py_ssize_t index, std::int32_t& result) {
    PyObject* item = listed_item(object, index);
    return item != nullptr && PyLong_CheckExact(item) && small_int32(item, result);
}

// coordinate[index] as a new reference; null with an exception set.
PyObject* item_by_index(PyObject* object, Py_ssize_t index);
