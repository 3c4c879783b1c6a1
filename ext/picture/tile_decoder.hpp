// Decoding of one 8x8 tile in the two-bit-plane pattern format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/pixel_grid.hpp"
#include "picture/plane_bits.hpp"

namespace picture {

// Bytes read in place, with the length the caller holds them at.
struct byte_span {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    memory_span span(std::size_t offset, std::size_t count) const noexcept {
        auto first = reinterpret_cast<std::uintptr_t>(data) + offset;
        return {first, first + count};
    }
};

inline constexpr std::size_t tile_bytes = 16;
inline constexpr std::size_t tile_side = 8;

enum class tile_fault {
    none,
    rom_too_short,       // rom holds fewer than address + 16 bytes
    colors_too_short,    // a colour number with no byte in colors
    color_out_of_range,  // a colors byte that is no master-palette index
    out_of_bounds,       // a pixel outside the destination grid
};

struct tile_outcome {
    tile_fault fault = tile_fault::none;
    grid_axis axis = no_fault;  // out_of_bounds: the failing axis
    unsigned color_index = 0;   // the colour number of the failing pixel
    std::uint8_t color = 0;     // color_out_of_range: the offending byte
};

// Writes the 64 pixels into rows 0-7, columns 0-7 of destination in row-major order; colour
// number 0 is written as 0. Stops at the first fault, leaving earlier pixels written.
tile_outcome draw_tile(byte_span rom, std::uint16_t address, byte_span colors,
                       const pixel_grid& destination) noexcept;

}  // namespace picture
