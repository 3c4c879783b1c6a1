// PNG scanlines into pixels: the row filters undone and every pixel widened to 0xAARRGGBB,
// for the kinds of image that are read here rather than through an imaging library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace picture {

// Why an image is not read here; none once it is. The kinds of image read are grey of 1, 2,
// 4 and 8 bits, palettes of the same depths, and grey with alpha, RGB and RGBA of 8 bits.
enum class png_refusal : std::uint8_t {
    none,
    header_size,     // IHDR is not 13 bytes
    extent,          // a width or height of 0, or past 2^31 - 1
    colour_type,     // not one of the five colour types
    bit_depth,       // not a depth of its colour type
    sixteen_bits,    // 16-bit samples
    methods,         // a compression or filter method other than 0
    interlaced,      // an interlace method other than none
    too_large,       // more bytes of scanlines than a size_t counts
    palette,         // PLTE missing for a palette, present for grey, or not whole entries
    transparency,    // tRNS where the colour type has none, of the wrong length or values
    scanline_bytes,  // the scanlines are not exactly height × (1 + bytes of a row)
    filter_type,     // a row's filter byte is not 0 to 4
    palette_index,   // an index past PLTE's entries
};

// The refusal's one-line reason.
const char* png_refusal_text(png_refusal refusal) noexcept;

// What IHDR says, once it says a kind of image that is read here.
struct png_header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t colour_type = 0;
    std::size_t row_bytes = 0;       // the bytes of one row's samples, without its filter byte
    std::size_t scanline_bytes = 0;  // height × (1 + row_bytes): the inflated IDAT data
    std::size_t pixel_bytes = 0;     // width × height × 4
};

struct png_header_outcome {
    png_refusal refusal = png_refusal::none;
    png_header header;
};

// Reads the 13 bytes of IHDR's body.
png_header_outcome read_png_header(const std::uint8_t* body, std::size_t size) noexcept;

// A chunk's body, where the file has the chunk.
struct png_chunk {
    bool present = false;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Undoes the filters of the scanlines of header (as read_png_header gave it, unrefused) and
// writes width × height native 0xAARRGGBB pixels to pixels (pixel_bytes, any alignment, not
// overlapping the scanlines), row-major, in the colours of plte and the transparency of trns
// where the colour type takes them. After a refusal the pixels written are unspecified.
png_refusal png_pixels(const png_header& header, png_chunk plte, png_chunk trns,
                       const std::uint8_t* scanlines, std::size_t size,
                       std::uint8_t* pixels) noexcept;

}  // namespace picture
