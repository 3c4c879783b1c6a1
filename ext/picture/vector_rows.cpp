#include "picture/vector_rows.hpp"

#include "picture/palette.hpp"
#include "picture/plane_bits.hpp"

namespace picture {

#ifdef PICTURE_X86_VECTOR_ROWS

namespace {

constexpr std::int64_t group = 8;  // pixels in one 256-bit register
constexpr std::int64_t pixel_bytes = 4;
constexpr std::uintptr_t group_bytes = group * pixel_bytes;

// Addresses are stepped as integers, so that moving past the last row never forms a pointer
// outside the caller's array.
inline std::uintptr_t address_of(const std::byte* pointer) noexcept {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

template <class T>
inline T* at(std::uintptr_t address) noexcept {
    return reinterpret_cast<T*>(address);
}

// The non-zero lanes of a group stored with vpmaskmovd, whatever its pixels: nothing branches
// on them.
__attribute__((target("avx2"), always_inline)) inline void store_opaque_lanes(
    __m256i pixels, std::uintptr_t to) noexcept {
    const __m256i transparent = _mm256_cmpeq_epi32(pixels, _mm256_setzero_si256());
    _mm256_maskstore_epi32(at<int>(to), _mm256_xor_si256(transparent, _mm256_set1_epi32(-1)),
                           pixels);
}

// The same on four pixels, of which two may lie past the row's end in a load of two (the
// upper half then holds zeros and stores nothing).
__attribute__((target("avx2"), always_inline)) inline void store_opaque_four(
    __m128i pixels, std::uintptr_t to) noexcept {
    const __m128i transparent = _mm_cmpeq_epi32(pixels, _mm_setzero_si128());
    _mm_maskstore_epi32(at<int>(to), _mm_xor_si128(transparent, _mm_set1_epi32(-1)), pixels);
}

// A row of 1 to 7 pixels as two groups of four or of two that may overlap: a pixel in both
// is stored twice with the same value, since the source shares no memory with the row.
__attribute__((target("avx2"), always_inline)) inline void mask_short_row(
    std::uintptr_t from, std::uintptr_t to, std::uintptr_t row_bytes) noexcept {
    if (row_bytes >= 4 * pixel_bytes) {
        const std::uintptr_t last = row_bytes - 4 * pixel_bytes;
        store_opaque_four(_mm_loadu_si128(at<const __m128i>(from)), to);
        store_opaque_four(_mm_loadu_si128(at<const __m128i>(from + last)), to + last);
    } else if (row_bytes >= 2 * pixel_bytes) {
        const std::uintptr_t last = row_bytes - 2 * pixel_bytes;
        store_opaque_four(_mm_loadl_epi64(at<const __m128i>(from)), to);
        store_opaque_four(_mm_loadl_epi64(at<const __m128i>(from + last)), to + last);
    } else {
        std::uint32_t pixel;
        __builtin_memcpy(&pixel, at<const void>(from), sizeof pixel);
        if (pixel != 0) {
            __builtin_memcpy(at<void>(to), &pixel, sizeof pixel);
        }
    }
}

// A group without a zero is stored whole, one of zeros only is skipped, and a mixed one has its
// non-zero lanes stored with vpmaskmovd; false for a mixed one.
__attribute__((target("avx2"), always_inline)) inline bool blit_group(std::uintptr_t from,
                                                                      std::uintptr_t to) noexcept {
    const __m256i pixels = _mm256_loadu_si256(at<const __m256i>(from));
    const __m256i transparent = _mm256_cmpeq_epi32(pixels, _mm256_setzero_si256());
    const auto zeros = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(transparent)));
    if (__builtin_expect(zeros == 0, 1)) {
        _mm256_storeu_si256(at<__m256i>(to), pixels);
        return true;
    }
    if (zeros == 0xFFu) {
        return true;
    }
    store_opaque_lanes(pixels, to);
    return false;
}

// Rows of one or two groups, tiles and sprites, get loops of their own without the inner
// loop, and rows of 1 to 7 pixels one of their own: there every group goes through a masked
// store without asking which kind it is, since the kinds follow each other as the shapes do and
// a wrongly guessed branch costs more than the stores it saves. Longer rows go as whole groups,
// then their last 1 to 7 pixels through a masked load: lanes past the row are neither loaded
// nor stored, and load as 0. In those, once a group mixes zeros and pixels the rest of the row
// takes every group through a masked store too: there the kinds follow each other at random.
template <int fixed_groups>
__attribute__((target("avx2"))) void blit_block(const row_block& block) noexcept {
    // Everything the loops need in locals: the stores below could otherwise be taken to
    // change the block and have it reloaded, with the row addresses, through memory.
    const std::int64_t rows = block.rows;
    const auto source_row_stride = static_cast<std::uintptr_t>(block.source_row_stride);
    const auto destination_row_stride = static_cast<std::uintptr_t>(block.destination_row_stride);
    const auto whole_bytes =
        static_cast<std::uintptr_t>(block.columns / group * group) * pixel_bytes;
    const int rest = static_cast<int>(block.columns % group);

    std::uintptr_t from_row = address_of(block.source);
    std::uintptr_t to_row = address_of(block.destination);
    if constexpr (fixed_groups > 0) {
        for (std::int64_t i = 0; i < rows; ++i) {
            for (int k = 0; k < fixed_groups; ++k) {
                store_opaque_lanes(
                    _mm256_loadu_si256(at<const __m256i>(from_row + group_bytes * k)),
                    to_row + group_bytes * k);
            }
            from_row += source_row_stride;
            to_row += destination_row_stride;
        }
        return;
    }
    if (whole_bytes == 0) {
        const auto row_bytes = static_cast<std::uintptr_t>(rest) * pixel_bytes;
        for (std::int64_t i = 0; i < rows; ++i) {
            mask_short_row(from_row, to_row, row_bytes);
            from_row += source_row_stride;
            to_row += destination_row_stride;
        }
        return;
    }
    const __m256i rest_lanes =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // Each row's tail goes with its row: destination rows may share memory, and the later
    // row must win.
    for (std::int64_t i = 0; i < rows; ++i) {
        const std::uintptr_t end = from_row + whole_bytes;
        std::uintptr_t from = from_row;
        std::uintptr_t to = to_row;
        for (; from != end; from += group_bytes, to += group_bytes) {
            if (!blit_group(from, to)) {
                from += group_bytes;
                to += group_bytes;
                break;
            }
        }
        for (; from != end; from += group_bytes, to += group_bytes) {
            store_opaque_lanes(_mm256_loadu_si256(at<const __m256i>(from)), to);
        }
        if (rest != 0) {
            store_opaque_lanes(_mm256_maskload_epi32(at<const int>(end), rest_lanes), to);
        }
        from_row += source_row_stride;
        to_row += destination_row_stride;
    }
}

void blit_rows_avx2(const row_block& block) noexcept {
    switch (block.columns) {
        case group:
            blit_block<1>(block);
            break;
        case 2 * group:
            blit_block<2>(block);
            break;
        default:
            blit_block<0>(block);
            break;
    }
}

// Blended rows: the destination's pixels are loaded, the source's non-zero lanes put in their
// place with vpblendvb, and the whole stored back, so that no store is masked; a destination
// pixel under a zero of a mixed group is written back with the value it held. A group the
// source draws nothing of is stored into scratch rather than the destination, and one it draws
// whole loads scratch in place of the destination, so that only a mixed group reads and writes
// the destination's pixels. The addresses are picked without a branch: the kinds of group
// follow a sprite's shape, and a wrongly guessed branch costs more than a blend.
struct blend_plan {
    __m256i pixels;
    std::uintptr_t to;  // the destination's group, or scratch
};

__attribute__((target("avx2"), always_inline)) inline blend_plan plan_group(
    std::uintptr_t from, std::uintptr_t to, std::uintptr_t scratch) noexcept {
    const __m256i pixels = _mm256_loadu_si256(at<const __m256i>(from));
    const __m256i transparent = _mm256_cmpeq_epi32(pixels, _mm256_setzero_si256());
    const auto zeros = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(transparent)));
    const std::uintptr_t held_at = zeros == 0 ? scratch : to;
    const __m256i held = _mm256_loadu_si256(at<const __m256i>(held_at));
    return {_mm256_blendv_epi8(pixels, held, transparent), zeros == 0xFFu ? scratch : to};
}

