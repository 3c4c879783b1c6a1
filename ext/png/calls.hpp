// The functions of palimar._png: a PNG's inflated scanlines into pixels, on C-contiguous
// buffers. What a file holds that is not read here is answered with the reason, as a str.
#pragma once

#include "python/python.hpp"

// header(ihdr): (width, height, bytes of the inflated scanlines) of IHDR's body, or the reason
// its image is not read.
PyObject* header(PyObject* module, PyObject* const* arguments, Py_ssize_t count);

// pixels(ihdr, scanlines, plte, trns, out=None): the 0xAARRGGBB pixels as bytes, or written
// to out (then None); or the reason they are not read.
PyObject* pixels(PyObject* module, PyObject* const* arguments, Py_ssize_t count);
