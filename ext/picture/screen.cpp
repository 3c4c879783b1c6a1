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
constexpr int line_tiles = screen_width / 8 + 1;  // a fine scroll shows part of one more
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

// The tiles that one world tile row shows from a tile column on: where each one's planes
// start and its palette. Scanlines of the same tile row and coarse scroll share them.
struct tile_row {
    int world_tile_row = -1;
    int first_column = -1;
    const std::uint8_t* planes[line_tiles];
    std::uint8_t palettes[line_tiles];
};

void find_tiles(const screen_scene& scene, int world_tile_row, int first_column,
                tile_row& tiles) noexcept {
    tiles.world_tile_row = world_tile_row;
    tiles.first_column = first_column;
    const int tile_rows_per_place = screen_height / 8;
    const int place_row = world_tile_row >= tile_rows_per_place ? 2 : 0;
    const int tile_y = world_tile_row % tile_rows_per_place;
    const int shift_y = ((tile_y % 4) / 2) * 4;
    const std::uint8_t* pattern_table = scene.pattern_tables[scene.background_table];
    for (int k = 0; k < line_tiles; ++k) {
        const int column = (first_column + k) % world_tile_columns;
        const int tile_x = column % tile_columns;
        const std::uint8_t* nametable =
            scene.nametables[place_row + (column >= tile_columns ? 1 : 0)];
        const unsigned attribute = nametable[attribute_offset + (tile_y / 4) * 8 + tile_x / 4];
        tiles.planes[k] = pattern_table + tile_bytes * nametable[tile_y * tile_columns + tile_x];
        tiles.palettes[k] =
            static_cast<std::uint8_t>((attribute >> (shift_y + ((tile_x % 4) / 2) * 2)) & 3u);
    }
}

// The pixels of count tile rows side by side, from the row planes of each tile on.
void tile_pixels(const std::uint8_t* const* planes, const std::uint8_t* palettes,
                 const palette_pixels& pixels, std::uint32_t* to, int count) noexcept {
    if (vector_path.tile_row_pixels != nullptr) {
        vector_path.tile_row_pixels(planes, palettes, pixels.background, to,
                                    static_cast<std::size_t>(count));
        return;
    }
    for (int k = 0; k < count; ++k) {
        const std::uint32_t* choices = pixels.background + palette_choices * palettes[k];
        std::uint64_t numbers = row_color_numbers(planes[k][0], planes[k][tile_side]);
        for (std::size_t x = 0; x < tile_side; ++x, numbers >>= 8) {
            to[8 * k + x] = choices[numbers & 3u];
        }
    }
}

// The background of one scanline into its 256 pixels at line: whole tiles straight into
// line, and the tiles that a fine scroll cuts through a tile of their own first.
void background_line(const tile_row& tiles, int fine_y, int fine_x, const palette_pixels& pixels,
                     std::uint32_t* line) noexcept {
    const std::uint8_t* planes[line_tiles];
    for (int k = 0; k < line_tiles; ++k) {
        planes[k] = tiles.planes[k] + fine_y;
    }
    if (fine_x == 0) {
        tile_pixels(planes, tiles.palettes, pixels, line, line_tiles - 1);
        return;
    }
    const int cut = 8 - fine_x;  // pixels of the first tile on the line
    tile_pixels(planes + 1, tiles.palettes + 1, pixels, line + cut, line_tiles - 2);
    std::uint32_t edge[2 * tile_side];
    tile_pixels(planes, tiles.palettes, pixels, edge, 1);
    tile_pixels(planes + line_tiles - 1, tiles.palettes + line_tiles - 1, pixels, edge + tile_side,
                1);
    std::copy(edge + fine_x, edge + tile_side, line);
    std::copy(edge + tile_side, edge + tile_side + fine_x, line + screen_width - fine_x);
}

// The background's colour numbers of one scanline, one per byte, from the line's first tile.
void background_numbers(const tile_row& tiles, int fine_y, std::uint8_t* numbers) noexcept {
    for (int k = 0; k < line_tiles; ++k) {
        const std::uint8_t* planes = tiles.planes[k] + fine_y;
        const std::uint64_t row = row_color_numbers(planes[0], planes[tile_side]);
        std::memcpy(numbers + 8 * k, &row, sizeof row);
    }
}

// Draws the scanline's sprites over its background: at each pixel the lowest-numbered sprite
// with a colour there decides alone, shown in front, or behind where the background's colour
// number is 0. background holds the line's colour numbers, one per byte, from screen column 0.
void sprite_line(const screen_scene& scene, const palette_pixels& pixels,
                 const std::uint8_t* sprites, int count, int row, const std::uint8_t* background,
                 std::uint32_t* line) noexcept {
    bool decided[screen_width] = {};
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
        const std::uint32_t* choices = pixels.sprite[attributes & attribute_palette];
        const bool behind = (attributes & attribute_behind) != 0;
        const int x = sprite[3];
        const int end = std::min(x + 8, screen_width);
        // Which pixels show follows the picture, so the choices are made without branches.
        for (int column = std::max(x, first_column); column < end; ++column) {
            const unsigned number = (numbers >> (8 * (column - x))) & 3u;
            const bool decides = number != 0 && !decided[column];
            decided[column] |= decides;
            const bool shows = decides && (!behind || background[column] == 0);
            line[column] = shows ? choices[number] : line[column];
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
    alignas(32) std::uint32_t own_line[screen_width];
    for (int row = first; row < stop; ++row) {
        const int x = scene.scroll_x[row];
        const int y = (scene.scroll_y[row] + row) % world_height;
        if (tiles.world_tile_row != y / 8 || tiles.first_column != x / 8) {
            find_tiles(scene, y / 8, x / 8, tiles);
        }
        std::byte* to = pixel_address(out, static_cast<std::uint64_t>(row), 0);
        std::uint32_t* line = in_place ? reinterpret_cast<std::uint32_t*>(to) : own_line;
        const int fine_x = x % 8;
        background_line(tiles, y % 8, fine_x, pixels, line);
        if (!scene.show_left_background) {
            std::fill(line, line + 8, scene.colors[0]);
        }
        if (lines.count[row] != 0) {
            std::uint8_t background[8 * line_tiles];
            background_numbers(tiles, y % 8, background);
            if (!scene.show_left_background) {
                std::memset(background + fine_x, 0, 8);
            }
            sprite_line(scene, pixels, lines.sprites[row], lines.count[row], row,
                        background + fine_x, line);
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
