#include "picture/screen_rows.hpp"

#include <cstring>

#include "picture/plane_bits.hpp"
#include "picture/tile_decoder.hpp"
#include "picture/vector_rows.hpp"

namespace picture {

#ifdef PICTURE_X86_VECTOR_ROWS

namespace {

constexpr int group = 8;  // pixels in one 256-bit register
constexpr int line_pixels = group * static_cast<int>(screen_tiles);
constexpr unsigned world_rows = 480;  // of the four nametables

__attribute__((target("avx2"))) void decode_table_avx2(const std::uint8_t* pattern_table,
                                                       decoded_table& table) noexcept {
    for (std::size_t tile = 0; tile < pattern_tiles; ++tile) {
        const __m256i planes = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern_table + tile_bytes * tile)));
        auto* rows = reinterpret_cast<__m256i*>(table.numbers + decoded_tile_bytes * tile);
        _mm256_store_si256(rows, colour_numbers(planes, 0));
        _mm256_store_si256(rows + 1, colour_numbers(planes, 4));
    }
}

// Eight tiles at a time: two attribute bytes, each giving the palettes of four tiles side
// by side, two bits for the left two and the next two for the right two.
__attribute__((target("avx2"))) void nametable_row_avx2(const std::uint8_t* names,
                                                        const std::uint8_t* attributes,
                                                        unsigned shift,
                                                        std::uint32_t* tiles) noexcept {
    static_assert(make_line_tile(1, 0) == 1u << 6 && make_line_tile(0, 1) == 1u << 21);
    const __m256i blocks = _mm256_srl_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(attributes))),
        _mm_cvtsi32_si128(static_cast<int>(shift)));
    const __m256i quarter_shifts = _mm256_setr_epi32(0, 0, 2, 2, 0, 0, 2, 2);
    const __m256i two_blocks = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    for (int eight = 0; eight < 4; ++eight) {
        const __m256i block_of = _mm256_add_epi32(two_blocks, _mm256_set1_epi32(2 * eight));
        const __m256i palettes = _mm256_and_si256(
            _mm256_srlv_epi32(_mm256_permutevar8x32_epi32(blocks, block_of), quarter_shifts),
            _mm256_set1_epi32(3));
        const __m256i numbers = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(names + 8 * eight)));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(tiles + 8 * eight),
            _mm256_or_si256(_mm256_slli_epi32(numbers, 6), _mm256_slli_epi32(palettes, 21)));
    }
}

// Eight columns of the background: their colour numbers and their pixels.
struct columns {
    __m256i numbers;
    __m256i pixels;
};

// The scanline's inputs held in registers: the line's own stores could alias the scanline
// record, which would make every tile reload them.
struct scanline_inputs {
    const std::uint32_t* tiles;
    const std::uint8_t* numbers;
    const std::byte* choices;

    __attribute__((target("avx2"), always_inline)) inline columns tile(
        std::size_t k) const noexcept {
        const std::uint32_t tile = tiles[k];
        const __m256i numbers_here = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(numbers + (tile & 0xFFFFu))));
        const __m256i palette =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(choices + (tile >> 16)));
        return {numbers_here, _mm256_permutevar8x32_epi32(palette, numbers_here)};
    }
};

// The eight columns from lane fine_x of first on, then those of next.
struct join {
    __m256i rotation;
    __m256i from_next;
    __attribute__((target("avx2"), always_inline)) inline __m256i lanes(
        __m256i first, __m256i next) const noexcept {
        return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(first, rotation),
                                  _mm256_permutevar8x32_epi32(next, rotation), from_next);
    }
    __attribute__((target("avx2"), always_inline)) inline columns of(
        const columns& first, const columns& next) const noexcept {
        return {lanes(first.numbers, next.numbers), lanes(first.pixels, next.pixels)};
    }
};

