// The module palimar._sprites: the search for the sprites that draw a picture, and the
// ranking of the palette choices it is given.

#include "python/stateless_module.hpp"
#include "sprites/calls.hpp"

namespace {

// METH_FASTCALL without METH_KEYWORDS hands each function a plain array and a count, so arguments
// go by position only, as the "/" in the signatures says, and each function checks the count
// itself. The casts hide the real types from the compiler, so flags and parameters must be kept in
// agreement by hand. The null entry ends the table.
PyMethodDef functions[] = {
    {"search", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(search)), METH_FASTCALL,
     "search(xs, ys, colors, color_count, height, palettes, budget, most, /)\n--\n\n"
     "((placement, ...), nodes, exhausted): the placements of the fewest sprites found, each a\n"
     "tuple of (left, top, palette), for the opaque pixels at xs, ys (uint16, by column then\n"
     "row) of colors (bytes, 0 to color_count - 1), with palettes (uint16 sets of colours) and\n"
     "sprites 8 wide and height tall: the best grid's first, then those of at most budget\n"
     "nodes of the search, none where the bound at the start passes most (-1: always)."},
    {"grid_costs", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(grid_costs)),
     METH_FASTCALL,
     "grid_costs(xs, ys, colors, height, choices, /)\n--\n\n"
     "[cost, ...]: for each choice of palettes (four uint16 sets of colours in choices, 0 for\n"
     "a palette it lacks), the sprites of the best 8-pixel grid over the opaque pixels at xs,\n"
     "ys (by column then row) of colors, each cell costing the fewest of its palettes that\n"
     "hold its colours (5 where none do)."},
    {"distinct_words", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(distinct_words)),
     METH_FASTCALL,
     "distinct_words(pixels, /)\n--\n\n"
     "(word, ...): the distinct uint32 words of pixels, in the order of their first."},
    {"words_through", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(words_through)),
     METH_FASTCALL,
     "words_through(pixels, keys, values, /)\n--\n\n"
     "bytes of one byte a uint32 word of pixels, values[k] for the word keys[k] (uint32);\n"
     "None where a word is not among the keys."},
    {nullptr, nullptr, 0, nullptr},
};

// Static storage is needed: the interpreter keeps a pointer to the definition and, through it, to
// functions, so neither may be a local.
PyModuleDef definition =
    stateless_module("palimar._sprites",
                     "Drawn characters into metasprites: the search for the sprites and the\n"
                     "ranking of the palette choices, for palimar.importing.",
                     functions);

}  // namespace

// Returns the definition, not a module: under multi-phase initialisation the import machinery
// makes a module from it for each interpreter that imports it, as stateless_slots allows.
PyMODINIT_FUNC PyInit__sprites() { return PyModuleDef_Init(&definition); }
