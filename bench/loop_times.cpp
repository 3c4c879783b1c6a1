// The blitter of palimar.tilvex without Python: picture::blit, with the row loops of one kind
// built in (LOOP_KIND: scalar, masked_stores, blends or avx512; picked, the loops that the CPU
// gets), called in a C++ loop on the pictures and positions of the benchmark's cases. The benchmark
// adds its time to the floor's, so that what a blit costs beyond its arguments and views is seen
// apart from the interpreter. The screens of palimar._screen are timed the same way: their
// drawing alone, picture::draw_screen, apart from the call's arguments.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "picture/blitter.hpp"
#include "picture/palette.hpp"
#include "picture/screen.hpp"
#include "picture/vector_rows.hpp"

#define CONCATENATED(a, b) a##b
#define JOINED(a, b) CONCATENATED(a, b)
#define QUOTED(name) #name
#define NAME_OF(name) QUOTED(name)

namespace {

// One argument set of a blit, its two views held for as long as the set lives.
struct blit_arguments {
    Py_buffer source{};
    Py_buffer destination{};
    bool source_held = false;
    bool destination_held = false;
    picture::pixel_grid source_grid;
    picture::pixel_grid destination_grid;
    picture::blit_extents extents;
    std::int32_t y = 0;
    std::int32_t x = 0;

    blit_arguments() = default;
    blit_arguments(const blit_arguments&) = delete;
    blit_arguments& operator=(const blit_arguments&) = delete;
    ~blit_arguments() {
        if (destination_held) {
            PyBuffer_Release(&destination);
        }
        if (source_held) {
            PyBuffer_Release(&source);
        }
    }
};

bool grid_of(PyObject* array, int flags, Py_buffer& view, bool& held, picture::pixel_grid& grid) {
    if (PyObject_GetBuffer(array, &view, flags) < 0) {
        return false;
    }
    held = true;
    if (view.ndim != 2 || view.itemsize != 4 || view.strides == nullptr) {
        PyErr_SetString(PyExc_ValueError, "expected a two-dimensional array of 4-byte pixels");
        return false;
    }
    grid = {static_cast<std::byte*>(view.buf),
            view.shape[0],
            view.shape[1],
            view.strides[0],
            view.strides[1],
            (flags & PyBUF_WRITABLE) != 0};
    return true;
}

bool read_set(PyObject* set, blit_arguments& arguments) {
    PyObject* source = nullptr;
    PyObject* destination = nullptr;
    int y = 0;
    int x = 0;
    if (!PyArg_ParseTuple(set, "OO(ii)", &source, &destination, &y, &x) ||
        !grid_of(source, PyBUF_STRIDES | PyBUF_FORMAT, arguments.source, arguments.source_held,
                 arguments.source_grid) ||
        !grid_of(destination, PyBUF_STRIDES | PyBUF_FORMAT | PyBUF_WRITABLE, arguments.destination,
                 arguments.destination_held, arguments.destination_grid)) {
        return false;
    }
    arguments.extents = {arguments.source_grid.height, arguments.source_grid.width,
                         arguments.destination_grid.height, arguments.destination_grid.width};
    arguments.y = y;
    arguments.x = x;
    return true;
}

// blits(argument_sets, rounds): every (source, destination, (y, x)) of the list blitted once a
// round, in order, for rounds rounds. The views are taken before the loop and released after it.
PyObject* blits(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2 || !PyList_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "blits(argument_sets: list, rounds: int)");
        return nullptr;
    }
    const Py_ssize_t rounds = PyLong_AsSsize_t(args[1]);
    if (rounds == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    const Py_ssize_t count = PyList_GET_SIZE(args[0]);
    std::vector<blit_arguments> sets(static_cast<std::size_t>(count));
    for (Py_ssize_t k = 0; k < count; ++k) {
        if (!read_set(PyList_GET_ITEM(args[0], k), sets[static_cast<std::size_t>(k)])) {
            return nullptr;
        }
    }
    for (Py_ssize_t round = 0; round < rounds; ++round) {
        for (const blit_arguments& set : sets) {
            picture::blit(set.source_grid, set.destination_grid, set.extents, set.y, set.x);
        }
    }
    Py_RETURN_NONE;
}