__attribute__((target("avx2"), always_inline)) inline void store_plan(
    const blend_plan& plan) noexcept {
    _mm256_storeu_si256(at<__m256i>(plan.to), plan.pixels);
}

__attribute__((target("avx2"), always_inline)) inline void blend_group(
    std::uintptr_t from, std::uintptr_t to, std::uintptr_t scratch) noexcept {
    store_plan(plan_group(from, to, scratch));
}

// The same on four pixels, then on two, for rows shorter than a group.
__attribute__((target("avx2"), always_inline)) inline __m128i blended_four(
    std::uintptr_t from, std::uintptr_t to) noexcept {
    const __m128i pixels = _mm_loadu_si128(at<const __m128i>(from));
    const __m128i held = _mm_loadu_si128(at<const __m128i>(to));
    return _mm_blendv_epi8(pixels, held, _mm_cmpeq_epi32(pixels, _mm_setzero_si128()));
}

__attribute__((target("avx2"), always_inline)) inline __m128i blended_two(
    std::uintptr_t from, std::uintptr_t to) noexcept {
    const __m128i pixels = _mm_loadl_epi64(at<const __m128i>(from));
    const __m128i held = _mm_loadl_epi64(at<const __m128i>(to));
    return _mm_blendv_epi8(pixels, held, _mm_cmpeq_epi32(pixels, _mm_setzero_si128()));
}

