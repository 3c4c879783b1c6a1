#include "picture/sprite_search.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace picture::sprites {

namespace {

using word = std::uint64_t;
using bitset = std::vector<word>;

// How far a band may start left of or above the picture's first pixel: the grid's cells and
// the pixels near another reach 15 lines out (of 8 x 16 sprites) at most.
constexpr int band_margin = 32;
constexpr std::size_t most_tops = 16;  // rows that cover a pixel, of 8 x 16 sprites
constexpr std::size_t no_set = static_cast<std::size_t>(-1);

// The words a run of columns' pixels lie in: the pixels are numbered by column, so the
// sets of a sprite's window or a pixel's neighbours touch these words alone.
struct span {
    std::size_t first = 0;
    std::size_t last = 0;  // one past the last
};

// The bits set in w, in a few instructions: the wheels' baseline x86-64 has no popcnt, and
// std::popcount would call the runtime's for every word.
constexpr std::size_t ones(word w) noexcept {
    w -= (w >> 1) & 0x5555555555555555ull;
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<std::size_t>((w * 0x0101010101010101ull) >> 56);
}

std::size_t lowest(const word* set, std::size_t from, std::size_t words) noexcept {
    for (std::size_t w = from; w < words; ++w) {
        if (set[w] != 0) {
            return w * 64 + static_cast<std::size_t>(std::countr_zero(set[w]));
        }
    }
    return words * 64;
}

class pixels {
  public:
    explicit pixels(const problem& given)
        : given_(given), count_(given.xs.size()), words_((count_ + 63) / 64) {
        left_ = right_ = top_ = bottom_ = 0;
        if (count_ != 0) {
            left_ = *std::min_element(given.xs.begin(), given.xs.end());
            right_ = *std::max_element(given.xs.begin(), given.xs.end());
            top_ = *std::min_element(given.ys.begin(), given.ys.end());
            bottom_ = *std::max_element(given.ys.begin(), given.ys.end());
        }
        columns_.assign(static_cast<std::size_t>(right_ - left_ + 1), bitset(words_));
        rows_.assign(static_cast<std::size_t>(bottom_ - top_ + 1), bitset(words_));
        color_masks_.assign(static_cast<std::size_t>(given.color_count), bitset(words_));
        column_starts_.assign(columns_.size() + 1, count_);
        for (std::size_t k = count_; k-- > 0;) {
            column_starts_[given.xs[k] - left_] = k;
        }
        for (std::size_t c = columns_.size(); c-- > 0;) {
            column_starts_[c] = std::min(column_starts_[c], column_starts_[c + 1]);
        }
        for (std::size_t k = 0; k < count_; ++k) {
            const word bit = word{1} << (k % 64);
            columns_[given.xs[k] - left_][k / 64] |= bit;
            rows_[given.ys[k] - top_][k / 64] |= bit;
            color_masks_[given.colors[k]][k / 64] |= bit;
        }
    }

    std::size_t count() const noexcept { return count_; }
    std::size_t words() const noexcept { return words_; }
    int height() const noexcept { return given_.height; }
    int left() const noexcept { return left_; }
    int right() const noexcept { return right_; }
    int top() const noexcept { return top_; }
    int bottom() const noexcept { return bottom_; }
    int x(std::size_t k) const noexcept { return given_.xs[k]; }
    int y(std::size_t k) const noexcept { return given_.ys[k]; }
    int color(std::size_t k) const noexcept { return given_.colors[k]; }
    const bitset& color_mask(int c) const noexcept { return color_masks_[c]; }

    // The words of columns first to last.
    span columns(int first, int last) const noexcept {
        first = std::max(first, left_);
        last = std::min(last, right_);
        if (first > last) {
            return {};
        }
        const std::size_t from = column_starts_[static_cast<std::size_t>(first - left_)];
        const std::size_t to = column_starts_[static_cast<std::size_t>(last - left_ + 1)];
        return from < to ? span{from / 64, (to + 63) / 64} : span{};
    }

    // The pixels of columns first to first + width - 1 (of rows, for rows), made once each.
    const bitset& column_band(int first, int width) { return band(first, width, true); }
    const bitset& row_band(int first, int width) { return band(first, width, false); }

