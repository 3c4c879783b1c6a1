// The functions of palimar._fit: pictures of master-palette entries into screens' data, for
// palimar.screen_import, on buffers and bytes so that NumPy need not be loaded.
#pragma once

#include "python/python.hpp"

// master_entries(master_palette): the 64 colours 0xRRGGBB and the entry that the data uses
// for the colour of each.
PyObject* master_entries(PyObject* module, PyObject* const* arguments, Py_ssize_t count);

// entries(keys, master_palette): the data entry of each of a screen's 61,440 pixels, 64 where
// the colour is not in the master palette, how many such pixels there are, and the first pixel
// whose alpha (the top byte) is below 255.
PyObject* entries(PyObject* module, PyObject* const* arguments, Py_ssize_t count);

// import_screens(pictures, table, backdrop): the screens' data, or the first reason why not.
PyObject* import_screens(PyObject* module, PyObject* const* arguments, Py_ssize_t count);