// The pixels of eight columns with the sprites that claim any of them: a claim shows in
// front, or behind where the background's colour number is 0. Most columns hold no sprite,
// so eight without a claim cost one test.
__attribute__((target("avx2"), always_inline)) inline __m256i with_claims(
    const columns& background, const std::uint8_t* claims, __m256i low_entries,
    __m256i high_entries) noexcept {
    std::uint64_t bytes;
    std::memcpy(&bytes, claims, sizeof bytes);
    if (bytes == 0) {
        return background.pixels;
    }
    const __m256i claim = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(bytes)));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i unclaimed = _mm256_cmpeq_epi32(claim, zero);
    const __m256i in_front =
        _mm256_cmpeq_epi32(_mm256_and_si256(claim, _mm256_set1_epi32(claim_behind)), zero);
    const __m256i clear_background = _mm256_cmpeq_epi32(background.numbers, zero);
    const __m256i shows =
        _mm256_andnot_si256(unclaimed, _mm256_or_si256(in_front, clear_background));
    // Entries 16 to 31: the low three bits pick among eight, bit 3 between the two halves.
    const __m256 sprite =
        _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(low_entries, claim)),
                         _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(high_entries, claim)),
                         _mm256_castsi256_ps(_mm256_slli_epi32(claim, 28)));
    return _mm256_blendv_epi8(background.pixels, _mm256_castps_si256(sprite), shows);
}

template <bool claimed>
__attribute__((target("avx2"), always_inline)) inline __m256i shown(const std::uint8_t* claims,
                                                                    const columns& background,
                                                                    int column, __m256i low_entries,
                                                                    __m256i high_entries) noexcept {
    if constexpr (claimed) {
        return with_claims(background, claims + column, low_entries, high_entries);
    }
    return background.pixels;
}

// The tiles inside the line are stored whole, each fine_x pixels to the left of its place,
// so that the first and the last reach no further than the line's ends; the line's first and
// last eight pixels, which straddle two tiles, are joined in registers and stored last.
template <bool claimed>
__attribute__((target("avx2"))) void draw_scanline_avx2(const scanline& line) noexcept {
    const int fine_x = line.fine_x;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const join joined{
        _mm256_and_si256(_mm256_add_epi32(lanes, _mm256_set1_epi32(fine_x)), _mm256_set1_epi32(7)),
        _mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(7 - fine_x))};
    __m256i low_entries = _mm256_setzero_si256();
    __m256i high_entries = _mm256_setzero_si256();
    if constexpr (claimed) {
        low_entries = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line.sprite_choices));
        high_entries =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line.sprite_choices + group));
    }
    const scanline_inputs inputs{line.tiles, line.numbers,
                                 reinterpret_cast<const std::byte*>(line.background_choices)};
    const std::uint8_t* claims = line.claims;
    std::uint32_t* pixels = line.line;
    int column = group - fine_x;
    columns previous = inputs.tile(1);
    columns head = joined.of(inputs.tile(0), previous);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + column),
                        shown<claimed>(claims, previous, column, low_entries, high_entries));
    // Unrolled by a divisor of the 30 tiles: measured a tenth of a screen faster than the
    // plain loop, whose counting and branch take a share of each tile's few instructions.
#pragma GCC unroll 6
    for (std::size_t k = 2; k < screen_tiles; ++k) {
        previous = inputs.tile(k);
        column += group;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + column),
                            shown<claimed>(claims, previous, column, low_entries, high_entries));
    }
    const columns tail = joined.of(previous, inputs.tile(screen_tiles));
    if (!line.show_left_background) {
        head = {_mm256_setzero_si256(),
                _mm256_set1_epi32(static_cast<int>(line.background_choices[0]))};
    }
    const int last = group * (screen_tiles - 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels),
                        shown<claimed>(claims, head, 0, low_entries, high_entries));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + last),
                        shown<claimed>(claims, tail, last, low_entries, high_entries));
    if constexpr (claimed) {
        for (int column = 0; column < line_pixels; column += 32) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(line.claims + column),
                               _mm256_setzero_si256());
        }
    }
}

// With AVX-512 a tile row's tiles become indices a byte, 8 x palette + colour number, once
// for all its scanlines; a scanline then takes sixteen columns' indices a load, and each picks
// its pixel from the four palettes held in two registers, the sprites' claims laid over them
// under mask registers.