    // The window's pixels, written in its words alone.
    span window(int x, int y, word* out) {
        const span in = columns(x, x + sprite_width - 1);
        const bitset& columns = column_band(x, sprite_width);
        const bitset& rows = row_band(y, height());
        for (std::size_t w = in.first; w < in.last; ++w) {
            out[w] = columns[w] & rows[w];
        }
        return in;
    }

    int left_edge(int x) const noexcept {
        return std::max(std::min(x, right_ - sprite_width + 1), left_);
    }

    // The tops of the windows that cover row y, moved into the picture's rows, in order
    // (moving keeps their order, so equal ones are neighbours).
    std::size_t tops(int y, int (&found)[most_tops]) const noexcept {
        const int lowest = std::max(top_, bottom_ - height() + 1);
        std::size_t count = 0;
        for (int top = y - height() + 1; top <= y; ++top) {
            const int moved = std::min(std::max(top, top_), lowest);
            if (count == 0 || found[count - 1] != moved) {
                found[count++] = moved;
            }
        }
        return count;
    }

  private:
    // The bands of one width, by their first line less the picture's first, from -band_margin;
    // an empty set is one not yet made.
    struct bands_of_width {
        int width;
        std::vector<bitset> bands;
    };

    const bitset& band(int first, int width, bool columns) {
        auto& kinds = columns ? column_bands_ : row_bands_;
        const auto& lines = columns ? columns_ : rows_;
        const int base = columns ? left_ : top_;
        auto kind = std::find_if(kinds.begin(), kinds.end(),
                                 [width](const bands_of_width& k) { return k.width == width; });
        if (kind == kinds.end()) {
            kinds.push_back({width, std::vector<bitset>(lines.size() + 2 * band_margin)});
            kind = kinds.end() - 1;
        }
        const int slot =
            std::clamp(first - base + band_margin, 0, static_cast<int>(kind->bands.size()) - 1);
        bitset& joined = kind->bands[static_cast<std::size_t>(slot)];
        if (!joined.empty() || words_ == 0) {
            return joined;
        }
        joined.assign(words_, 0);
        for (int line = first; line < first + width; ++line) {
            const int index = line - base;
            if (index < 0 || index >= static_cast<int>(lines.size())) {
                continue;
            }
            for (std::size_t w = 0; w < words_; ++w) {
                joined[w] |= lines[static_cast<std::size_t>(index)][w];
            }
        }
        return joined;
    }

    const problem& given_;
    std::size_t count_;
    std::size_t words_;
    int left_, right_, top_, bottom_;
    std::vector<bitset> columns_, rows_, color_masks_;
    std::vector<std::size_t> column_starts_;  // each column's first pixel, one past the last
    std::vector<bands_of_width> column_bands_, row_bands_;
};

// A sprite that may draw the leftmost pixel left: its pixels are the words of the options'
// span, kept at `offset` in the options' arena.
struct option {
    placed place;
    std::size_t size;
    std::size_t offset;
};

// The options of one node, their memory kept from node to node at the same depth.
struct options_of_node {
    span in;
    std::vector<option> all;
    std::vector<word> arena;
    std::vector<std::size_t> kept;  // indices into all, the largest first

    const word* drawn(const option& o) const noexcept { return arena.data() + o.offset; }
};

// The palettes of the choice: the pixels each can draw, which hold each colour, and the
// pixels of the colours a colour shares a palette with.
class choice {
  public:
    choice(pixels& picture, const std::vector<std::uint16_t>& palettes, int colors)
        : picture_(picture), colors_(colors) {
        const std::size_t words = picture.words();
        masks_.assign(palettes.size(), bitset(words));
        for (std::size_t p = 0; p < palettes.size(); ++p) {
            for (int c = 0; c < colors; ++c) {
                if (palettes[p] >> c & 1) {
                    for (std::size_t w = 0; w < words; ++w) {
                        masks_[p][w] |= picture.color_mask(c)[w];
                    }
                }
            }
        }
        holders_.resize(static_cast<std::size_t>(colors));
        friends_.assign(static_cast<std::size_t>(colors), bitset(words));
        for (int c = 0; c < colors; ++c) {
            for (std::size_t p = 0; p < palettes.size(); ++p) {
                if (palettes[p] >> c & 1) {
                    holders_[c].push_back(static_cast<int>(p));
                    for (std::size_t w = 0; w < words; ++w) {
                        friends_[c][w] |= masks_[p][w];
                    }
                }
            }
        }
        near_at_.assign(picture.count(), no_set);
        near_spans_.resize(picture.count());
        bound_.resize(words);
    }

