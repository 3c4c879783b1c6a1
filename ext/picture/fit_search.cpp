#include "picture/fit_search.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace picture::fit {

namespace {

using grid = std::vector<std::array<int, palettes>>;  // for each palette, its option's number
using options = std::vector<option>;

constexpr int rank(const std::array<std::int8_t, area_colors>& numbers, int base = 4) {
    int packed = 0;
    for (const std::int8_t number : numbers) {
        packed = packed * base + number;
    }
    return packed;
}

constexpr key key_of(std::int32_t shape, const std::array<std::int8_t, area_colors>& numbers) {
    return key{shape} * 256 + rank(numbers);
}

std::array<std::int8_t, area_colors> numbers_of(const lookup& row, const color_list& colors) {
    std::array<std::int8_t, area_colors> numbers;
    for (int k = 0; k < area_colors; ++k) {
        numbers[k] = row[colors[k]];
    }
    return numbers;
}

lookup lookup_row(int backdrop, const option& palette) {
    lookup row;
    row.fill(not_held);
    row[empty] = 0;
    row[backdrop] = 0;
    for (int number = 1; number <= entries; ++number) {
        const std::uint8_t color = palette[number - 1];
        if (color != empty && row[color] == not_held) {
            row[color] = static_cast<std::int8_t>(number);
        }
    }
    return row;
}

std::vector<int> colors_of(color_set set) {
    std::vector<int> found;
    for (; set != 0; set &= set - 1) {
        found.push_back(std::countr_zero(set));
    }
    return found;
}

int used_palettes(const table& chosen) {
    int used = 0;
    for (int p = 0; p < palettes; ++p) {
        used +=
            std::any_of(chosen.begin() + 1 + entries * p, chosen.begin() + 1 + entries * (p + 1),
                        [](std::uint8_t e) { return e != empty; });
    }
    return used;
}

// Fewest tiles first, then fewest palettes, then the backdrop of most pixels, then the
// smallest table.
bool better(const choice& a, const choice& b) {
    return std::make_tuple(a.tiles, used_palettes(a.entries), -a.shown, a.entries) <
           std::make_tuple(b.tiles, used_palettes(b.entries), -b.shown, b.entries);
}

// The largest colour sets once the backdrop is taken out, or none when no four palettes can
// hold them.
std::optional<std::vector<color_set>> palette_sets(std::span<const color_set> sets, int backdrop) {
    std::vector<color_set> remaining;
    color_set all = 0;
    for (const color_set s : sets) {
        remaining.push_back(s & ~bit(backdrop));
        all |= remaining.back();
        if (std::popcount(remaining.back()) > entries) {
            return std::nullopt;
        }
    }
    if (std::popcount(all) > most_sets) {
        return std::nullopt;
    }
    auto largest = largest_sets(remaining);
    if (largest.size() > most_sets) {
        return std::nullopt;
    }
    return largest;
}

// Up to max_groupings distinct ways to share `sets` among at most four palettes of three
// colours, as the palettes' colours, each palette numbered by the first set it holds.
std::vector<std::vector<color_set>> groupings(const std::vector<color_set>& sets) {
    std::vector<std::vector<color_set>> found;
    std::set<std::vector<color_set>> seen;
    std::vector<color_set> unions;
    std::function<bool(std::size_t)> place = [&](std::size_t index) {
        if (index == sets.size()) {
            if (seen.insert(unions).second) {
                found.push_back(unions);
            }
            return found.size() < max_groupings;
        }
        const color_set s = sets[index];
        for (std::size_t k = 0; k < unions.size(); ++k) {
            const color_set before = unions[k];
            if (std::popcount(before | s) <= entries) {
                unions[k] = before | s;
                const bool more = place(index + 1);
                unions[k] = before;
                if (!more) {
                    return false;
                }
            }
        }
        if (unions.size() < palettes) {
            unions.push_back(s);
            const bool more = place(index + 1);
            unions.pop_back();
            return more;
        }
        return true;
    };
    place(0);
    return found;
}

// Every way to put a palette's colours into its three entries.
options placements(color_set mask) {
    const std::vector<int> chosen = colors_of(mask);
    options found;
    // The slots of the colours, in the order of permutations of the slots.
    std::array<int, entries> slots{0, 1, 2};
    std::set<std::vector<int>> seen;
    do {
        std::vector<int> taken(slots.begin(), slots.begin() + static_cast<long>(chosen.size()));
        if (!seen.insert(taken).second) {
            continue;
        }
        option entries_of;
        entries_of.fill(empty);
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            entries_of[taken[k]] = static_cast<std::uint8_t>(chosen[k]);
        }
        found.push_back(entries_of);
    } while (std::next_permutation(slots.begin(), slots.end()));
    return found;
}

