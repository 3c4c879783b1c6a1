#include "picture/sprite_search.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <unordered_map>

namespace picture::sprites {

namespace {

using word = std::uint64_t;
using bitset = std::vector<word>;

// How far a band may start left of or above the picture's first pixel: the grid's cells and
// the pixels near another reach 15 lines out (of 8 x 16 sprites) at most.
constexpr int band_margin = 32;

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

    // The pixels of columns first to first + width - 1 (of rows, for rows), made once each.
    const bitset& column_band(int first, int width) { return band(first, width, true); }
    const bitset& row_band(int first, int width) { return band(first, width, false); }

    void window(int x, int y, bitset& out) {
        const bitset& columns = column_band(x, sprite_width);
        const bitset& rows = row_band(y, height());
        for (std::size_t w = 0; w < words_; ++w) {
            out[w] = columns[w] & rows[w];
        }
    }

    int left_edge(int x) const noexcept {
        return std::max(std::min(x, right_ - sprite_width + 1), left_);
    }

    // The tops of the windows that cover row y, moved into the picture's rows, in order.
    std::vector<int> tops(int y) const {
        const int lowest = std::max(top_, bottom_ - height() + 1);
        std::vector<int> found;
        for (int top = y - height() + 1; top <= y; ++top) {
            found.push_back(std::min(std::max(top, top_), lowest));
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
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
    std::vector<bands_of_width> column_bands_, row_bands_;
};

bool empty(const bitset& set) noexcept {
    return std::all_of(set.begin(), set.end(), [](word w) { return w == 0; });
}

std::size_t lowest(const bitset& set) noexcept {
    for (std::size_t w = 0; w < set.size(); ++w) {
        if (set[w] != 0) {
            return w * 64 + static_cast<std::size_t>(std::countr_zero(set[w]));
        }
    }
    return set.size() * 64;
}

std::size_t population(const bitset& set) noexcept {
    std::size_t total = 0;
    for (const word w : set) {
        total += static_cast<std::size_t>(std::popcount(w));
    }
    return total;
}

bool inside(const bitset& part, const bitset& whole) noexcept {
    for (std::size_t w = 0; w < part.size(); ++w) {
        if ((part[w] & ~whole[w]) != 0) {
            return false;
        }
    }
    return true;
}

struct sprite {
    placed place;
    bitset drawn;
    std::size_t size = 0;  // how many pixels it draws, counted once for the sort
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
    }

    int colors() const noexcept { return colors_; }
    const bitset& mask(int p) const noexcept { return masks_[p]; }

    // The pixels left of which no two could share a sprite: each taken, those near it that a
    // palette of its colour holds are dropped.
    std::size_t lower_bound(const bitset& pixels_left) {
        bitset& left = bound_;  // the scratch set, its memory kept from call to call
        left = pixels_left;
        std::size_t count = 0;
        const int h = picture_.height();
        while (!empty(left)) {
            const std::size_t k = lowest(left);
            const bitset& columns =
                picture_.column_band(picture_.x(k) - sprite_width + 1, 2 * sprite_width - 1);
            const bitset& rows = picture_.row_band(picture_.y(k) - h + 1, 2 * h - 1);
            const bitset& friends = friends_[picture_.color(k)];
            for (std::size_t w = 0; w < left.size(); ++w) {
                left[w] &= ~(columns[w] & rows[w] & friends[w]);
            }
            ++count;
        }
        return count;
    }

    // The sprites that may draw the leftmost pixel left, the largest first, none drawing a
    // subset of another's pixels.
    std::vector<sprite> options(const bitset& left) {
        const std::size_t first = lowest(left);
        const int x = picture_.left_edge(picture_.x(first));
        std::vector<sprite> found;
        bitset window(left.size());
        for (const int top : picture_.tops(picture_.y(first))) {
            picture_.window(x, top, window);
            for (std::size_t w = 0; w < left.size(); ++w) {
                window[w] &= left[w];
            }
            for (const int p : holders_[picture_.color(first)]) {
                bitset drawn(left.size());
                for (std::size_t w = 0; w < left.size(); ++w) {
                    drawn[w] = window[w] & masks_[p][w];
                }
                found.push_back({{x, top, p}, std::move(drawn)});
            }
        }
        for (auto& candidate : found) {
            candidate.size = population(candidate.drawn);
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const sprite& a, const sprite& b) { return a.size > b.size; });
        std::vector<sprite> kept;
        for (auto& candidate : found) {
            const bool covered = std::any_of(kept.begin(), kept.end(), [&](const sprite& other) {
                return other.size >= candidate.size && inside(candidate.drawn, other.drawn);
            });
            if (!covered) {
                kept.push_back(std::move(candidate));
            }
        }
        return kept;
    }