    int colors() const noexcept { return colors_; }
    const bitset& mask(int p) const noexcept { return masks_[p]; }

    // The pixels left of which no two could share a sprite: each taken, those near it that a
    // palette of its colour holds are dropped.
    std::size_t lower_bound(const word* pixels_left) {
        word* left = bound_.data();  // the scratch set, its memory kept from call to call
        const std::size_t words = bound_.size();
        std::copy(pixels_left, pixels_left + words, left);
        std::size_t count = 0;
        std::size_t from = 0;
        for (std::size_t k = lowest(left, 0, words); k < words * 64;
             k = lowest(left, from, words)) {
            from = k / 64;
            const word* near = near_of(k);
            const span in = near_spans_[k];
            for (std::size_t w = in.first; w < in.last; ++w) {
                left[w] &= ~near[w - in.first];
            }
            ++count;
        }
        return count;
    }

    // The sprites that may draw the leftmost pixel left, the largest first, none drawing a
    // subset of another's pixels.
    void options(const word* left, options_of_node& out) {
        const std::size_t first = lowest(left, 0, picture_.words());
        const int x = picture_.left_edge(picture_.x(first));
        out.all.clear();
        out.kept.clear();
        out.in = picture_.columns(x, x + sprite_width - 1);
        const std::size_t length = out.in.last - out.in.first;
        window_.resize(picture_.words());
        int tops[most_tops];
        const std::size_t top_count = picture_.tops(picture_.y(first), tops);
        const auto& holders = holders_[picture_.color(first)];
        out.arena.resize(top_count * holders.size() * length);
        for (std::size_t t = 0; t < top_count; ++t) {
            picture_.window(x, tops[t], window_.data());
            for (std::size_t w = out.in.first; w < out.in.last; ++w) {
                window_[w] &= left[w];
            }
            for (const int p : holders) {
                const std::size_t offset = out.all.size() * length;
                std::size_t size = 0;
                for (std::size_t w = out.in.first; w < out.in.last; ++w) {
                    const word drawn = window_[w] & masks_[p][w];
                    out.arena[offset + w - out.in.first] = drawn;
                    size += ones(drawn);
                }
                out.all.push_back({{x, tops[t], p}, size, offset});
            }
        }
        // The order of a stable sort, largest first: an insertion sort, as there are few.
        order_.resize(out.all.size());
        for (std::size_t k = 0; k < out.all.size(); ++k) {
            std::size_t at = k;
            while (at > 0 && out.all[order_[at - 1]].size < out.all[k].size) {
                order_[at] = order_[at - 1];
                --at;
            }
            order_[at] = k;
        }
        for (const std::size_t k : order_) {
            const option& candidate = out.all[k];
            const word* drawn = out.drawn(candidate);
            const bool covered = std::any_of(out.kept.begin(), out.kept.end(), [&](std::size_t o) {
                const option& other = out.all[o];
                return other.size >= candidate.size && inside(drawn, out.drawn(other), length);
            });
            if (!covered) {
                out.kept.push_back(k);
            }
        }
    }

  private:
    static bool inside(const word* part, const word* whole, std::size_t length) noexcept {
        for (std::size_t w = 0; w < length; ++w) {
            if ((part[w] & ~whole[w]) != 0) {
                return false;
            }
        }
        return true;
    }

    // The pixels near pixel k that a palette of its colour holds, made at its first use.
    const word* near_of(std::size_t k) {
        if (near_at_[k] == no_set) {
            const int h = picture_.height();
            const int x = picture_.x(k);
            const span in = picture_.columns(x - sprite_width + 1, x + sprite_width - 1);
            const bitset& columns =
                picture_.column_band(x - sprite_width + 1, 2 * sprite_width - 1);
            const bitset& rows = picture_.row_band(picture_.y(k) - h + 1, 2 * h - 1);
            const bitset& friends = friends_[picture_.color(k)];
            near_at_[k] = near_words_.size();
            near_spans_[k] = in;
            for (std::size_t w = in.first; w < in.last; ++w) {
                near_words_.push_back(columns[w] & rows[w] & friends[w]);
            }
        }
        return near_words_.data() + near_at_[k];
    }

