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

// The colours come from the scene, which keeps at most four for an area; import_screens therefore
// reports crowded areas straight from crowded_areas.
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
// palette is its row's number modulo 4. `slot` is, for each palette, the entry of the backdrop's
// colour that takes it where there are several (a palette given may hold it more than once).
using rows_of = std::array<lookup, 2 * palettes>;
using slots = std::array<int, palettes>;

rows_of drawing_rows(const table& entries, const slots& slot = {}) {
    const lookups backdrop_first = lookups_of(entries);
    table own = entries;
    own[0] = empty;
    for (int p = 0; p < palettes; ++p) {
        for (int e = 0; e < slot[p]; ++e) {
            if (own[1 + fit::entries * p + e] == entries[0]) {
                own[1 + fit::entries * p + e] = empty;
            }
        }
    }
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

// How the areas are drawn: each one's row of `rows_of`, its tiles' keys and the tiles the
// picture then needs with those before it.
struct drawing {
    rows_of rows;
    std::array<int, areas> row_of;
    std::array<key, tiles> found;
    std::size_t needed = 0;
};

drawing drawn_with(const scene& made, const rows_of& rows, const std::array<int, areas>& row_of,
                   const keys& before) {
    drawing d{rows, row_of, tile_keys(made, rows, row_of), 0};
    d.needed = joined(before, distinct(keys(d.found.begin(), d.found.end()))).size();
    return d;
}

// The entries' numbering of all the areas of fewest tiles, over each palette's entries of the
// backdrop's colour (the earlier on a tie, palette 0's first): at most 3 to a palette.
drawing entries_numbering(const scene& made, const table& entries, const keys& before) {
    std::array<std::vector<int>, palettes> held;
    for (int p = 0; p < palettes; ++p) {
        for (int e = 0; e < fit::entries; ++e) {
            if (entries[1 + fit::entries * p + e] == entries[0]) {
                held[p].push_back(e);
            }
        }
        if (held[p].empty()) {
            held[p].push_back(0);
        }
    }
    std::array<std::size_t, palettes> at{};
    std::optional<drawing> best;
    for (;;) {
        slots slot;
        for (int p = 0; p < palettes; ++p) {
            slot[p] = held[p][at[p]];
        }
        const rows_of rows = drawing_rows(entries, slot);
        drawing d = drawn_with(made, rows, area_rows(made, rows, true), before);
        if (!best || d.needed < best->needed) {
            best = d;
        }
        int p = palettes - 1;
        while (p >= 0 && ++at[p] == held[p].size()) {
            at[p--] = 0;
        }
        if (p < 0) {
            return *best;
        }
    }
}

// Where the backdrop's colour is an entry of an area's palette too, that area's pixels of the
// colour may take 0 or the entry's number. Start from the better of the two numberings of all
// the areas at once (the entries' on a tie, as the search made it), then switch areas that
// show the same tiles both ways together, in reading order, wherever that saves a tile, pass
// after pass until a pass saves none: never more tiles than either numbering, and the same
// choice for the same picture and table.
drawing fewest_tiles(const scene& made, const table& table_drawn, const keys& before) {
    const drawing entries_first = entries_numbering(made, table_drawn, before);
    const rows_of& rows = entries_first.rows;
    const auto& own = entries_first.row_of;
    auto back = area_rows(made, rows, false);
    for (int a = 0; a < areas; ++a) {
        back[a] = back[a] < 0 ? own[a] : back[a];  // only the entries hold its colours
    }
    const drawing zero_first = drawn_with(made, rows, back, before);
    drawing d = zero_first.needed < entries_first.needed ? zero_first : entries_first;
    const bool started_own = zero_first.needed >= entries_first.needed;

    std::array<std::array<int, 4>, areas> tiles_of{};
    std::array<int, areas> filled{};
    for (int t = 0; t < tiles; ++t) {
        tiles_of[tile_area(t)][filled[tile_area(t)]++] = t;
    }
    // The groups of areas with a choice: equal keys both ways, switched together.
    std::vector<std::vector<int>> groups;
    std::vector<std::array<key, 8>> group_keys;
    for (int a = 0; a < areas; ++a) {
        std::array<key, 8> both;
        bool differ = false;
        for (int k = 0; k < 4; ++k) {
            both[k] = entries_first.found[tiles_of[a][k]];
            both[4 + k] = zero_first.found[tiles_of[a][k]];
            differ = differ || both[k] != both[4 + k] || own[a] % palettes != back[a] % palettes;
        }
        if (!differ) {
            continue;
        }
        const auto at = std::find(group_keys.begin(), group_keys.end(), both);
        if (at == group_keys.end()) {
            group_keys.push_back(both);
            groups.push_back({a});
        } else {
            groups[at - group_keys.begin()].push_back(a);
        }
    }
    if (groups.empty()) {
        return d;
    }
    std::unordered_map<key, int> uses;
    long fresh = 0;  // keys in use that are not among those before
    const auto is_before = [&](key k) {
        return std::binary_search(before.begin(), before.end(), k);
    };
    const auto use = [&](key k, int by) {
        const int was = uses[k];
        uses[k] = was + by;
        if (!is_before(k) && (was == 0) != (was + by == 0)) {
            fresh += by;
        }
    };
    for (const key k : d.found) {
        use(k, 1);
    }
    std::vector<bool> own_now(groups.size(), started_own);
    const auto switch_group = [&](std::size_t g) {
        own_now[g] = !own_now[g];
        for (const int a : groups[g]) {
            d.row_of[a] = own_now[g] ? own[a] : back[a];
            for (const int t : tiles_of[a]) {
                use(d.found[t], -1);
                d.found[t] = (own_now[g] ? entries_first : zero_first).found[t];
                use(d.found[t], 1);
            }
        }
    };
    for (bool saved = true; saved;) {
        saved = false;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const long was = fresh;
            switch_group(g);
            if (fresh < was) {
                saved = true;
            } else {
                switch_group(g);
            }
        }
    }
    d.needed = before.size() + static_cast<std::size_t>(fresh);
    return d;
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

// The colour written in the entries that no area uses: $0F, unless black is an entry of a
// palette (the picture shows black, and the backdrop is another colour or none); then the
// lowest colour the picture does not show, never $0D. Given back, an unused entry then holds
// no colour that a pixel takes by an entry, so no area can take a palette for it.
std::uint8_t unused_entry(const table& entries, const scene& made) {
    color_set shown = 0;
    for (const color_set set : made.area_sets) {
        shown |= set;
    }
    if (entries[0] == black_entry || (shown & bit(black_entry)) == 0) {
        return black_entry;
    }
    // A picture shows at most thirteen colours, so one is free.
    int color = 0;
    while ((shown & bit(color)) != 0 || color == avoided_entry) {
        ++color;
    }
    return static_cast<std::uint8_t>(color);
}

// Palette RAM of the choice: a backdrop that no pixel shows, and bytes 4, 8 and 12, are written
// $0F, and every entry that no area uses unused_entry.
std::array<std::uint8_t, palette_bytes> palette_ram(const table& entries, const scene& made,
                                                    const rows_of& numbers,
                                                    const std::array<int, areas>& row_of) {
    std::array<std::uint8_t, palette_bytes> ram;
    const std::uint8_t unused = unused_entry(entries, made);
    for (std::size_t k = 0; k < palette_bytes; ++k) {
        ram[k] = k % 4 == 0 ? black_entry : unused;
    }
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

// The table of palette RAM as given back: the backdrop, then each palette's three entries.
table table_of(const std::array<std::uint8_t, palette_bytes>& ram) {
    table found;
    found[0] = ram[0];
    for (int p = 0; p < palettes; ++p) {
        for (int e = 0; e < entries; ++e) {
            found[1 + entries * p + e] = ram[4 * p + 1 + e];
        }
    }
    return found;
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
        const rows_of search_rows = drawing_rows(choices[k].entries);
        drawing d = drawn_with(made, search_rows, area_rows(made, search_rows, true), store.all());
        std::optional<std::array<std::uint8_t, palette_bytes>> written;
        if (given) {
            d = fewest_tiles(made, *given, store.all());
        } else {
            // Palette RAM written and given back is the table drawn with: a backdrop that no
            // pixel shows is written $0F, and black pixels may then take 0, so the choice
            // made given back is taken here too where it needs no more tiles.
            const auto ram = palette_ram(choices[k].entries, made, search_rows, d.row_of);
            const drawing back = fewest_tiles(made, table_of(ram), store.all());
            if (back.needed <= d.needed) {
                d = back;
                written = ram;
            }
        }
        const auto& row_of = d.row_of;
        const auto& found = d.found;
        const std::size_t needed = d.needed;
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
        store.add(found, pictures[k], d.rows, row_of, data.nametable.data());
        write_attributes(row_of, data.nametable.data() + tiles);
        data.palette = written ? *written : palette_ram(choices[k].entries, made, d.rows, row_of);
        result.screens.push_back(data);
    }
    result.pattern_table = store.pattern_table();
    result.tiles = static_cast<int>(store.all().size());
    return result;
}

}  // namespace picture::fit