// The rows of eight tiles of a nametable row: the eight quadwords of each tile's 64 decoded
// numbers turned into eight rows of eight tiles, then each row given its tiles' palettes.
__attribute__((target(PICTURE_AVX512_TARGET), always_inline)) inline void index_eight_tiles(
    const std::uint8_t* names, const std::uint8_t* attributes, unsigned shift,
    const decoded_table& table, std::uint8_t* rows) noexcept {
    __m512i tile[8];
    for (int k = 0; k < 8; ++k) {
        tile[k] = _mm512_load_si512(table.numbers + decoded_tile_bytes * names[k]);
    }
    // Two attribute bytes, each giving the palettes of four tiles side by side, two bits for
    // the left two and the next two for the right two: 8 x palette in each tile's byte, then
    // spread over its eight columns of every row.
    std::uint64_t palettes = 0;
    for (int k = 0; k < 4; ++k) {
        const unsigned palette = attributes[k / 2] >> (shift + 2 * (k % 2)) & 3u;
        palettes |= std::uint64_t{palette * 8 * 0x0101u} << (16 * k);
    }
    const __m512i row_palettes = _mm512_shuffle_epi8(
        _mm512_set1_epi64(static_cast<long long>(palettes)),
        _mm512_set_epi64(0x0707070707070707, 0x0606060606060606, 0x0505050505050505,
                         0x0404040404040404, 0x0303030303030303, 0x0202020202020202,
                         0x0101010101010101, 0x0000000000000000));
    __m512i pairs[8];
    for (int k = 0; k < 4; ++k) {
        pairs[2 * k] = _mm512_unpacklo_epi64(tile[2 * k], tile[2 * k + 1]);
        pairs[2 * k + 1] = _mm512_unpackhi_epi64(tile[2 * k], tile[2 * k + 1]);
    }
    // pairs[2k + h] holds rows h, h + 2, h + 4, h + 6 of tiles 2k and 2k + 1, a lane each.
    for (int h = 0; h < 2; ++h) {
        const __m512i first_04 = _mm512_shuffle_i64x2(pairs[h], pairs[2 + h], 0x88);
        const __m512i first_26 = _mm512_shuffle_i64x2(pairs[h], pairs[2 + h], 0xDD);
        const __m512i last_04 = _mm512_shuffle_i64x2(pairs[4 + h], pairs[6 + h], 0x88);
        const __m512i last_26 = _mm512_shuffle_i64x2(pairs[4 + h], pairs[6 + h], 0xDD);
        _mm512_store_si512(
            rows + index_row_bytes * h,
            _mm512_or_si512(_mm512_shuffle_i64x2(first_04, last_04, 0x88), row_palettes));
        _mm512_store_si512(
            rows + index_row_bytes * (h + 4),
            _mm512_or_si512(_mm512_shuffle_i64x2(first_04, last_04, 0xDD), row_palettes));
        _mm512_store_si512(
            rows + index_row_bytes * (h + 2),
            _mm512_or_si512(_mm512_shuffle_i64x2(first_26, last_26, 0x88), row_palettes));
        _mm512_store_si512(
            rows + index_row_bytes * (h + 6),
            _mm512_or_si512(_mm512_shuffle_i64x2(first_26, last_26, 0xDD), row_palettes));
    }
}

__attribute__((target(PICTURE_AVX512_TARGET))) void index_rows_avx512(
    const tile_row_names& row, const decoded_table& table, unsigned groups,
    tile_row_indices& indices) noexcept {
    for (; groups != 0; groups &= groups - 1) {
        const unsigned g = static_cast<unsigned>(__builtin_ctz(groups));
        const unsigned half = g % 8 / 4;
        const unsigned column = group * (g % 4);  // the group's first tile in its nametable
        index_eight_tiles(row.names[half] + column, row.attributes[half] + column / 4, row.shift,
                          table, indices.bytes + index_group_columns * g);
    }
}

// A claimed scanline goes 64 columns at a time: where a claim shows (in front, or behind where
// the background's colour number is 0), the column's index becomes the place of its palette
// RAM entry among the background's, 8q + 4 + m for entry 16 + 4q + m, in the padding after
// each palette's four pixels, so that one permute picks the pixels of both layers.
// A tile a register: each 128-bit lane two of its rows, each pixel given its row's two plane
// bytes by a shuffle, then 1 and 2 for the bits of its column that are set.
__attribute__((target(PICTURE_AVX512_TARGET))) void decode_table_avx512(
    const std::uint8_t* pattern_table, decoded_table& table) noexcept {
    const __m512i rows = _mm512_set_epi64(
        0x0707070707070707, 0x0606060606060606, 0x0505050505050505, 0x0404040404040404,
        0x0303030303030303, 0x0202020202020202, 0x0101010101010101, 0x0000000000000000);
    const __m512i second_plane = _mm512_add_epi8(rows, _mm512_set1_epi8(8));
    const __m512i column_bits = _mm512_set1_epi64(0x0102040810204080);
    const __m512i one = _mm512_set1_epi8(1);
    for (std::size_t tile = 0; tile < pattern_tiles; ++tile) {
        const __m512i planes = _mm512_broadcast_i32x4(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern_table + tile_bytes * tile)));
        const __m512i low =
            _mm512_min_epu8(_mm512_and_si512(_mm512_shuffle_epi8(planes, rows), column_bits), one);
        const __m512i high = _mm512_min_epu8(
            _mm512_and_si512(_mm512_shuffle_epi8(planes, second_plane), column_bits), one);
        _mm512_store_si512(table.numbers + decoded_tile_bytes * tile,
                           _mm512_add_epi8(low, _mm512_add_epi8(high, high)));
    }
}

