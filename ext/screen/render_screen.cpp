#include "screen/render_screen.hpp"

#include <array>
#include <iterator>

#include "picture/palette.hpp"
#include "picture/screen.hpp"
#include "python/py_ref.hpp"
#include "screen/arguments.hpp"
#include "screen/parameters.hpp"

namespace {

using picture::screen_scene;

// Kept for the life of the process.
PyObject* numpy_empty = nullptr;
PyObject* screen_shape = nullptr;
PyObject* pixel_dtype = nullptr;
std::uint32_t built_in_master[picture::palette_size];

constexpr std::size_t pattern_table_lengths[] = {picture::pattern_table_bytes,
                                                 2 * picture::pattern_table_bytes};
constexpr std::size_t nametable_lengths[] = {picture::nametable_bytes, 2 * picture::nametable_bytes,
                                             4 * picture::nametable_bytes};
constexpr std::size_t palette_lengths[] = {picture::palette_ram_bytes / 2,
                                           picture::palette_ram_bytes};
constexpr std::size_t oam_lengths[] = {picture::oam_bytes};
constexpr int table_numbers[] = {0, 1};
constexpr int sprite_sizes[] = {8, 16};

// The given argument, or the default where it was not given.
PyObject* given_or(PyObject* argument, PyObject* fallback) {
    return argument != nullptr ? argument : fallback;
}

bool convert_scene(const bound_arguments& bound, screen_scene& scene, int& first, int& stop) {
    std::size_t size = 0;
    if (!copy_bytes(bound[parameter::pattern_tables], parameter::pattern_tables,
                    pattern_table_lengths, scene.pattern_tables[0], size)) {
        return false;
    }
    if (size == picture::pattern_table_bytes) {
        std::copy(std::begin(scene.pattern_tables[0]), std::end(scene.pattern_tables[0]),
                  scene.pattern_tables[1]);
    }
    std::uint8_t given[4 * picture::nametable_bytes];
    std::size_t nametable_size = 0;
    if (!copy_bytes(bound[parameter::nametables], parameter::nametables, nametable_lengths, given,
                    nametable_size)) {
        return false;
    }
    std::uint8_t palette_ram[picture::palette_ram_bytes];
    std::size_t palette_size = 0;
    if (!copy_bytes(bound[parameter::palette], parameter::palette, palette_lengths, palette_ram,
                    palette_size)) {
        return false;
    }
    PyObject* oam = given_or(bound[parameter::oam], Py_None);
    if (oam != Py_None) {
        if (!copy_bytes(oam, parameter::oam, oam_lengths, scene.oam, size)) {
            return false;
        }
        if (palette_size < picture::palette_ram_bytes) {
            PyErr_SetString(PyExc_ValueError,
                            "render_screen() argument 'oam' must be None with a 16-byte palette "
                            "(sprites need the 32-byte one)");
            return false;
        }
        scene.sprites = true;
    }
    picture::mirroring mode = picture::mirroring::horizontal;
    int background_table = 0;
    int sprite_table = 0;
    int sprite_size = 8;
    if (bound[parameter::scroll] != nullptr && !convert_scroll(bound[parameter::scroll], scene)) {
        return false;
    }
    if (bound[parameter::mirroring] != nullptr &&
        !convert_mirroring(bound[parameter::mirroring], mode)) {
        return false;
    }
    if (bound[parameter::background_table] != nullptr &&
        !convert_choice(bound[parameter::background_table], parameter::background_table,
                        table_numbers, background_table)) {
        return false;
    }
    if (bound[parameter::sprite_table] != nullptr &&
        !convert_choice(bound[parameter::sprite_table], parameter::sprite_table, table_numbers,
                        sprite_table)) {
        return false;
    }
    if (bound[parameter::sprite_size] != nullptr &&
        !convert_choice(bound[parameter::sprite_size], parameter::sprite_size, sprite_sizes,
                        sprite_size)) {
        return false;
    }
    if (bound[parameter::sprite_limit] != nullptr &&
        !convert_sprite_limit(bound[parameter::sprite_limit], scene.sprite_limit)) {
        return false;
    }
    if (!convert_flag(given_or(bound[parameter::show_left_background], Py_True),
                      scene.show_left_background) ||
        !convert_flag(given_or(bound[parameter::show_left_sprites], Py_True),
                      scene.show_left_sprites)) {
        return false;
    }
    if (!convert_rows(given_or(bound[parameter::rows], Py_None), first, stop)) {
        return false;
    }
    const std::uint32_t* master = built_in_master;
    std::uint32_t chosen_master[picture::palette_size];
    PyObject* master_argument = given_or(bound[parameter::master_palette], Py_None);
    if (master_argument != Py_None) {
        if (!convert_master_palette(master_argument, chosen_master)) {
            return false;
        }
        master = chosen_master;
    }
    const picture::nametable_arrangement* arrangement =
        picture::find_arrangement(nametable_size, mode);
    picture::place_nametables(scene, given, *arrangement);
    picture::set_colors(scene, {palette_ram, palette_size}, master);
    scene.background_table = static_cast<std::uint8_t>(background_table);
    scene.sprite_table = static_cast<std::uint8_t>(sprite_table);
    scene.sprite_height = static_cast<std::uint8_t>(sprite_size);
    return true;
}

// numpy.empty, the shape and the dtype, taken at the first picture made.
bool take_numpy() {
    if (numpy_empty != nullptr) {
        return true;
    }
    py_ref numpy(PyImport_ImportModule("numpy"));
    if (!numpy) {
        return false;
    }
    py_ref empty(PyObject_GetAttrString(numpy.get(), "empty"));
    py_ref uint32(empty ? PyObject_GetAttrString(numpy.get(), "uint32") : nullptr);
    py_ref dtype(uint32 ? PyObject_CallMethod(numpy.get(), "dtype", "O", uint32.get()) : nullptr);
    py_ref shape(dtype ? Py_BuildValue("(ii)", picture::screen_height, picture::screen_width)
                       : nullptr);
    if (!shape) {
        return false;
    }
    numpy_empty = empty.release();
    pixel_dtype = dtype.release();
    screen_shape = shape.release();
    return true;
}

}  // namespace

