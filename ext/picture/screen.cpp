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
static_assert(claim_row_bytes == screen_width &&
              sizeof(screen_claims) == screen_height * claim_row_bytes);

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

tile_row_names find_names(const screen_scene& scene, int world_tile_row) noexcept {
    const int tile_rows_per_place = screen_height / 8;
    const int place_row = world_tile_row >= tile_rows_per_place ? 2 : 0;
    const int tile_y = world_tile_row % tile_rows_per_place;
    tile_row_names row{};
    for (int half = 0; half < 2; ++half) {
        const std::uint8_t* nametable = scene.nametables[place_row + half];
        row.names[half] = nametable + tile_y * tile_columns;
        row.attributes[half] = nametable + attribute_offset + (tile_y / 4) * 8;
    }
    row.shift = ((tile_y % 4) / 2) * 4;
    return row;
}

// The tiles of the row, the first line_tiles again after them (their nametable row made anew
// rather than copied: a copy would wait for the stores just made).
void find_tiles(const screen_scene& scene, int world_tile_row, tile_row& row) noexcept {
    const tile_row_names names = find_names(scene, world_tile_row);
    for (int half = 0; half < 3; ++half) {
        std::uint32_t* tiles = row.tiles + half * tile_columns;
        if (screen_path.nametable_row != nullptr) {
            screen_path.nametable_row(names.names[half % 2], names.attributes[half % 2],
                                      names.shift, tiles);
        } else {
            nametable_row(names.names[half % 2], names.attributes[half % 2], names.shift, tiles);
        }
    }
    static_assert(line_tiles == tile_columns + 1);
    row.tiles[world_tile_columns + tile_columns] = row.tiles[tile_columns];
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

// The claims of the rows of each sprite shown, top row first, on the columns x to x + 7 that it
// covers.
struct sprite_rows_table {
    std::uint64_t claims[sprite_count][16];
};

// The claims of a screen's scanlines (screen_rows.hpp), padded so that eight columns can be
// read and written back from any column of the last scanline on.
struct padded_claims {
    screen_claims claims;
    std::uint8_t padding[8];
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

// The claims of the sprites drawn on each scanline of [first, stop), and how many each draws.
// A sprite is drawn on the scanlines it covers where fewer than the limit are drawn before it
// in OAM order, and at each column the first with a colour there decides alone: so the sprites
// go in OAM order, each claiming the columns where it has a colour and none has claimed yet,
// eight at a time without branches. The rows of every sprite shown are made first, since
// claiming them as they are stored would wait for the stores. A sprite at x past 248 reads and
// writes back the first columns of the next scanline unchanged, its claims there being 0.
void claim_sprites(const screen_scene& scene, int first, int stop, sprite_rows_table& rows,
                   padded_claims& claims, std::uint8_t* drawn) noexcept {
    const int first_column = scene.show_left_sprites ? 0 : 8;
    struct place {
        int top, x, begin, end;
    } places[sprite_count];
    std::size_t shown = 0;
    for (std::size_t k = 0; k < sprite_count; ++k) {
        const std::uint8_t* sprite = scene.oam + 4 * k;
        const int top = sprite[0] + 1;
        const int begin = std::max(top, first);
        const int end = std::min(top + scene.sprite_height, stop);
        if (begin >= end) {
            continue;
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
        if (screen_path.sprite_rows != nullptr) {
            screen_path.sprite_rows(shape, rows.claims[shown]);
        } else {
            sprite_claim_rows(shape, rows.claims[shown]);
        }
        places[shown++] = {top, x, begin, end};
    }
    for (std::size_t k = 0; k < shown; ++k) {
        const auto [top, x, begin, end] = places[k];
        for (int row = begin; row < end; ++row) {
            if (drawn[row] >= scene.sprite_limit) {
                continue;
            }
            ++drawn[row];
            std::uint8_t* columns = claims.claims.rows[row] + x;
            std::uint64_t held;
            std::memcpy(&held, columns, sizeof held);
            const std::uint64_t claimed = ((held / claim_made) & every_byte) * 0xFF;
            held |= rows.claims[k][row - top] & ~claimed;
            std::memcpy(columns, &held, sizeof held);
        }
    }
}

// The claimed columns of a scanline drawn over its background: a claim shows in front, or
// behind where the background's colour number is 0.
void draw_claims(const screen_scene& scene, const std::uint8_t* claims, line_tiles_view view,
                 int fine_x, std::uint32_t* line) noexcept {
    for (int x = 0; x < screen_width; x += 8) {
        std::uint64_t held;
        std::memcpy(&held, claims + x, sizeof held);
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

// The working tables of a screen (96 KiB) belong to the thread and outlive the
// call: on the stack they would crash threads given the 32 KiB that threading.stack_size
// allows, and a call allocates nothing. A thread draws one screen at a time.
struct working_tables {
    decoded_table decoded;
    // The pattern table that decoded holds: a program's screens mostly keep their pattern
    // tables from one to the next, and comparing them costs far less than decoding. Both start
    // as the thread's zeros, which are a blank table and its decoding.
    std::uint8_t decoded_from[pattern_table_bytes];
    tile_row_indices indices;
    padded_claims claims;  // all 0 between calls: each clears the scanlines it claims
    sprite_rows_table sprite_rows;
};

// Not inlined, so that the drawing keeps the tables' address rather than asking the dynamic
// linker for it again at each use.
[[gnu::noinline]] working_tables& thread_tables() noexcept {
    thread_local working_tables tables;
    return tables;
}

// What screen_loops::draw_rows needs to make the indices of the tile rows it shows.
struct index_maker {
    const screen_scene& scene;
    const decoded_table& decoded;
    tile_row_indices& indices;
};

void make_indices(void* context, int world_tile_row, unsigned groups) noexcept {
    const index_maker& maker = *static_cast<const index_maker*>(context);
    screen_path.index_rows(find_names(maker.scene, world_tile_row), maker.decoded, groups,
                           maker.indices);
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
    decoded_table& decoded = tables.decoded;
    std::uint8_t drawn[screen_height];  // the sprites drawn on each scanline
    std::fill(drawn + first, drawn + stop, 0);
    // With a limit of 0 no sprite is drawn, so none is worked out.
    if (scene.sprites && scene.show_sprites && scene.sprite_limit != 0) {
        claim_sprites(scene, first, stop, tables.sprite_rows, tables.claims, drawn);
    }
    const std::uint8_t* pattern_table =
        scene.show_background ? scene.pattern_tables[scene.background_table] : blank_pattern_table;
    if (screen_path.draw_scanline != nullptr &&
        std::memcmp(tables.decoded_from, pattern_table, pattern_table_bytes) != 0) {
        screen_path.decode_table(pattern_table, decoded);
        std::memcpy(tables.decoded_from, pattern_table, pattern_table_bytes);
    }
    // Rows of 4-byte aligned pixels next to each other are drawn in place, others through
    // a line of their own.
    const bool in_place =
        out.column_stride == sizeof(std::uint32_t) &&
        reinterpret_cast<std::uintptr_t>(out.data) % alignof(std::uint32_t) == 0 &&
        out.row_stride % static_cast<std::int64_t>(alignof(std::uint32_t)) == 0;
    tile_row tiles;
    if (in_place && screen_path.draw_rows != nullptr) {
        index_maker maker{scene, decoded, tables.indices};
        screen_path.draw_rows({scene.scroll_x, scene.scroll_y, first, stop, out.data,
                               out.row_stride, pixels.background, tables.claims.claims.rows, drawn,
                               scene.show_left_background, tables.indices.bytes, make_indices,
                               &maker});
        return screen_fault::none;
    }
    unsigned indexed_groups = 0;  // the groups of tables.indices made for tiles' row
    alignas(32) std::uint32_t own_line[screen_width];
    for (int row = first; row < stop; ++row) {
        const int x = scene.scroll_x[row];
        const int y = (scene.scroll_y[row] + row) % world_height;
        if (tiles.world_tile_row != y / 8) {
            // Where the loops make tile row indices, the scanlines read them alone.
            if (screen_path.index_rows == nullptr) {
                find_tiles(scene, y / 8, tiles);
            }
            tiles.world_tile_row = y / 8;
            indexed_groups = 0;
        }
        if (screen_path.index_rows != nullptr) {
            // Only the groups that the scanline shows: one scroll x shows five of the eight.
            const unsigned first_group = static_cast<unsigned>(x) / index_group_columns;
            const unsigned last_group =
                static_cast<unsigned>(x + screen_width - 1) / index_group_columns;
            const unsigned wanted = ((2u << last_group) - 1) & ~((1u << first_group) - 1);
            if ((wanted & ~indexed_groups) != 0) {
                screen_path.index_rows(find_names(scene, y / 8), decoded, wanted & ~indexed_groups,
                                       tables.indices);
                indexed_groups |= wanted;
            }
        }
        const line_tiles_view view{tiles.tiles + x / 8, pattern_table, y % 8};
        std::byte* to = pixel_address(out, static_cast<std::uint64_t>(row), 0);
        std::uint32_t* line = in_place ? reinterpret_cast<std::uint32_t*>(to) : own_line;
        const int fine_x = x % 8;
        const bool claimed = drawn[row] != 0;
        std::uint8_t* line_claims = tables.claims.claims.rows[row];
        if (screen_path.draw_scanline != nullptr) {
            screen_path.draw_scanline({view.tiles, decoded.numbers + tile_side * view.fine_y,
                                       pixels.background, claimed ? line_claims : nullptr,
                                       scene.colors + sprite_palette_offset, fine_x,
                                       scene.show_left_background, line,
                                       tables.indices.bytes + index_row_bytes * view.fine_y + x});
        } else {
            background_line(view, fine_x, pixels, line);
            if (!scene.show_left_background) {
                std::fill(line, line + 8, scene.colors[0]);
            }
            if (claimed) {
                draw_claims(scene, line_claims, view, fine_x, line);
                std::memset(line_claims, 0, claim_row_bytes);
            }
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
