#include "picture/png_rows.hpp"

#include <algorithm>
#include <cstring>

namespace picture {

namespace {

// How a colour type's samples become pixels.
enum class sample_layout : std::uint8_t { indexed, grey_alpha, rgb, rgba };
// What a colour type makes of PLTE and tRNS.
enum class palette_use : std::uint8_t { refused, ignored, required };
enum class transparency_use : std::uint8_t { refused, colour_key, alphas };

struct png_kind {
    std::uint8_t channels;  // 0: no colour type
    std::uint16_t depths;   // bit d set for each depth d of at most 8 that is read
    bool sixteen_bits;      // a colour type that has 16-bit samples, which are not read
    sample_layout layout;
    palette_use palette;
    transparency_use transparency;
};

constexpr std::uint16_t low_depths = (1 << 1) | (1 << 2) | (1 << 4) | (1 << 8);
constexpr std::uint16_t depth_8 = 1 << 8;

// By colour type: grey, none, RGB, palette, grey and alpha, none, RGBA. RGB's PLTE only
// suggests colours to a display of few, so it changes no pixel.
constexpr png_kind kinds[] = {
    {1, low_depths, true, sample_layout::indexed, palette_use::refused,
     transparency_use::colour_key},
    {},
    {3, depth_8, true, sample_layout::rgb, palette_use::ignored, transparency_use::colour_key},
    {1, low_depths, false, sample_layout::indexed, palette_use::required, transparency_use::alphas},
    {2, depth_8, true, sample_layout::grey_alpha, palette_use::refused, transparency_use::refused},
    {},
    {4, depth_8, true, sample_layout::rgba, palette_use::ignored, transparency_use::refused},
};
constexpr std::size_t colour_types = sizeof kinds / sizeof kinds[0];

constexpr const char* refusal_texts[] = {
    "read",
    "IHDR is not 13 bytes",
    "a width or height of 0 or past 2^31 - 1",
    "not a PNG colour type",
    "a bit depth that its colour type does not have",
    "16-bit samples",
    "a compression or filter method other than 0",
    "interlaced",
    "more bytes of scanlines than memory can hold",
    "a PLTE chunk missing, where its colour type has none, or not 1 to 256 whole entries",
    "a tRNS chunk where its colour type has none, or of the wrong length or values",
    "inflated data that is not height x (1 + bytes of a row)",
    "a row's filter type that is not 0 to 4",
    "an index past the palette's entries",
};
static_assert(sizeof refusal_texts / sizeof refusal_texts[0] ==
              static_cast<std::size_t>(png_refusal::palette_index) + 1);

constexpr std::uint32_t opaque = 0xFF000000;
constexpr std::uint32_t colour_bits = 0x00FFFFFF;
constexpr std::uint32_t no_key = 0xFFFFFFFF;  // no RGB sample of 24 bits equals it
constexpr std::size_t max_entries = 256;
constexpr std::uint32_t max_extent = 0x7FFFFFFF;

std::uint32_t big_endian_32(const std::uint8_t* bytes) noexcept {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

std::uint32_t big_endian_16(const std::uint8_t* bytes) noexcept {
    return std::uint32_t{bytes[0]} << 8 | bytes[1];
}

void store(std::uint8_t* pixel, std::uint32_t value) noexcept {
    std::memcpy(pixel, &value, sizeof value);
}

// The colours that samples become: by index or grey level, and RGB's transparent colour.
struct sample_colours {
    std::uint32_t by_index[max_entries];
    std::size_t entries = 0;  // indices from here on are refused
    std::uint8_t bit_depth = 0;
    std::uint32_t key = no_key;
};

png_refusal grey_colours(const png_header& header, png_chunk trns,
                         sample_colours& colours) noexcept {
    const std::uint32_t top = (1u << header.bit_depth) - 1;
    colours.entries = std::size_t{top} + 1;
    for (std::uint32_t level = 0; level <= top; ++level) {
        colours.by_index[level] = opaque | (level * 255 / top) * 0x010101;
    }
    if (!trns.present) {
        return png_refusal::none;
    }
    if (trns.size != 2) {
        return png_refusal::transparency;
    }
    // Pillow matches a grey of 2 or 4 bits against the widened samples, so of those only a
    // transparent 0 (the same either way) is read as the file means it.
    const std::uint32_t level = big_endian_16(trns.data);
    const bool widened_differently = header.bit_depth != 1 && header.bit_depth != 8 && level != 0;
    if (level > top || widened_differently) {
        return png_refusal::transparency;
    }
    colours.by_index[level] &= colour_bits;
    return png_refusal::none;
}

png_refusal palette_colours(png_chunk plte, png_chunk trns, sample_colours& colours) noexcept {
    if (!plte.present || plte.size == 0 || plte.size % 3 != 0 || plte.size > 3 * max_entries) {
        return png_refusal::palette;
    }
    colours.entries = plte.size / 3;
    if (trns.present && trns.size > colours.entries) {
        return png_refusal::transparency;
    }
    for (std::size_t entry = 0; entry < colours.entries; ++entry) {
        const std::uint8_t* rgb = plte.data + 3 * entry;
        const std::uint32_t alpha = trns.present && entry < trns.size ? trns.data[entry] : 255;
        colours.by_index[entry] =
            alpha << 24 | std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
    }
    return png_refusal::none;
}

png_refusal rgb_key(png_chunk trns, sample_colours& colours) noexcept {
    if (!trns.present) {
        return png_refusal::none;
    }
    if (trns.size != 6) {
        return png_refusal::transparency;
    }
    colours.key = 0;
    for (std::size_t channel = 0; channel < 3; ++channel) {
        const std::uint32_t value = big_endian_16(trns.data + 2 * channel);
        if (value > 255) {  // Pillow would match its low byte
            return png_refusal::transparency;
        }
        colours.key = colours.key << 8 | value;
    }
    return png_refusal::none;
}

png_refusal prepare_colours(const png_header& header, const png_kind& kind, png_chunk plte,
                            png_chunk trns, sample_colours& colours) noexcept {
    if (plte.present && kind.palette == palette_use::refused) {
        return png_refusal::palette;
    }
    if (trns.present && kind.transparency == transparency_use::refused) {
        return png_refusal::transparency;
    }
    colours.bit_depth = header.bit_depth;
    if (kind.palette == palette_use::required) {
        return palette_colours(plte, trns, colours);
    }
    if (kind.layout == sample_layout::indexed) {
        return grey_colours(header, trns, colours);
    }
    return kind.transparency == transparency_use::colour_key ? rgb_key(trns, colours)
                                                             : png_refusal::none;
}

// Each filter undone from the filtered bytes in to the row out, given the row above unfiltered
// (unread on the first row) and the bytes of a pixel (at least 1): out[i] is in[i] plus the
// filter's prediction from the byte a pixel to the left, the one above, and the one above that.
using filter_undo = void (*)(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* above,
                             std::size_t size, std::size_t step) noexcept;

void undo_none(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t*, std::size_t size,
               std::size_t) noexcept {
    std::memcpy(out, in, size);
}

void undo_sub(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t*, std::size_t size,
              std::size_t step) noexcept {
    std::memcpy(out, in, std::min(step, size));
    for (std::size_t i = step; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + out[i - step]);
    }
}

void undo_up(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* above, std::size_t size,
             std::size_t) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + above[i]);
    }
}

