// Copy of the non-zero pixels of one grid onto another, clipped to both.
#pragma once

#include <cstdint>

#include "picture/pixel_grid.hpp"

namespace picture {

// The pictures' own dimensions, which for a NumPy array equal those of its grid.
struct blit_extents {
    std::int64_t source_height = 0;
    std::int64_t source_width = 0;
    std::int64_t destination_height = 0;
    std::int64_t destination_width = 0;
};

// The source rows [i_source_start, i_source_stop) and columns [j_source_start, j_source_stop)
// whose targets lie inside the destination.
struct blit_clip {
    std::int64_t i_source_start = 0;
    std::int64_t i_source_stop = 0;
    std::int64_t j_source_start = 0;
    std::int64_t j_source_stop = 0;
    bool empty() const noexcept {
        return i_source_start >= i_source_stop || j_source_start >= j_source_stop;
    }
};

blit_clip clip_blit(const blit_extents& extents, std::int32_t y, std::int32_t x) noexcept;

enum class blit_fault { none, read, write };

struct blit_outcome {
    blit_fault fault = blit_fault::none;
    grid_axis axis = no_fault;
};

// Rows then columns ascending, each source pixel read just before its target is written, so
// that overlapping grids behave as a pixel-at-a-time copy. Zero pixels are skipped.
blit_outcome blit(const pixel_grid& source, const pixel_grid& destination,
                  const blit_extents& extents, std::int32_t y, std::int32_t x) noexcept;

// The same within the grids' own extents, to which the clip keeps every access: nothing can
// fault.
void blit_grids(const pixel_grid& source, const pixel_grid& destination, std::int32_t y,
                std::int32_t x) noexcept;

}  // namespace picture
