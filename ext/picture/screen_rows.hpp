// The scanline loop of the screen for CPUs with eight pixels to a register: the background's
// colour numbers read from a table of the pattern table's rows decoded once a screen, and the
// sprites that decide columns of the scanline composed over it in the same pass, so that no
// pixel is stored twice. Null where the CPU gets scalar loops, as for the other row loops.
#pragma once

#include <cstddef>
#include <cstdint>

namespace picture {

inline constexpr std::size_t pattern_tiles = 256;      // of one pattern table
inline constexpr std::size_t decoded_tile_bytes = 64;  // a colour number a byte, row after row

// The colour numbers of every pixel of a pattern table's tiles, row r of tile t at
// numbers[64t + 8r], column 0 first.
struct decoded_table {
    alignas(64) std::uint8_t numbers[pattern_tiles * decoded_tile_bytes];
};

// A tile of a background tile row, as the scanline loop reads it: the offset of its decoded
// rows in the table below bit 16, and above it the byte offset of its palette's eight pixels.
inline constexpr std::uint32_t palette_step = 8 * sizeof(std::uint32_t);
inline constexpr std::uint32_t make_line_tile(unsigned tile, unsigned palette) noexcept {
    return tile * decoded_tile_bytes | (palette * palette_step) << 16;
}
inline constexpr unsigned line_tile_number(std::uint32_t line_tile) noexcept {
    return (line_tile & 0xFFFFu) / decoded_tile_bytes;
}
inline constexpr unsigned line_tile_palette(std::uint32_t line_tile) noexcept {
    return (line_tile >> 16) / palette_step;
}

// What a scanline's sprites decided, a byte a screen column: 0 where no sprite has a colour,
// else the palette RAM entry of the deciding sprite's pixel (16 + 4p + colour number, so
// never 0 and always with bit 4 set), with claim_behind added for a sprite behind the
// background.
inline constexpr std::uint8_t claim_behind = 0x20;
inline constexpr std::uint8_t claim_entry = 0x1F;
inline constexpr std::uint8_t claim_made = 0x10;

// A world tile row's indices, a byte a column: 8 x palette + colour number of its 64 tiles,
// then of its first 40 again, so that a scanline's 256 columns lie side by side from any x on;
// row r of the tiles at r * index_row_bytes. They are made in groups of eight tiles (64
// columns), group g from tile 8g on, groups 8 to 12 those of 0 to 4 again.
inline constexpr std::size_t index_group_columns = 64;
inline constexpr unsigned index_groups = 13;
inline constexpr std::size_t index_row_bytes = index_groups * index_group_columns;
struct tile_row_indices {
    alignas(64) std::uint8_t bytes[8 * index_row_bytes];
};

// A sprite as its rows claim columns.
struct sprite_shape {
    const std::uint8_t* planes;  // its tile's, the second tile of an 8 x 16 sprite after it
    unsigned height;             // 8 or 16
    bool flip_x;
    bool flip_y;
    std::uint8_t entry;       // claim_made + 4 * palette, claim_behind added if behind
    std::uint64_t on_screen;  // bit 0 of the byte of each column shown, clipped and masked
};

// The claims of a whole screen, a row of columns a scanline, all made before any scanline is
// drawn.
inline constexpr std::size_t claim_row_bytes = 256;
struct screen_claims {
    alignas(64) std::uint8_t rows[240][claim_row_bytes];
};

// One scanline of 256 pixels from screen_tiles + 1 tiles side by side, shifted left by
// fine_x (0 to 7) pixels.
struct scanline {
    const std::uint32_t* tiles;               // as make_line_tile gives them
    const std::uint8_t* numbers;              // the decoded table, from the scanline's tile row
    const std::uint32_t* background_choices;  // four palettes of eight pixels, 0 the backdrop
    // The 256 columns' claims on a 64-byte boundary, cleared to 0 once drawn; or null for none.
    std::uint8_t* claims;
    const std::uint32_t* sprite_choices;  // the pixels of palette RAM entries 16 to 31
    int fine_x;
    bool show_left_background;  // else columns 0 to 7 have background colour number 0
    std::uint32_t* line;        // must not share memory with the inputs
    // Where the loops make tile_row_indices, the scanline's row of them from its first column.
    const std::uint8_t* indices;
};

// The scanlines [first, stop) of a screen drawn in place into rows of 4-byte aligned pixels
// next to each other, for loops that draw them all in one call.
struct screen_rows {
    const std::uint16_t* scroll_x;  // each scanline's, reduced to the world
    const std::uint16_t* scroll_y;
    int first;
    int stop;
    std::byte* out;  // scanline 0's first pixel
    std::int64_t row_stride;
    const std::uint32_t* background_choices;  // as for a scanline
    std::uint8_t (*claims)[claim_row_bytes];  // each scanline's, cleared once drawn
    const std::uint8_t* drawn;                // the sprites drawn on each scanline
    bool show_left_background;
    const std::uint8_t* indices;  // tile_row_indices, made by make_indices
    // Makes the groups (bit g for group g) of the indices of a world tile row, after its
    // tiles where the groups made last were of another row.
    void (*make_indices)(void* context, int world_tile_row, unsigned groups) noexcept;
    void* context;
};

// A world tile row as its nametables give it: for each half, its 32 tile numbers and the row of
// attribute bytes above them, whose palettes of the row are shift (0 or 4) bits up.
struct tile_row_names {
    const std::uint8_t* names[2];
    const std::uint8_t* attributes[2];
    unsigned shift;
};

struct screen_loops {
    void (*decode_table)(const std::uint8_t* pattern_table,
                         decoded_table& table) noexcept = nullptr;
    // The 32 tiles of a nametable's tile row as make_line_tile gives them, from its tile
    // numbers and the row of attribute bytes above them, shifted right by shift (0 or 4).
    void (*nametable_row)(const std::uint8_t* names, const std::uint8_t* attributes, unsigned shift,
                          std::uint32_t* tiles) noexcept = nullptr;
    void (*draw_scanline)(const scanline& line) noexcept = nullptr;
    // The claims of each row of the sprite, top row first, on the columns x to x + 7 that it
    // covers: 0 where it has no colour or the column is not shown.
    void (*sprite_rows)(const sprite_shape& shape, std::uint64_t* rows) noexcept = nullptr;
    // The groups of a world tile row's indices whose bits are set in groups (bit g for group
    // g), for draw_scanline; null where it reads the row's tiles themselves.
    void (*index_rows)(const tile_row_names& row, const decoded_table& table, unsigned groups,
                       tile_row_indices& indices) noexcept = nullptr;
    // Every scanline of a screen drawn in place; null where the scanlines are drawn one call each.
    void (*draw_rows)(const screen_rows& rows) noexcept = nullptr;
};

// Chosen while the module is loaded, with the other row loops.
extern const screen_loops screen_path;

}  // namespace picture
