#include "picture/fit_import.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "picture/chr_codec.hpp"

namespace picture::fit {

namespace {

constexpr int attribute_columns = 8;
constexpr std::size_t tile_numbers = static_cast<std::size_t>(tile_size) * tile_size;

std::vector<std::uint8_t> shown_colors(const color_list& colors) {
    std::vector<std::uint8_t> found;
    for (const std::uint8_t color : colors) {
        if (color != empty) {
            found.push_back(color);
        }
    }
    return found;
}

outcome failed(failure kind, std::size_t picture, const scene& made, const std::vector<int>& at) {
    outcome result;
    result.kind = kind;
    result.picture = picture;
    for (const int area : at) {
        result.areas.push_back({area, shown_colors(made.area_colors[area])});
    }
    return result;
}

// The colour numbers an area's pixels take: rows 0 to 3 those of the palettes with the
// backdrop's colour taking 0, rows 4 to 7 those of the palettes' own entries first, so that a
// colour both the backdrop and an entry of the palette takes that entry's number. An area's
// palette is its row's number modulo 4.
using rows_of = std::array<lookup, 2 * palettes>;

rows_of drawing_rows(const table& entries) {
    const lookups backdrop_first = lookups_of(entries);
    table own = entries;
    own[0] = empty;
    const lookups own_first = lookups_of(own);
    rows_of rows;
    for (int p = 0; p < palettes; ++p) {
        rows[p] = backdrop_first[p];
        rows[palettes + p] = own_first[p];
    }
    return rows;
}

// Each area's row: with `own_first`, among the palettes whose entries hold its colours, as a
// search without the backdrop would take it, where there is one.
std::array<int, areas> area_rows(const scene& made, const rows_of& rows, bool own_first) {
    lookups backdrop_first, own;
    std::copy(rows.begin(), rows.begin() + palettes, backdrop_first.begin());
    std::copy(rows.begin() + palettes, rows.end(), own.begin());
    std::array<int, areas> found;
    for (int a = 0; a < areas; ++a) {
        const int held = own_first ? area_palette(own, made.area_colors[a]) : -1;
        found[a] = held >= 0 ? palettes + held : area_palette(backdrop_first, made.area_colors[a]);
    }
    return found;
}

// The tiles of the pictures so far: those kept at their numbers, and the new ones numbered as
// they first appear into the free slots. A tile's key (its shape and colour numbers) is the
// tile: equal keys, equal colour numbers.
class tile_store {
  public:
    tile_store(const kept_tiles& kept, shape_book& shapes) : table_(kept.table) {
        std::vector<std::uint8_t> numbers(max_tiles * tile_numbers);
        decode_bank(kept.table.data(), max_tiles, numbers.data());
        for (int slot = 0; slot < max_tiles; ++slot) {
            const std::uint8_t* tile = &numbers[slot * tile_numbers];
            const bool blank =
                std::all_of(tile, tile + tile_numbers, [](auto n) { return n == 0; });
            if (!blank || (kept.blank && slot == 0)) {
                number_.try_emplace(key_of_numbers(tile, shapes), slot);
            } else if (slot >= kept.first) {
                free_.push_back(slot);
            }
        }
        for (const auto& [k, _] : number_) {
            all_.push_back(k);
        }
        std::sort(all_.begin(), all_.end());
    }

    const keys& all() const noexcept { return all_; }

    // The most tiles the pictures may have: those kept and one a free slot.
    std::size_t room() const noexcept { return all_.size() + free_.size() - used_; }

    // Names the tiles of these keys, numbering the new ones in reading order; a new tile's
    // colour numbers are drawn from its first place in the picture.
    void add(const std::array<key, tiles>& found, std::span<const std::uint8_t> pixels,
             const rows_of& numbers, const std::array<int, areas>& palette_of,
             std::uint8_t* names) {
        keys fresh;
        for (int t = 0; t < tiles; ++t) {
            auto at = number_.find(found[t]);
            if (at == number_.end()) {
                const int slot = free_[used_++];
                at = number_.emplace(found[t], slot).first;
                fresh.push_back(found[t]);
                const lookup& row = numbers[palette_of[tile_area(t)]];
                std::array<std::uint8_t, tile_numbers> drawn;
                for (int y = 0; y < tile_size; ++y) {
                    for (int x = 0; x < tile_size; ++x) {
                        drawn[y * tile_size + x] =
                            static_cast<std::uint8_t>(row[pixels[tile_pixel(t, y, x)]]);
                    }
                }
                encode_bank(drawn.data(), 1, &table_[slot * tile_bytes]);
            }
            names[t] = static_cast<std::uint8_t>(at->second);
        }
        std::sort(fresh.begin(), fresh.end());
        all_ = joined(all_, fresh);
    }