void add_keys(keys& into, const keys& more) {
    keys both;
    std::set_union(into.begin(), into.end(), more.begin(), more.end(), std::back_inserter(both));
    into = std::move(both);
}

std::size_t popcount_words(const std::vector<std::uint64_t>& words) {
    std::size_t count = 0;
    for (const std::uint64_t word : words) {
        count += static_cast<std::size_t>(std::popcount(word));
    }
    return count;
}

// Counts the tiles of many choices over the picture's distinct tiles (a tile with its colours
// and its area's). Tiles of a shape that no other tile of the picture (nor of the pictures
// before) has count one each whatever the choice, so counts look only at the others. Where
// each area has one palette that can hold it, a tile's key depends on its palette's order
// alone, and the count of every combination of orders is put together from the keys of each
// palette in each order.
class counter {
  public:
    counter(const scene& picture, const keys& before) : before_(before) {
        std::set<std::tuple<std::int32_t, color_list, color_list>> distinct;
        for (int t = 0; t < tiles; ++t) {
            distinct.emplace(picture.tile_shape[t], picture.tile_colors[t],
                             picture.area_colors[tile_area(t)]);
        }
        std::map<std::int32_t, int> of_shape;
        for (const auto& [shape, tile_colors, colors] : distinct) {
            kinds_.push_back({shape, tile_colors, 0});
            ++of_shape[shape];
            auto [at, added] = area_number_.try_emplace(colors, static_cast<int>(areas_.size()));
            if (added) {
                areas_.push_back(colors);
                color_set set = 0;
                for (const std::uint8_t color : colors) {
                    set |= bit(color);
                }
                area_sets_.push_back(set);
            }
            kinds_.back().area = at->second;
        }
        std::set<std::int32_t> shapes_before;
        for (const key k : before) {
            shapes_before.insert(static_cast<std::int32_t>(k >> 8));
        }
        for (std::size_t k = 0; k < kinds_.size(); ++k) {
            kind& tile = kinds_[k];
            tile.varying = of_shape[tile.shape] > 1 || shapes_before.contains(tile.shape);
            fixed_ += !tile.varying;
            if (tile.varying) {
                varying_.push_back(k);
            }
        }
        for (const auto& [shape, count] : of_shape) {
            new_shapes_ += !shapes_before.contains(shape);
        }
    }

    // No choice needs fewer tiles: one a shape, beside the tiles before.
    int lower_bound() const { return new_shapes_ + static_cast<int>(before_.size()); }

    // The tiles of each choice of rows: an option of each palette of `offered`.
    std::vector<int> operator()(int backdrop, const std::vector<options>& offered,
                                const grid& rows) const {
        const table_of_keys known = keys_of_options(backdrop, offered);
        std::vector<int> counts;
        std::vector<int> palette_of(areas_.size());
        std::vector<std::uint32_t> marked(known.fresh.size(), 0);
        std::uint32_t mark = 0;
        for (const auto& row : rows) {
            for (std::size_t a = 0; a < areas_.size(); ++a) {
                int best = 0;
                for (int p = 1; p < palettes; ++p) {
                    if ((*known.ranks[p][row[p]])[a] < (*known.ranks[best][row[best]])[a]) {
                        best = p;
                    }
                }
                palette_of[a] = best;
            }
            ++mark;
            int fresh = 0;
            for (std::size_t v = 0; v < known.varying.size(); ++v) {
                const int p = palette_of[kinds_[known.varying[v]].area];
                const std::int32_t id = (*known.ids[p][row[p]])[v];
                if (marked[id] != mark) {
                    marked[id] = mark;
                    fresh += known.fresh[id];
                }
            }
            counts.push_back(fresh + fixed_ + static_cast<int>(before_.size()));
        }
        return counts;
    }

