#include "picture/screen.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "picture/palette.hpp"
#include "picture/screen_rows.hpp"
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

static_assert(claim_made == sprite_palette_offset, "a claim is the palette RAM entry it shows");

// The pixels of each background palette's colour numbers 0 to 3, number 0 the backdrop.
struct palette_pixels {
    alignas(32) std::uint32_t background[4 * palette_choices] = {};
};

palette_pixels make_palette_pixels(const screen_scene& scene) noexcept {
    palette_pixels pixels;
    for (int p = 0; p < 4; ++p) {
        pixels.background[palette_choices * p] = scene.colors[0];
        for (int number = 1; number < 4; ++number) {
            pixels.background[palette_choices * p + number] = scene.colors[4 * p + number];
        }
        // The padding holds sprite palette p, for loops that pick both layers' pixels at once.
        for (int number = 0; number < 4; ++number) {
            pixels.background[palette_choices * p + 4 + number] =
                scene.colors[sprite_palette_offset + 4 * p + number];
        }
    }
    return pixels;
}

// The tiles of one world tile row, the first line_tiles repeated after the 64, so that the
// tiles a scanline shows from any tile column on lie side by side. Scanlines of the same tile
// row share them, whatever their x.
struct tile_row {
    int world_tile_row = -1;
    std::uint32_t tiles[world_tile_columns + line_tiles];  // as make_line_tile gives them
};

// The 32 tiles of one nametable's tile row: each attribute byte gives the palettes of a
// 4 x 4 tile block, two bits for each 2 x 2 quarter, bits 4y + 2x for the quarter at (y, x);
// shift is 4y.
void nametable_row(const std::uint8_t* names, const std::uint8_t* attributes, unsigned shift,
                   std::uint32_t* tiles) noexcept {
    for (int block = 0; block < tile_columns / 4; ++block) {
        const unsigned quarters = attributes[block] >> shift;
        for (int k = 0; k < 4; ++k) {
            const unsigned palette = (quarters >> (k & 2)) & 3u;
            tiles[4 * block + k] = make_line_tile(names[4 * block + k], palette);
        }
    }
}

void find_tiles(const screen_scene& scene, int world_tile_row, tile_row& row) noexcept {
    row.world_tile_row = world_tile_row;
    const int tile_rows_per_place = screen_height / 8;
    const int place_row = world_tile_row >= tile_rows_per_place ? 2 : 0;
    const int tile_y = world_tile_row % tile_rows_per_place;
    const unsigned shift = ((tile_y % 4) / 2) * 4;
    for (int half = 0; half < 2; ++half) {
        const std::uint8_t* nametable = scene.nametables[place_row + half];
        const std::uint8_t* names = nametable + tile_y * tile_columns;
        const std::uint8_t* attributes = nametable + attribute_offset + (tile_y / 4) * 8;
        std::uint32_t* tiles = row.tiles + half * tile_columns;
        if (screen_path.nametable_row != nullptr) {
            screen_path.nametable_row(names, attributes, shift, tiles);
        } else {
            nametable_row(names, attributes, shift, tiles);
        }
    }
    std::copy(row.tiles, row.tiles + line_tiles, row.tiles + world_tile_columns);
}

// A scanline's window on its tile row, and the pattern table its tiles come from.
struct line_tiles_view {
    const std::uint32_t* tiles;
    const std::uint8_t* pattern_table;
    int fine_y;
    // The eight colour numbers of tile k's row, one per byte.
    std::uint64_t numbers(int k) const noexcept {
        const std::uint8_t* planes =
            pattern_table + tile_bytes * line_tile_number(tiles[k]) + fine_y;
        return row_color_numbers(planes[0], planes[tile_side]);
    }
};

// The pixels of count tile rows side by side.
void tile_pixels(line_tiles_view view, int first, const palette_pixels& pixels, std::uint32_t* to,
                 int count) noexcept {
    for (int k = 0; k < count; ++k) {
        const std::uint32_t* choices =
            pixels.background + palette_choices * line_tile_palette(view.tiles[first + k]);
        std::uint64_t numbers = view.numbers(first + k);
        for (std::size_t x = 0; x < tile_side; ++x, numbers >>= 8) {
            to[8 * k + x] = choices[numbers & 3u];
        }
    }
}