// A row of 1 to 7 pixels as two blends of four or of two that may overlap, both loaded before
// either is stored: a load of bytes just stored in part waits for the store to finish. A pixel
// in both gets the same value twice, since the source shares no memory with the row.
__attribute__((target("avx2"), always_inline)) inline void blend_short_row(
    std::uintptr_t from, std::uintptr_t to, std::uintptr_t row_bytes) noexcept {
    if (row_bytes >= 4 * pixel_bytes) {
        const std::uintptr_t last = row_bytes - 4 * pixel_bytes;
        const __m128i first_four = blended_four(from, to);
        const __m128i last_four = blended_four(from + last, to + last);
        _mm_storeu_si128(at<__m128i>(to), first_four);
        _mm_storeu_si128(at<__m128i>(to + last), last_four);
    } else if (row_bytes >= 2 * pixel_bytes) {
        const std::uintptr_t last = row_bytes - 2 * pixel_bytes;
        const __m128i first_two = blended_two(from, to);
        const __m128i last_two = blended_two(from + last, to + last);
        _mm_storel_epi64(at<__m128i>(to), first_two);
        _mm_storel_epi64(at<__m128i>(to + last), last_two);
    } else {
        std::uint32_t pixel;
        __builtin_memcpy(&pixel, at<const void>(from), sizeof pixel);
        if (pixel != 0) {
            __builtin_memcpy(at<void>(to), &pixel, sizeof pixel);
        }
    }
}

// Rows of whole groups, a row of 8 or more pixels ending on a group that may overlap the one
// before it.
template <int fixed_groups>
__attribute__((target("avx2"))) void blend_block(const row_block& block) noexcept {
    const std::int64_t rows = block.rows;
    const auto source_row_stride = static_cast<std::uintptr_t>(block.source_row_stride);
    const auto destination_row_stride = static_cast<std::uintptr_t>(block.destination_row_stride);
    const auto row_bytes = static_cast<std::uintptr_t>(block.columns) * pixel_bytes;
    std::uintptr_t from_row = address_of(block.source);
    std::uintptr_t to_row = address_of(block.destination);
    alignas(32) std::byte scratch_group[group_bytes] = {};
    const std::uintptr_t scratch = address_of(scratch_group);
    for (std::int64_t i = 0; i < rows; ++i) {
        if constexpr (fixed_groups > 0) {
            for (int k = 0; k < fixed_groups; ++k) {
                blend_group(from_row + group_bytes * k, to_row + group_bytes * k, scratch);
            }
        } else if (row_bytes < group_bytes) {
            blend_short_row(from_row, to_row, row_bytes);
        } else {
            // The last group is loaded first, for the reason blend_short_row gives.
            const std::uintptr_t last = from_row + row_bytes - group_bytes;
            const blend_plan last_group =
                plan_group(last, to_row + row_bytes - group_bytes, scratch);
            std::uintptr_t from = from_row;
            std::uintptr_t to = to_row;
            for (; from < last; from += group_bytes, to += group_bytes) {
                blend_group(from, to, scratch);
            }
            store_plan(last_group);
        }
        from_row += source_row_stride;
        to_row += destination_row_stride;
    }
}

void blend_rows_avx2(const row_block& block) noexcept {
    switch (block.columns) {
        case group:
            blend_block<1>(block);
            break;
        case 2 * group:
            blend_block<2>(block);
            break;
        default:
            blend_block<0>(block);
            break;
    }
}