void undo_average(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* above,
                  std::size_t size, std::size_t step) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned left = i < step ? 0 : out[i - step];
        out[i] = static_cast<std::uint8_t>(in[i] + ((left + above[i]) >> 1));
    }
}

void undo_average_first(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t*,
                        std::size_t size, std::size_t step) noexcept {
    std::memcpy(out, in, std::min(step, size));
    for (std::size_t i = step; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + (out[i - step] >> 1));
    }
}

std::uint8_t paeth(int left, int up, int corner) noexcept {
    const int estimate = left + up - corner;
    const int to_left = estimate > left ? estimate - left : left - estimate;
    const int to_up = estimate > up ? estimate - up : up - estimate;
    const int to_corner = estimate > corner ? estimate - corner : corner - estimate;
    if (to_left <= to_up && to_left <= to_corner) {
        return static_cast<std::uint8_t>(left);
    }
    return static_cast<std::uint8_t>(to_up <= to_corner ? up : corner);
}

void undo_paeth(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* above,
                std::size_t size, std::size_t step) noexcept {
    for (std::size_t i = 0; i < std::min(step, size); ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + above[i]);  // left and corner are 0
    }
    for (std::size_t i = step; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + paeth(out[i - step], above[i], above[i - step]));
    }
}

// By filter type. Above the first row every byte is 0: Up adds nothing, Average halves the
// left byte alone, and Paeth predicts the left byte, as Sub does.
constexpr filter_undo first_row_filters[] = {undo_none, undo_sub, undo_none, undo_average_first,
                                             undo_sub};
constexpr filter_undo row_filters[] = {undo_none, undo_sub, undo_up, undo_average, undo_paeth};
constexpr std::size_t filter_types = sizeof row_filters / sizeof row_filters[0];

// Each layout's samples at the start of row widened in place to its pixels, the last pixel
// first so that no sample is overwritten before it is read; false at an index past the
// palette's entries.
using row_widening = bool (*)(std::uint8_t* row, std::uint32_t width,
                              const sample_colours& colours) noexcept;

bool widen_indexed(std::uint8_t* row, std::uint32_t width, const sample_colours& colours) noexcept {
    const unsigned depth = colours.bit_depth;
    const unsigned mask = (1u << depth) - 1;
    for (std::size_t x = width; x-- > 0;) {
        const std::size_t bit = x * depth;
        const unsigned index = (row[bit >> 3] >> (8 - depth - (bit & 7))) & mask;
        if (index >= colours.entries) {
            return false;
        }
        store(row + 4 * x, colours.by_index[index]);
    }
    return true;
}