    // The rows of every combination of the options offered that may be the best, with their
    // tiles: a branch and bound over the palettes in turn. An area's palette, and so its tiles'
    // keys, is known once every palette that can hold it has its option; the distinct keys
    // known are a floor on the tiles below, and a branch whose floor is above the fewest
    // found, or above `cutoff`, is left.
    std::pair<grid, std::vector<int>> bounded(int backdrop, const std::vector<options>& offered,
                                              int cutoff) const {
        const table_of_keys known = keys_of_options(backdrop, offered);
        constexpr int unheld = std::numeric_limits<int>::max();
        // The areas settled at each palette, those no later palette can hold, and the varying
        // tiles of each area.
        std::array<std::vector<std::size_t>, palettes> settled;
        std::vector<std::vector<std::size_t>> tiles_of(areas_.size());
        for (std::size_t v = 0; v < known.varying.size(); ++v) {
            tiles_of[kinds_[known.varying[v]].area].push_back(v);
        }
        for (std::size_t a = 0; a < areas_.size(); ++a) {
            int last = 0;
            for (int p = 0; p < palettes; ++p) {
                if ((*known.ranks[p][0])[a] != unheld) {
                    last = p;
                }
            }
            settled[last].push_back(a);
        }
        std::vector<int> uses(known.fresh.size(), 0);  // of each key, on this branch
        int fresh = 0;
        const int base = fixed_ + static_cast<int>(before_.size());
        int fewest = std::numeric_limits<int>::max();
        grid found;
        std::vector<int> counts;
        std::array<int, palettes> row{};
        std::vector<std::int32_t> added;
        std::function<void(int)> descend = [&](int p) {
            for (int o = 0; o < static_cast<int>(offered[p].size()); ++o) {
                row[p] = o;
                const std::size_t mark = added.size();
                for (const std::size_t a : settled[p]) {
                    int best = 0;
                    for (int q = 1; q <= p; ++q) {
                        if ((*known.ranks[q][row[q]])[a] < (*known.ranks[best][row[best]])[a]) {
                            best = q;
                        }
                    }
                    for (const std::size_t v : tiles_of[a]) {
                        const std::int32_t id = (*known.ids[best][row[best]])[v];
                        fresh += uses[id]++ == 0 && known.fresh[id];
                        added.push_back(id);
                    }
                }
                const int floor = fresh + base;
                if (floor <= fewest && floor <= cutoff) {
                    if (p + 1 < palettes) {
                        descend(p + 1);
                    } else {
                        fewest = std::min(fewest, floor);
                        found.push_back(row);
                        counts.push_back(floor);
                    }
                }
                for (; added.size() > mark; added.pop_back()) {
                    fresh -= --uses[added.back()] == 0 && known.fresh[added.back()];
                }
            }
        };
        descend(0);
        return {std::move(found), std::move(counts)};
    }