// The background of one scanline into its 256 pixels at line: whole tiles straight into
// line, and the tiles that a fine scroll cuts through a tile of their own first.
void background_line(line_tiles_view view, int fine_x, const palette_pixels& pixels,
                     std::uint32_t* line) noexcept {
    if (fine_x == 0) {
        tile_pixels(view, 0, pixels, line, line_tiles - 1);
        return;
    }
    const int cut = 8 - fine_x;  // pixels of the first tile on the line
    tile_pixels(view, 1, pixels, line + cut, line_tiles - 2);
    std::uint32_t edge[2 * tile_side];
    tile_pixels(view, 0, pixels, edge, 1);
    tile_pixels(view, line_tiles - 1, pixels, edge + tile_side, 1);
    std::copy(edge + fine_x, edge + tile_side, line);
    std::copy(edge + tile_side, edge + tile_side + fine_x, line + screen_width - fine_x);
}

constexpr std::uint64_t every_byte = 0x0101010101010101u;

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
std::uint64_t background_numbers(line_tiles_view view, int fine_x, int x, bool show_left) noexcept {
    const int tile = (x + fine_x) / 8;
    const int shift = 8 * ((x + fine_x) % 8);
    std::uint64_t numbers = view.numbers(tile) >> shift;
    if (shift != 0 && tile + 1 < line_tiles) {
        numbers |= view.numbers(tile + 1) << (64 - shift);
    }
    if (!show_left && x < 8) {
        numbers &= ~(byte_range(0, 8 - x) * 0xFF);
    }
    return numbers;
}

// The columns of one scanline that its sprites decide, as claims (screen_rows.hpp); padded so
// that eight columns can be read or written from any column of the screen on. Claimed
// columns are cleared again after their scanline, so that each starts with none, where
// screen_loops::claim_line does not make all 256 anew.
struct sprite_claims {
    alignas(64) std::uint8_t columns[screen_width + 8] = {};
};

// The sprites of a screen as the scanlines claim them, worked out once a screen.
struct screen_sprites {
    // The sprites that cover each scanline, a bit each, bit k for sprite k.
    std::uint64_t covering[screen_height];
    std::uint8_t top[sprite_count];  // the first scanline each covers
    std::uint8_t x[sprite_count];
    // Row dy of sprite k as it claims columns x to x + 7: for each, 0 where the sprite has no
    // colour or the column is not shown, else its claim.
    std::uint64_t claim_rows[sprite_count][16];
};

// Row after row of a sprite's claims, as screen_loops::sprite_rows gives them, one row at a
// time: for a flip, row h - 1 - dy is dy ^ (h - 1), h - 1 being all ones, and the second
// tile of an 8 x 16 sprite follows the first, so row dy has its planes at dy + (dy & 8).
void sprite_claim_rows(const sprite_shape& shape, std::uint64_t* rows) noexcept {
    const unsigned flip = shape.flip_y ? shape.height - 1 : 0;
    const std::uint64_t columns = shape.on_screen * 0xFF;
    for (unsigned dy = 0; dy < shape.height; ++dy) {
        const unsigned from = dy ^ flip;
        const std::uint8_t* row = shape.planes + from + (from & 8u);
        const std::uint64_t numbers = row_color_numbers(row[0], row[tile_side]);
        const std::uint64_t flipped = __builtin_bswap64(numbers);
        const std::uint64_t shown = shape.flip_x ? flipped : numbers;
        rows[dy] = (shown | every_byte * shape.entry) & opaque_bytes(shown) * 0xFF & columns;
    }
}