bool widen_grey_alpha(std::uint8_t* row, std::uint32_t width, const sample_colours&) noexcept {
    for (std::size_t x = width; x-- > 0;) {
        const std::uint32_t grey = row[2 * x];
        store(row + 4 * x, std::uint32_t{row[2 * x + 1]} << 24 | grey * 0x010101);
    }
    return true;
}

bool widen_rgb(std::uint8_t* row, std::uint32_t width, const sample_colours& colours) noexcept {
    for (std::size_t x = width; x-- > 0;) {
        const std::uint8_t* rgb = row + 3 * x;
        const std::uint32_t colour =
            std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
        store(row + 4 * x, colour == colours.key ? colour : opaque | colour);
    }
    return true;
}

bool widen_rgba(std::uint8_t* row, std::uint32_t width, const sample_colours&) noexcept {
    for (std::size_t x = 0; x < width; ++x) {
        std::uint8_t* rgba = row + 4 * x;
        store(rgba, std::uint32_t{rgba[3]} << 24 | std::uint32_t{rgba[0]} << 16 |
                        std::uint32_t{rgba[1]} << 8 | rgba[2]);
    }
    return true;
}

// By sample_layout.
constexpr row_widening widenings[] = {widen_indexed, widen_grey_alpha, widen_rgb, widen_rgba};

}  // namespace

const char* png_refusal_text(png_refusal refusal) noexcept {
    return refusal_texts[static_cast<std::size_t>(refusal)];
}

png_header_outcome read_png_header(const std::uint8_t* body, std::size_t size) noexcept {
    png_header_outcome outcome;
    if (size != 13) {
        outcome.refusal = png_refusal::header_size;
        return outcome;
    }
    png_header& header = outcome.header;
    header.width = big_endian_32(body);
    header.height = big_endian_32(body + 4);
    header.bit_depth = body[8];
    header.colour_type = body[9];
    const png_kind* kind = header.colour_type < colour_types ? &kinds[header.colour_type] : nullptr;
    if (header.width == 0 || header.height == 0 || header.width > max_extent ||
        header.height > max_extent) {
        outcome.refusal = png_refusal::extent;
    } else if (kind == nullptr || kind->channels == 0) {
        outcome.refusal = png_refusal::colour_type;
    } else if (header.bit_depth == 16 && kind->sixteen_bits) {
        outcome.refusal = png_refusal::sixteen_bits;
    } else if (header.bit_depth > 8 || (kind->depths & (1u << header.bit_depth)) == 0) {
        outcome.refusal = png_refusal::bit_depth;
    } else if (body[10] != 0 || body[11] != 0) {
        outcome.refusal = png_refusal::methods;
    } else if (body[12] != 0) {
        outcome.refusal = png_refusal::interlaced;
    }
    if (outcome.refusal != png_refusal::none) {
        return outcome;
    }
    // Below 2^31 pixels of at most 32 bits, a row's bytes fit in 64 bits; the whole may not.
    const std::uint64_t row_bits = std::uint64_t{header.width} * kind->channels * header.bit_depth;
    header.row_bytes = static_cast<std::size_t>((row_bits + 7) / 8);
    if (__builtin_mul_overflow(std::size_t{header.height}, header.row_bytes + 1,
                               &header.scanline_bytes) ||
        __builtin_mul_overflow(std::size_t{header.height}, std::size_t{header.width} * 4,
                               &header.pixel_bytes)) {
        outcome.refusal = png_refusal::too_large;
    }
    return outcome;
}

png_refusal png_pixels(const png_header& header, png_chunk plte, png_chunk trns,
                       const std::uint8_t* scanlines, std::size_t size,
                       std::uint8_t* pixels) noexcept {
    const png_kind& kind = kinds[header.colour_type];
    if (size != header.scanline_bytes) {
        return png_refusal::scanline_bytes;
    }
    sample_colours colours;
    if (const png_refusal refusal = prepare_colours(header, kind, plte, trns, colours);
        refusal != png_refusal::none) {
        return refusal;
    }
    const row_widening widen = widenings[static_cast<std::size_t>(kind.layout)];
    const std::size_t step = std::max<std::size_t>(1, kind.channels * header.bit_depth / 8);
    const std::size_t line = header.row_bytes + 1;
    const std::size_t pixel_row = std::size_t{header.width} * 4;
    // Each row is unfiltered into the start of its own pixels, which it fits in (no pixel is
    // under a byte), and widened once the row below it no longer needs it above.
    std::uint8_t* above = nullptr;
    for (std::size_t y = 0; y < header.height; ++y) {
        const std::uint8_t* in = scanlines + y * line;
        if (in[0] >= filter_types) {
            return png_refusal::filter_type;
        }
        std::uint8_t* row = pixels + y * pixel_row;
        (y == 0 ? first_row_filters : row_filters)[in[0]](in + 1, row, above, header.row_bytes,
                                                          step);
        if (above != nullptr && !widen(above, header.width, colours)) {
            return png_refusal::palette_index;
        }
        above = row;
    }
    return widen(above, header.width, colours) ? png_refusal::none : png_refusal::palette_index;
}

}  // namespace picture
