// The bits of a tile row's two plane bytes spread out into its eight colour numbers, one per
// byte, column 0 first: the table of the scalar loops and the shuffles of the AVX2 ones.
#pragma once

#include <array>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PICTURE_X86_VECTOR_ROWS
// The target of the AVX-512 row loops, the instructions that the avx512 kind needs.
#define PICTURE_AVX512_TARGET "avx2,avx512f,avx512bw,avx512vl"
#include <immintrin.h>
#endif

namespace picture {

// spread_bits[b] holds bit 7 - k of b in byte k, so that the colour numbers of a row are
// spread_bits[low] | spread_bits[high] << 1, one per byte, column 0 in the lowest byte.
inline constexpr std::array<std::uint64_t, 256> spread_bits = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        for (unsigned column = 0; column < 8; ++column) {
            std::uint64_t bit = (value >> (7 - column)) & 1u;
            table[value] |= bit << (8 * column);
        }
    }
    return table;
}();

// The eight colour numbers of one tile row from its two plane bytes, one per byte.
inline std::uint64_t row_color_numbers(std::uint8_t low, std::uint8_t high) noexcept {
    return spread_bits[low] | spread_bits[high] << 1;
}

#ifdef PICTURE_X86_VECTOR_ROWS

// The colour numbers of four rows, one byte per pixel, from the 16 plane bytes in both
// halves of planes: first shuffles give every pixel its row's two bytes, then each keeps the
// bit of its column.
__attribute__((target("avx2"), always_inline)) inline __m256i colour_numbers(
    __m256i planes, int first_row) noexcept {
    const __m256i rows =
        _mm256_add_epi8(_mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                         2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3),
                        _mm256_set1_epi8(static_cast<char>(first_row)));
    const __m256i low = _mm256_shuffle_epi8(planes, rows);
    const __m256i high = _mm256_shuffle_epi8(planes, _mm256_add_epi8(rows, _mm256_set1_epi8(8)));
    // Bit 7 - x for column x.
    const __m256i column_bits = _mm256_set1_epi64x(0x0102040810204080);
    const __m256i low_set = _mm256_cmpeq_epi8(_mm256_and_si256(low, column_bits), column_bits);
    const __m256i high_set = _mm256_cmpeq_epi8(_mm256_and_si256(high, column_bits), column_bits);
    return _mm256_or_si256(_mm256_and_si256(low_set, _mm256_set1_epi8(1)),
                           _mm256_and_si256(high_set, _mm256_set1_epi8(2)));
}

#endif

}  // namespace picture
