#include "picture/buffer_format.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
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

// An open record to be read more than once, and the padding counted before its first reading.
struct repetition {
    std::size_t depth;
    std::size_t count;
    std::size_t padding_before;
};

// The open repetitions, innermost last. Only records repeated more than once that open before
// the element is found take a place, so ordinary formats stay within the inline places and
// allocate nothing; deeper ones grow on the heap.
class repetition_stack {
  public:
    repetition_stack() = default;
    repetition_stack(const repetition_stack&) = delete;
    repetition_stack& operator=(const repetition_stack&) = delete;
    ~repetition_stack() {
        if (places_ != inline_places_) {
            std::free(places_);
        }
    }

    bool empty() const noexcept { return size_ == 0; }
    const repetition& top() const noexcept { return places_[size_ - 1]; }
    repetition pop() noexcept { return places_[--size_]; }

    // False, with nothing pushed, when no memory is left for a larger stack.
    bool push(const repetition& opened) noexcept {
        if (size_ == capacity_) {
            const std::size_t larger = capacity_ * 2;
            // malloc rather than new[]: the places are plain values, and the module needs no
            // more of the C++ runtime than the oldest wheel platforms carry.
            auto* grown = static_cast<repetition*>(std::malloc(larger * sizeof(repetition)));
            if (grown == nullptr) {
                return false;
            }
            std::copy(places_, places_ + size_, grown);
            if (places_ != inline_places_) {
                std::free(places_);
            }
            places_ = grown;
            capacity_ = larger;
        }
        places_[size_++] = opened;
        return true;
    }

  private:
    static constexpr std::size_t inline_capacity = 16;
    repetition inline_places_[inline_capacity];
    repetition* places_ = inline_places_;
    std::size_t size_ = 0;
    std::size_t capacity_ = inline_capacity;
};

// Reads the string once, left to right, whatever the nesting: records are tracked by their
// depth, and the rules' repeated readings of a body are settled when its "}" is reached. A
// reading that describes no item only adds its padding again, so the padding is multiplied;
// a reading that describes one has found the element, so the next reading is surplus at its
// first item, which is the element's own letter again.
class format_reader {
  public:
    explicit format_reader(const char* format) : next_(format) {}

    format_verdict read() {
        while (verdict_.accepted()) {
            const char c = *next_;
            if (c == '\0') {
                if (depth_ > 0) {
                    fail(format_fault::unclosed_record);
                } else if (judge_run() && !element_seen_) {
                    fail(format_fault::wrong_element).text = "end";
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
            read_token(what, count);
        }
        return verdict_;
    }

  private:
    const char* next_;
    size_mode mode_ = size_mode::native_aligned;
    std::size_t padding_ = 0;    // bytes of padding read before the element
    bool element_seen_ = false;  // the element has been judged and found
    const char* element_text_ = nullptr;
    std::size_t depth_ = 0;          // records open around next_
    std::size_t silent_from_ = 0;    // the depth of the record repeated zero times, if any
    std::size_t element_depth_ = 0;  // how many of the open records hold the element
    repetition_stack repetitions_;
    item_run run_;
    format_verdict verdict_;

    format_verdict& fail(format_fault fault) {
        verdict_.fault = fault;
        return verdict_;
    }

    // Inside a record repeated zero times the body is checked but describes nothing.
    bool describing() const noexcept { return silent_from_ == 0; }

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
        element_text_ = run.letter->text;
        element_depth_ = depth_;
        return true;
    }

    void add_items(const item_letter* letter, std::size_t count) {
        if (count == 0) {
            return;
        }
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

    // One token that starts at next_, `count` the repeat count read before it.
    void read_token(role what, std::size_t count) {
        const std::size_t weight = describing() ? count : 0;
        switch (what) {
            case role::blank:
                ++next_;
                break;
            case role::mode_native_aligned:
            case role::mode_native:
            case role::mode_standard:
                if (describing()) {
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
                const item_letter* letter =
                    find_letter(std::begin(complex_letters), std::end(complex_letters), next_[1]);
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
                    open_record(count);
                }
                break;
            case role::record_end:
                if (depth_ == 0) {
                    fail(format_fault::not_understood).character = *next_;
                } else if (judge_run()) {
                    close_record();
                }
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

    // next_ is on "T{". Once the element is found a repetition can add nothing but surplus,
    // which its own items already report, so only earlier ones are kept.
    void open_record(std::size_t count) {
        ++depth_;
        next_ += 2;
        if (!describing()) {
            return;
        }
        if (count == 0) {
            silent_from_ = depth_;
        } else if (count > 1 && !element_seen_ && !repetitions_.push({depth_, count, padding_})) {
            fail(format_fault::no_memory);
        }
    }

    // next_ is on the "}" of the innermost open record, whose first reading is complete.
    void close_record() {
        const bool holds_element = element_seen_ && element_depth_ >= depth_;
        if (silent_from_ == depth_) {
            silent_from_ = 0;
        } else if (!repetitions_.empty() && repetitions_.top().depth == depth_) {
            const repetition closed = repetitions_.pop();
            if (holds_element) {
                fail(format_fault::surplus).text = element_text_;
                return;
            }
            if (!element_seen_) {
                const std::size_t added = padding_ - closed.padding_before;
                padding_ = add_saturating(padding_, multiply_saturating(added, closed.count - 1));
            }
        }
        if (holds_element) {
            element_depth_ = depth_ - 1;
        }
        --depth_;
        ++next_;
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

format_verdict read_pixel_format(const char* format) noexcept {
    return format_reader(format).read();
}

}  // namespace buffer_format