void prepare_render_screen() noexcept {
    picture::fill_palette();
    for (std::size_t k = 0; k < picture::palette_size; ++k) {
        built_in_master[k] = picture::opaque_alpha | picture::palette[k];
    }
}

PyObject* render_screen(PyObject*, PyObject* const* arguments, Py_ssize_t positional,
                        PyObject* keyword_names) {
    bound_arguments bound;
    if (!bind_arguments(arguments, PyVectorcall_NARGS(positional), keyword_names, bound)) {
        return nullptr;
    }
    screen_scene scene;
    int first = 0;
    int stop = 0;
    if (!convert_scene(bound, scene, first, stop)) {
        return nullptr;
    }
    PyObject* out = given_or(bound[parameter::out], Py_None);
    py_ref picture;
    if (out == Py_None) {
        if (bound[parameter::rows] != nullptr && bound[parameter::rows] != Py_None) {
            PyErr_SetString(PyExc_ValueError,
                            "render_screen() argument 'rows' needs 'out' to draw into");
            return nullptr;
        }
        if (!take_numpy()) {
            return nullptr;
        }
        PyObject* empty_arguments[] = {screen_shape, pixel_dtype};
        picture = py_ref(PyObject_Vectorcall(numpy_empty, empty_arguments, 2, nullptr));
        if (!picture) {
            return nullptr;
        }
    } else {
        picture = py_ref::borrow(out);
    }
    buffer_view view;
    picture::pixel_grid grid;
    if (!acquire_out(picture.get(), view, grid)) {
        return nullptr;
    }
    // Every argument has been checked, so the drawing cannot fail; it reads only the scene's
    // own copies and writes only the view held, so other threads may run meanwhile.
    Py_BEGIN_ALLOW_THREADS;
    picture::draw_screen(scene, grid, first, stop);
    Py_END_ALLOW_THREADS;
    view.release();
    return picture.release();
}
