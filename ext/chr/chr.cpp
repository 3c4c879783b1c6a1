// The module's entry point and definition.

#include "calls.hpp"
#include "python/row_loops.hpp"
#include "python/stateless_module.hpp"

namespace {

// METH_FASTCALL without METH_KEYWORDS makes the interpreter refuse keywords, but the number of
// positional arguments arrives unchecked, so decode and encode each test it first.
PyMethodDef functions[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decode)), METH_FASTCALL,
     "decode(chr, numbers, /)\n--\n\n"
     "Writes the colour numbers of the tiles of chr (16 bytes a tile) into the writable\n"
     "buffer numbers (64 bytes a tile), row-major. Both must be C-contiguous."},
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encode)), METH_FASTCALL,
     "encode(numbers, /)\n--\n\n"
     "The CHR bytes of the tiles given as 64 colour numbers apiece in the C-contiguous\n"
     "buffer numbers; or, if a value is above 3, the index of the first such value."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = stateless_module(
    "palimar._chr", "CHR banks to colour numbers and back, for palimar.tiles.", functions);

}  // namespace

PyMODINIT_FUNC PyInit__chr() {
    // Decided before the definition is handed over, so a refusal fails the import. A null return
    // here requires an exception to be set.
    if (!row_loops_accepted()) {
        return nullptr;
    }
    return PyModuleDef_Init(&definition);
}
