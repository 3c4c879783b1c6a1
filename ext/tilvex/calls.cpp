#include "calls.hpp"

#include "arrays.hpp"
#include "conversions.hpp"
#include "numpy_interface.hpp"
#include "picture/blitter.hpp"
#include "picture/palette.hpp"
#include "picture/tile_decoder.hpp"
#include "python/py_ref.hpp"
#include "traceback.hpp"

namespace {

// The lines of the steps that can fail, as traceback entries give them.
namespace line {
constexpr int get_color = 73;
constexpr int get_color_index = 74;
constexpr int blit = 77;
constexpr int blit_y = 87;
constexpr int blit_x = 88;
constexpr int blit_read = 99;
constexpr int blit_write = 102;
constexpr int render_tile = 105;
constexpr int tile_transparent = 117;
constexpr int tile_colored = 120;
// The failed type test of an array argument adds no entry.
constexpr int no_entry = 0;
}  // namespace line

// A call's outcome: its result, or the line of the step that failed with the exception set.
struct outcome {
    // A new reference that passes to the caller, or null with an exception set.
    PyObject* result;
    int line;
};

outcome succeeded(PyObject* result) { return {result, line::no_entry}; }
outcome failed_at(int line) { return {nullptr, line}; }

// Adds the entry after everything the call held is released.
PyObject* finish(text function, outcome done) {
    // A failure with no_entry keeps its exception but gains no traceback entry, as after a failed
    // array type test.
    if (done.result == nullptr && done.line != line::no_entry) {
        add_traceback({function, done.line});
    }
    return done.result;
}

constexpr text get_color_variables[] = {text::index};

// The parameters must stay first and in order: blit_signature spans the first three entries, and
// blit_body reads them by position as bound[0] to bound[2].
constexpr text blit_variables[] = {
    text::source,
    text::destination,
    text::coordinate,
    text::value,
    text::source_height,
    text::source_width,
    text::destination_height,
    text::destination_width,
    text::y,
    text::x,
    text::i_source_start,
    text::j_source_start,
    text::i_source_stop,
    text::j_source_stop,
    text::i_source,
    text::j_source,
    text::i_destination,
    text::j_destination,
};

constexpr text render_tile_variables[] = {
    text::rom,         text::address,     text::colors,       text::destination, text::x,
    text::y,           text::lower_value, text::higher_value, text::lower_bit,   text::higher_bit,
    text::color_index, text::color,       text::rgb,
};

// The span lengths must equal the bound_arguments counts in the bodies, 1, 3 and 4, since binding
// fills one slot per parameter.
constexpr signature get_color_signature{text::get_color, std::span(get_color_variables, 1)};
constexpr signature blit_signature{text::blit, std::span(blit_variables, 3)};
constexpr signature render_tile_signature{text::render_tile, std::span(render_tile_variables, 4)};

outcome get_color_body(PyObject* const* arguments, std::size_t nargsf, PyObject* keywords) {
    bound_arguments<1> bound;
    if (!bind_arguments(get_color_signature, arguments, nargsf, keywords, bound.slots())) {
        return failed_at(line::get_color);
    }
    std::int64_t index;
    if (!convert_index(bound[0], index)) {
        return failed_at(line::get_color_index);
    }
    // Negative indices do not count from the end as in a Python sequence: -1 raises IndexError
    // like an index past the end. The test must precede the palette read, and the message spells
    // out the bounds, so it has to follow any change of palette_size.
    if (index < 0 || index >= static_cast<std::int64_t>(picture::palette_size)) {
        PyErr_Format(PyExc_IndexError, "master-palette index %lld is out of range 0 to 63",
                     static_cast<long long>(index));
        return failed_at(line::get_color_index);
    }
    // The pixel is made anew by the interpreter's own integer OR, the constant on the left, so
    // that every call gets an int of its own and an exhausted heap is an error like any other.
    // Both operands are exact ints, so int's own slot is what PyNumber_Or would pick; calling it
    // directly saves the dispatch.
    py_ref entry(PyLong_FromUnsignedLong(picture::palette[index]));
    if (!entry) {
        return failed_at(line::get_color_index);
    }
    PyObject* pixel = PyLong_Type.tp_as_number->nb_or(state.opaque_alpha, entry.get());
    if (pixel == nullptr) {
        return failed_at(line::get_color_index);
    }
    return succeeded(pixel);
}

PyObject* get_color(PyObject*, PyObject* const* arguments, std::size_t nargsf, PyObject* keywords) {
    return finish(text::qualified_get_color, get_color_body(arguments, nargsf, keywords));
}

// Fetches coordinate[index] and converts it; the item is released either way. Kept out of
// line: the common coordinate, a tuple of two small ints, is read inline by coordinate_item.
[[gnu::noinline]] bool converted_item(PyObject* coordinate, Py_ssize_t index,
                                      std::int32_t& result) {
    PyObject* item = item_by_index(coordinate, index);
    if (item == nullptr) {
        return false;
    }
    const bool converted = convert_int32(item, result);
    Py_DECREF(item);
    return converted;
}

inline bool coordinate_item(PyObject* coordinate, Py_ssize_t index, std::int32_t& result) {
    // small_int32_item sets no exception when it declines, so converted_item can start over from
    // the coordinate. In (3, 2.0) the 3 is read in place, while 2.0 goes through float's __int__
    // and becomes 2.
    return small_int32_item(coordinate, index, result) || converted_item(coordinate, index, result);
}

// Every call but the plain one below: by keyword, with subclasses of ndarray (whose exports may
// run the caller's code) or with a coordinate whose items are fetched or converted. Each
// argument is held from its binding on.
[[gnu::noinline]] outcome blit_bound(PyObject* const* arguments, std::size_t nargsf,
                                     PyObject* keywords) {
    bound_arguments<3> bound;
    if (!bind_arguments(blit_signature, arguments, nargsf, keywords, bound.slots())) {
        return failed_at(line::blit);
    }
    PyObject* source_array = bound[0];
    PyObject* destination_array = bound[1];
    if (!check_array_type(source_array, "source") ||
        !check_array_type(destination_array, "destination")) {
        return failed_at(line::no_entry);
    }
    // Declared in acquisition order, so the destination's view is released first.
    grid_view source;
    grid_view destination;
    if (!source.acquire_pixel_grid(source_array, access_mode::read) ||
        !destination.acquire_pixel_grid(destination_array, access_mode::write)) {
        return failed_at(line::blit);
    }
    picture::blit_extents extents;
    array_extents(source_array, source.grid().height, source.grid().width, extents.source_height,
                  extents.source_width);
    array_extents(destination_array, destination.grid().height, destination.grid().width,
                  extents.destination_height, extents.destination_width);
    std::int32_t y;
    if (!coordinate_item(bound[2], 0, y)) {
        return failed_at(line::blit_y);
    }
    std::int32_t x;
    if (!coordinate_item(bound[2], 1, x)) {
        return failed_at(line::blit_x);
    }
    const picture::blit_outcome copied =
        picture::blit(source.grid(), destination.grid(), extents, y, x);
    if (copied.fault != picture::blit_fault::none) {
        PyErr_Format(PyExc_IndexError, "Out of bounds on buffer access (axis %d)",
                     static_cast<int>(copied.axis));
        return failed_at(copied.fault == picture::blit_fault::read ? line::blit_read
                                                                   : line::blit_write);
    }
    destination.release_pixel_grid(release_after::success);
    source.release_pixel_grid(release_after::success);
    return succeeded(Py_NewRef(Py_None));
}

// Two exact arrays: each exports a view of its own extents, so the clip to the grids keeps every
// access inside them.
outcome blit_arrays(PyObject* source_array, PyObject* destination_array, std::int32_t y,
                    std::int32_t x) {
    // Declared in acquisition order, so the destination's view is released first.
    grid_view source;
    grid_view destination;
    if (!source.acquire_pixel_grid(source_array, access_mode::read) ||
        !destination.acquire_pixel_grid(destination_array, access_mode::write)) {
        return failed_at(line::blit);
    }
    picture::blit_grids(source.grid(), destination.grid(), y, x);
    destination.release_pixel_grid(release_after::success);
    source.release_pixel_grid(release_after::success);
    return succeeded(Py_NewRef(Py_None));
}

// The common call: two exact arrays and an exact tuple or list of two small ints, all by
// position. Until its views are taken nothing runs but NumPy's export of an exact array, which
// calls none of the caller's code, and from then on each array is held by its view: so the
// arguments are used where they lie, without references of their own. The coordinate, which
// nothing can change meanwhile, is read first. Every other call holds its arguments.
outcome blit_body(PyObject* const* arguments, std::size_t nargsf, PyObject* keywords) {
    PyTypeObject* ndarray = ndarray_type();
    std::int32_t y;
    std::int32_t x;
    if (keywords == nullptr && PyVectorcall_NARGS(nargsf) == 3 &&
        Py_IS_TYPE(arguments[0], ndarray) && Py_IS_TYPE(arguments[1], ndarray) &&
        small_int32_item(arguments[2], 0, y) && small_int32_item(arguments[2], 1, x)) [[likely]] {
        return blit_arrays(arguments[0], arguments[1], y, x);
    }
    return blit_bound(arguments, nargsf, keywords);
}

PyObject* blit(PyObject*, PyObject* const* arguments, std::size_t nargsf, PyObject* keywords) {
    return finish(text::qualified_blit, blit_body(arguments, nargsf, keywords));
}

// Raises the exception of a failed draw and gives the line of its entry.
int raise_tile_fault(const picture::tile_outcome& drawn, picture::byte_span rom,
                     std::uint16_t address, picture::byte_span colors) {
    switch (drawn.fault) {
        case picture::tile_fault::rom_too_short:
            // A tile takes 16 bytes, so address 16 needs bytes 16 to 31. The sum is made in
            // unsigned int and does not wrap at 16 bits: address 65535 gives 65550 as the last
            // byte.
            PyErr_Format(PyExc_IndexError,
                         "rom of %zu byte%s holds no tile at address %u (the tile needs bytes "
                         "%u to %u)",
                         rom.size, rom.size == 1 ? "" : "s", unsigned{address}, unsigned{address},
                         address + 15u);
            return line::render_tile;
        case picture::tile_fault::colors_too_short:
            // Colour number 0 has no entry in colors, so the others are shifted by one: number 3
            // reads colors[2], and a colors of 2 bytes is too short for it.
            PyErr_Format(
                PyExc_IndexError, "colour number %u needs colors[%u], but colors holds %zu byte%s",
                drawn.color_index, drawn.color_index - 1, colors.size, colors.size == 1 ? "" : "s");
            return line::tile_colored;
        case picture::tile_fault::color_out_of_range:
            PyErr_Format(PyExc_IndexError,
                         "master-palette index %u in colors[%u] is out of range 0 to 63",
                         unsigned{drawn.color}, drawn.color_index - 1);
            return line::tile_colored;
        case picture::tile_fault::out_of_bounds:
            PyErr_Format(PyExc_IndexError, "Out of bounds on buffer access (axis %d)",
                         static_cast<int>(drawn.axis));
            // Pixels of colour number 0 are written by a step of their own, with its own traceback
            // line.
            return drawn.color_index == 0 ? line::tile_transparent : line::tile_colored;
        case picture::tile_fault::none:
            break;
    }
    return line::no_entry;
}

outcome render_tile_body(PyObject* const* arguments, std::size_t nargsf, PyObject* keywords) {
    // Declared first and so destroyed last: the arguments outlive the exports and the view taken
    // from them.
    bound_arguments<4> bound;
    if (!bind_arguments(render_tile_signature, arguments, nargsf, keywords, bound.slots())) {
        return failed_at(line::render_tile);
    }
    held_bytes rom;
    std::uint16_t address;
    held_bytes colors;
    // Converted from left to right up to the first failure. convert_uint16 may run an __int__ of
    // the caller's; by then a bytearray rom is already pinned by its export.
    if (!rom.hold(bound[0]) || !convert_uint16(bound[1], address) || !colors.hold(bound[2])) {
        return failed_at(line::render_tile);
    }
    PyObject* destination_array = bound[3];
    // None skips the type test because acquire_pixel_grid turns it into the empty grid; draw_tile
    // is called all the same.
    if (destination_array != Py_None && !check_array_type(destination_array, "destination")) {
        return failed_at(line::no_entry);
    }
    grid_view destination;
    if (!destination.acquire_pixel_grid(destination_array, access_mode::write)) {
        return failed_at(line::render_tile);
    }
    const picture::tile_outcome drawn =
        picture::draw_tile(rom.bytes(), address, colors.bytes(), destination.grid());
    if (drawn.fault != picture::tile_fault::none) {
        // The exception is raised before the return releases rom, colors and the view; that
        // release happens with the exception pending, which is the default case of
        // release_pixel_grid.
        return failed_at(raise_tile_fault(drawn, rom.bytes(), address, colors.bytes()));
    }
    destination.release_pixel_grid(release_after::success);
    return succeeded(Py_NewRef(Py_None));
}

PyObject* render_tile(PyObject*, PyObject* const* arguments, std::size_t nargsf,
                      PyObject* keywords) {
    return finish(text::qualified_render_tile, render_tile_body(arguments, nargsf, keywords));
}

}  // namespace

// Each row must name the signature that its call binds with, and its line must be the one the body
// reports when binding fails.
const function_definition function_definitions[function_count] = {
    {&get_color_signature, text::qualified_get_color, line::get_color, get_color_variables,
     get_color},
    {&blit_signature, text::qualified_blit, line::blit, blit_variables, blit},
    {&render_tile_signature, text::qualified_render_tile, line::render_tile, render_tile_variables,
     render_tile},
};
