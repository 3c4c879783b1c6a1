// Conversions of scalar arguments to machine values. Each returns false with an exception
// set when the argument does not convert.
#pragma once

#include <cstdint>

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

// The int at object[index] when object is an exact tuple or list and the int fits 32 bits,
// read where it lies: no code of the caller's runs meanwhile that could take it away. False,
// with nothing set, for anything else, which then goes through item_by_index.
bool small_int32_item(PyObject* object, Py_ssize_t index, std::int32_t& result);

// coordinate[index] as a new reference; null with an exception set.
PyObject* item_by_index(PyObject* object, Py_ssize_t index);
