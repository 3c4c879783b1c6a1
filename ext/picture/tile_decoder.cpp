/*
 * Decodes one tile into a pixel grid by one of two routes. draw_tile checks the length of rom,
 * then fits_block decides whether the pixels can be written without a check on each. If so,
 * draw_block writes them, through the vector loop where one is set and the pixels lie 4 bytes
 * apart; it relies on those checks and must not run without them. Otherwise draw_checked goes
 * pixel by pixel and reports the first fault.
 */
#include "picture/tile_decoder.hpp"

#include "picture/palette.hpp"
#include "picture/plane_bits.hpp"
#include "picture/vector_rows.hpp"

namespace picture {

// The vector loop writes tile_rows rows while fits_block checks tile_side of them, so the two must
// stay equal.
static_assert(tile_rows == tile_side);

namespace {

// The exact pixel-at-a-time decode: every write checked, colors read at each coloured pixel.
tile_outcome draw_checked(const std::uint8_t* tile, byte_span colors,
                          const pixel_grid& destination) noexcept {
    for (std::uint8_t y = 0; y < tile_side; ++y) {
        const std::uint8_t lower_value = tile[y];
        const std::uint8_t higher_value = tile[y + tile_side];
        for (std::uint8_t x = 0; x < tile_side; ++x) {
            // Column 0 is bit 7 of both plane bytes: with 0x80 in the lower and 0xC0 in the
            // higher, column 0 gets 3 and column 1 gets 2.
            const unsigned lower_bit = (lower_value >> (7 - x)) & 1u;
            const unsigned higher_bit = (higher_value >> (7 - x)) & 1u;
            const unsigned color_index = higher_bit * 2 + lower_bit;
            std::uint32_t pixel = 0;
            if (color_index != 0) {
                // Short colors fail only at a pixel that needs the absent byte: with two bytes,
                // numbers 1 and 2 are drawn and 3 is a fault.
                if (color_index > colors.size) {
                    return {tile_fault::colors_too_short, no_fault, color_index, 0};
                }
                const std::uint8_t color = colors.data[color_index - 1];
                if (color >= palette_size) {
                    return {tile_fault::color_out_of_range, no_fault, color_index, color};
                }
                pixel = opaque_alpha | palette[color];
            }
            grid_axis fault = write_pixel(destination, y, x, pixel);
            if (fault != no_fault) {
                return {tile_fault::out_of_bounds, fault, color_index, 0};
            }
        }
    }
    return {};
}

// Whether every write lands inside the grid and no write can change a byte read later,
// so that the whole tile can be decoded with its pixel values worked out in advance.
bool fits_block(const std::uint8_t* tile, byte_span colors,
                const pixel_grid& destination) noexcept {
    // False is not a fault here: a tile using only colour number 1 can still be drawn by
    // draw_checked from a single colors byte.
    if (destination.height < static_cast<std::int64_t>(tile_side) ||
        destination.width < static_cast<std::int64_t>(tile_side) || colors.size < 3) {
        return false;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        if (colors.data[k] >= palette_size) {
            return false;
        }
    }
    memory_span block = block_span(destination, 0, tile_side, 0, tile_side);
    byte_span tile_bytes_span{tile, tile_bytes};
    return !block.overlaps(tile_bytes_span.span(0, tile_bytes)) &&
           !block.overlaps(colors.span(0, 3));
}

void draw_block(const std::uint8_t* tile, byte_span colors,
                const pixel_grid& destination) noexcept {
    const std::int64_t row_stride = destination.row_stride;
    const std::int64_t column_stride = destination.column_stride;
    // The vector loop stores eight adjacent pixels at once, so any other column stride takes the
    // scalar loop below.
    if (vector_path.draw_tile_rows != nullptr && column_stride == sizeof(std::uint32_t)) {
        vector_path.draw_tile_rows(tile, colors.data, destination.data, row_stride);
        return;
    }
    const std::uint32_t pixels[4] = {
        0,
        opaque_alpha | palette[colors.data[0]],
        opaque_alpha | palette[colors.data[1]],
        opaque_alpha | palette[colors.data[2]],
    };
    auto row = reinterpret_cast<std::uintptr_t>(destination.data);
    for (std::size_t y = 0; y < tile_side; ++y) {
        // Holds one colour number a byte, column 0 lowest, so each shift by 8 brings up the next
        // column.
        std::uint64_t numbers = row_color_numbers(tile[y], tile[y + tile_side]);
        std::uintptr_t place = row;
        for (std::size_t x = 0; x < tile_side; ++x) {
            store_pixel(reinterpret_cast<std::byte*>(place), pixels[numbers & 3u]);
            numbers >>= 8;
            // Unsigned addition wraps, so a negative stride still steps backwards.
            place += static_cast<std::uintptr_t>(column_stride);
        }
        row += static_cast<std::uintptr_t>(row_stride);
    }
}

}  // namespace

tile_outcome draw_tile(byte_span rom, std::uint16_t address, byte_span colors,
                       const pixel_grid& destination) noexcept {
    // The sum is made in size_t and cannot wrap at 16 bits: address 0xFFF8 needs 65544 bytes.
    if (rom.size < std::size_t{address} + tile_bytes) {
        return {tile_fault::rom_too_short, no_fault, 0, 0};
    }
    const std::uint8_t* tile = rom.data + address;
    if (fits_block(tile, colors, destination)) {
        draw_block(tile, colors, destination);
        return {};
    }
    return draw_checked(tile, colors, destination);
}

}  // namespace picture
