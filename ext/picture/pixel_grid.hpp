// A strided two-dimensional view of 32-bit pixels in memory owned by someone else.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace picture {

struct pixel_grid {
    std::byte* data = nullptr;  // pixel (0, 0); null for the empty grid
    std::int64_t height = 0;
    std::int64_t width = 0;
    std::int64_t row_stride = 0;  // bytes, any sign, any multiple
    std::int64_t column_stride = 0;
    bool writable = false;
};

// The outcome of an access: the axis whose index was out of range, or no_fault.
enum grid_axis : int { no_fault = -1, row_axis = 0, column_axis = 1 };

// The column is tested first, so an access out of range on both axes reports the column.
inline grid_axis check_access(const pixel_grid& grid, std::uint64_t row,
                              std::uint64_t column) noexcept {
    if (column >= static_cast<std::uint64_t>(grid.width)) {
        return column_axis;
    }
    if (row >= static_cast<std::uint64_t>(grid.height)) {
        return row_axis;
    }
    return no_fault;
}

// Address arithmetic is done modulo 2^64, which equals signed 64-bit arithmetic for every
// address inside the exporter's memory and cannot overflow.
inline std::byte* pixel_address(const pixel_grid& grid, std::uint64_t row,
                                std::uint64_t column) noexcept {
    std::uintptr_t address = reinterpret_cast<std::uintptr_t>(grid.data) +
                             row * static_cast<std::uint64_t>(grid.row_stride) +
                             column * static_cast<std::uint64_t>(grid.column_stride);
    return reinterpret_cast<std::byte*>(address);
}

// Pixels may sit at any address (fields of packed records), so they are copied bytewise.
inline std::uint32_t load_pixel(const std::byte* address) noexcept {
    std::uint32_t pixel;
    std::memcpy(&pixel, address, sizeof pixel);
    return pixel;
}

inline void store_pixel(std::byte* address, std::uint32_t pixel) noexcept {
    std::memcpy(address, &pixel, sizeof pixel);
}

inline grid_axis read_pixel(const pixel_grid& grid, std::uint64_t row, std::uint64_t column,
                            std::uint32_t& pixel) noexcept {
    grid_axis fault = check_access(grid, row, column);
    if (fault == no_fault) {
        pixel = load_pixel(pixel_address(grid, row, column));
    }
    return fault;
}

inline grid_axis write_pixel(const pixel_grid& grid, std::uint64_t row, std::uint64_t column,
                             std::uint32_t pixel) noexcept {
    grid_axis fault = check_access(grid, row, column);
    if (fault == no_fault) {
        store_pixel(pixel_address(grid, row, column), pixel);
    }
    return fault;
}

// The lowest address and one past the highest byte that a block of the grid touches.
struct memory_span {
    std::uintptr_t first = 0;
    std::uintptr_t end = 0;
    bool overlaps(memory_span other) const noexcept {
        return first < other.end && other.first < end;
    }
};

// The span of a non-empty block: the address is linear in row and column, so its extremes
// lie at the block's corners, reached from the first by each axis's reach when it is negative.
inline memory_span block_span(const pixel_grid& grid, std::uint64_t row_begin,
                              std::uint64_t row_end, std::uint64_t column_begin,
                              std::uint64_t column_end) noexcept {
    const auto row_reach = static_cast<std::int64_t>((row_end - 1 - row_begin) *
                                                     static_cast<std::uint64_t>(grid.row_stride));
    const auto column_reach = static_cast<std::int64_t>(
        (column_end - 1 - column_begin) * static_cast<std::uint64_t>(grid.column_stride));
    const std::uintptr_t first =
        reinterpret_cast<std::uintptr_t>(pixel_address(grid, row_begin, column_begin));
    const std::uintptr_t low = static_cast<std::uintptr_t>(std::min<std::int64_t>(row_reach, 0)) +
                               static_cast<std::uintptr_t>(std::min<std::int64_t>(column_reach, 0));
    const std::uintptr_t high =
        static_cast<std::uintptr_t>(std::max<std::int64_t>(row_reach, 0)) +
        static_cast<std::uintptr_t>(std::max<std::int64_t>(column_reach, 0));
    return {first + low, first + high + sizeof(std::uint32_t)};
}

}  // namespace picture
