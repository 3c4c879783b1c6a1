// Judging a buffer's struct-style format string against the one pixel element the module
// takes: a single 4-byte unsigned integer at offset 0, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace buffer_format {

enum class format_fault : std::uint8_t {
    none,
    big_endian,            // ">" or "!"
    unexpected_character,  // "Z" not followed by f, d or g; character "Z"
    expected_brace,        // "T" not followed by "{"
    not_understood,        // a character with no meaning where it stands; character
    wrong_element,         // the first run is not the element; text
    surplus,               // items after the element; text
    misplaced,             // the element not at offset 0; offset
    repeated_array,        // a count before "("
    expected_comma,        // a dimension followed by another character; character
    dimensions,            // sub-array dimensions on the element; count
    unclosed_dimensions,   // the string ends inside "( )"
    unclosed_record,       // the string ends inside "T{ }"
    unclosed_name,         // the string ends inside ": :"
    dangling_count,        // the string ends after a repeat count
    no_memory,             // no memory left to track the open repeated records
};

struct format_verdict {
    format_fault fault = format_fault::none;
    char character = 0;          // the offending character
    const char* text = nullptr;  // the offending run's text, e.g. "'unsigned char'" or "end"
    std::size_t number = 0;      // the element's offset, or the number of dimensions
    bool accepted() const noexcept { return fault == format_fault::none; }
};

// Reads the NUL-terminated string once from left to right and never past its terminator, in
// time linear in its length and with a machine stack that does not grow with its nesting.
format_verdict read_pixel_format(const char* format) noexcept;

// The same verdict. What NumPy exports for its own uint32 arrays is taken here, inline, without
// reading the rules: the reader's set-up costs more than the rest of a small blit's checks.
inline format_verdict check_pixel_format(const char* format) noexcept {
    if (format[0] == 'I' && format[1] == '\0') {
        return {};
    }
    return read_pixel_format(format);
}

}  // namespace buffer_format