    // The tiles of each combination of orders (rows of `rows`) of palettes of the colours of
    // `grouping`, the others empty; none when some area fits two of them.
    std::optional<std::vector<int>> by_orders(int backdrop, const std::vector<color_set>& grouping,
                                              const std::vector<options>& orders,
                                              const grid& rows) {
        if (grouping.empty()) {  // every area is of the backdrop alone, and so every tile
            keys plain = before_;
            keys shapes;
            for (const kind& tile : kinds_) {
                shapes.push_back(key{tile.shape} * 256);
            }
            add_keys(plain, distinct(std::move(shapes)));
            return std::vector<int>(rows.size(), static_cast<int>(plain.size()));
        }
        std::vector<int> palette_of(areas_.size(), -1);
        for (std::size_t a = 0; a < areas_.size(); ++a) {
            const color_set set = area_sets_[a] & ~bit(backdrop);
            int holding = 0;
            for (std::size_t p = 0; p < grouping.size(); ++p) {
                if (set != 0 && (set & ~grouping[p]) == 0) {
                    palette_of[a] = static_cast<int>(p);
                    ++holding;
                }
            }
            if (holding > 1) {
                return std::nullopt;
            }
        }
        // Tiles of areas of the backdrop alone are the same in every palette.
        keys fixed;
        for (const kind& tile : kinds_) {
            if (palette_of[tile.area] < 0) {
                fixed.push_back(key{tile.shape} * 256);
            }
        }
        fixed = distinct(std::move(fixed));
        add_keys(fixed, before_);
        // (key, palette, option) of every tile of each palette in each of its orders.
        std::vector<std::tuple<key, int, int>> placed;
        for (std::size_t p = 0; p < orders.size(); ++p) {
            const std::vector<key>& found =
                palette_keys(backdrop, grouping[p], orders[p], palette_of, static_cast<int>(p));
            const std::size_t each = found.size() / orders[p].size();
            for (std::size_t k = 0; k < found.size(); ++k) {
                if (!std::binary_search(fixed.begin(), fixed.end(), found[k])) {
                    placed.emplace_back(found[k], static_cast<int>(p), static_cast<int>(k / each));
                }
            }
        }
        std::sort(placed.begin(), placed.end());
        // A key that one palette alone can have counts once for each of its orders that has it;
        // keys that several palettes can have are counted once, as bits of masks joined over
        // the palettes.
        std::size_t most = 0;
        for (const options& o : orders) {
            most = std::max(most, o.size());
        }
        std::vector<std::vector<int>> alone(orders.size(), std::vector<int>(most, 0));
        std::vector<std::pair<std::size_t, std::pair<int, int>>> shared_at;
        std::size_t shared = 0;
        for (std::size_t start = 0; start < placed.size();) {
            std::size_t stop = start;
            unsigned holders = 0;
            while (stop < placed.size() &&
                   std::get<0>(placed[stop]) == std::get<0>(placed[start])) {
                holders |= 1u << std::get<1>(placed[stop]);
                ++stop;
            }
            for (std::size_t k = start; k < stop; ++k) {
                const auto [_, p, o] = placed[k];
                if (std::popcount(holders) > 1) {
                    shared_at.push_back({shared, {p, o}});
                } else {
                    ++alone[p][o];
                }
            }
            shared += std::popcount(holders) > 1;
            start = stop;
        }
        const std::size_t words = (shared + 63) / 64;
        std::vector<std::vector<std::vector<std::uint64_t>>> masks(
            orders.size(),
            std::vector<std::vector<std::uint64_t>>(most, std::vector<std::uint64_t>(words)));
        for (const auto& [number, at] : shared_at) {
            masks[at.first][at.second][number / 64] |= std::uint64_t{1} << (number % 64);
        }
        std::vector<int> counts;
        std::vector<std::uint64_t> joined(words);
        for (const auto& row : rows) {
            std::fill(joined.begin(), joined.end(), 0);
            int count = static_cast<int>(fixed.size());
            for (std::size_t p = 0; p < orders.size(); ++p) {
                count += alone[p][row[p]];
                for (std::size_t w = 0; w < words; ++w) {
                    joined[w] |= masks[p][row[p]][w];
                }
            }
            counts.push_back(count + static_cast<int>(popcount_words(joined)));
        }
        return counts;
    }

  private:
    struct kind {
        std::int32_t shape;
        color_list colors;
        int area;  // the number of its area's colours among areas_
        bool varying = false;
    };

    // For each palette's options: the rank that each area's colours take in it (or none where
    // it lacks them), and the key that each varying tile takes, as a dense number, so that
    // distinct keys are counted by marking them; and which keys are new beside those before.
    // A palette's option under a backdrop recurs in many groupings: each is worked out once.
    struct of_option {
        std::vector<int> ranks;         // of each area
        std::vector<std::int32_t> ids;  // of each varying tile's key
    };
    struct table_of_keys {
        std::array<std::vector<const std::vector<int>*>, palettes> ranks;
        std::vector<std::size_t> varying;  // the kinds that are varying
        std::array<std::vector<const std::vector<std::int32_t>*>, palettes> ids;
        const std::vector<std::uint8_t>& fresh;
    };

    table_of_keys keys_of_options(int backdrop, const std::vector<options>& offered) const {
        table_of_keys known{{}, varying_, {}, fresh_};
        for (int p = 0; p < palettes; ++p) {
            for (const option& o : offered[p]) {
                const of_option& found = option_keys(backdrop, o);
                known.ranks[p].push_back(&found.ranks);
                known.ids[p].push_back(&found.ids);
            }
        }
        return known;
    }

