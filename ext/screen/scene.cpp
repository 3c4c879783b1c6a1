/*
 * Converts the bound arguments of a call into a scene ready for drawing and a range of rows.
 * take_scene binds and then converts; convert_scene first refuses contradictory arguments, then
 * copies the byte arrays, reads the two registers and lets each setting come from a register's
 * bits, a keyword or its default. Nametables and colours are placed last, as they depend on
 * several arguments together. prepare_scenes has to run before any conversion, because the colours
 * come from the master palette it fills unless the caller gives another.
 */
#include "screen/scene.hpp"

#include <algorithm>
#include <iterator>

#include "picture/palette.hpp"
#include "screen/arguments.hpp"

namespace {

using picture::screen_scene;

// Kept for the life of the process.
std::uint32_t built_in_master[picture::palette_size];

// One pattern table or both; convert_parts duplicates a single one.
constexpr std::size_t pattern_table_lengths[] = {picture::pattern_table_bytes,
                                                 2 * picture::pattern_table_bytes};
// One, two or four nametables; the size given later helps to choose their arrangement.
constexpr std::size_t nametable_lengths[] = {picture::nametable_bytes, 2 * picture::nametable_bytes,
                                             4 * picture::nametable_bytes};
// The shorter form is enough for a background alone: convert_parts refuses it together with oam.
constexpr std::size_t palette_lengths[] = {picture::palette_ram_bytes / 2,
                                           picture::palette_ram_bytes};
constexpr std::size_t oam_lengths[] = {picture::oam_bytes};
constexpr int table_numbers[] = {0, 1};
constexpr int sprite_sizes[] = {8, 16};
constexpr int emphasis_settings[] = {0, 1, 2, 3, 4, 5, 6, 7};

// The keywords that a register's bits set too: giving both is refused.
struct covered_keyword {
    // The argument that carries the bits, ctrl or mask.
    parameter register_byte;
    // The argument that may not be given beside it.
    parameter keyword;
    // Used only in the error message.
    const char* bits;
};

// scroll is not listed, so it may be given with ctrl, whose bits 0 and 1 are applied separately at
// the end of convert_scene.
constexpr covered_keyword covered_keywords[] = {
    {parameter::ctrl, parameter::sprite_table, "bit 3"},
    {parameter::ctrl, parameter::background_table, "bit 4"},
    {parameter::ctrl, parameter::sprite_size, "bit 5"},
    {parameter::mask, parameter::greyscale, "bit 0"},
    {parameter::mask, parameter::show_left_background, "bit 1"},
    {parameter::mask, parameter::show_left_sprites, "bit 2"},
    {parameter::mask, parameter::show_background, "bit 3"},
    {parameter::mask, parameter::show_sprites, "bit 4"},
    {parameter::mask, parameter::emphasis, "bits 5 to 7"},
};

// A register given as None is not given.
bool register_given(const bound_arguments& bound, parameter which) {
    return bound[which] != nullptr && bound[which] != Py_None;
}

bool refuse_covered_keywords(const signature& function, const bound_arguments& bound) {
    for (const covered_keyword& covered : covered_keywords) {
        // The keyword's presence alone counts, even with its default value or None, while a
        // register given as None does not: ctrl=None with sprite_table=1 passes, ctrl=0 with
        // sprite_table=0 is refused.
        if (register_given(bound, covered.register_byte) && bound[covered.keyword] != nullptr) {
            const char* byte = parameter_name(covered.register_byte);
            PyErr_Format(PyExc_TypeError,
                         "%s() got both '%s' and '%s', which %s of %s sets: give one of them",
                         function.name, byte, parameter_name(covered.keyword), covered.bits, byte);
            return false;
        }
    }
    return true;
}

// The register's byte, or -1 when it is not given.
bool convert_register_byte(const signature& function, const bound_arguments& bound, parameter which,
                           int& result) {
    // Set first, so that a register not given leaves -1, a value outside a byte's range that
    // choose and flag recognise by its sign.
    result = -1;
    return !register_given(bound, which) ||
           convert_register(function.name, bound[which], which, result);
}

// A choice given by keyword (or its default) or by bits of a register.
bool choose(const signature& function, const bound_arguments& bound, parameter which,
            std::span<const int> choices, int from_register, int& result) {
    // A value from a register is not compared with choices, because the caller has already reduced
    // it to one of them.
    if (from_register >= 0) {
        result = from_register;
        return true;
    }
    // With neither source, result keeps the default that the caller put in it.
    return bound[which] == nullptr ||
           convert_choice(function.name, bound[which], which, choices, result);
}

// A flag given by keyword (or its default) or by a bit of a register.
bool flag(const bound_arguments& bound, parameter which, int register_byte, int bit, bool& result) {
    if (register_byte >= 0) {
        // The shift binds tighter than the mask: for 0x1E and bit 3, 0x1E >> 3 is 3, and 3 & 1
        // gives true.
        result = (register_byte >> bit & 1) != 0;
        return true;
    }
    return bound[which] == nullptr || convert_flag(bound[which], result);
}

// Pattern tables and oam are copied straight into the scene. Nametables and palette go to the
// caller's buffers with their sizes, because placing them needs the mirroring and the colour
// settings, which are converted later.
bool convert_parts(const signature& function, const bound_arguments& bound, screen_scene& scene,
                   std::uint8_t* given, std::size_t& nametable_size, std::uint8_t* palette_ram,
                   std::size_t& palette_size) {
    std::size_t size = 0;
    if (!copy_bytes(function.name, bound[parameter::pattern_tables], parameter::pattern_tables,
                    pattern_table_lengths, scene.pattern_tables[0], size)) {
        return false;
    }
    // With a single table given, the second becomes a copy of it, so table numbers 0 and 1 select
    // the same patterns.
    if (size == picture::pattern_table_bytes) {
        std::copy(std::begin(scene.pattern_tables[0]), std::end(scene.pattern_tables[0]),
                  scene.pattern_tables[1]);
    }
    if (!copy_bytes(function.name, bound[parameter::nametables], parameter::nametables,
                    nametable_lengths, given, nametable_size) ||
        !copy_bytes(function.name, bound[parameter::palette], parameter::palette, palette_lengths,
                    palette_ram, palette_size)) {
        return false;
    }
    PyObject* oam = given_or(bound[parameter::oam], Py_None);
    // Absent and None mean the same here, and returning now leaves scene.sprites untouched.
    if (oam == Py_None) {
        return true;
    }
    if (!copy_bytes(function.name, oam, parameter::oam, oam_lengths, scene.oam, size)) {
        return false;
    }
    // Tested after the copy, so that a faulty oam is reported before a palette too short for it.
    if (palette_size < picture::palette_ram_bytes) {
        PyErr_Format(PyExc_ValueError,
                     "%s() argument 'oam' must be None with a 16-byte palette (sprites need the "
                     "32-byte one)",
                     function.name);
        return false;
    }
    scene.sprites = true;
    return true;
}

}  // namespace