// Which sprites cover each scanline of [first, stop), and the claims of those that cover any.
void prepare_sprites(const screen_scene& scene, int first, int stop,
                     screen_sprites& sprites) noexcept {
    const int first_column = scene.show_left_sprites ? 0 : 8;
    for (std::size_t k = 0; k < sprite_count; ++k) {
        const std::uint8_t* sprite = scene.oam + 4 * k;
        const int top = sprite[0] + 1;
        const int begin = std::max(top, first);
        const int end = std::min(top + scene.sprite_height, stop);
        if (begin >= end) {
            continue;
        }
        for (int row = begin; row < end; ++row) {
            sprites.covering[row] |= std::uint64_t{1} << k;
        }
        const std::uint8_t attributes = sprite[2];
        const int x = sprite[3];
        const sprite_shape shape{
            sprite_planes(scene, sprite),
            scene.sprite_height,
            (attributes & attribute_flip_x) != 0,
            (attributes & attribute_flip_y) != 0,
            static_cast<std::uint8_t>(claim_made + 4 * (attributes & attribute_palette) +
                                      ((attributes & attribute_behind) ? claim_behind : 0)),
            byte_range(std::clamp(first_column - x, 0, 8), std::min(8, screen_width - x))};
        sprites.top[k] = static_cast<std::uint8_t>(top);
        sprites.x[k] = static_cast<std::uint8_t>(x);
        if (screen_path.sprite_rows != nullptr) {
            screen_path.sprite_rows(shape, sprites.claim_rows[k]);
        } else {
            sprite_claim_rows(shape, sprites.claim_rows[k]);
        }
    }
}

// At each column the lowest-numbered sprite with a colour there decides alone, so the first
// sprites of the limit that cover the scanline, in OAM order, each claim the columns where
// they have a colour and none has claimed yet, eight at a time without branches.
void claim_columns(const screen_sprites& sprites, std::size_t limit, int row,
                   sprite_claims& claims) noexcept {
    std::uint64_t covering = sprites.covering[row];
    for (std::size_t taken = 0; covering != 0 && taken < limit; ++taken) {
        const int k = __builtin_ctzll(covering);
        covering &= covering - 1;
        std::uint8_t* columns = claims.columns + sprites.x[k];
        std::uint64_t held;
        std::memcpy(&held, columns, sizeof held);
        const std::uint64_t claimed = ((held / claim_made) & every_byte) * 0xFF;
        held |= sprites.claim_rows[k][row - sprites.top[k]] & ~claimed;
        std::memcpy(columns, &held, sizeof held);
    }
}

// The first sprites of the limit that cover the scanline, in OAM order, with their row's
// claims, for screen_loops::claim_line.
unsigned list_sprites(const screen_sprites& sprites, std::size_t limit, int row,
                      line_sprite* listed) noexcept {
    std::uint64_t covering = sprites.covering[row];
    unsigned count = 0;
    for (; covering != 0 && count < limit; ++count, covering &= covering - 1) {
        const int k = __builtin_ctzll(covering);
        listed[count] = {sprites.claim_rows[k][row - sprites.top[k]], sprites.x[k]};
    }
    return count;
}

// Every column a scanline's sprites may have claimed, cleared for the next one.
void clear_claims(const screen_sprites& sprites, int row, sprite_claims& claims) noexcept {
    for (std::uint64_t covering = sprites.covering[row]; covering != 0; covering &= covering - 1) {
        std::memset(claims.columns + sprites.x[__builtin_ctzll(covering)], 0, 8);
    }
}

// The claimed columns of a scanline drawn over its background: a claim shows in front, or
// behind where the background's colour number is 0.
void draw_claims(const screen_scene& scene, const sprite_claims& claims, line_tiles_view view,
                 int fine_x, std::uint32_t* line) noexcept {
    for (int x = 0; x < screen_width; x += 8) {
        std::uint64_t held;
        std::memcpy(&held, claims.columns + x, sizeof held);
        std::uint64_t shows = (held / claim_made) & every_byte;
        const std::uint64_t behind = (held / claim_behind) & every_byte;
        if (behind != 0) {
            shows &= ~(behind & opaque_bytes(background_numbers(view, fine_x, x,
                                                                scene.show_left_background)));
        }
        for (; shows != 0; shows &= shows - 1) {
            const int j = __builtin_ctzll(shows) / 8;
            line[x + j] = scene.colors[(held >> (8 * j)) & claim_entry];
        }
    }
}

