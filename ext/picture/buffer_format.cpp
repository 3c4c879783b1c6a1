#include "picture/buffer_format.hpp"

#include <array>
#include <initializer_list>
#include <iterator>
#include <limits>

namespace buffer_format {

namespace {

enum class size_mode : std::uint8_t { native_aligned, native, standard };

enum class item_kind : std::uint8_t {
    boolean,
    character,
    signed_integer,
    unsigned_integer,
    real,
    complex,
    object,
    string
};

struct item_letter {
    char letter;
    item_kind kind;
    std::uint8_t standard_size;
    std::uint8_t native_size;
    const char* text;
};

// Struct letters; complex letters are the real ones after "Z". Only "I", and "L" where it
// has 4 bytes, can be the element: a bool is unsigned but one byte wide.
constexpr item_letter item_letters[] = {
    {'?', item_kind::unsigned_integer, 1, 1, "'bool'"},
    {'c', item_kind::character, 1, 1, "'char'"},
    {'b', item_kind::signed_integer, 1, 1, "'signed char'"},
    {'B', item_kind::unsigned_integer, 1, 1, "'unsigned char'"},
    {'h', item_kind::signed_integer, 2, 2, "'short'"},
    {'H', item_kind::unsigned_integer, 2, 2, "'unsigned short'"},
    {'i', item_kind::signed_integer, 4, 4, "'int'"},
    {'I', item_kind::unsigned_integer, 4, 4, "'unsigned int'"},
    {'l', item_kind::signed_integer, 4, sizeof(long), "'long'"},
    {'L', item_kind::unsigned_integer, 4, sizeof(long), "'unsigned long'"},
    {'q', item_kind::signed_integer, 8, 8, "'long long'"},
    {'Q', item_kind::unsigned_integer, 8, 8, "'unsigned long long'"},
    {'f', item_kind::real, 4, 4, "'float'"},
    {'d', item_kind::real, 8, 8, "'double'"},
    {'g', item_kind::real, 16, sizeof(long double), "'long double'"},
    {'O', item_kind::object, 8, sizeof(void*), "Python object"},
    {'s', item_kind::string, 1, 1, "a string"},
    {'p', item_kind::string, 1, 1, "a string"},
};

constexpr item_letter complex_letters[] = {
    {'f', item_kind::complex, 8, 8, "'complex float'"},
    {'d', item_kind::complex, 16, 16, "'complex double'"},
    {'g', item_kind::complex, 32, 2 * sizeof(long double), "'complex long double'"},
};

constexpr std::size_t element_size = 4;
constexpr std::size_t element_alignment = 4;

// What a character does where an item may start.
enum class role : std::uint8_t {
    refused,  // not understood
    blank,
    mode_native_aligned,
    mode_native,
    mode_standard,
    big_endian,
    digit,
    letter,
    complex_prefix,
    padding,
    record,
    record_end,
    field_name,
    sub_array,
};

constexpr std::array<role, 256> roles = [] {
    std::array<role, 256> table{};
    for (unsigned char c : {' ', '\n', '\r'}) table[c] = role::blank;
    table['@'] = role::mode_native_aligned;
    table['^'] = role::mode_native;
    table['='] = role::mode_standard;
    table['<'] = role::mode_standard;
    table['>'] = role::big_endian;
    table['!'] = role::big_endian;
    for (unsigned char c = '0'; c <= '9'; ++c) table[c] = role::digit;
    for (const item_letter& item : item_letters)
        table[static_cast<unsigned char>(item.letter)] = role::letter;
    table['Z'] = role::complex_prefix;
    table['x'] = role::padding;
    table['T'] = role::record;
    table['}'] = role::record_end;
    table[':'] = role::field_name;
    table['('] = role::sub_array;
    return table;
}();

constexpr bool takes_count(role r) {
    return r == role::letter || r == role::complex_prefix || r == role::padding ||
           r == role::record || r == role::sub_array;
}

const item_letter* find_letter(const item_letter* first, const item_letter* last, char c) {
    for (; first != last; ++first) {
        if (first->letter == c)
            return first;
    }
    return nullptr;
}

constexpr std::size_t saturated = std::numeric_limits<std::size_t>::max();

std::size_t add_saturating(std::size_t a, std::size_t b) {
    return a > saturated - b ? saturated : a + b;
}

std::size_t multiply_saturating(std::size_t a, std::size_t b) {
    return (a != 0 && b > saturated / a) ? saturated : a * b;
}

bool is_dimension_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Consecutive items of one letter under one mode.
struct item_run {
    const item_letter* letter = nullptr;
    size_mode mode = size_mode::native_aligned;
    std::size_t count = 0;
};

class format_reader {
  public:
    explicit format_reader(const char* format) : next_(format) {}

