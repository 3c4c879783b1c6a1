#include "picture/blitter.hpp"

#include <algorithm>

namespace picture {

// Worked in 64 bits: extents below 2^62 and 32-bit offsets cannot overflow, so the clip is
// exact for every array a NumPy exporter can describe, zero-stride giants included.
blit_clip clip_blit(const blit_extents& extents, std::int32_t y, std::int32_t x) noexcept {
    const std::int64_t row = y;
    const std::int64_t column = x;
    blit_clip clip;
    clip.i_source_start = std::max<std::int64_t>(-row, 0);
    clip.j_source_start = std::max<std::int64_t>(-column, 0);
    clip.i_source_stop =
        std::max<std::int64_t>(std::min(extents.source_height, extents.destination_height - row), 0);
    clip.j_source_stop = std::max<std::int64_t>(
        std::min(extents.source_width, extents.destination_width - column), 0);
    return clip;
}

namespace {

blit_outcome blit_checked(const pixel_grid& source, const pixel_grid& destination,
                          const blit_clip& clip, std::int64_t y, std::int64_t x) noexcept {
    for (std::int64_t i_source = clip.i_source_start; i_source < clip.i_source_stop; ++i_source) {
        const std::int64_t i_destination = i_source + y;
        for (std::int64_t j_source = clip.j_source_start; j_source < clip.j_source_stop;
             ++j_source) {
            std::uint32_t value;
            grid_axis fault = read_pixel(source, i_source, j_source, value);
            if (fault != no_fault) {
                return {blit_fault::read, fault};
            }
            if (value == 0) {
                continue;
            }
            const std::int64_t j_destination = j_source + x;
            fault = write_pixel(destination, i_destination, j_destination, value);
            if (fault != no_fault) {
                return {blit_fault::write, fault};
            }
        }
    }
    return {};
}

// Every index of the clipped region inside both grids: checking the region once stands for
// checking each access.
bool region_inside(const pixel_grid& source, const pixel_grid& destination, const blit_clip& clip,
                   std::int64_t y, std::int64_t x) noexcept {
    return clip.i_source_stop <= source.height && clip.j_source_stop <= source.width &&
           clip.i_source_stop + y <= destination.height &&
           clip.j_source_stop + x <= destination.width;
}

void blit_rows(const pixel_grid& source, const pixel_grid& destination, const blit_clip& clip,
               std::int64_t y, std::int64_t x) noexcept {
    const std::int64_t columns = clip.j_source_stop - clip.j_source_start;
    const std::byte* source_row = pixel_address(source, clip.i_source_start, clip.j_source_start);
    std::byte* destination_row =
        pixel_address(destination, clip.i_source_start + y, clip.j_source_start + x);
    for (std::int64_t i = clip.i_source_start; i < clip.i_source_stop; ++i) {
        const std::byte* from = source_row;
        std::byte* to = destination_row;
        for (std::int64_t j = 0; j < columns; ++j) {
            const std::uint32_t value = load_pixel(from);
            if (value != 0) {
                store_pixel(to, value);
            }
            from += source.column_stride;
            to += destination.column_stride;
        }
        source_row += source.row_stride;
        destination_row += destination.row_stride;
    }
}

}  // namespace

blit_outcome blit(const pixel_grid& source, const pixel_grid& destination,
                  const blit_extents& extents, std::int32_t y, std::int32_t x) noexcept {
    const blit_clip clip = clip_blit(extents, y, x);
    if (clip.empty()) {
        return {};
    }
    if (!region_inside(source, destination, clip, y, x)) {
        return blit_checked(source, destination, clip, y, x);
    }
    blit_rows(source, destination, clip, y, x);
    return {};
}

}  // namespace picture
