// libFuzzer target for the pixel-format check, buffer_format::check_pixel_format.
//
// Built with AddressSanitizer and UndefinedBehaviorSanitizer (make fuzz). Each input is cut
// at its first NUL and copied into an allocation of exactly its length plus the terminator,
// so a read past the end of the string is reported. Beyond memory errors the target checks
// what holds for every string, whatever its verdict:
// - the verdict is the same each time and its fields fit its fault;
// - blanks in front change nothing;
// - an accepted string is refused once more is put before or after its element: "I" after
//   it is surplus, padding in front moves the element off offset 0;
// - an accepted string stays accepted as the body of a record, and the body of a record read
//   twice is surplus, however deeply such records nest.
// The verdicts themselves are judged against the model of the format rules by the test
// suite, which replays the corpus (tests/test_format_model.py).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "picture/buffer_format.hpp"

namespace {

using buffer_format::check_pixel_format;
using buffer_format::format_fault;
using buffer_format::format_verdict;

// A heap copy of exactly the string and its terminator.
std::unique_ptr<char[]> exact_copy(const std::string& text) {
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

format_verdict check(const std::string& text) { return check_pixel_format(exact_copy(text).get()); }

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

bool same(const format_verdict& a, const format_verdict& b) {
    return a.fault == b.fault && a.character == b.character && a.text == b.text &&
           a.number == b.number;
}

void check_fields(const format_verdict& verdict) {
    switch (verdict.fault) {
        case format_fault::wrong_element:
        case format_fault::surplus:
            require(verdict.text != nullptr && std::strlen(verdict.text) < 32);
            break;
        case format_fault::dimensions:
            require(verdict.number > 0);
            break;
        case format_fault::misplaced:
            require(verdict.number > 0);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const void* nul = std::memchr(data, 0, size);
    const std::size_t length = nul ? static_cast<const std::uint8_t*>(nul) - data : size;
    const std::string text(reinterpret_cast<const char*>(data), length);

    const format_verdict verdict = check(text);
    check_fields(verdict);
    require(same(verdict, check(text)));
    require(same(verdict, check(" " + text)));
    if (verdict.accepted()) {
        require(check(text + "I").fault == format_fault::surplus);
        require(!check("x" + text).accepted());
        require(!check("=x" + text).accepted());
        std::string wrapped = text;
        for (std::size_t depth = 1; depth <= 40; ++depth) {
            wrapped = (depth % 2 ? "T{" : "1T{:n:") + wrapped + "}";
        }
        require(check(wrapped).accepted());
        require(check("2T{" + wrapped + "}").fault == format_fault::surplus);
        require(check("T{" + std::string(40, 'x') + "2T{x}" + "}" + wrapped).fault ==
                format_fault::misplaced);
    }
    return 0;
}