    const of_option& option_keys(int backdrop, const option& o) const {
        auto [at, added] = options_.try_emplace({backdrop, o});
        if (!added) {
            return at->second;
        }
        constexpr int unheld = std::numeric_limits<int>::max();
        const lookup row = lookup_row(backdrop, o);
        for (const color_list& colors : areas_) {
            const auto numbers = numbers_of(row, colors);
            const bool held =
                std::none_of(numbers.begin(), numbers.end(), [](std::int8_t n) { return n < 0; });
            at->second.ranks.push_back(held ? rank(numbers) : unheld);
        }
        for (const std::size_t k : varying_) {
            const key found = key_of(kinds_[k].shape, numbers_of(row, kinds_[k].colors));
            auto [id, fresh] = id_of_.try_emplace(found, static_cast<std::int32_t>(fresh_.size()));
            if (fresh) {
                fresh_.push_back(!std::binary_search(before_.begin(), before_.end(), found));
            }
            at->second.ids.push_back(id->second);
        }
        return at->second;
    }

    std::vector<std::size_t> varying_;
    mutable std::map<std::pair<int, option>, of_option> options_;
    mutable std::unordered_map<key, std::int32_t> id_of_;
    mutable std::vector<std::uint8_t> fresh_;

    // The keys of the tiles of the palette `palette` in each of its orders, one order after
    // another. A palette's tiles are those of the areas inside its colours, the same in every
    // grouping that has it: its keys are found once.
    const std::vector<key>& palette_keys(int backdrop, color_set colors, const options& orders,
                                         const std::vector<int>& palette_of, int palette) {
        auto [at, added] = palette_keys_.try_emplace({backdrop, colors});
        if (!added) {
            return at->second;
        }
        // Within one palette in one order, tiles of one shape and colours are one tile.
        std::set<std::pair<std::int32_t, color_list>> mine;
        for (const kind& tile : kinds_) {
            if (palette_of[tile.area] == palette) {
                mine.emplace(tile.shape, tile.colors);
            }
        }
        for (const option& order : orders) {
            const lookup row = lookup_row(backdrop, order);
            for (const auto& [shape, tile_colors] : mine) {
                at->second.push_back(key_of(shape, numbers_of(row, tile_colors)));
            }
        }
        return at->second;
    }

    const keys& before_;
    std::vector<kind> kinds_;
    std::vector<color_list> areas_;
    std::vector<color_set> area_sets_;
    std::map<color_list, int> area_number_;
    int fixed_ = 0;
    int new_shapes_ = 0;
    std::map<std::pair<int, color_set>, std::vector<key>> palette_keys_;
};

// The best of the choices `rows`: an option of each palette.
choice choose(int backdrop, const std::vector<options>& offered, const grid& rows,
              const std::vector<int>& counts) {
    const int fewest = *std::min_element(counts.begin(), counts.end());
    std::optional<std::pair<int, table>> best;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (counts[r] != fewest) {
            continue;
        }
        table entries_of;
        entries_of[0] = static_cast<std::uint8_t>(backdrop);
        for (int p = 0; p < palettes; ++p) {
            const option& o = offered[p][rows[r][p]];
            std::copy(o.begin(), o.end(), entries_of.begin() + 1 + entries * p);
        }
        const std::pair<int, table> candidate{used_palettes(entries_of), entries_of};
        if (!best || candidate < *best) {
            best = candidate;
        }
    }
    return {fewest, best->second, 0};
}

// Each set of copies for the spare palettes, as option numbers (0 empty, then the copies) in
// rising order: the order of the spares changes no count, and this one is the smallest table.
grid spare_grid(int used, int copies) {
    grid rows;
    std::array<int, palettes> row{};
    std::function<void(int, int)> fill = [&](int slot, int next) {
        rows.push_back(row);
        for (int copy = next; slot < palettes && copy <= copies; ++copy) {
            row[slot] = copy;
            fill(slot + 1, copy + 1);
            row[slot] = 0;
        }
    };
    fill(used, 1);
    return rows;
}

grid every_combination(const std::vector<options>& offered) {
    grid rows{{0, 0, 0, 0}};
    for (int p = 0; p < palettes; ++p) {
        grid longer;
        for (const auto& row : rows) {
            for (int o = 0; o < static_cast<int>(offered[p].size()); ++o) {
                auto next = row;
                next[p] = o;
                longer.push_back(next);
            }
        }
        rows = std::move(longer);
    }
    return rows;
}

