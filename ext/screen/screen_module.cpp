// The module palimar._screen: whole screens of the console drawn on the shared pixel core.

#include "python/python.hpp"
#include "screen/parameters.hpp"
#include "screen/render_screen.hpp"

namespace {

PyDoc_STRVAR(render_screen_doc,
             "render_screen(pattern_tables, nametables, palette, oam=None, *, scroll=(0, 0), "
             "mirroring='horizontal', background_table=0, sprite_table=0, sprite_size=8, "
             "sprite_limit=8, show_left_background=True, show_left_sprites=True, rows=None, "
             "out=None, master_palette=None)\n"
             "--\n\n"
             "Draw the console's screen, background and sprites, as a 240 x 256 uint32 "
             "picture.");

PyMethodDef methods[] = {
    {"render_screen", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(render_screen)),
     METH_FASTCALL | METH_KEYWORDS, render_screen_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "palimar._screen",
    "Whole screens of the console: nametables, attribute tables and sprites composed.",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Single-phase initialisation: the module keeps process-wide state, and the interpreter
// refuses such a module in subinterpreters of their own.
PyMODINIT_FUNC PyInit__screen() {
    if (!intern_parameter_names()) {
        return nullptr;
    }
    prepare_render_screen();
    return PyModule_Create(&definition);
}