    pixels& picture_;
    int colors_;
    bitset bound_, window_;
    std::vector<std::size_t> order_;
    std::vector<bitset> masks_;
    std::vector<std::vector<int>> holders_;
    std::vector<bitset> friends_;
    std::vector<std::size_t> near_at_;  // where each pixel's near set starts in near_words_
    std::vector<span> near_spans_;
    std::vector<word> near_words_;
};

// For a set of colours, the fewest palettes that hold them all, the lowest-numbered first
// among the same count: one grid sprite for each.
class covers {
  public:
    explicit covers(const std::vector<std::uint16_t>& palettes) {
        const int count = static_cast<int>(palettes.size());
        for (int size = 0; size <= count; ++size) {
            add(palettes, size, 0, {});
        }
    }

    const std::vector<int>& operator[](unsigned wanted) const {
        for (const auto& [group, held] : groups_) {
            if ((wanted & ~held) == 0) {
                return group;
            }
        }
        return groups_.back().first;  // every colour is in some palette
    }

  private:
    // The groups of `size` palettes from `start` on, in the order of combinations.
    void add(const std::vector<std::uint16_t>& palettes, int size, int start,
             std::vector<int> group) {
        if (static_cast<int>(group.size()) == size) {
            unsigned held = 0;
            for (const int p : group) {
                held |= palettes[p];
            }
            groups_.emplace_back(group, held);
            return;
        }
        for (int p = start; p < static_cast<int>(palettes.size()); ++p) {
            group.push_back(p);
            add(palettes, size, p + 1, group);
            group.pop_back();
        }
    }

    std::vector<std::pair<std::vector<int>, unsigned>> groups_;
};

void grid_sprites(pixels& picture, choice& palettes, const covers& table, int x0, int y0,
                  bitset& left, placement& sprites) {
    sprites.clear();
    for (int x = x0; x <= picture.right(); x += sprite_width) {
        for (int y = y0; y <= picture.bottom(); y += picture.height()) {
            const span in = picture.window(x, y, left.data());
            unsigned wanted = 0;
            for (int c = 0; c < palettes.colors(); ++c) {
                const bitset& mask = picture.color_mask(c);
                for (std::size_t w = in.first; w < in.last; ++w) {
                    if ((mask[w] & left[w]) != 0) {
                        wanted |= 1u << c;
                        break;
                    }
                }
            }
            if (wanted == 0) {
                continue;
            }
            for (const int p : table[wanted]) {
                bool drawn = false;
                for (std::size_t w = in.first; w < in.last; ++w) {
                    const word mine = left[w] & palettes.mask(p)[w];
                    drawn = drawn || mine != 0;
                    left[w] &= ~mine;
                }
                if (drawn) {
                    sprites.push_back({x, y, p});
                }
            }
        }
    }
}

placement best_grid(pixels& picture, choice& palettes, const std::vector<std::uint16_t>& sets) {
    const covers table(sets);
    placement best, sprites;
    bitset left(picture.words());
    bool any = false;
    for (int dy = 0; dy < picture.height(); ++dy) {
        for (int dx = 0; dx < sprite_width; ++dx) {
            grid_sprites(picture, palettes, table, picture.left() - dx, picture.top() - dy, left,
                         sprites);
            if (!any || sprites.size() < best.size()) {
                best.swap(sprites);
                any = true;
            }
        }
    }
    return best;
}

// The sets of pixels left already visited, with the fewest sprites placed before each: an
// open-addressed table over one array of their words.
class visited {
  public:
    explicit visited(std::size_t words) : words_(std::max<std::size_t>(words, 1)) {
        slots_.assign(1024, empty_slot);
    }

