// The module palimar._screen: whole screens of the console drawn on the shared pixel core.

#include "python/python.hpp"
#include "python/row_loops.hpp"
#include "screen/parameters.hpp"
#include "screen/render_screen.hpp"
#include "screen/scene.hpp"
#include "screen/screen_events.hpp"

namespace {

// The interpreter cuts the text before the "--" line off the docstring and offers it as the
// signature. It is text alone: bind_arguments does the binding, so a parameter changed there has
// to be changed here by hand.
PyDoc_STRVAR(render_screen_doc,
             "render_screen(pattern_tables, nametables, palette, oam=None, *, scroll=(0, 0), "
             "mirroring='horizontal', background_table=0, sprite_table=0, sprite_size=8, "
             "sprite_limit=8, show_left_background=True, show_left_sprites=True, "
             "show_background=True, show_sprites=True, greyscale=False, emphasis=0, ctrl=None, "
             "mask=None, rows=None, out=None, master_palette=None)\n"
             "--\n\n"
             "Draw the console's screen, background and sprites, as a 240 x 256 uint32 "
             "picture.");

// The same signature without out, as takes_out is false in screen_events_signature.
PyDoc_STRVAR(screen_events_doc,
             "screen_events(pattern_tables, nametables, palette, oam=None, *, scroll=(0, 0), "
             "mirroring='horizontal', background_table=0, sprite_table=0, sprite_size=8, "
             "sprite_limit=8, show_left_background=True, show_left_sprites=True, "
             "show_background=True, show_sprites=True, greyscale=False, emphasis=0, ctrl=None, "
             "mask=None, rows=None, master_palette=None)\n"
             "--\n\n"
             "The sprite-0 hit and the sprite overflow of the screen that render_screen would "
             "draw.");

PyDoc_STRVAR(row_loops_in_use_doc,
             "row_loops_in_use()\n--\n\n"
             "(loops, chosen_by, vendor, family, model): the row loops that the pixel core "
             "runs, what chose them (\"cpu\", \"PALIMAR_ROW_LOOPS\" or \"build\") and the "
             "CPU.");

// The flags tell the interpreter how to call each pointer, so they must agree with the function's
// real parameters; the casts hide a mismatch from the compiler. row_loops_in_use already has the
// type PyCFunction and needs no cast.
PyMethodDef methods[] = {
    {"render_screen", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(render_screen)),
     METH_FASTCALL | METH_KEYWORDS, render_screen_doc},
    {"screen_events", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(screen_events)),
     METH_FASTCALL | METH_KEYWORDS, screen_events_doc},
    {"row_loops_in_use", row_loops_in_use, METH_NOARGS, row_loops_in_use_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 says that the state lives in globals, so none is allocated for each module.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "palimar._screen",
    "Whole screens of the console: nametables, attribute tables and sprites composed, and the "
    "events of the status register.",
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
    // Comes first, so that a refused PALIMAR_ROW_LOOPS ends the import with its ImportError before
    // any state is set up.
    if (!row_loops_accepted()) {
        return nullptr;
    }
    if (!intern_parameter_names()) {
        return nullptr;
    }
    prepare_scenes();
    PyObject* module = PyModule_Create(&definition);
    // A null module skips this step and is returned below with the exception that PyModule_Create
    // set. If the type cannot be added, the reference held here is dropped, or the module would
    // leak.
    if (module != nullptr && !prepare_screen_events(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