// The best order of each palette of the grouping, then the best spare copies. A grouping of
// four palettes (no spares, which can only save tiles) needing more tiles than `cutoff`, the
// fewest of the choices before it, is left early, with no choice.
std::optional<choice> with_orders(counter& count, int backdrop,
                                  const std::vector<color_set>& grouping, int cutoff) {
    std::vector<options> orders;
    for (const color_set mask : grouping) {
        orders.push_back(placements(mask));
    }
    const options none{{empty, empty, empty}};
    std::vector<options> offered = orders;
    offered.resize(palettes, none);
    const int used = static_cast<int>(orders.size());
    grid rows = every_combination(offered);
    auto counts = count.by_orders(backdrop, grouping, orders, rows);
    if (!counts) {
        auto [kept, their_counts] = count.bounded(
            backdrop, offered, used == palettes ? cutoff : std::numeric_limits<int>::max());
        if (kept.empty()) {
            return std::nullopt;
        }
        rows = std::move(kept);
        counts = std::move(their_counts);
    }
    const choice found = choose(backdrop, offered, rows, *counts);
    if (used == palettes || used == 0 || found.tiles == count.lower_bound()) {
        return found;
    }
    std::vector<option> chosen;
    options copies;
    for (int p = 0; p < used; ++p) {
        option own;
        std::copy(found.entries.begin() + 1 + entries * p,
                  found.entries.begin() + 1 + entries * (p + 1), own.begin());
        chosen.push_back(own);
        for (const option& o : orders[p]) {
            if (o != own) {
                copies.push_back(o);
            }
        }
    }
    std::sort(copies.begin(), copies.end());
    std::vector<options> spared;
    for (const option& own : chosen) {
        spared.push_back({own});
    }
    options spare = none;
    spare.insert(spare.end(), copies.begin(), copies.end());
    spared.resize(palettes, spare);
    const grid spare_rows = spare_grid(used, static_cast<int>(copies.size()));
    return choose(backdrop, spared, spare_rows, count(backdrop, spared, spare_rows));
}

}  // namespace

lookups lookups_of(const table& entries) {
    lookups numbers;
    for (int p = 0; p < palettes; ++p) {
        option o;
        std::copy(entries.begin() + 1 + fit::entries * p,
                  entries.begin() + 1 + fit::entries * (p + 1), o.begin());
        numbers[p] = lookup_row(entries[0], o);
    }
    return numbers;
}

int area_palette(const lookups& numbers, const color_list& colors) {
    int best = -1;
    int best_rank = std::numeric_limits<int>::max();
    for (int p = 0; p < palettes; ++p) {
        const auto found = numbers_of(numbers[p], colors);
        if (std::any_of(found.begin(), found.end(), [](std::int8_t n) { return n < 0; })) {
            continue;
        }
        if (rank(found) < best_rank) {
            best_rank = rank(found);
            best = p;
        }
    }
    return best;
}

std::array<int, areas> area_palettes(const scene& picture, const lookups& numbers) {
    std::array<int, areas> found;
    for (int a = 0; a < areas; ++a) {
        found[a] = area_palette(numbers, picture.area_colors[a]);
    }
    return found;
}

key tile_key_of(std::int32_t shape, const std::array<std::int8_t, area_colors>& numbers) {
    return key_of(shape, numbers);
}

key tile_key(const scene& picture, const lookup& row, int tile) {
    return key_of(picture.tile_shape[tile], numbers_of(row, picture.tile_colors[tile]));
}

std::array<key, tiles> tile_keys(const scene& picture, std::span<const lookup> numbers,
                                 const std::array<int, areas>& palette_of) {
    std::array<key, tiles> found;
    for (int t = 0; t < tiles; ++t) {
        found[t] = tile_key(picture, numbers[std::max(palette_of[tile_area(t)], 0)], t);
    }
    return found;
}

keys choice_keys(const scene& picture, const table& entries) {
    const lookups numbers = lookups_of(entries);
    const auto found = tile_keys(picture, numbers, area_palettes(picture, numbers));
    return distinct(keys(found.begin(), found.end()));
}

keys joined(const keys& first, const keys& second) {
    keys both = first;
    add_keys(both, second);
    return both;
}