    format_verdict read() {
        if (read_sequence(0, true)) {
            judge_run();
            if (verdict_.accepted() && !element_seen_) {
                fail(format_fault::wrong_element).text = "end";
            }
        }
        return verdict_;
    }

  private:
    const char* next_;
    size_mode mode_ = size_mode::native_aligned;
    std::size_t padding_ = 0;    // bytes of padding read before the element
    std::size_t described_ = 0;  // items described so far
    bool element_seen_ = false;  // the element has been judged and found
    item_run run_;
    format_verdict verdict_;

    format_verdict& fail(format_fault fault) {
        verdict_.fault = fault;
        return verdict_;
    }

    // Judges the waiting run, if any; false once a fault is found.
    bool judge_run() {
        item_run run = run_;
        run_ = {};
        if (run.count == 0) {
            return true;
        }
        if (element_seen_) {
            fail(format_fault::surplus).text = run.letter->text;
            return false;
        }
        std::size_t size =
            run.mode == size_mode::standard ? run.letter->standard_size : run.letter->native_size;
        if (run.letter->kind != item_kind::unsigned_integer || size != element_size) {
            fail(format_fault::wrong_element).text = run.letter->text;
            return false;
        }
        std::size_t offset = padding_;
        if (run.mode == size_mode::native_aligned && offset % element_alignment != 0) {
            offset = add_saturating(offset, element_alignment - offset % element_alignment);
        }
        if (offset != 0) {
            fail(format_fault::misplaced).number = offset;
            return false;
        }
        if (run.count != 1) {
            fail(format_fault::surplus).text = run.letter->text;
            return false;
        }
        element_seen_ = true;
        return true;
    }

    void add_items(const item_letter* letter, std::size_t count) {
        if (count == 0) {
            return;
        }
        described_ = add_saturating(described_, count);
        if (run_.count != 0 && run_.letter == letter && run_.mode == mode_) {
            run_.count = add_saturating(run_.count, count);
            return;
        }
        if (judge_run()) {
            run_ = {letter, mode_, count};
        }
    }

    std::size_t read_count() {
        std::size_t count = 0;
        while (*next_ >= '0' && *next_ <= '9') {
            count = add_saturating(multiply_saturating(count, 10), std::size_t(*next_ - '0'));
            ++next_;
        }
        return count;
    }

    // Reads items up to the end of the string (depth 0) or the "}" of the record being read,
    // leaving next_ on it. `describing` is false for a record repeated zero times, whose body
    // is checked but describes nothing.
    bool read_sequence(int depth, bool describing) {
        while (verdict_.accepted()) {
            const char c = *next_;
            if (c == '\0') {
                if (depth > 0) {
                    fail(format_fault::unclosed_record);
                }
                break;
            }
            std::size_t count = 1;
            role what = roles[static_cast<unsigned char>(c)];
            if (what == role::digit) {
                count = read_count();
                if (*next_ == '\0') {
                    fail(format_fault::dangling_count);
                    break;
                }
                what = roles[static_cast<unsigned char>(*next_)];
                if (!takes_count(what)) {
                    fail(format_fault::not_understood).character = *next_;
                    break;
                }
            }
            const std::size_t weight = describing ? count : 0;
            switch (what) {
                case role::blank:
                    ++next_;
                    break;
                case role::mode_native_aligned:
                case role::mode_native:
                case role::mode_standard:
                    if (describing) {
                        mode_ = what == role::mode_native_aligned ? size_mode::native_aligned
                                : what == role::mode_native       ? size_mode::native
                                                                  : size_mode::standard;
                    }
                    ++next_;
                    break;
                case role::big_endian:
                    fail(format_fault::big_endian);
                    break;
                case role::letter:
                    add_items(find_letter(std::begin(item_letters), std::end(item_letters), *next_),
                              weight);
                    ++next_;
                    break;
                case role::complex_prefix: {
                    const item_letter* letter = find_letter(std::begin(complex_letters),
                                                            std::end(complex_letters), next_[1]);
                    if (letter == nullptr) {
                        fail(format_fault::unexpected_character).character = 'Z';
                        break;
                    }
                    add_items(letter, weight);
                    next_ += 2;
                    break;
                }
                case role::padding:
                    if (judge_run() && !element_seen_) {
                        padding_ = add_saturating(padding_, weight);
                    }
                    ++next_;
                    break;
                case role::record:
                    // A "T" without "{" is refused as soon as it is read.
                    if (next_[1] != '{') {
                        fail(format_fault::expected_brace);
                    } else if (judge_run()) {
                        read_record(depth, count, describing);
                    }
                    break;
                case role::record_end:
                    if (depth > 0) {
                        return judge_run();
                    }
                    fail(format_fault::not_understood).character = c;
                    break;
                case role::field_name:
                    skip_field_name();
                    break;
                case role::sub_array:
                    if (judge_run()) {
                        read_dimensions(count);
                    }
                    break;
                case role::refused:
                case role::digit:
                    fail(format_fault::not_understood).character = *next_;
                    break;
            }
        }
        return verdict_.accepted();
    }