  private:
    pixels& picture_;
    int colors_;
    bitset bound_;
    std::vector<bitset> masks_;
    std::vector<std::vector<int>> holders_;
    std::vector<bitset> friends_;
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

std::vector<sprite> grid_sprites(pixels& picture, choice& palettes, const covers& table, int x0,
                                 int y0) {
    std::vector<sprite> sprites;
    bitset left(picture.words());
    for (int x = x0; x <= picture.right(); x += sprite_width) {
        for (int y = y0; y <= picture.bottom(); y += picture.height()) {
            picture.window(x, y, left);
            if (empty(left)) {
                continue;
            }
            unsigned wanted = 0;
            for (int c = 0; c < palettes.colors(); ++c) {
                const bitset& mask = picture.color_mask(c);
                for (std::size_t w = 0; w < left.size(); ++w) {
                    if ((mask[w] & left[w]) != 0) {
                        wanted |= 1u << c;
                        break;
                    }
                }
            }
            for (const int p : table[wanted]) {
                bitset drawn(left.size());
                for (std::size_t w = 0; w < left.size(); ++w) {
                    drawn[w] = left[w] & palettes.mask(p)[w];
                }
                if (!empty(drawn)) {
                    for (std::size_t w = 0; w < left.size(); ++w) {
                        left[w] &= ~drawn[w];
                    }
                    sprites.push_back({{x, y, p}, std::move(drawn)});
                }
            }
        }
    }
    return sprites;
}

placement places(const std::vector<sprite>& sprites) {
    placement result;
    for (const auto& s : sprites) {
        result.push_back(s.place);
    }
    return result;
}

placement best_grid(pixels& picture, choice& palettes, const std::vector<std::uint16_t>& sets) {
    const covers table(sets);
    std::vector<sprite> best;
    bool any = false;
    for (int dy = 0; dy < picture.height(); ++dy) {
        for (int dx = 0; dx < sprite_width; ++dx) {
            auto sprites =
                grid_sprites(picture, palettes, table, picture.left() - dx, picture.top() - dy);
            if (!any || sprites.size() < best.size()) {
                best = std::move(sprites);
                any = true;
            }
        }
    }
    return places(best);
}

struct words_hash {
    std::size_t operator()(const bitset& set) const noexcept {
        std::size_t hash = 1469598103934665603ull;
        for (const word w : set) {
            hash = (hash ^ w) * 1099511628211ull;
        }
        return hash;
    }
};

class branch_and_bound {
  public:
    // No placement is deeper than the best to beat, so the sets left at each depth are made
    // once, before the search.
    branch_and_bound(choice& palettes, const problem& given, outcome& result, std::size_t best,
                     std::size_t words)
        : palettes_(palettes),
          given_(given),
          result_(result),
          best_(best),
          rests_(best + 2, bitset(words)) {}

    void visit(const bitset& left, placement& placed) {
        if (empty(left)) {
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
        auto earlier = seen_.find(left);
        if (earlier != seen_.end() && earlier->second <= placed.size()) {
            return;
        }
        seen_[left] = placed.size();
        bitset& rest = rests_[placed.size()];
        for (const auto& option : palettes_.options(left)) {
            for (std::size_t w = 0; w < left.size(); ++w) {
                rest[w] = left[w] & ~option.drawn[w];
            }
            placed.push_back(option.place);
            visit(rest, placed);
            placed.pop_back();
        }
    }

  private:
    choice& palettes_;
    const problem& given_;
    outcome& result_;
    std::size_t best_;
    std::unordered_map<bitset, std::size_t, words_hash> seen_;
    std::vector<bitset> rests_;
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
    if (given.most >= 0 && palettes.lower_bound(every) > static_cast<std::size_t>(given.most)) {
        return result;
    }
    placement placed;
    branch_and_bound(palettes, given, result, best, picture.words()).visit(every, placed);
    return result;
}

}  // namespace picture::sprites
