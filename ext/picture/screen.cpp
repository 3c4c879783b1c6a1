#include "picture/screen.hpp"

#include <algorithm>
#include <cstring>

#include "picture/palette.hpp"
#include "picture/tile_decoder.hpp"
#include "picture/vector_rows.hpp"

namespace picture {

namespace {

constexpr nametable_arrangement arrangements[] = {
    {nametable_bytes, mirroring::horizontal, true, {0, 0, 0, 0}},
    {2 * nametable_bytes, mirroring::horizontal, false, {0, 0, 1, 1}},
    {2 * nametable_bytes, mirroring::vertical, false, {0, 1, 0, 1}},
    {4 * nametable_bytes, mirroring::horizontal, true, {0, 1, 2, 3}},
};

constexpr int tile_columns = 32;  // of one nametable
constexpr int world_tile_columns = 2 * tile_columns;
constexpr int line_tiles = screen_tiles + 1;  // a fine scroll shows part of one more
constexpr int palette_choices = 8;  // each palette's four pixels, padded for a vector register

// A sprite's attribute bits.
constexpr std::uint8_t attribute_palette = 0x03;
constexpr std::uint8_t attribute_behind = 0x20;
constexpr std::uint8_t attribute_flip_x = 0x40;
constexpr std::uint8_t attribute_flip_y = 0x80;

// The pixels of each palette's colour numbers 0 to 3, number 0 the backdrop.
struct palette_pixels {
    alignas(32) std::uint32_t background[4 * palette_choices] = {};
    std::uint32_t sprite[4][4] = {};
};

palette_pixels make_palette_pixels(const screen_scene& scene) noexcept {
    palette_pixels pixels;
    for (int p = 0; p < 4; ++p) {
        pixels.background[palette_choices * p] = scene.colors[0];
        for (int number = 1; number < 4; ++number) {
            pixels.background[palette_choices * p + number] = scene.colors[4 * p + number];
            pixels.sprite[p][number] = scene.colors[sprite_palette_offset + 4 * p + number];
        }
    }
    return pixels;
}

// The sprites drawn on each scanline, in OAM order, at most the limit of them.
struct sprite_lines {
    std::uint8_t count[screen_height] = {};
    std::uint8_t sprites[screen_height][sprite_count];
};

void evaluate_sprites(const screen_scene& scene, int first, int stop,
                      sprite_lines& lines) noexcept {
    for (std::size_t sprite = 0; sprite < sprite_count; ++sprite) {
        const int top = scene.oam[4 * sprite] + 1;
        const int begin = std::max(top, first);
        const int end = std::min(top + scene.sprite_height, stop);
        for (int row = begin; row < end; ++row) {
            if (lines.count[row] < scene.sprite_limit) {
                lines.sprites[row][lines.count[row]++] = static_cast<std::uint8_t>(sprite);
            }
        }
    }
}

// The tiles of one world tile row: where each one's planes start and its palette, the
// first line_tiles repeated after the 64, so that the tiles a scanline shows from any tile
// column on lie side by side. Scanlines of the same tile row share them, whatever their x.
struct tile_row {
    int world_tile_row = -1;
    const std::uint8_t* planes[world_tile_columns + line_tiles];
    std::uint8_t palettes[world_tile_columns + line_tiles];
};

// A scanline's window on its tile row.
struct line_tiles_view {
    const std::uint8_t* const* planes;
    const std::uint8_t* palettes;
};

void find_tiles(const screen_scene& scene, int world_tile_row, tile_row& tiles) noexcept {
    tiles.world_tile_row = world_tile_row;
    const int tile_rows_per_place = screen_height / 8;
    const int place_row = world_tile_row >= tile_rows_per_place ? 2 : 0;
    const int tile_y = world_tile_row % tile_rows_per_place;
    // Bits 4y + 2x of an attribute byte for the 2 x 2 tiles at (y, x) of its 4 x 4.
    const unsigned shift_y = ((tile_y % 4) / 2) * 4;
    const std::uint8_t* pattern_table = scene.pattern_tables[scene.background_table];
    for (int half = 0; half < 2; ++half) {
        const std::uint8_t* nametable = scene.nametables[place_row + half];
        const std::uint8_t* names = nametable + tile_y * tile_columns;
        const std::uint8_t* attributes = nametable + attribute_offset + (tile_y / 4) * 8;
        const std::uint8_t** planes = tiles.planes + half * tile_columns;
        std::uint8_t* palettes = tiles.palettes + half * tile_columns;
        for (int tile_x = 0; tile_x < tile_columns; ++tile_x) {
            planes[tile_x] = pattern_table + tile_bytes * names[tile_x];
            const unsigned shift = shift_y + (static_cast<unsigned>(tile_x) & 2u);
            palettes[tile_x] = static_cast<std::uint8_t>((attributes[tile_x / 4] >> shift) & 3u);
        }
    }
    std::copy(tiles.planes, tiles.planes + line_tiles, tiles.planes + world_tile_columns);
    std::copy(tiles.palettes, tiles.palettes + line_tiles, tiles.palettes + world_tile_columns);
}

// The pixels of count tile rows side by side, from row fine_y of each tile on.
void tile_pixels(const std::uint8_t* const* tiles, const std::uint8_t* palettes, int fine_y,
                 const palette_pixels& pixels, std::uint32_t* to, int count) noexcept {
    for (int k = 0; k < count; ++k) {
        const std::uint32_t* choices = pixels.background + palette_choices * palettes[k];
        const std::uint8_t* planes = tiles[k] + fine_y;
        std::uint64_t numbers = row_color_numbers(planes[0], planes[tile_side]);
        for (std::size_t x = 0; x < tile_side; ++x, numbers >>= 8) {
            to[8 * k + x] = choices[numbers & 3u];
        }
    }
}

// The background of one scanline into its 256 pixels at line: whole tiles straight into
// line, and the tiles that a fine scroll cuts through a tile of their own first.
void background_line(line_tiles_view tiles, int fine_y, int fine_x, const palette_pixels& pixels,
                     std::uint32_t* line) noexcept {
    if (vector_path.background_row != nullptr) {
        vector_path.background_row(tiles.planes, fine_y, fine_x, tiles.palettes, pixels.background,
                                   line);
        return;
    }
    if (fine_x == 0) {
        tile_pixels(tiles.planes, tiles.palettes, fine_y, pixels, line, line_tiles - 1);
        return;
    }
    const int cut = 8 - fine_x;  // pixels of the first tile on the line
    tile_pixels(tiles.planes + 1, tiles.palettes + 1, fine_y, pixels, line + cut, line_tiles - 2);
    std::uint32_t edge[2 * tile_side];
    tile_pixels(tiles.planes, tiles.palettes, fine_y, pixels, edge, 1);
    tile_pixels(tiles.planes + line_tiles - 1, tiles.palettes + line_tiles - 1, fine_y, pixels,
                edge + tile_side, 1);
    std::copy(edge + fine_x, edge + tile_side, line);
    std::copy(edge + tile_side, edge + tile_side + fine_x, line + screen_width - fine_x);
}

constexpr std::uint64_t every_byte = 0x0101010101010101u;

// Bit 0 of each byte set where the byte is 0.
inline std::uint64_t zero_bytes(std::uint64_t bytes) noexcept {
    constexpr std::uint64_t low_seven = 0x7F7F7F7F7F7F7F7Fu;
    return (~(((bytes & low_seven) + low_seven) | bytes | low_seven) >> 7) & every_byte;
}

// The columns of the screen that a sprite has decided on, as the stamp of the scanline it
// decided them on (row + 1), so that no scanline has to clear them first.
struct decided_columns {
    std::uint8_t stamps[screen_width + 8] = {};
};

// Bit 0 of each byte set where the byte, a colour number, is not 0.
inline std::uint64_t opaque_bytes(std::uint64_t numbers) noexcept {
    return (numbers | numbers >> 1) & every_byte;
}

// Bit 0 of bytes first to last - 1 set (0 <= first <= last <= 8).
inline std::uint64_t byte_range(int first, int last) noexcept {
    const auto below = [](int bytes) {
        return bytes >= 8 ? every_byte : every_byte & ((std::uint64_t{1} << (8 * bytes)) - 1);
    };
    return below(last) & ~below(first);
}

// The background's colour numbers of screen columns x to x + 7, one per byte.
std::uint64_t background_numbers(line_tiles_view tiles, int fine_y, int fine_x, int x,
                                 bool show_left) noexcept {
    const int tile = (x + fine_x) / 8;
    const int shift = 8 * ((x + fine_x) % 8);
    const auto numbers_of = [&](int k) {
        const std::uint8_t* planes = tiles.planes[k] + fine_y;
        return row_color_numbers(planes[0], planes[tile_side]);
    };
    std::uint64_t numbers = numbers_of(tile) >> shift;
    if (shift != 0 && tile + 1 < line_tiles) {
        numbers |= numbers_of(tile + 1) << (64 - shift);
    }
    if (!show_left && x < 8) {
        numbers &= ~(byte_range(0, 8 - x) * 0xFF);
    }
    return numbers;
}

// Draws the scanline's sprites over its background: at each pixel the lowest-numbered sprite
// with a colour there decides alone, shown in front, or behind where the background's colour
// number is 0. Which pixels show follows the picture, so they are worked out eight at a time,
// one byte each, without branches.
void sprite_line(const screen_scene& scene, const palette_pixels& pixels,
                 const std::uint8_t* sprites, int count, int row, line_tiles_view tiles, int fine_y,
                 int fine_x, decided_columns& decided, std::uint32_t* line) noexcept {
    // A column is decided on this scanline when it holds the scanline's stamp.
    const std::uint64_t stamp = every_byte * static_cast<std::uint8_t>(row + 1);
    const int first_column = scene.show_left_sprites ? 0 : 8;
    for (int k = 0; k < count; ++k) {
        const std::uint8_t* sprite = scene.oam + 4 * sprites[k];
        const std::uint8_t attributes = sprite[2];
        int dy = row - (sprite[0] + 1);
        if (attributes & attribute_flip_y) {
            dy = scene.sprite_height - 1 - dy;
        }
        unsigned table = scene.sprite_table;
        unsigned tile = sprite[1];
        if (scene.sprite_height == 16) {
            table = tile & 1u;
            tile = (tile & 0xFEu) + (dy >= 8 ? 1u : 0u);
        }
        const std::uint8_t* planes = scene.pattern_tables[table] + tile_bytes * tile + dy % 8;
        std::uint64_t numbers = row_color_numbers(planes[0], planes[tile_side]);
        if (attributes & attribute_flip_x) {
            numbers = __builtin_bswap64(numbers);
        }
        const int x = sprite[3];
        const int shown = std::min(8, screen_width - x);
        std::uint64_t stamps;
        std::memcpy(&stamps, decided.stamps + x, sizeof stamps);
        const std::uint64_t decides = opaque_bytes(numbers) & ~zero_bytes(stamps ^ stamp) &
                                      byte_range(std::clamp(first_column - x, 0, 8), shown);
        const std::uint64_t mask = decides * 0xFF;
        stamps = (stamps & ~mask) | (stamp & mask);
        std::memcpy(decided.stamps + x, &stamps, sizeof stamps);
        std::uint64_t shows = decides;
        if (attributes & attribute_behind) {
            shows &= ~opaque_bytes(
                background_numbers(tiles, fine_y, fine_x, x, scene.show_left_background));
        }
        const std::uint32_t* choices = pixels.sprite[attributes & attribute_palette];
        // Only the pixels that show are written: reading the line back would wait for the
        // background's stores to it.
        for (; shows != 0; shows &= shows - 1) {
            const int j = __builtin_ctzll(shows) / 8;
            line[x + j] = choices[(numbers >> (8 * j)) & 3u];
        }
    }
}

}  // namespace

const nametable_arrangement* find_arrangement(std::size_t size, mirroring mode) noexcept {
    for (const nametable_arrangement& arrangement : arrangements) {
        if (arrangement.given_bytes == size &&
            (arrangement.either_mode || arrangement.mode == mode)) {
            return &arrangement;
        }
    }
    return nullptr;
}

void place_nametables(screen_scene& scene, const std::uint8_t* given,
                      const nametable_arrangement& arrangement) noexcept {
    for (std::size_t place = 0; place < nametable_places; ++place) {
        std::memcpy(scene.nametables[place], given + nametable_bytes * arrangement.places[place],
                    nametable_bytes);
    }
}

void set_colors(screen_scene& scene, std::span<const std::uint8_t> palette_ram,
                const std::uint32_t* master) noexcept {
    const std::size_t count = std::min(palette_ram.size(), palette_ram_bytes);
    for (std::size_t entry = 0; entry < count; ++entry) {
        scene.colors[entry] = master[palette_ram[entry] & 0x3Fu];
    }
}

screen_fault draw_screen(const screen_scene& scene, const pixel_grid& out, int first,
                         int stop) noexcept {
    if (out.height != screen_height || out.width != screen_width) {
        return screen_fault::wrong_shape;
    }
    if (!out.writable) {
        return screen_fault::read_only;
    }
    if (first < 0 || first > stop || stop > screen_height) {
        return screen_fault::bad_rows;
    }
    const palette_pixels pixels = make_palette_pixels(scene);
    sprite_lines lines;
    if (scene.sprites) {
        evaluate_sprites(scene, first, stop, lines);
    }
    // Rows of 4-byte aligned pixels next to each other are drawn in place, others through
    // a line of their own.
    const bool in_place =
        out.column_stride == sizeof(std::uint32_t) &&
        reinterpret_cast<std::uintptr_t>(out.data) % alignof(std::uint32_t) == 0 &&
        out.row_stride % static_cast<std::int64_t>(alignof(std::uint32_t)) == 0;
    tile_row tiles;
    decided_columns decided;
    alignas(32) std::uint32_t own_line[screen_width];
    for (int row = first; row < stop; ++row) {
        const int x = scene.scroll_x[row];
        const int y = (scene.scroll_y[row] + row) % world_height;
        if (tiles.world_tile_row != y / 8) {
            find_tiles(scene, y / 8, tiles);
        }
        const line_tiles_view view{tiles.planes + x / 8, tiles.palettes + x / 8};
        std::byte* to = pixel_address(out, static_cast<std::uint64_t>(row), 0);
        std::uint32_t* line = in_place ? reinterpret_cast<std::uint32_t*>(to) : own_line;
        const int fine_x = x % 8;
        const int fine_y = y % 8;
        background_line(view, fine_y, fine_x, pixels, line);
        if (!scene.show_left_background) {
            std::fill(line, line + 8, scene.colors[0]);
        }
        if (lines.count[row] != 0) {
            sprite_line(scene, pixels, lines.sprites[row], lines.count[row], row, view, fine_y,
                        fine_x, decided, line);
        }
        if (in_place) {
            continue;
        }
        auto place = reinterpret_cast<std::uintptr_t>(to);
        for (int column = 0; column < screen_width; ++column) {
            store_pixel(reinterpret_cast<std::byte*>(place), own_line[column]);
            place += static_cast<std::uintptr_t>(out.column_stride);
        }
    }
    return screen_fault::none;
}

}  // namespace picture