// The pixels of sixteen columns from their indices: one permute over the four palettes.
__attribute__((target(PICTURE_AVX512_TARGET), always_inline)) inline __m512i index_pixels(
    __m128i index, __m512i low_palettes, __m512i high_palettes) noexcept {
    return _mm512_permutex2var_epi32(low_palettes, _mm512_cvtepu8_epi32(index), high_palettes);
}

// A claimed scanline goes 64 columns at a time.
struct claimed_line {
    const std::uint8_t* indices;
    const std::uint8_t* claims;
    std::uint32_t* pixels;
    __m512i low_palettes;
    __m512i high_palettes;
};

// Sixty-four columns from column on, their indices loaded under `loaded` and their claims and
// pixels under `stored`.
__attribute__((target(PICTURE_AVX512_TARGET), always_inline)) inline void claimed_columns(
    const claimed_line& line, int column, __mmask64 loaded, __mmask64 stored) noexcept {
    const __m512i places = _mm512_broadcast_i32x4(
        _mm_setr_epi8(4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31));
    const __m512i index = _mm512_maskz_loadu_epi8(loaded, line.indices + column);
    const __m512i claim = _mm512_maskz_loadu_epi8(stored, line.claims + column);
    const __mmask64 made = _mm512_test_epi8_mask(claim, claim);
    const __mmask64 shows = _mm512_mask_testn_epi8_mask(
                                made, claim, _mm512_set1_epi8(static_cast<char>(claim_behind))) |
                            _mm512_mask_testn_epi8_mask(made, index, _mm512_set1_epi8(3));
    // The low four bits of a claim are 4q + m.
    const __m512i chosen = _mm512_mask_shuffle_epi8(index, shows, places, claim);
    const __m128i quarters[4] = {
        _mm512_castsi512_si128(chosen), _mm512_extracti32x4_epi32(chosen, 1),
        _mm512_extracti32x4_epi32(chosen, 2), _mm512_extracti32x4_epi32(chosen, 3)};
    for (int q = 0; q < 4; ++q) {
        const auto lanes = static_cast<__mmask16>(stored >> (16 * q));
        if (lanes != 0) {
            _mm512_mask_store_epi32(
                line.pixels + column + 16 * q, lanes,
                index_pixels(quarters[q], line.low_palettes, line.high_palettes));
        }
    }
}