// Emphasis dims a channel by 0.816 = 102 / 125 for each set bit that does not name it, at most
// two: dimmed[k][c] is channel value c dimmed k times, the quotient rounded to the nearest
// integer (never a tie, 125 being odd): made at compile time, so a call divides nothing.
constexpr auto dimmed = [] {
    constexpr std::uint32_t numerators[3] = {1, 102, 102 * 102};
    constexpr std::uint32_t denominators[3] = {1, 125, 125 * 125};
    std::array<std::array<std::uint8_t, 256>, 3> table{};
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::uint32_t channel = 0; channel < 256; ++channel) {
            table[k][channel] = static_cast<std::uint8_t>(
                (2 * channel * numerators[k] + denominators[k]) / (2 * denominators[k]));
        }
    }
    return table;
}();
constexpr unsigned channel_shifts[3] = {16, 8, 0};  // red, green, blue, as emphasis bits 0 to 2

// The dimming of each channel under one emphasis, worked out once a call.
struct emphasis_dimming {
    const std::array<std::uint8_t, 256>* channels[3];

    explicit emphasis_dimming(unsigned emphasis) noexcept {
        for (unsigned bit = 0; bit < 3; ++bit) {
            const unsigned others =
                (emphasis >> ((bit + 1) % 3) & 1u) + (emphasis >> ((bit + 2) % 3) & 1u);
            channels[bit] = &dimmed[others];
        }
    }

    std::uint32_t operator()(std::uint32_t pixel) const noexcept {
        for (unsigned bit = 0; bit < 3; ++bit) {
            const unsigned shift = channel_shifts[bit];
            const std::uint32_t channel = (*channels[bit])[(pixel >> shift) & 0xFFu];
            pixel = (pixel & ~(0xFFu << shift)) | channel << shift;
        }
        return pixel;
    }
};

// The colour numbers of a background that is not shown: all 0.
constexpr std::uint8_t blank_pattern_table[pattern_table_bytes] = {};

// The two largest working tables of a screen (26 KiB) belong to the thread and outlive the
// call: on the stack they would crash threads given the 32 KiB that threading.stack_size
// allows, and a call allocates nothing. A thread draws one screen at a time.
struct working_tables {
    screen_sprites sprites;
    decoded_table decoded;
    tile_row_indices indices;
};

// Not inlined, so that the drawing keeps the tables' address rather than asking the dynamic
// linker for it again at each use.
[[gnu::noinline]] working_tables& thread_tables() noexcept {
    thread_local working_tables tables;
    return tables;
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
                const color_rules& rules) noexcept {
    const unsigned kept = rules.greyscale ? 0x30u : 0x3Fu;
    const bool dims = rules.emphasis != 0 && !rules.master_emphasised;
    const emphasis_dimming dim(rules.emphasis);
    const std::size_t count = std::min(palette_ram.size(), palette_ram_bytes);
    for (std::size_t entry = 0; entry < count; ++entry) {
        const unsigned index = palette_ram[entry] & kept;
        const std::uint32_t pixel = rules.master[index];
        // The blacks $xE and $xF stay black.
        scene.colors[entry] = dims && (index & 0x0Eu) != 0x0Eu ? dim(pixel) : pixel;
    }
}

void add_base_nametable(screen_scene& scene, bool right, bool bottom) noexcept {
    for (int row = 0; row < screen_height; ++row) {
        scene.scroll_x[row] = static_cast<std::uint16_t>(
            (scene.scroll_x[row] + (right ? screen_width : 0)) % world_width);
        scene.scroll_y[row] = static_cast<std::uint16_t>(
            (scene.scroll_y[row] + (bottom ? screen_height : 0)) % world_height);
    }
}