// AVX-512 rows: a group's opaque lanes are stored under a mask register from one test of the
// source, and the destination is never loaded. A mask of no lanes writes no byte and one of
// every lane writes the group as a plain store does, so nothing branches on the pixels; the
// last 1 to lanes - 1 pixels of a row past its whole groups are loaded under a mask of the
// lanes inside it, the others loading as 0, and neither loaded nor stored. Rows shorter than a
// group of eight go as two groups that may overlap (mask_short_rows).

template <int lanes>
struct masked_group;

template <>
struct masked_group<8> {
    __attribute__((target(PICTURE_AVX512_TARGET), always_inline)) static void store(
        std::uintptr_t from, std::uintptr_t to) noexcept {
        const __m256i pixels = _mm256_loadu_si256(at<const __m256i>(from));
        _mm256_mask_storeu_epi32(at<void>(to), _mm256_test_epi32_mask(pixels, pixels), pixels);
    }
};

template <>
struct masked_group<16> {
    __attribute__((target(PICTURE_AVX512_TARGET), always_inline)) static void store(
        std::uintptr_t from, std::uintptr_t to) noexcept {
        const __m512i pixels = _mm512_loadu_si512(at<const void>(from));
        _mm512_mask_storeu_epi32(at<void>(to), _mm512_test_epi32_mask(pixels, pixels), pixels);
    }
    __attribute__((target(PICTURE_AVX512_TARGET), always_inline)) static void store_inside(
        std::uintptr_t from, std::uintptr_t to, unsigned inside) noexcept {
        const __m512i pixels =
            _mm512_maskz_loadu_epi32(static_cast<__mmask16>(inside), at<const void>(from));
        _mm512_mask_storeu_epi32(at<void>(to), _mm512_test_epi32_mask(pixels, pixels), pixels);
    }
};

template <int lanes, int fixed_groups>
__attribute__((target(PICTURE_AVX512_TARGET))) void mask_block(const row_block& block) noexcept {
    using group_of = masked_group<lanes>;
    constexpr std::uintptr_t bytes = lanes * pixel_bytes;
    const std::int64_t rows = block.rows;
    const auto source_row_stride = static_cast<std::uintptr_t>(block.source_row_stride);
    const auto destination_row_stride = static_cast<std::uintptr_t>(block.destination_row_stride);
    const auto whole_bytes =
        static_cast<std::uintptr_t>(block.columns / lanes * lanes) * pixel_bytes;
    const unsigned inside = (1u << (block.columns % lanes)) - 1u;
    std::uintptr_t from_row = address_of(block.source);
    std::uintptr_t to_row = address_of(block.destination);
    for (std::int64_t i = 0; i < rows; ++i) {
        if constexpr (fixed_groups > 0) {
            for (int k = 0; k < fixed_groups; ++k) {
                group_of::store(from_row + bytes * k, to_row + bytes * k);
            }
        } else {
            const std::uintptr_t end = from_row + whole_bytes;
            std::uintptr_t to = to_row;
            for (std::uintptr_t from = from_row; from != end; from += bytes, to += bytes) {
                group_of::store(from, to);
            }
            if (inside != 0) {
                group_of::store_inside(end, to, inside);
            }
        }
        from_row += source_row_stride;
        to_row += destination_row_stride;
    }
}

// The non-zero lanes of four pixels stored under a mask register.
__attribute__((target(PICTURE_AVX512_TARGET), always_inline)) inline void mask_four(
    __m128i pixels, std::uintptr_t to) noexcept {
    _mm_mask_storeu_epi32(at<void>(to), _mm_test_epi32_mask(pixels, pixels), pixels);
}