std::vector<color_set> largest_sets(std::span<const color_set> sets) {
    std::vector<color_set> distinct;
    for (const color_set s : sets) {
        if (s != 0 && std::find(distinct.begin(), distinct.end(), s) == distinct.end()) {
            distinct.push_back(s);
        }
    }
    std::vector<color_set> largest;
    for (const color_set s : distinct) {
        const bool inside = std::any_of(distinct.begin(), distinct.end(),
                                        [s](color_set t) { return t != s && (s & ~t) == 0; });
        if (!inside) {
            largest.push_back(s);
        }
    }
    return largest;
}

std::vector<int> backdrops_of(std::span<const color_set> sets) {
    color_set all = 0;
    color_set full = ~color_set{0};
    bool any_full = false;
    for (const color_set s : sets) {
        all |= s;
        if (std::popcount(s) > entries) {
            full &= s;
            any_full = true;
        }
    }
    if (any_full) {
        return colors_of(full);
    }
    std::vector<int> found = colors_of(all);
    found.push_back(empty);
    return found;
}

std::optional<choice> search(const scene& picture, std::span<const int> backdrops,
                             const keys& before) {
    counter count(picture, before);
    std::vector<std::pair<int, std::vector<std::vector<color_set>>>> ways;
    for (const int backdrop : backdrops) {
        const auto largest = palette_sets(picture.area_sets, backdrop);
        if (largest) {
            ways.emplace_back(backdrop, groupings(*largest));
        }
    }
    std::optional<choice> best;
    int tried = 0;
    for (std::size_t turn = 0; tried < max_groupings; ++turn) {
        bool any = false;
        for (const auto& [backdrop, found] : ways) {
            if (turn >= found.size() || tried == max_groupings) {
                continue;
            }
            any = true;
            ++tried;
            auto made = with_orders(count, backdrop, found[turn],
                                    best ? best->tiles : std::numeric_limits<int>::max());
            if (!made) {
                continue;
            }
            made->shown = picture.color_pixels[backdrop];
            if (!best || better(*made, *best)) {
                best = made;
            }
        }
        if (!any) {
            break;
        }
    }
    return best;
}

namespace {

// The searches of several pictures that share their tiles, each picture's choice given the
// tiles of the others kept, since passes from other orders ask for many of them again.
class together {
  public:
    together(std::span<const scene> scenes, std::span<const std::vector<int>> backdrops,
             const keys& base)
        : scenes_(scenes), backdrops_(backdrops), base_(base) {
        // Tiles of two shapes are two tiles, whatever the choice; and the tiles of one shape
        // in the areas of one colour list of one picture, which take one palette, are as many
        // as the tiles' colour lists are. So each shape has at least the most colour lists it
        // has in any one such set of areas.
        std::map<std::int32_t, std::size_t> most;
        std::set<std::tuple<std::size_t, color_list, std::int32_t, color_list>> seen;
        std::map<std::tuple<std::size_t, color_list, std::int32_t>, std::size_t> lists;
        for (std::size_t k = 0; k < scenes.size(); ++k) {
            shapes_of_.emplace_back();
            for (int t = 0; t < tiles; ++t) {
                const scene& picture = scenes[k];
                const std::int32_t shape = picture.tile_shape[t];
                shapes_of_.back().push_back(shape);
                const color_list& area = picture.area_colors[tile_area(t)];
                if (seen.emplace(k, area, shape, picture.tile_colors[t]).second) {
                    std::size_t& count = lists[{k, area, shape}];
                    most[shape] = std::max(most[shape], ++count);
                }
            }
            shapes_of_.back() = distinct_shapes(std::move(shapes_of_.back()));
        }
        for (const auto& [shape, count] : most) {
            least_ += count;
        }
    }

    const std::pair<choice, keys>& choose(std::size_t k, const keys& before) {
        auto [at, added] = found_.try_emplace({k, before});
        if (added) {
            const auto made = search(scenes_[k], backdrops_[k], before);
            at->second = {*made, choice_keys(scenes_[k], made->entries)};
        }
        return at->second;
    }

    std::vector<choice> first_pass(const std::vector<std::size_t>& order) {
        std::vector<choice> choices(scenes_.size());
        keys before = base_;
        for (const std::size_t k : order) {
            const auto& [made, made_keys] = choose(k, before);
            choices[k] = made;
            add_keys(before, made_keys);
        }
        return choices;
    }

