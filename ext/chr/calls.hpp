// The functions of palimar._chr: whole CHR banks through the codec, on C-contiguous buffers.
#pragma once

#include "python/python.hpp"

// decode(chr, numbers): the colour numbers of the tiles of chr into numbers, 64 bytes a tile.
PyObject* decode(PyObject* module, PyObject* const* arguments, Py_ssize_t count);

// encode(numbers): the CHR bytes of the tiles given as 64 colour numbers apiece, or the index
// of the first value above 3.
PyObject* encode(PyObject* module, PyObject* const* arguments, Py_ssize_t count);