// The line is stored in 64-byte groups on the cache lines' own boundaries, whatever its
// place: a 64-byte store across two lines costs two, and a scanline makes sixteen of them.
// So the groups start `lead` pixels before the line, the first stored under a mask of the
// lanes from the line's first pixel on and one more after the line under a mask of its last
// lead pixels; their indices (and claims) are loaded under the same masks, so nothing is
// read outside the line's own.
template <bool claimed>
__attribute__((target(PICTURE_AVX512_TARGET), always_inline)) inline void draw_scanline_avx512(
    const scanline& line) noexcept {
    const __m512i low_palettes = _mm512_loadu_si512(line.background_choices);
    const __m512i high_palettes = _mm512_loadu_si512(line.background_choices + 16);
    const unsigned lead =
        (reinterpret_cast<std::uintptr_t>(line.line) / sizeof(std::uint32_t)) % 16;
    const std::uint8_t* from = line.indices - lead;
    std::uint32_t* pixels = line.line - lead;
    const std::uint64_t on_line = ~std::uint64_t{0} << lead;
    // Columns 0 to 7 without the background take index 0, the backdrop.
    const std::uint64_t backdrop = line.show_left_background ? 0 : std::uint64_t{0xFF} << lead;
    const std::uint64_t head = on_line & ~backdrop;
    const std::uint64_t tail = ~on_line;
    if constexpr (claimed) {
        const claimed_line drawn{from, line.claims - lead, pixels, low_palettes, high_palettes};
        claimed_columns(drawn, 0, head, on_line);
        for (int column = 64; column < line_pixels; column += 64) {
            claimed_columns(drawn, column, ~__mmask64{0}, ~__mmask64{0});
        }
        if (lead != 0) {
            claimed_columns(drawn, line_pixels, tail, tail);
        }
        for (int column = 0; column < line_pixels; column += 64) {
            _mm512_store_si512(line.claims + column, _mm512_setzero_si512());
        }
        return;
    }
    _mm512_mask_store_epi32(pixels, static_cast<__mmask16>(on_line),
                            index_pixels(_mm_maskz_loadu_epi8(static_cast<__mmask16>(head), from),
                                         low_palettes, high_palettes));
    _mm512_store_si512(pixels + 16, index_pixels(_mm_maskz_loadu_epi8(
                                                     static_cast<__mmask16>(head >> 16), from + 16),
                                                 low_palettes, high_palettes));
    for (int column = 32; column < line_pixels; column += 16) {
        _mm512_store_si512(
            pixels + column,
            index_pixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + column)),
                         low_palettes, high_palettes));
    }
    if (lead != 0) {
        _mm512_mask_store_epi32(
            pixels + line_pixels, static_cast<__mmask16>(tail),
            index_pixels(_mm_maskz_loadu_epi8(static_cast<__mmask16>(tail), from + line_pixels),
                         low_palettes, high_palettes));
    }
}

__attribute__((target(PICTURE_AVX512_TARGET))) void draw_scanline_chosen_avx512(
    const scanline& line) noexcept {
    if (line.claims != nullptr) {
        draw_scanline_avx512<true>(line);
    } else {
        draw_scanline_avx512<false>(line);
    }
}

// The scanlines' own work is a few instructions each, so they are drawn in one loop, each
// scanline's tile row indices made when it shows groups not made yet.
__attribute__((target(PICTURE_AVX512_TARGET))) void draw_rows_avx512(
    const screen_rows& screen) noexcept {
    const screen_rows rows = screen;  // held in registers rather than reloaded after stores
    int made_row = -1;
    unsigned made = 0;
    for (int row = rows.first; row < rows.stop; ++row) {
        const unsigned x = rows.scroll_x[row];
        unsigned y = rows.scroll_y[row] + static_cast<unsigned>(row);
        y -= y >= world_rows ? world_rows : 0;
        const int tile_row = static_cast<int>(y / 8);
        if (tile_row != made_row) {
            made_row = tile_row;
            made = 0;
        }
        const unsigned first_group = x / index_group_columns;
        const unsigned last_group = (x + line_pixels - 1) / index_group_columns;
        const unsigned wanted = ((2u << last_group) - 1) & ~((1u << first_group) - 1);
        if ((wanted & ~made) != 0) {
            rows.make_indices(rows.context, tile_row, wanted & ~made);
            made |= wanted;
        }
        scanline line{};
        line.background_choices = rows.background_choices;
        line.show_left_background = rows.show_left_background;
        line.line = reinterpret_cast<std::uint32_t*>(rows.out + row * rows.row_stride);
        line.indices = rows.indices + index_row_bytes * (y % 8) + x;
        if (rows.drawn[row] != 0) {
            line.claims = rows.claims[row];
            draw_scanline_avx512<true>(line);
        } else {
            draw_scanline_avx512<false>(line);
        }
    }
}