    // The choices re-made one picture at a time, each given the tiles of all the others and
    // kept where it saves a tile, until none saves one or they need no more than the fewest
    // possible; and the tiles they need.
    std::pair<std::vector<choice>, std::size_t> settle(std::vector<choice> choices) {
        const std::size_t count = scenes_.size();
        std::vector<keys> of(count);
        for (std::size_t k = 0; k < count; ++k) {
            of[k] = choice_keys(scenes_[k], choices[k].entries);
        }
        // A picture whose others are unchanged since it was last chosen would choose the same.
        std::vector<bool> stale(count, true);
        while (std::find(stale.begin(), stale.end(), true) != stale.end() &&
               all(of).size() > least_) {
            for (std::size_t k = 0; k < count; ++k) {
                if (!stale[k]) {
                    continue;
                }
                stale[k] = false;
                const keys others = all(of, k);
                // No choice of this picture's can save a tile where its tiles beside the
                // others' are already one for each shape the others lack.
                if (joined(others, of[k]).size() - others.size() == new_shapes(k, others)) {
                    continue;
                }
                const auto& [made, made_keys] = choose(k, others);
                if (joined(others, made_keys).size() < joined(others, of[k]).size()) {
                    choices[k] = made;
                    of[k] = made_keys;
                    for (std::size_t j = 0; j < count; ++j) {
                        stale[j] = j != k;
                    }
                }
            }
        }
        return {std::move(choices), all(of).size()};
    }

    std::size_t least() const { return least_; }

  private:
    static std::vector<std::int32_t> distinct_shapes(std::vector<std::int32_t> found) {
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

    // The shapes of picture k that no key of `others` has.
    std::size_t new_shapes(std::size_t k, const keys& others) const {
        std::vector<std::int32_t> theirs;
        for (const key found : others) {
            theirs.push_back(static_cast<std::int32_t>(found >> 8));
        }
        theirs = distinct_shapes(std::move(theirs));
        std::size_t count = 0;
        for (const std::int32_t shape : shapes_of_[k]) {
            count += !std::binary_search(theirs.begin(), theirs.end(), shape);
        }
        return count;
    }

    keys all(const std::vector<keys>& of, std::size_t but = SIZE_MAX) const {
        keys found = base_;
        for (std::size_t k = 0; k < of.size(); ++k) {
            if (k != but) {
                add_keys(found, of[k]);
            }
        }
        return found;
    }

    std::span<const scene> scenes_;
    std::span<const std::vector<int>> backdrops_;
    const keys& base_;
    std::vector<std::vector<std::int32_t>> shapes_of_;  // each picture's, sorted
    std::map<std::pair<std::size_t, keys>, std::pair<choice, keys>> found_;
    std::size_t least_ = 0;
};

// The orders of the pictures for first passes: the given one, its reverse, then each rotation
// of it and of its reverse.
std::vector<std::vector<std::size_t>> starts(std::size_t count) {
    std::vector<std::vector<std::size_t>> found;
    std::vector<std::size_t> forward(count);
    for (std::size_t k = 0; k < count; ++k) {
        forward[k] = k;
    }
    const std::vector<std::size_t>& given = forward;
    const std::vector<std::size_t> reverse(given.rbegin(), given.rend());
    for (std::size_t turn = 0; turn < count && found.size() < max_starts; ++turn) {
        for (const std::vector<std::size_t>* line : {&given, &reverse}) {
            std::vector<std::size_t> order(line->begin() + static_cast<long>(turn), line->end());
            order.insert(order.end(), line->begin(), line->begin() + static_cast<long>(turn));
            if (std::find(found.begin(), found.end(), order) == found.end()) {
                found.push_back(order);
            }
        }
    }
    return found;
}

}  // namespace

std::vector<choice> search_together(std::span<const scene> scenes,
                                    std::span<const std::vector<int>> backdrops,
                                    std::vector<choice> first, int most_tiles, const keys& base) {
    if (scenes.size() == 1) {
        return first;
    }
    together searches(scenes, backdrops, base);
    auto best = searches.settle(std::move(first));
    const auto orders = starts(scenes.size());
    for (std::size_t k = 1; k < orders.size() && k < max_starts; ++k) {
        const auto most = static_cast<std::size_t>(most_tiles);
        if (best.second <= most || searches.least() > most) {
            break;
        }
        auto settled = searches.settle(searches.first_pass(orders[k]));
        if (settled.second < best.second) {
            best = std::move(settled);
        }
    }
    return std::move(best.first);
}

}  // namespace picture::fit