// fill_palette has to come before the loop, which reads the colours it makes and adds the opaque
// alpha to each.
void prepare_scenes() noexcept {
    picture::fill_palette();
    for (std::size_t k = 0; k < picture::palette_size; ++k) {
        built_in_master[k] = picture::opaque_alpha | picture::palette[k];
    }
}

bool convert_scene(const signature& function, const bound_arguments& bound, screen_scene& scene,
                   int& first, int& stop) {
    if (!refuse_covered_keywords(function, bound)) {
        return false;
    }
    // Sized for the longest nametables accepted; nametable_size tells how much of it was filled.
    std::uint8_t given[4 * picture::nametable_bytes];
    std::size_t nametable_size = 0;
    std::uint8_t palette_ram[picture::palette_ram_bytes];
    std::size_t palette_size = 0;
    if (!convert_parts(function, bound, scene, given, nametable_size, palette_ram, palette_size)) {
        return false;
    }
    int ctrl = -1;
    int mask = -1;
    if (!convert_register_byte(function, bound, parameter::ctrl, ctrl) ||
        !convert_register_byte(function, bound, parameter::mask, mask)) {
        return false;
    }
    // These are the defaults: the conversions below leave them alone when neither a keyword nor a
    // register supplies a value.
    picture::mirroring mode = picture::mirroring::horizontal;
    int background_table = 0;
    int sprite_table = 0;
    int sprite_size = 8;
    int emphasis = 0;
    bool greyscale = false;
    if (bound[parameter::scroll] != nullptr &&
        !convert_scroll(function.name, bound[parameter::scroll], scene)) {
        return false;
    }
    if (bound[parameter::mirroring] != nullptr &&
        !convert_mirroring(function.name, bound[parameter::mirroring], mode)) {
        return false;
    }
    // PPUCTRL: bits 0 and 1 the base nametable, 3 the sprite table, 4 the background's, 5 tall
    // sprites; PPUMASK: bit 0 greyscale, 1 and 2 the left columns, 3 and 4 the layers, 5 to 7
    // the emphasis.
    const bool from_ctrl = ctrl >= 0;
    // For ctrl 0x30 this gives background table 1, sprite table 0 and sprite size 16; without
    // ctrl, the -1 sends choose to the keyword.
    if (!choose(function, bound, parameter::background_table, table_numbers,
                from_ctrl ? ctrl >> 4 & 1 : -1, background_table) ||
        !choose(function, bound, parameter::sprite_table, table_numbers,
                from_ctrl ? ctrl >> 3 & 1 : -1, sprite_table) ||
        !choose(function, bound, parameter::sprite_size, sprite_sizes,
                from_ctrl ? (ctrl & 0x20 ? 16 : 8) : -1, sprite_size)) {
        return false;
    }
    if (bound[parameter::sprite_limit] != nullptr &&
        !convert_sprite_limit(function.name, bound[parameter::sprite_limit], scene.sprite_limit)) {
        return false;
    }
    // For mask 0x1E, greyscale is off, the four show flags are on and emphasis is 0, since 0x1E >>
    // 5 is 0.
    if (!flag(bound, parameter::greyscale, mask, 0, greyscale) ||
        !flag(bound, parameter::show_left_background, mask, 1, scene.show_left_background) ||
        !flag(bound, parameter::show_left_sprites, mask, 2, scene.show_left_sprites) ||
        !flag(bound, parameter::show_background, mask, 3, scene.show_background) ||
        !flag(bound, parameter::show_sprites, mask, 4, scene.show_sprites) ||
        !choose(function, bound, parameter::emphasis, emphasis_settings, mask >= 0 ? mask >> 5 : -1,
                emphasis)) {
        return false;
    }
    if (!convert_rows(function.name, given_or(bound[parameter::rows], Py_None), first, stop)) {
        return false;
    }
    // Starts from the built-in colours; a caller's palette replaces the pointer below.
    picture::color_rules rules{built_in_master, greyscale, static_cast<unsigned>(emphasis)};
    // rules.master may come to point into this local array, so rules must not be kept beyond this
    // call.
    std::uint32_t chosen_master[picture::palette_size];
    PyObject* master_argument = given_or(bound[parameter::master_palette], Py_None);
    if (master_argument != Py_None) {
        // Needs rules.emphasis, so the emphasis has to be settled before the master palette is
        // read.
        if (!convert_master_palette(function.name, master_argument, rules.emphasis, chosen_master,
                                    rules.master_emphasised)) {
            return false;
        }
        rules.master = chosen_master;
    }
    // No step from here on returns false, so the nametables are placed only once every argument
    // has been accepted.
    const picture::nametable_arrangement* arrangement =
        picture::find_arrangement(nametable_size, mode);
    picture::place_nametables(scene, given, *arrangement);
    picture::set_colors(scene, {palette_ram, palette_size}, rules);
    // Comes after convert_scroll has had the scene. A ctrl of 0x02 passes 0 and 2, so the second
    // argument is a nonzero value rather than 1.
    if (from_ctrl && (ctrl & 3) != 0) {
        picture::add_base_nametable(scene, ctrl & 1, ctrl & 2);
    }
    // The choices are 0 or 1 for the tables and 8 or 16 for the size, so narrowing to a byte loses
    // nothing.
    scene.background_table = static_cast<std::uint8_t>(background_table);
    scene.sprite_table = static_cast<std::uint8_t>(sprite_table);
    scene.sprite_height = static_cast<std::uint8_t>(sprite_size);
    return true;
}

bool take_scene(const signature& function, const call_arguments& call, bound_arguments& bound,
                screen_scene& scene, int& first, int& stop) {
    // PyVectorcall_NARGS strips the offset flag, which would otherwise make the count look huge to
    // bind_arguments. A failed binding stops here, so convert_scene can rely on the three required
    // slots being filled.
    return bind_arguments(function, call.arguments, PyVectorcall_NARGS(call.positional),
                          call.keyword_names, bound) &&
           convert_scene(function, bound, scene, first, stop);
}
