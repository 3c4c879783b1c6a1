#include "picture/blitter.hpp"

#include <algorithm>

#include "picture/vector_rows.hpp"

namespace picture {

// Worked in 64 bits: extents below 2^62 and 32-bit offsets cannot overflow, so the clip is
// exact for every array a NumPy exporter can describe, zero-stride giants included.
blit_clip clip_blit(const blit_extents& extents, std::int32_t y, std::int32_t x) noexcept {
    const std::int64_t row = y;
    const std::int64_t column = x;
    blit_clip clip;
    clip.i_source_start = std::max<std::int64_t>(-row, 0);
    clip.j_source_start = std::max<std::int64_t>(-column, 0);
    clip.i_source_stop = std::max<std::int64_t>(
        std::min(extents.source_height, extents.destination_height - row), 0);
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

// The order-keeping copy over the clipped region, once the region is known to lie inside
// both grids: each source pixel read just before its target is written, so it also serves
// grids that share memory.
void blit_rows(const pixel_grid& source, const pixel_grid& destination, const blit_clip& clip,
               std::int64_t y, std::int64_t x) noexcept {
    const std::int64_t rows = clip.i_source_stop - clip.i_source_start;
    const std::int64_t columns = clip.j_source_stop - clip.j_source_start;
    // Strides in locals: stores through the grids' memory could otherwise be taken to change
    // them and have them reloaded at every pixel.
    const auto source_row_stride = static_cast<std::uintptr_t>(source.row_stride);
    const auto source_column_stride = static_cast<std::uintptr_t>(source.column_stride);
    const auto destination_row_stride = static_cast<std::uintptr_t>(destination.row_stride);
    const auto destination_column_stride = static_cast<std::uintptr_t>(destination.column_stride);
    auto source_row = reinterpret_cast<std::uintptr_t>(
        pixel_address(source, clip.i_source_start, clip.j_source_start));
    auto destination_row = reinterpret_cast<std::uintptr_t>(
        pixel_address(destination, clip.i_source_start + y, clip.j_source_start + x));
    for (std::int64_t i = 0; i < rows; ++i) {
        std::uintptr_t from = source_row;
        std::uintptr_t to = destination_row;
        for (std::int64_t j = 0; j < columns; ++j) {
            const std::uint32_t value = load_pixel(reinterpret_cast<const std::byte*>(from));
            if (value != 0) {
                store_pixel(reinterpret_cast<std::byte*>(to), value);
            }
            from += source_column_stride;
            to += destination_column_stride;
        }
        source_row += source_row_stride;
        destination_row += destination_row_stride;
    }
}

// The bytes that rows of row_bytes each, row_stride apart from first on, lie in.
memory_span rows_span(const std::byte* first, std::int64_t rows, std::int64_t row_stride,
                      std::int64_t row_bytes) noexcept {
    const auto reach = static_cast<std::int64_t>(static_cast<std::uint64_t>(rows - 1) *
                                                 static_cast<std::uint64_t>(row_stride));
    const auto start = reinterpret_cast<std::uintptr_t>(first);
    return {start + static_cast<std::uintptr_t>(std::min<std::int64_t>(reach, 0)),
            start + static_cast<std::uintptr_t>(std::max<std::int64_t>(reach, 0) + row_bytes)};
}

// The vector loops read a group of pixels before writing any of it; that leaves what a
// pixel-at-a-time copy leaves only where no written byte can be one that is read. Inlined: it
// runs on every blit, and its call cost a small blit more than its tests.
[[gnu::always_inline]] inline bool takes_vector_rows(const pixel_grid& source,
                                                     const pixel_grid& destination,
                                                     const row_block& block) noexcept {
    constexpr std::int64_t pixel_bytes = sizeof(std::uint32_t);
    if (vector_path.blit_rows == nullptr || source.column_stride != pixel_bytes ||
        destination.column_stride != pixel_bytes) {
        return false;
    }
    const std::int64_t row_bytes = block.columns * pixel_bytes;
    const memory_span read =
        rows_span(block.source, block.rows, block.source_row_stride, row_bytes);
    const memory_span written =
        rows_span(block.destination, block.rows, block.destination_row_stride, row_bytes);
    return !read.overlaps(written);
}

// The copy of a clipped region that lies inside both grids.
[[gnu::always_inline]] inline void blit_inside(const pixel_grid& source,
                                               const pixel_grid& destination, const blit_clip& clip,
                                               std::int64_t y, std::int64_t x) noexcept {
    row_block block;
    block.source = pixel_address(source, clip.i_source_start, clip.j_source_start);
    block.source_row_stride = source.row_stride;
    block.destination =
        pixel_address(destination, clip.i_source_start + y, clip.j_source_start + x);
    block.destination_row_stride = destination.row_stride;
    block.rows = clip.i_source_stop - clip.i_source_start;
    block.columns = clip.j_source_stop - clip.j_source_start;
    if (takes_vector_rows(source, destination, block)) {
        vector_path.blit_rows(block);
        return;
    }
    blit_rows(source, destination, clip, y, x);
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
    blit_inside(source, destination, clip, y, x);
    return {};
}

void blit_grids(const pixel_grid& source, const pixel_grid& destination, std::int32_t y,
                std::int32_t x) noexcept {
    const blit_clip clip =
        clip_blit({source.height, source.width, destination.height, destination.width}, y, x);
    if (!clip.empty()) {
        blit_inside(source, destination, clip, y, x);
    }
}

}  // namespace picture