const std::uint8_t* sprite_planes(const screen_scene& scene, const std::uint8_t* sprite) noexcept {
    unsigned table = scene.sprite_table;
    unsigned tile = sprite[1];
    if (scene.sprite_height == 16) {
        table = tile & 1u;
        tile &= 0xFEu;
    }
    return scene.pattern_tables[table] + tile_bytes * tile;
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
    working_tables& tables = thread_tables();
    screen_sprites& sprites = tables.sprites;
    decoded_table& decoded = tables.decoded;
    std::fill(sprites.covering + first, sprites.covering + stop, 0);
    // With a limit of 0 no sprite is drawn, so none is worked out.
    if (scene.sprites && scene.show_sprites && scene.sprite_limit != 0) {
        prepare_sprites(scene, first, stop, sprites);
    }
    const std::uint8_t* pattern_table =
        scene.show_background ? scene.pattern_tables[scene.background_table] : blank_pattern_table;
    if (screen_path.draw_scanline != nullptr) {
        screen_path.decode_table(pattern_table, decoded);
    }
    // Rows of 4-byte aligned pixels next to each other are drawn in place, others through
    // a line of their own.
    const bool in_place =
        out.column_stride == sizeof(std::uint32_t) &&
        reinterpret_cast<std::uintptr_t>(out.data) % alignof(std::uint32_t) == 0 &&
        out.row_stride % static_cast<std::int64_t>(alignof(std::uint32_t)) == 0;
    tile_row tiles;
    unsigned indexed_groups = 0;  // the groups of tables.indices made for tiles' row
    // A scanline's claims are worked out while the one before it is drawn, so that the
    // drawing reads bytes stored long before rather than waiting for the stores just made.
    sprite_claims claims[2];
    line_sprite listed[sprite_count];
    const auto claim_row = [&](int row) {
        if (row >= stop) {
            return;
        }
        if (screen_path.claim_line == nullptr) {
            claim_columns(sprites, scene.sprite_limit, row, claims[row % 2]);
        } else if (sprites.covering[row] != 0) {
            screen_path.claim_line(listed, list_sprites(sprites, scene.sprite_limit, row, listed),
                                   claims[row % 2].columns);
        }
    };
    claim_row(first);
    alignas(32) std::uint32_t own_line[screen_width];
    for (int row = first; row < stop; ++row) {
        claim_row(row + 1);
        const int x = scene.scroll_x[row];
        const int y = (scene.scroll_y[row] + row) % world_height;
        if (tiles.world_tile_row != y / 8) {
            find_tiles(scene, y / 8, tiles);
            indexed_groups = 0;
        }
        if (screen_path.index_rows != nullptr) {
            // Only the groups that the scanline shows: one scroll x shows five of the eight.
            const unsigned first_group = static_cast<unsigned>(x) / index_group_columns;
            const unsigned last_group =
                static_cast<unsigned>(x + screen_width - 1) / index_group_columns;
            const unsigned wanted = ((2u << last_group) - 1) & ~((1u << first_group) - 1);
            if ((wanted & ~indexed_groups) != 0) {
                screen_path.index_rows(tiles.tiles, decoded, wanted & ~indexed_groups,
                                       tables.indices);
                indexed_groups |= wanted;
            }
        }
        const line_tiles_view view{tiles.tiles + x / 8, pattern_table, y % 8};
        std::byte* to = pixel_address(out, static_cast<std::uint64_t>(row), 0);
        std::uint32_t* line = in_place ? reinterpret_cast<std::uint32_t*>(to) : own_line;
        const int fine_x = x % 8;
        const bool claimed = sprites.covering[row] != 0;
        sprite_claims& row_claims = claims[row % 2];
        if (screen_path.draw_scanline != nullptr) {
            screen_path.draw_scanline({view.tiles, decoded.numbers + tile_side * view.fine_y,
                                       pixels.background, claimed ? row_claims.columns : nullptr,
                                       scene.colors + sprite_palette_offset, fine_x,
                                       scene.show_left_background, line,
                                       tables.indices.bytes + index_row_bytes * view.fine_y + x});
        } else {
            background_line(view, fine_x, pixels, line);
            if (!scene.show_left_background) {
                std::fill(line, line + 8, scene.colors[0]);
            }
            if (claimed) {
                draw_claims(scene, row_claims, view, fine_x, line);
            }
        }
        if (claimed && screen_path.claim_line == nullptr) {
            clear_claims(sprites, row, row_claims);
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