    std::vector<std::uint8_t> pattern_table() const {
        return std::vector<std::uint8_t>(table_.begin(), table_.end());
    }

  private:
    static constexpr std::size_t tile_bytes = 16;

    // The key of a tile of colour numbers, as a picture's tile drawn with them has it.
    static key key_of_numbers(const std::uint8_t* tile, shape_book& shapes) {
        std::array<std::int8_t, area_colors> label_of;
        label_of.fill(-1);
        std::array<std::int8_t, area_colors> numbers{};
        int count = 0;
        std::array<std::uint8_t, 16> packed{};
        for (std::size_t k = 0; k < tile_numbers; ++k) {
            std::int8_t& label = label_of[tile[k]];
            if (label < 0) {
                label = static_cast<std::int8_t>(count);
                numbers[count++] = static_cast<std::int8_t>(tile[k]);
            }
            packed[k / 4] |= static_cast<std::uint8_t>(label << (2 * (k % 4)));
        }
        return tile_key_of(shapes.number(packed), numbers);
    }

    std::array<std::uint8_t, pattern_table_bytes> table_;
    std::unordered_map<key, int> number_;
    std::vector<int> free_;
    std::size_t used_ = 0;
    keys all_;
};

// The areas that show the tiles used fewest times, as many tiles as are past the last one a
// pattern table holds: those whose merging into others would bring the count down to it (of
// tiles used as often, the later to appear first).
std::vector<int> late_areas(const std::array<key, tiles>& found, const keys& before,
                            std::size_t room) {
    std::vector<key> fresh;  // the new keys in the order they first appear
    std::unordered_map<key, int> uses;
    for (const key k : found) {
        if (std::binary_search(before.begin(), before.end(), k)) {
            continue;
        }
        if (uses[k]++ == 0) {
            fresh.push_back(k);
        }
    }
    std::vector<std::size_t> order(fresh.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::make_pair(uses[fresh[a]], b) < std::make_pair(uses[fresh[b]], a);
    });
    const std::size_t over = before.size() + fresh.size() - room;
    keys late;
    for (std::size_t k = 0; k < over; ++k) {
        late.push_back(fresh[order[k]]);
    }
    std::sort(late.begin(), late.end());
    std::vector<int> at;
    for (int t = 0; t < tiles; ++t) {
        if (std::binary_search(late.begin(), late.end(), found[t])) {
            at.push_back(tile_area(t));
        }
    }
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

// A byte for each 32 × 32 pixels, two bits for each of its areas; the row of areas past the
// screen's last is of palette 0.
void write_attributes(const std::array<int, areas>& row_of, std::uint8_t* attributes) {
    const auto at = [&](int row, int column) {
        return row * area_columns + column < areas ? row_of[row * area_columns + column] % palettes
                                                   : 0;
    };
    for (int row = 0; row < attribute_columns; ++row) {
        for (int column = 0; column < attribute_columns; ++column) {
            const int y = 2 * row, x = 2 * column;
            attributes[row * attribute_columns + column] = static_cast<std::uint8_t>(
                at(y, x) | at(y, x + 1) << 2 | at(y + 1, x) << 4 | at(y + 1, x + 1) << 6);
        }
    }
}

// Palette RAM of the choice, with $0F in every entry that no area uses.
std::array<std::uint8_t, palette_bytes> palette_ram(const table& entries, const scene& made,
                                                    const rows_of& numbers,
                                                    const std::array<int, areas>& row_of) {
    std::array<std::uint8_t, palette_bytes> ram;
    ram.fill(black_entry);
    if (entries[0] != empty) {
        ram[0] = entries[0];
    }
    for (int area = 0; area < areas; ++area) {
        for (const std::uint8_t color : made.area_colors[area]) {
            const int number = numbers[row_of[area]][color];
            if (number > 0) {
                ram[4 * (row_of[area] % palettes) + number] = color;
            }
        }
    }
    return ram;
}

}  // namespace

outcome import_screens(std::span<const std::span<const std::uint8_t>> pictures,
                       const std::optional<table>& given, std::optional<int> backdrop,
                       const kept_tiles& kept) {
    shape_book shapes;
    tile_store store(kept, shapes);
    std::vector<scene> scenes;
    std::vector<std::vector<int>> backdrops;
    std::vector<choice> choices;
    keys before = store.all();
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const auto crowded = crowded_areas(pictures[k]);
        if (!crowded.empty()) {
            outcome result;
            result.kind = failure::crowded;
            result.picture = k;
            for (const auto& [area, colors] : crowded) {
                result.areas.push_back({area, colors});
            }
            return result;
        }
        scenes.push_back(make_scene(pictures[k], shapes));
        const scene& made = scenes.back();
        // With the backdrop fixed, an area fits no palette alone past three colours beside it.
        const std::optional<int> fixed = given ? std::optional<int>((*given)[0]) : backdrop;
        if (fixed) {
            std::vector<int> beside;
            for (int area = 0; area < areas; ++area) {
                if (std::popcount(made.area_sets[area] & ~bit(*fixed)) > entries) {
                    beside.push_back(area);
                }
            }
            if (!beside.empty()) {
                return failed(failure::beside, k, made, beside);
            }
        }
        if (given) {
            choices.push_back({0, *given, 0});
            continue;
        }
        backdrops.push_back(backdrop ? std::vector<int>{*backdrop} : backdrops_of(made.area_sets));
        const auto found = search(made, backdrops.back(), before);
        if (!found) {
            std::vector<int> every(areas);
            for (int area = 0; area < areas; ++area) {
                every[area] = area;
            }
            return failed(failure::misfit, k, made, every);
        }
        choices.push_back(*found);
        if (pictures.size() > 1) {
            before = joined(before, choice_keys(made, found->entries));
        }
    }
    if (!given) {
        choices = search_together(scenes, backdrops, std::move(choices),
                                  static_cast<int>(store.room()), store.all());
    }
    outcome result;
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const scene& made = scenes[k];
        const rows_of rows = drawing_rows(choices[k].entries);
        // A table given may hold the backdrop's colour among a palette's entries too (palimar
        // writes a backdrop that no pixel shows as $0F): the numbering of fewer tiles is
        // taken, the palettes' own entries first on a tie, as the search made them.
        auto row_of = area_rows(made, rows, true);
        auto found = tile_keys(made, rows, row_of);
        std::size_t needed = joined(store.all(), distinct(keys(found.begin(), found.end()))).size();
        if (given) {
            const auto other_rows = area_rows(made, rows, false);
            const auto other = tile_keys(made, rows, other_rows);
            const std::size_t other_needed =
                joined(store.all(), distinct(keys(other.begin(), other.end()))).size();
            if (other_needed < needed) {
                row_of = other_rows;
                found = other;
                needed = other_needed;
            }
        }
        std::vector<int> unheld;
        for (int area = 0; area < areas; ++area) {
            if (row_of[area] < 0) {
                unheld.push_back(area);
            }
        }
        if (!unheld.empty()) {
            return failed(failure::unheld, k, made, unheld);
        }
        if (needed > store.room()) {
            outcome late =
                failed(failure::tiles, k, made, late_areas(found, store.all(), store.room()));
            late.needed = static_cast<int>(needed);
            late.tiles_before = k > 0;
            return late;
        }
        screen_data data;
        store.add(found, pictures[k], rows, row_of, data.nametable.data());
        write_attributes(row_of, data.nametable.data() + tiles);
        data.palette = palette_ram(choices[k].entries, made, rows, row_of);
        result.screens.push_back(data);
    }
    result.pattern_table = store.pattern_table();
    result.tiles = static_cast<int>(store.all().size());
    return result;
}

}  // namespace picture::fit
