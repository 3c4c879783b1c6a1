// The functions of palimar._sprites: the search for a metasprite's sprites, for
// palimar.importing.sprite_search, on buffers so that NumPy need not be loaded.
#pragma once

#include "python/python.hpp"

// search(xs, ys, colors, color_count, height, palettes, budget, most): the placements of
// the fewest sprites found, the nodes visited and whether the search ended within its budget.
PyObject* search(PyObject* module, PyObject* const* arguments, Py_ssize_t count);
