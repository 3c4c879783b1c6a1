// The module palimar._fit: the exact search for screens that draw pictures.

#include "fit/calls.hpp"
#include "python/stateless_module.hpp"

namespace {

// Binds three functions defined elsewhere to Python and hands the interpreter the definition from
// which it builds the module. The table feeds the definition, and the init function returns that
// definition. METH_FASTCALL without METH_KEYWORDS passes the arguments as a plain array with a
// count, so keywords are refused, as the "/" in each signature says. CPython splits each docstring
// at "--\n\n" and serves the part before it as __text_signature__, so that separator must stay
// exact. The null entry ends the table.
PyMethodDef functions[] = {
    {"master_entries", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(master_entries)),
     METH_FASTCALL,
     "master_entries(master_palette, /)\n--\n\n"
     "The 64 colours 0xRRGGBB of master_palette (64 uint32 pixels, or None for the built-in\n"
     "ones) and, as 64 bytes, the entry the data uses for the colour of each: 0x0F for black,\n"
     "else the lowest entry of that colour, never 0x0D; 64 for a colour only 0x0D has."},
    {"entries", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entries)), METH_FASTCALL,
     "entries(keys, master_palette, /)\n--\n\n"
     "(bytes, missing, clear): the data entry of each of the 61,440 pixels of keys (uint32,\n"
     "colour 0xRRGGBB in the low bits), 64 for a colour not in the master palette, how many\n"
     "pixels are such, and the first pixel whose top byte is below 0xFF (-1 for none)."},
    {"import_screens", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(import_screens)),
     METH_FASTCALL,
     "import_screens(pictures, table, backdrop, tiles=None, first_tile=0, blank_tile=False, /)"
     "\n--\n\n"
     "The data of screens drawn from pictures of 61,440 master-palette entries each:\n"
     "('ok', pattern_table, tiles, ((nametable, palette), ...)), or (reason, picture,\n"
     "((area, colours), ...), tiles needed, whether earlier pictures had tiles). table fixes\n"
     "the backdrop and the 12 palette entries (64 for none), backdrop the backdrop alone;\n"
     "entry 64 in a picture is drawn with the backdrop. tiles is a pattern table whose drawn\n"
     "tiles are kept at their numbers, new ones filling its all-zero tiles from first_tile\n"
     "on, tile 0 kept blank with blank_tile: all three or none."},
    {nullptr, nullptr, 0, nullptr},
};

// Static and not const, since PyModuleDef_Init writes to it and the interpreter keeps pointers to
// it and to the function table.
PyModuleDef definition =
    stateless_module("palimar._fit",
                     "Pictures into screens: the search for tiles, nametables and palettes, for\n"
                     "palimar.screen_import.",
                     functions);

}  // namespace

// Multi-phase initialisation: this returns the definition, not a module, which the import
// machinery then creates. The suffix after PyInit_ must match the last part of the module's dotted
// name, or the import finds no entry point.
PyMODINIT_FUNC PyInit__fit() { return PyModuleDef_Init(&definition); }