// Rows of 1 to 7 pixels, a sprite cut by the picture's edge, as mask_short_row takes them: two
// groups of four or of two that may overlap, loaded whole inside the row. A group loaded under
// the mask of the lanes inside the row ran four times slower in a loop of such blits, and the
// loop over whole groups of mask_block cost a call from Python 6 ns on the benchmark's 16 x 6
// blit at the right edge.
__attribute__((target(PICTURE_AVX512_TARGET))) void mask_short_rows(
    const row_block& block) noexcept {
    const std::int64_t rows = block.rows;
    const auto source_row_stride = static_cast<std::uintptr_t>(block.source_row_stride);
    const auto destination_row_stride = static_cast<std::uintptr_t>(block.destination_row_stride);
    const auto row_bytes = static_cast<std::uintptr_t>(block.columns) * pixel_bytes;
    std::uintptr_t from_row = address_of(block.source);
    std::uintptr_t to_row = address_of(block.destination);
    for (std::int64_t i = 0; i < rows; ++i) {
        if (row_bytes >= 4 * pixel_bytes) {
            const std::uintptr_t last = row_bytes - 4 * pixel_bytes;
            const __m128i first_four = _mm_loadu_si128(at<const __m128i>(from_row));
            const __m128i last_four = _mm_loadu_si128(at<const __m128i>(from_row + last));
            mask_four(first_four, to_row);
            mask_four(last_four, to_row + last);
        } else if (row_bytes >= 2 * pixel_bytes) {
            // The upper two lanes load as 0 and store nothing.
            const std::uintptr_t last = row_bytes - 2 * pixel_bytes;
            const __m128i first_two = _mm_loadl_epi64(at<const __m128i>(from_row));
            const __m128i last_two = _mm_loadl_epi64(at<const __m128i>(from_row + last));
            mask_four(first_two, to_row);
            mask_four(last_two, to_row + last);
        } else {
            std::uint32_t pixel;
            __builtin_memcpy(&pixel, at<const void>(from_row), sizeof pixel);
            if (pixel != 0) {
                __builtin_memcpy(at<void>(to_row), &pixel, sizeof pixel);
            }
        }
        from_row += source_row_stride;
        to_row += destination_row_stride;
    }
}

// Rows of eight pixels in 256-bit registers, shorter ones in 128-bit groups, all others in
// 512-bit ones: on Zen 5, whose clock does not drop with 512-bit work, these were measured
// faster on long rows and level on rows of 16 (docs/performance/row-loops.md).
void mask_rows_avx512(const row_block& block) noexcept {
    switch (block.columns) {
        case group:
            mask_block<8, 1>(block);
            break;
        case 2 * group:
            mask_block<16, 1>(block);
            break;
        default:
            if (block.columns < group) {
                mask_short_rows(block);
            } else {
                mask_block<16, 0>(block);
            }
            break;
    }
}

// One row's eight colour numbers (the low 8 bytes of numbers) become its pixels.
__attribute__((target("avx2"), always_inline)) inline void store_tile_row(
    __m128i numbers, __m256i choices, std::uintptr_t row) noexcept {
    _mm256_storeu_si256(at<__m256i>(row),
                        _mm256_permutevar8x32_epi32(choices, _mm256_cvtepu8_epi32(numbers)));
}

// The whole tile decoded in registers: its 16 plane bytes are read at once, and each pixel's
// colour number picks its pixel from the four with vpermd.
__attribute__((target("avx2"))) void draw_tile_rows_avx2(const std::uint8_t* tile,
                                                         const std::uint8_t* colors,
                                                         std::byte* destination,
                                                         std::int64_t row_stride) noexcept {
    const __m256i choices =
        _mm256_setr_epi32(0, static_cast<int>(opaque_alpha | palette[colors[0]]),
                          static_cast<int>(opaque_alpha | palette[colors[1]]),
                          static_cast<int>(opaque_alpha | palette[colors[2]]), 0, 0, 0, 0);
    const __m256i planes =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tile)));
    const auto stride = static_cast<std::uintptr_t>(row_stride);
    std::uintptr_t row = address_of(destination);
    for (int first_row = 0; first_row < static_cast<int>(tile_rows); first_row += 4) {
        const __m256i numbers = colour_numbers(planes, first_row);
        const __m128i first_pair = _mm256_castsi256_si128(numbers);
        const __m128i second_pair = _mm256_extracti128_si256(numbers, 1);
        store_tile_row(first_pair, choices, row);
        store_tile_row(_mm_srli_si128(first_pair, 8), choices, row + stride);
        store_tile_row(second_pair, choices, row + 2 * stride);
        store_tile_row(_mm_srli_si128(second_pair, 8), choices, row + 3 * stride);
        row += 4 * stride;
    }
}

vector_loops choose_vector_loops() noexcept {
    switch (chosen_row_loops()) {
        case row_loops::scalar:
            break;
        case row_loops::masked_stores:
            return {blit_rows_avx2, draw_tile_rows_avx2};
        case row_loops::blends:
            return {blend_rows_avx2, draw_tile_rows_avx2};
        case row_loops::avx512:
            return {mask_rows_avx512, draw_tile_rows_avx2};
    }
    return {};
}

}  // namespace

const vector_loops vector_path = choose_vector_loops();

#else

const vector_loops vector_path = {};

#endif

}  // namespace picture
