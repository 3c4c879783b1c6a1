// The functions of palimar._sprites: the search for a metasprite's sprites, for
// palimar.importing.sprite_search, and the grid's ranking of the palette choices, for
// palimar.importing.sprite_palettes, on buffers so that NumPy need not be loaded.
#pragma once

#include "python/python.hpp"

// search(xs, ys, colors, color_count, height, palettes, budget, most): the placements of
// the fewest sprites found, the nodes visited and whether the search ended within its budget.
PyObject* search(PyObject* module, PyObject* const* arguments, Py_ssize_t count);

// grid_costs(xs, ys, colors, height, choices): for each choice of four sets of colours, the
// sprites the best 8-pixel grid needs with it.
PyObject* grid_costs(PyObject* module, PyObject* const* arguments, Py_ssize_t count);

// distinct_words(pixels): the distinct uint32 words of pixels, in the order of their first.
PyObject* distinct_words(PyObject* module, PyObject* const* arguments, Py_ssize_t count);

// words_through(pixels, keys, values): a byte a word, values[k] for the word keys[k]; None
// where a word is not among the keys.
PyObject* words_through(PyObject* module, PyObject* const* arguments, Py_ssize_t count);