// Four rows of a tile at a time: the two halves of an 8 x 16 sprite are quarters 0-1 and
// 2-3; a top-bottom flip takes the quarters in reverse with their rows reversed, a
// left-right flip reverses each row's bytes.
__attribute__((target("avx2"))) void sprite_rows_avx2(const sprite_shape& shape,
                                                      std::uint64_t* rows) noexcept {
    const __m256i in_order = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                              0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i reversed = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                              7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i columns_order =
        _mm256_blendv_epi8(in_order, reversed, _mm256_set1_epi8(shape.flip_x ? -1 : 0));
    const __m256i flip_y = _mm256_set1_epi8(shape.flip_y ? -1 : 0);
    const __m256i entry = _mm256_set1_epi8(static_cast<char>(shape.entry));
    const __m256i shown = _mm256_set1_epi64x(static_cast<long long>(shape.on_screen * 0xFF));
    const __m256i zero = _mm256_setzero_si256();
    const unsigned quarters = shape.height / 4;
    __m256i numbers[4];
    for (unsigned tile = 0; tile < shape.height / 8; ++tile) {
        const __m256i planes = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(shape.planes + tile_bytes * tile)));
        numbers[2 * tile] = colour_numbers(planes, 0);
        numbers[2 * tile + 1] = colour_numbers(planes, 4);
    }
    for (unsigned quarter = 0; quarter < quarters; ++quarter) {
        const __m256i upside_down = _mm256_permute4x64_epi64(numbers[quarters - 1 - quarter], 0x1B);
        const __m256i row_numbers = _mm256_shuffle_epi8(
            _mm256_blendv_epi8(numbers[quarter], upside_down, flip_y), columns_order);
        const __m256i clear = _mm256_cmpeq_epi8(row_numbers, zero);
        const __m256i claims = _mm256_and_si256(
            _mm256_andnot_si256(clear, _mm256_or_si256(row_numbers, entry)), shown);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + 4 * quarter), claims);
    }
}

// A tile's eight rows a register, decoded as the pattern table is: a top-bottom flip takes
// its rows' plane bytes in reverse, and the tiles of an 8 x 16 sprite in reverse, a left-right
// flip tests the bits of its columns in reverse.
__attribute__((target(PICTURE_AVX512_TARGET))) void sprite_rows_avx512(
    const sprite_shape& shape, std::uint64_t* rows) noexcept {
    const __m512i in_order = _mm512_set_epi64(
        0x0707070707070707, 0x0606060606060606, 0x0505050505050505, 0x0404040404040404,
        0x0303030303030303, 0x0202020202020202, 0x0101010101010101, 0x0000000000000000);
    const __m512i first_plane =
        shape.flip_y ? _mm512_sub_epi8(_mm512_set1_epi8(7), in_order) : in_order;
    const __m512i second_plane = _mm512_add_epi8(first_plane, _mm512_set1_epi8(8));
    const __m512i column_bits =
        _mm512_set1_epi64(shape.flip_x ? 0x8040201008040201 : 0x0102040810204080);
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i entry = _mm512_set1_epi8(static_cast<char>(shape.entry));
    const __m512i on_screen = _mm512_set1_epi64(static_cast<long long>(shape.on_screen));
    const __mmask64 shown = _mm512_test_epi8_mask(on_screen, on_screen);
    const unsigned tiles = shape.height / 8;
    for (unsigned tile = 0; tile < tiles; ++tile) {
        const unsigned from = shape.flip_y ? tiles - 1 - tile : tile;
        const __m512i planes = _mm512_broadcast_i32x4(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(shape.planes + tile_bytes * from)));
        const __m512i low = _mm512_min_epu8(
            _mm512_and_si512(_mm512_shuffle_epi8(planes, first_plane), column_bits), one);
        const __m512i high = _mm512_min_epu8(
            _mm512_and_si512(_mm512_shuffle_epi8(planes, second_plane), column_bits), one);
        const __m512i numbers = _mm512_add_epi8(low, _mm512_add_epi8(high, high));
        const __mmask64 opaque = _mm512_mask_test_epi8_mask(shown, numbers, numbers);
        _mm512_storeu_si512(rows + tile_side * tile,
                            _mm512_maskz_mov_epi8(opaque, _mm512_or_si512(numbers, entry)));
    }
}

__attribute__((target("avx2"))) void draw_scanline_chosen(const scanline& line) noexcept {
    if (line.claims != nullptr) {
        draw_scanline_avx2<true>(line);
    } else {
        draw_scanline_avx2<false>(line);
    }
}

screen_loops choose_screen_loops() noexcept {
    switch (chosen_row_loops()) {
        case row_loops::scalar:
            return {};
        case row_loops::avx512:
            return {decode_table_avx512, nametable_row_avx2, draw_scanline_chosen_avx512,
                    sprite_rows_avx512,  index_rows_avx512,  draw_rows_avx512};
        default:
            return {decode_table_avx2, nametable_row_avx2, draw_scanline_chosen, sprite_rows_avx2};
    }
}

}  // namespace

const screen_loops screen_path = choose_screen_loops();

#else

const screen_loops screen_path = {};

#endif

}  // namespace picture