    // next_ is on "T{". Each repetition reads the body again; once a reading describes no
    // item the rest would only repeat its padding, and a reading that does describe one
    // makes the next reading fail, so at most two readings are ever made.
    void read_record(int depth, std::size_t count, bool describing) {
        if (depth + 1 > max_record_depth) {
            fail(format_fault::too_deep);
            return;
        }
        const char* body = next_ + 2;
        if (count == 0 || !describing) {
            next_ = body;
            if (read_sequence(depth + 1, false)) {
                ++next_;
            }
            return;
        }
        for (std::size_t reading = 0; reading < count; ++reading) {
            next_ = body;
            const std::size_t described_before = described_;
            const std::size_t padding_before = padding_;
            if (!read_sequence(depth + 1, true)) {
                return;
            }
            if (described_ == described_before) {
                if (!element_seen_) {
                    std::size_t more =
                        multiply_saturating(padding_ - padding_before, count - reading - 1);
                    padding_ = add_saturating(padding_, more);
                }
                break;
            }
        }
        ++next_;  // past "}"
    }

    void skip_field_name() {
        const char* end = next_ + 1;
        while (*end != ':' && *end != '\0') {
            ++end;
        }
        if (*end == '\0') {
            fail(format_fault::unclosed_name);
            return;
        }
        next_ = end + 1;
    }

    void skip_dimension_blanks() {
        while (is_dimension_blank(*next_)) {
            ++next_;
        }
    }

    // next_ is on "(". The element has no dimensions: only "()" passes.
    void read_dimensions(std::size_t count) {
        if (count != 1) {
            fail(format_fault::repeated_array);
            return;
        }
        ++next_;
        skip_dimension_blanks();
        std::size_t dimensions = 0;
        if (*next_ != ')') {
            for (;;) {
                skip_dimension_blanks();
                if (*next_ == '\0') {
                    fail(format_fault::unclosed_dimensions);
                    return;
                }
                if (*next_ < '0' || *next_ > '9') {
                    fail(format_fault::not_understood).character = *next_;
                    return;
                }
                read_count();
                ++dimensions;
                skip_dimension_blanks();
                if (*next_ == ')') {
                    break;
                }
                if (*next_ == '\0') {
                    fail(format_fault::unclosed_dimensions);
                    return;
                }
                if (*next_ != ',') {
                    fail(format_fault::expected_comma).character = *next_;
                    return;
                }
                ++next_;
            }
        }
        ++next_;  // past ")"
        if (dimensions != 0) {
            fail(format_fault::dimensions).number = dimensions;
        }
    }
};

}  // namespace

format_verdict check_pixel_format(const char* format) noexcept {
    // What NumPy exports for its own uint32 arrays, taken without reading the rules.
    if (format[0] == 'I' && format[1] == '\0') {
        return {};
    }
    return format_reader(format).read();
}

}  // namespace buffer_format
