// The module palimar._sprites: the search for the sprites that draw a picture.

#include "python/stateless_module.hpp"
#include "sprites/calls.hpp"

namespace {

PyMethodDef functions[] = {
    {"search", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(search)), METH_FASTCALL,
     "search(xs, ys, colors, color_count, height, palettes, budget, most, /)\n--\n\n"
     "((placement, ...), nodes, exhausted): the placements of the fewest sprites found, each a\n"
     "tuple of (left, top, palette), for the opaque pixels at xs, ys (uint16, by column then\n"
     "row) of colors (bytes, 0 to color_count - 1), with palettes (uint16 sets of colours) and\n"
     "sprites 8 wide and height tall: the best grid's first, then those of at most budget\n"
     "nodes of the search, none where the bound at the start passes most (-1: always)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition =
    stateless_module("palimar._sprites",
                     "Drawn characters into metasprites: the search for the sprites, for\n"
                     "palimar.importing.",
                     functions);

}  // namespace

PyMODINIT_FUNC PyInit__sprites() { return PyModuleDef_Init(&definition); }
