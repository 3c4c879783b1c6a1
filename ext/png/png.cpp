// The module's entry point and definition. It loads nothing but the interpreter, so that
// reading a PNG needs no NumPy.

#include "calls.hpp"
#include "python/stateless_module.hpp"

namespace {

// METH_FASTCALL tells the interpreter the real three-parameter signature, so the flag must change
// together with the function behind the cast. The text up to "--" is what Python shows as the
// signature, and the null entry ends the table.
PyMethodDef functions[] = {
    {"header", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(header)), METH_FASTCALL,
     "header(ihdr, /)\n--\n\n"
     "(width, height, bytes of the inflated scanlines) of the image whose IHDR body is ihdr,\n"
     "or, as a str, why its pixels are not read here."},
    {"pixels", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pixels)), METH_FASTCALL,
     "pixels(ihdr, scanlines, plte, trns, out=None, /)\n--\n\n"
     "The native 0xAARRGGBB pixels, row-major, of the image whose IHDR body is ihdr and whose\n"
     "IDAT data inflate to scanlines, in the colours of the PLTE and tRNS bodies (None where\n"
     "the file has none): a new bytes object, or written into the writable C-contiguous\n"
     "buffer out of exactly 4 bytes a pixel, and then None. Or, as a str, why they are not\n"
     "read here, after which out holds nothing of use."},
    {nullptr, nullptr, 0, nullptr},
};

// Has static storage because the interpreter keeps using the definition after the init function
// returns.
PyModuleDef definition = stateless_module(
    "palimar._png", "The pixels of the PNG files that palimar reads without an imaging library.",
    functions);

}  // namespace

// Returns the definition and not a finished module: the interpreter then creates the module itself
// and applies the slots.
PyMODINIT_FUNC PyInit__png() { return PyModuleDef_Init(&definition); }
