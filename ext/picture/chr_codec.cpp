#include "picture/chr_codec.hpp"

#include <bit>
#include <cstring>

#include "picture/plane_bits.hpp"
#include "picture/tile_decoder.hpp"
#include "picture/vector_rows.hpp"

namespace picture {

// A row of eight colour numbers is read and written as one word, column 0 in its lowest byte.
static_assert(std::endian::native == std::endian::little);
static_assert(tile_numbers == tile_side * tile_side);

namespace {

using decode_function = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*) noexcept;
using encode_function = std::size_t (*)(const std::uint8_t*, std::size_t, std::uint8_t*) noexcept;

constexpr std::uint64_t bit_0_of_each_byte = 0x0101010101010101;
constexpr std::uint64_t above_3_in_each_byte = 0xFCFCFCFCFCFCFCFC;

// The index of the first value above 3 in the tile at numbers, one that is known to hold one.
std::size_t first_bad_number(const std::uint8_t* numbers, std::size_t tile) noexcept {
    std::size_t index = tile * tile_numbers;
    while (numbers[index] <= 3) {
        ++index;
    }
    return index;
}

// Bit 0 of byte k of row, for each k, as bit 7 - k of one byte: the multiplication adds up
// shifted copies of the row whose bits do not collide in the top byte.
inline std::uint8_t gather_plane(std::uint64_t row) noexcept {
    return static_cast<std::uint8_t>(((row & bit_0_of_each_byte) * 0x8040201008040201) >> 56);
}

void decode_bank_scalar(const std::uint8_t* chr, std::size_t tiles,
                        std::uint8_t* numbers) noexcept {
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        const std::uint8_t* planes = chr + tile * tile_bytes;
        for (std::size_t y = 0; y < tile_side; ++y) {
            const std::uint64_t row = row_color_numbers(planes[y], planes[y + tile_side]);
            std::memcpy(numbers + tile * tile_numbers + y * tile_side, &row, sizeof row);
        }
    }
}

std::size_t encode_bank_scalar(const std::uint8_t* numbers, std::size_t tiles,
                               std::uint8_t* chr) noexcept {
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        std::uint8_t planes[tile_bytes];
        std::uint64_t seen = 0;
        for (std::size_t y = 0; y < tile_side; ++y) {
            std::uint64_t row;
            std::memcpy(&row, numbers + tile * tile_numbers + y * tile_side, sizeof row);
            seen |= row;
            planes[y] = gather_plane(row);
            planes[y + tile_side] = gather_plane(row >> 1);
        }
        if (seen & above_3_in_each_byte) {
            return first_bad_number(numbers, tile);
        }
        std::memcpy(chr + tile * tile_bytes, planes, tile_bytes);
    }
    return no_bad_number;
}

#ifdef PICTURE_X86_VECTOR_ROWS

// A tile's 16 plane bytes go to both halves of a register, and come out as its 64 colour
// numbers in two stores.
__attribute__((target("avx2"))) void decode_bank_avx2(const std::uint8_t* chr, std::size_t tiles,
                                                      std::uint8_t* numbers) noexcept {
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        const __m256i planes = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(chr + tile * tile_bytes)));
        auto* to = reinterpret_cast<__m256i*>(numbers + tile * tile_numbers);
        _mm256_storeu_si256(to, colour_numbers(planes, 0));
        _mm256_storeu_si256(to + 1, colour_numbers(planes, 4));
    }
}

// The plane bytes of four rows of colour numbers: bit 1 of each number (plane 1) or bit 0
// (plane 0) moved to the top of its byte, for vpmovmskb to gather. The columns of each row
// were reversed first, so that column 0 lands in bit 7.
template <int plane>
__attribute__((target("avx2"), always_inline)) inline std::uint64_t plane_bytes(
    __m256i first_rows, __m256i last_rows) noexcept {
    const auto first =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(first_rows, 7 - plane)));
    const auto last =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(last_rows, 7 - plane)));
    return first | std::uint64_t{last} << 32;
}

// A tile's 64 colour numbers in two loads; a tile holding a value above 3 ends the loop.
__attribute__((target("avx2"))) std::size_t encode_bank_avx2(const std::uint8_t* numbers,
                                                             std::size_t tiles,
                                                             std::uint8_t* chr) noexcept {
    const __m256i reverse_columns =
        _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                         7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i above_3 = _mm256_set1_epi8(static_cast<char>(0xFC));
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        const auto* from = reinterpret_cast<const __m256i*>(numbers + tile * tile_numbers);
        const __m256i first_rows = _mm256_loadu_si256(from);
        const __m256i last_rows = _mm256_loadu_si256(from + 1);
        if (!_mm256_testz_si256(_mm256_or_si256(first_rows, last_rows), above_3)) {
            return first_bad_number(numbers, tile);
        }
        const __m256i first = _mm256_shuffle_epi8(first_rows, reverse_columns);
        const __m256i last = _mm256_shuffle_epi8(last_rows, reverse_columns);
        const std::uint64_t planes[2] = {plane_bytes<0>(first, last), plane_bytes<1>(first, last)};
        std::memcpy(chr + tile * tile_bytes, planes, tile_bytes);
    }
    return no_bad_number;
}

#endif

struct codec_loops {
    decode_function decode = decode_bank_scalar;
    encode_function encode = encode_bank_scalar;
};

// Both AVX2 kinds of row loops get the same codec loops: these store whole registers only.
codec_loops choose_codec_loops() noexcept {
#ifdef PICTURE_X86_VECTOR_ROWS
    if (chosen_row_loops() != row_loops::scalar) {
        return {decode_bank_avx2, encode_bank_avx2};
    }
#endif
    return {};
}

// Chosen while the module is loaded, before any call can run.
const codec_loops codec_path = choose_codec_loops();

}  // namespace

void decode_bank(const std::uint8_t* chr, std::size_t tiles, std::uint8_t* numbers) noexcept {
    codec_path.decode(chr, tiles, numbers);
}

std::size_t encode_bank(const std::uint8_t* numbers, std::size_t tiles,
                        std::uint8_t* chr) noexcept {
    return codec_path.encode(numbers, tiles, chr);
}

}  // namespace picture
