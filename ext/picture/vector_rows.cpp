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

// The target if the lane's bit is set in keep, else the scratch word: a conditional move, not
// a branch, since which pixels are transparent follows the picture and cannot be predicted.
inline std::uintptr_t kept(unsigned keep, unsigned lane_bit, std::uintptr_t target,
                           std::uintptr_t scratch) noexcept {
    __asm__("test %[bit], %[keep]\n\tcmovz %[scratch], %[target]"
            : [target] "+r"(target)
            : [keep] "r"(keep), [bit] "ri"(lane_bit), [scratch] "r"(scratch)
            : "cc");
    return target;
}

// Stores lane k of a half register at address: one vpextrd.
template <int k>
__attribute__((target("avx2"), always_inline)) inline void store_lane(
    __m128i half, std::uintptr_t address) noexcept {
    const int pixel = _mm_extract_epi32(half, k);
    __builtin_memcpy(at<void>(address), &pixel, sizeof pixel);
}

// One 4-byte store per lane, straight from the register; the lanes whose bit is clear in
// keep go to the scratch word, so that nothing here branches on the pixels.
__attribute__((target("avx2"), always_inline)) inline void store_lanes(
    __m256i pixels, unsigned keep, std::uintptr_t to, std::uintptr_t scratch) noexcept {
    const __m128i low = _mm256_castsi256_si128(pixels);
    const __m128i high = _mm256_extracti128_si256(pixels, 1);
    store_lane<0>(low, kept(keep, 1u << 0, to + 0, scratch));
    store_lane<1>(low, kept(keep, 1u << 1, to + 4, scratch));
    store_lane<2>(low, kept(keep, 1u << 2, to + 8, scratch));
    store_lane<3>(low, kept(keep, 1u << 3, to + 12, scratch));
    store_lane<0>(high, kept(keep, 1u << 4, to + 16, scratch));
    store_lane<1>(high, kept(keep, 1u << 5, to + 20, scratch));
    store_lane<2>(high, kept(keep, 1u << 6, to + 24, scratch));
    store_lane<3>(high, kept(keep, 1u << 7, to + 28, scratch));
}

// Writes the lanes of pixels set in keep (bit k for lane k) to the eight pixels at to.
template <bool lane_stores>
__attribute__((target("avx2"), always_inline)) inline void store_kept(
    __m256i pixels, __m256i keep_lanes, unsigned keep, std::uintptr_t to,
    std::uintptr_t scratch) noexcept {
    if constexpr (lane_stores) {
        store_lanes(pixels, keep, to, scratch);
    } else {
        _mm256_maskstore_epi32(at<int>(to), keep_lanes, pixels);
    }
}

// A group without a zero is stored whole, one of zeros only is skipped, and a mixed one is
// written lane by lane; false for a mixed one.
template <bool lane_stores>
__attribute__((target("avx2"), always_inline)) inline bool blit_group(
    std::uintptr_t from, std::uintptr_t to, std::uintptr_t scratch) noexcept {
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
    store_kept<lane_stores>(pixels, _mm256_xor_si256(transparent, _mm256_set1_epi32(-1)), ~zeros,
                            to, scratch);
    return false;
}

