// Row loops that work on eight or sixteen pixels at a time, for the CPUs that have them. Each
// is picked once, when the module is loaded, by the kind of loops the CPU gets
// (row_loop_choice.hpp); where a loop is null the callers keep to their scalar loops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/row_loop_choice.hpp"

namespace picture {

// A block of rows, each of `columns` pixels that lie 4 bytes apart.
struct row_block {
    const std::byte* source = nullptr;
    std::int64_t source_row_stride = 0;
    std::byte* destination = nullptr;
    std::int64_t destination_row_stride = 0;
    std::int64_t rows = 0;
    std::int64_t columns = 0;
};

// Copies the non-zero pixels of each source row onto its destination row. Rows go in order,
// so destination rows that share memory end as a pixel-at-a-time copy leaves them; source and
// destination must not share memory.
using blit_rows_function = void (*)(const row_block& block) noexcept;

// Writes the tile_rows rows of eight pixels of the tile whose 16 plane bytes are at tile:
// colour number 0 becomes 0, and k from 1 to 3 the opaque pixel of palette[colors[k - 1]],
// each colors byte a master-palette index. The 16 bytes and the three colours are read before
// any write, so none may share memory with the destination; rows go in order, 4 bytes between
// columns.
using tile_rows_function = void (*)(const std::uint8_t* tile, const std::uint8_t* colors,
                                    std::byte* destination, std::int64_t row_stride) noexcept;

inline constexpr std::size_t tile_rows = 8;

// Tiles a scanline of the screen shows whole.
inline constexpr std::size_t screen_tiles = 32;

struct vector_loops {
    blit_rows_function blit_rows = nullptr;
    tile_rows_function draw_tile_rows = nullptr;
};

// Chosen while the module is loaded, before any call can run.
extern const vector_loops vector_path;

}  // namespace picture
