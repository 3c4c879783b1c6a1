// Whole banks of CHR tiles to colour numbers and back: 16 plane bytes to 64 numbers 0 to 3,
// one byte each, row by row, and those 64 back to the 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace picture {

inline constexpr std::size_t tile_numbers = 64;  // colour numbers of one tile

// Writes the tile_numbers colour numbers of each of the tiles whose plane bytes are at chr
// (16 × tiles bytes) to numbers (64 × tiles bytes), row-major, column 0 first.
void decode_bank(const std::uint8_t* chr, std::size_t tiles, std::uint8_t* numbers) noexcept;

inline constexpr std::size_t no_bad_number = SIZE_MAX;

// Writes the 16 plane bytes of each of the tiles given as 64 colour numbers apiece at numbers
// to chr. Gives the index in numbers of the first value above 3, whose tile and those after
// it are then not all written, or no_bad_number once every tile is encoded.
std::size_t encode_bank(const std::uint8_t* numbers, std::size_t tiles, std::uint8_t* chr) noexcept;

}  // namespace picture