    // The entry of `set`, made with `depth` where there is none; whether it was made.
    std::size_t& at(const word* set, std::size_t depth, bool& made) {
        if (2 * (depths_.size() + 1) > slots_.size()) {
            grow();
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash(set) & mask;; slot = (slot + 1) & mask) {
            const std::size_t entry = slots_[slot];
            if (entry == empty_slot) {
                slots_[slot] = depths_.size();
                keys_.insert(keys_.end(), set, set + words_);
                depths_.push_back(depth);
                made = true;
                return depths_.back();
            }
            if (std::equal(set, set + words_, keys_.data() + entry * words_)) {
                made = false;
                return depths_[entry];
            }
        }
    }

  private:
    static constexpr std::size_t empty_slot = static_cast<std::size_t>(-1);

    std::size_t hash(const word* set) const noexcept {
        std::uint64_t hash = 1469598103934665603ull;
        for (std::size_t w = 0; w < words_; ++w) {
            hash = (hash ^ set[w]) * 1099511628211ull;
        }
        return static_cast<std::size_t>(hash ^ (hash >> 29));
    }

    void grow() {
        slots_.assign(2 * slots_.size(), empty_slot);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t entry = 0; entry < depths_.size(); ++entry) {
            std::size_t slot = hash(keys_.data() + entry * words_) & mask;
            while (slots_[slot] != empty_slot) {
                slot = (slot + 1) & mask;
            }
            slots_[slot] = entry;
        }
    }

    std::size_t words_;
    std::vector<std::size_t> slots_;
    std::vector<word> keys_;
    std::vector<std::size_t> depths_;
};

class branch_and_bound {
  public:
    // No placement is deeper than the best to beat, so the sets left and the options at each
    // depth are made once, before the search.
    branch_and_bound(choice& palettes, const problem& given, outcome& result, std::size_t best,
                     std::size_t words)
        : palettes_(palettes),
          given_(given),
          result_(result),
          best_(best),
          words_(words),
          seen_(words),
          rests_((best + 2) * std::max<std::size_t>(words, 1)),
          options_(best + 2) {}

    void visit(const word* left, placement& placed) {
        if (std::all_of(left, left + words_, [](word w) { return w == 0; })) {
            if (placed.size() < best_) {
                best_ = placed.size();
                result_.found.clear();
            }
            if (result_.found.size() < ties_kept) {
                result_.found.push_back(placed);
            }
            return;
        }
        if (result_.nodes >= given_.budget) {
            result_.exhausted = false;
            return;
        }
        ++result_.nodes;
        if (placed.size() + palettes_.lower_bound(left) > best_) {
            return;
        }
        bool made = false;
        std::size_t& earlier = seen_.at(left, placed.size(), made);
        if (!made) {
            if (earlier <= placed.size()) {
                return;
            }
            earlier = placed.size();
        }
        const std::size_t depth = placed.size();
        options_of_node& here = options_[depth];
        palettes_.options(left, here);
        word* rest = rests_.data() + depth * words_;
        for (const std::size_t k : here.kept) {
            const option& chosen = here.all[k];
            const word* drawn = here.drawn(chosen);
            std::copy(left, left + words_, rest);
            for (std::size_t w = here.in.first; w < here.in.last; ++w) {
                rest[w] &= ~drawn[w - here.in.first];
            }
            placed.push_back(chosen.place);
            visit(rest, placed);
            placed.pop_back();
        }
    }

  private:
    choice& palettes_;
    const problem& given_;
    outcome& result_;
    std::size_t best_;
    std::size_t words_;
    visited seen_;
    std::vector<word> rests_;
    std::vector<options_of_node> options_;
};

}  // namespace

outcome search(const problem& given) {
    pixels picture(given);
    choice palettes(picture, given.palettes, given.color_count);
    outcome result;
    // The best grid's placement is the one to beat.
    result.found.push_back(best_grid(picture, palettes, given.palettes));
    const std::size_t best = result.found.front().size();
    bitset every(picture.words());
    for (std::size_t k = 0; k < picture.count(); ++k) {
        every[k / 64] |= word{1} << (k % 64);
    }
    if (given.most >= 0 &&
        palettes.lower_bound(every.data()) > static_cast<std::size_t>(given.most)) {
        return result;
    }
    placement placed;
    branch_and_bound(palettes, given, result, best, picture.words()).visit(every.data(), placed);
    return result;
}

}  // namespace picture::sprites