// A byte string's bytes, at least `size` of them, or null with TypeError set.
const std::uint8_t* bytes_of(PyObject* object, Py_ssize_t size) {
    if (!PyBytes_Check(object) || PyBytes_GET_SIZE(object) < size) {
        PyErr_Format(PyExc_TypeError, "expected bytes of at least %zd", size);
        return nullptr;
    }
    return reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object));
}

// screens(pattern_tables, nametables, palette, oam, x, y, lead, rounds): the screen of 8,192
// bytes of pattern tables, two nametables of horizontal mirroring, 32 of palette RAM and OAM,
// scrolled by (x, y), drawn rounds times into a picture of its own whose rows start lead pixels
// past a 64-byte boundary, as render_screen draws into out.
PyObject* screens(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 8) {
        PyErr_SetString(PyExc_TypeError,
                        "screens(pattern_tables, nametables, palette, oam, x, y, lead, rounds)");
        return nullptr;
    }
    const std::uint8_t* tables = bytes_of(args[0], 2 * picture::pattern_table_bytes);
    const std::uint8_t* names = tables ? bytes_of(args[1], 2 * picture::nametable_bytes) : nullptr;
    const std::uint8_t* palette = names ? bytes_of(args[2], picture::palette_ram_bytes) : nullptr;
    const std::uint8_t* oam = palette ? bytes_of(args[3], picture::oam_bytes) : nullptr;
    if (oam == nullptr) {
        return nullptr;
    }
    const long x = PyLong_AsLong(args[4]);
    const long y = PyLong_AsLong(args[5]);
    const long lead = PyLong_AsLong(args[6]);
    const Py_ssize_t rounds = PyLong_AsSsize_t(args[7]);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    auto scene = std::make_unique<picture::screen_scene>();
    std::memcpy(scene->pattern_tables, tables, sizeof scene->pattern_tables);
    picture::place_nametables(
        *scene, names,
        *picture::find_arrangement(2 * picture::nametable_bytes, picture::mirroring::horizontal));
    std::uint32_t master[picture::palette_size];
    for (std::size_t k = 0; k < picture::palette_size; ++k) {
        master[k] = picture::opaque_alpha | picture::built_in_palette()[k];
    }
    picture::set_colors(*scene, {palette, picture::palette_ram_bytes}, {master});
    std::memcpy(scene->oam, oam, picture::oam_bytes);
    scene->sprites = true;
    for (int row = 0; row < picture::screen_height; ++row) {
        scene->scroll_x[row] = static_cast<std::uint16_t>(x % picture::world_width);
        scene->scroll_y[row] = static_cast<std::uint16_t>(y % picture::world_height);
    }
    const std::size_t bytes = picture::screen_height * picture::screen_width * 4;
    std::unique_ptr<std::byte, decltype(&std::free)> memory(
        static_cast<std::byte*>(std::aligned_alloc(64, bytes + 64)), &std::free);
    if (!memory) {
        return PyErr_NoMemory();
    }
    const picture::pixel_grid out{memory.get() + 4 * (lead % 16), picture::screen_height,
                                  picture::screen_width, picture::screen_width * 4, 4, true};
    for (Py_ssize_t round = 0; round < rounds; ++round) {
        picture::draw_screen(*scene, out, 0, picture::screen_height);
    }
    Py_RETURN_NONE;
}

// The loops this build got: the kind it was built for (or the CPU's pick), scalar on a CPU
// without AVX2.
PyObject* loops(PyObject*, PyObject*) {
    return PyUnicode_FromString(picture::kind_of(picture::chosen_row_loops()).name);
}

PyMethodDef methods[] = {
    {"blits", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(blits)), METH_FASTCALL,
     nullptr},
    {"screens", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(screens)),
     METH_FASTCALL, nullptr},
    {"loops", loops, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    NAME_OF(JOINED(loop_times_, LOOP_KIND)),
    "palimar's blitter and screens timed without Python, with one kind of row loops.",
    0,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC JOINED(PyInit_loop_times_, LOOP_KIND)() { return PyModule_Create(&definition); }
