/*
 * Numbers distinct 32-bit words in the order they first appear and uses those numbers as indices.
 * distinct_words returns the numbered words themselves, while words_through numbers the keys
 * first, so that a key's number is its position in values, and then looks the picture's words up.
 * Both skip the table when a word equals the one before it.
 */
#include "picture/sprite_pixels.hpp"

namespace picture::sprites {

namespace {

// The distinct words seen, each with its number: an open-addressed table, as a picture has
// few colours but may have any number.
class word_table {
  public:
    // The slot count must stay a power of two, as size - 1 serves as the mask; grow keeps this by
    // doubling.
    word_table() : slots_(64, empty_slot) {}

    // The word's number, made the next where it is new.
    std::size_t number(std::uint32_t word, bool& made) {
        // At most half the slots are ever filled, so a probe always reaches an empty one and ends:
        // the 33rd word takes 64 slots to 128. Growing moves the entries, so it must come before
        // the slot is computed.
        if (2 * (words_.size() + 1) > slots_.size()) {
            grow();
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash(word) & mask;; slot = (slot + 1) & mask) {
            const std::size_t entry = slots_[slot];
            if (entry == empty_slot) {
                slots_[slot] = words_.size();
                words_.push_back(word);
                made = true;
                return words_.size() - 1;
            }
            if (words_[entry] == word) {
                made = false;
                return entry;
            }
        }
    }

    // The word's number, or empty_slot where it is not in the table.
    std::size_t find(std::uint32_t word) const noexcept {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash(word) & mask;; slot = (slot + 1) & mask) {
            const std::size_t entry = slots_[slot];
            // The empty test must come first, as empty_slot is no valid index into words_.
            if (entry == empty_slot || words_[entry] == word) {
                return entry;
            }
        }
    }

    const std::vector<std::uint32_t>& words() const noexcept { return words_; }

    static constexpr std::size_t empty_slot = static_cast<std::size_t>(-1);

  private:
    static std::size_t hash(std::uint32_t word) noexcept {
        // The low bits of the product depend only on the word's low bits, so the upper half is
        // taken before masking.
        return static_cast<std::size_t>((std::uint64_t{word} * 0x9E3779B97F4A7C15ull) >> 32);
    }

    void grow() {
        slots_.assign(2 * slots_.size(), empty_slot);
        const std::size_t mask = slots_.size() - 1;
        // The entries are already distinct, so each needs only a free slot, and its number stays
        // the same.
        for (std::size_t entry = 0; entry < words_.size(); ++entry) {
            std::size_t slot = hash(words_[entry]) & mask;
            while (slots_[slot] != empty_slot) {
                slot = (slot + 1) & mask;
            }
            slots_[slot] = entry;
        }
    }

    std::vector<std::size_t> slots_;
    std::vector<std::uint32_t> words_;
};

}  // namespace

std::vector<std::uint32_t> distinct_words(const std::vector<std::uint32_t>& words) {
    word_table table;
    bool made = false;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k == 0 || words[k] != words[k - 1]) {  // runs of one colour are the common case
            table.number(words[k], made);
        }
    }
    return table.words();
}

bool words_through(const std::vector<std::uint32_t>& words, const std::vector<std::uint32_t>& keys,
                   const std::vector<std::uint8_t>& values, std::uint8_t* out) {
    word_table table;
    bool made = false;
    // Keys must be distinct: a repeated one gets no new number, and later keys would no longer
    // line up with values.
    for (const std::uint32_t key : keys) {
        table.number(key, made);
    }
    std::uint8_t last = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k == 0 || words[k] != words[k - 1]) {
            const std::size_t entry = table.find(words[k]);
            if (entry == word_table::empty_slot) {
                return false;
            }
            last = values[entry];
        }
        out[k] = last;
    }
    return true;
}

}  // namespace picture::sprites
