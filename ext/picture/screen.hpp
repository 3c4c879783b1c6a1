// A whole screen of the console: the background laid out by four nametables and their
// attribute tables, and the sprites of object attribute memory over and under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "picture/pixel_grid.hpp"

namespace picture {

inline constexpr int screen_height = 240;
inline constexpr int screen_width = 256;
inline constexpr int world_height = 2 * screen_height;  // four nametables, two by two
inline constexpr int world_width = 2 * screen_width;

inline constexpr std::size_t pattern_table_bytes = 4096;
inline constexpr std::size_t nametable_bytes = 1024;
inline constexpr std::size_t nametable_places = 4;
inline constexpr std::size_t attribute_offset = 960;  // 32 x 30 tile numbers come first
inline constexpr std::size_t sprite_count = 64;
inline constexpr std::size_t console_sprite_limit = 8;  // sprites the console draws a scanline
inline constexpr std::size_t oam_bytes = 4 * sprite_count;
inline constexpr std::size_t palette_ram_bytes = 32;
inline constexpr std::size_t sprite_palette_offset = 16;
inline constexpr std::size_t emphasis_blocks = 8;  // a master palette for each emphasis

enum class mirroring : std::uint8_t { horizontal, vertical };

// Which of the given nametables fills each place of the world: top-left, top-right,
// bottom-left, bottom-right.
struct nametable_arrangement {
    std::size_t given_bytes;
    mirroring mode;
    bool either_mode;  // the arrangement does not depend on the mirroring
    std::uint8_t places[nametable_places];
};

// The arrangement of `size` bytes of nametables under `mode`, or null for a size that is no
// arrangement.
const nametable_arrangement* find_arrangement(std::size_t size, mirroring mode) noexcept;

// Everything a screen is drawn from, copied out of the caller's buffers first, so that the
// drawing reads nothing that its own writes could change. The tables, the nametables and OAM
// start unset: every call fills them (OAM when it has sprites), and clearing them first
// would cost as much as the copy.
struct screen_scene {
    std::uint8_t pattern_tables[2][pattern_table_bytes];
    std::uint8_t nametables[nametable_places][nametable_bytes];
    std::uint8_t oam[oam_bytes];
    // The pixel of each palette RAM entry.
    std::uint32_t colors[palette_ram_bytes] = {};
    // Each scanline's scroll, already reduced to the world.
    std::uint16_t scroll_x[screen_height] = {};
    std::uint16_t scroll_y[screen_height] = {};
    bool sprites = false;
    std::uint8_t background_table = 0;
    std::uint8_t sprite_table = 0;
    std::uint8_t sprite_height = 8;  // 8 or 16
    std::size_t sprite_limit = console_sprite_limit;
    bool show_left_background = true;
    bool show_left_sprites = true;
    bool show_background = true;  // else the background's colour numbers are all 0
    bool show_sprites = true;
};

// Copies the nametables given into the four places of the arrangement.
void place_nametables(screen_scene& scene, const std::uint8_t* given,
                      const nametable_arrangement& arrangement) noexcept;

// How palette RAM bytes become pixels: each byte is taken & 0x3F, and & 0x30 under greyscale,
// then looked up in the 64 pixels of master. Emphasis (bit 0 red, bit 1 green, bit 2 blue)
// dims each channel by 0.816 for every set bit that does not name it, but not the blacks
// $xE and $xF; a master of emphasised colours (a block of 512) is taken as it is.
struct color_rules {
    const std::uint32_t* master;
    bool greyscale = false;
    unsigned emphasis = 0;
    bool master_emphasised = false;
};

void set_colors(screen_scene& scene, std::span<const std::uint8_t> palette_ram,
                const color_rules& rules) noexcept;

// Adds whole nametables to every scanline's scroll, as PPUCTRL's bits 0 and 1 do: 256 to x
// for right, 240 to y for bottom.
void add_base_nametable(screen_scene& scene, bool right, bool bottom) noexcept;

// The planes of a sprite's tile (of an 8 x 16 sprite, the first of its two) in the scene's
// pattern tables; sprite is its four OAM bytes.
const std::uint8_t* sprite_planes(const screen_scene& scene, const std::uint8_t* sprite) noexcept;

enum class screen_fault { none, wrong_shape, read_only, bad_rows };

// Draws scanlines [first, stop) into out, a writable grid of 240 x 256 pixels; other rows are
// not touched. Nothing is written when the grid or the rows do not fit.
screen_fault draw_screen(const screen_scene& scene, const pixel_grid& out, int first,
                         int stop) noexcept;

}  // namespace picture