// Each row as whole groups, then its last 1 to 7 pixels through a masked load: lanes past the
// row are neither loaded nor stored, and load as 0. Rows of one or two groups, tiles and
// sprites, get loops of their own without the inner loop. In longer rows, once a group
// mixes zeros and pixels the rest of the row takes every group lane by lane without asking
// which kind it is: there the kinds follow each other at random, and a wrongly guessed
// branch costs more than the stores it saves.
template <bool lane_stores, int fixed_groups>
__attribute__((target("avx2"))) void blit_block(const row_block& block) noexcept {
    // Everything the loops need in locals: the stores below could otherwise be taken to
    // change the block and have it reloaded, with the row addresses, through memory.
    const std::int64_t rows = block.rows;
    const auto source_row_stride = static_cast<std::uintptr_t>(block.source_row_stride);
    const auto destination_row_stride = static_cast<std::uintptr_t>(block.destination_row_stride);
    const auto whole_bytes =
        static_cast<std::uintptr_t>(block.columns / group * group) * pixel_bytes;
    const int rest = static_cast<int>(block.columns % group);
    std::uint32_t scratch_word = 0;
    const std::uintptr_t scratch = address_of(reinterpret_cast<std::byte*>(&scratch_word));

    std::uintptr_t from_row = address_of(block.source);
    std::uintptr_t to_row = address_of(block.destination);
    if constexpr (fixed_groups > 0) {
        for (std::int64_t i = 0; i < rows; ++i) {
            for (int k = 0; k < fixed_groups; ++k) {
                blit_group<lane_stores>(from_row + group_bytes * k, to_row + group_bytes * k,
                                        scratch);
            }
            from_row += source_row_stride;
            to_row += destination_row_stride;
        }
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi32(-1);
    const __m256i rest_lanes =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // Each row's tail goes with its row: destination rows may share memory, and the later
    // row must win.
    for (std::int64_t i = 0; i < rows; ++i) {
        const std::uintptr_t end = from_row + whole_bytes;
        std::uintptr_t from = from_row;
        std::uintptr_t to = to_row;
        for (; from != end; from += group_bytes, to += group_bytes) {
            if (!blit_group<lane_stores>(from, to, scratch)) {
                from += group_bytes;
                to += group_bytes;
                break;
            }
        }
        for (; from != end; from += group_bytes, to += group_bytes) {
            const __m256i pixels = _mm256_loadu_si256(at<const __m256i>(from));
            const __m256i opaque = _mm256_xor_si256(_mm256_cmpeq_epi32(pixels, zero), ones);
            const auto keep =
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(opaque)));
            store_kept<lane_stores>(pixels, opaque, keep, to, scratch);
        }
        if (rest != 0) {
            const __m256i pixels = _mm256_maskload_epi32(at<const int>(end), rest_lanes);
            const __m256i opaque = _mm256_xor_si256(_mm256_cmpeq_epi32(pixels, zero), ones);
            const auto keep =
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(opaque)));
            if (keep != 0) {
                store_kept<lane_stores>(pixels, opaque, keep, to, scratch);
            }
        }
        from_row += source_row_stride;
        to_row += destination_row_stride;
    }
}

template <bool lane_stores>
void blit_rows_avx2(const row_block& block) noexcept {
    switch (block.columns) {
        case group:
            blit_block<lane_stores, 1>(block);
            break;
        case 2 * group:
            blit_block<lane_stores, 2>(block);
            break;
        default:
            blit_block<lane_stores, 0>(block);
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
            return {blit_rows_avx2<false>, draw_tile_rows_avx2};
        case row_loops::lane_stores:
            return {blit_rows_avx2<true>, draw_tile_rows_avx2};
    }
    return {};
}

// A build for testing can fix the loops, whatever the CPU would get.
enum class fixed_loops { by_cpu, scalar, masked_stores, lane_stores };

#ifndef PALIMAR_ROW_LOOPS
#define PALIMAR_ROW_LOOPS by_cpu
#endif
constexpr fixed_loops fixed = fixed_loops::PALIMAR_ROW_LOOPS;

}  // namespace

row_loops chosen_row_loops() noexcept {
    __builtin_cpu_init();
    if (fixed == fixed_loops::scalar || !__builtin_cpu_supports("avx2")) {
        return row_loops::scalar;
    }
    if (fixed == fixed_loops::by_cpu) {
        // AMD's family 17h (Zen and Zen 2) runs vpmaskmovd stores in microcode, slower than a
        // scalar store per lane.
        return __builtin_cpu_is("znver1") || __builtin_cpu_is("znver2") ? row_loops::lane_stores
                                                                        : row_loops::masked_stores;
    }
    return fixed == fixed_loops::lane_stores ? row_loops::lane_stores : row_loops::masked_stores;
}

const vector_loops vector_path = choose_vector_loops();

#else

row_loops chosen_row_loops() noexcept { return row_loops::scalar; }

const vector_loops vector_path = {};

#endif

}  // namespace picture
