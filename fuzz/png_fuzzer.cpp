// libFuzzer target for the PNG rows: read_png_header, then png_pixels on what the rest of the
// input gives as PLTE, tRNS and the inflated scanlines.
//
// Built with AddressSanitizer and UndefinedBehaviorSanitizer (make fuzz). An input is the 13
// bytes of IHDR's body, a byte of flags (bit 0: PLTE present, bit 1: tRNS present), the
// lengths of PLTE and tRNS (a byte each, PLTE's counted in entries of three), the chunks'
// bodies, then the scanlines; each piece is copied into an allocation of exactly its length,
// so a read past its end is reported. Beyond memory errors the target checks that a header
// read is the one its bytes say, that a refusal has a reason, and that the same input gives
// the same pixels twice.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "picture/png_rows.hpp"

namespace {

constexpr std::size_t header_bytes = 13;
constexpr std::size_t most_pixel_bytes = std::size_t{1} << 22;  // keeps each run quick

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

std::uint32_t big_endian(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The next `size` bytes of the input, copied exactly, or none where the input is shorter.
struct reader {
    const std::uint8_t* data;
    std::size_t left;

    bool take(std::size_t size, std::vector<std::uint8_t>& into) {
        if (size > left) {
            return false;
        }
        into.assign(data, data + size);
        data += size;
        left -= size;
        return true;
    }
};

picture::png_chunk chunk_of(bool present, const std::vector<std::uint8_t>& body) {
    return {present, body.data(), body.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reader input{data, size};
    std::vector<std::uint8_t> header_body, sizes, plte, trns;
    if (!input.take(header_bytes, header_body) || !input.take(3, sizes)) {
        return 0;
    }
    const auto [refusal, header] = picture::read_png_header(header_body.data(), header_body.size());
    require(std::strlen(picture::png_refusal_text(refusal)) > 0);
    if (refusal != picture::png_refusal::none) {
        return 0;
    }
    require(header.width == big_endian(header_body.data()) &&
            header.height == big_endian(header_body.data() + 4));
    require(header.scanline_bytes == std::size_t{header.height} * (1 + header.row_bytes));
    if (header.pixel_bytes > most_pixel_bytes ||
        !input.take(std::size_t{sizes[1]} * 3, plte) || !input.take(sizes[2], trns)) {
        return 0;
    }
    std::vector<std::uint8_t> scanlines;
    input.take(input.left, scanlines);
    std::vector<std::uint8_t> first(header.pixel_bytes), second(header.pixel_bytes);
    const auto once = picture::png_pixels(header, chunk_of(sizes[0] & 1, plte),
                                          chunk_of(sizes[0] & 2, trns), scanlines.data(),
                                          scanlines.size(), first.data());
    const auto again = picture::png_pixels(header, chunk_of(sizes[0] & 1, plte),
                                           chunk_of(sizes[0] & 2, trns), scanlines.data(),
                                           scanlines.size(), second.data());
    require(once == again);
    require(once != picture::png_refusal::none || first == second);
    return 0;
}
