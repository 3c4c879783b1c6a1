/*
 * Turns RGB pixels into master-palette entries and those entries into the per-area and per-tile
 * summary that the palette search works on. index_colors maps pixels through a hash table built
 * from data_entries. crowded_areas then tells which areas break the four-colour limit that
 * make_scene relies on, since make_scene keeps only the first four. The shape book passed to
 * make_scene is the state pictures share: only shapes numbered by one book can be compared between
 * pictures.
 */
#include "picture/fit_scene.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace picture::fit {

namespace {

// A colour's place in a table of 2^place_bits by a multiplicative hash, probed onwards.
constexpr int place_bits = 8;
constexpr std::uint32_t rgb_mask = 0xFFFFFF;
// One above the largest masked colour, so it can mark free places without matching a real key.
constexpr std::uint32_t no_color = 1u << 24;   // no pixel's colour
constexpr std::uint32_t opaque = 0xFF000000u;  // and above: pixels of alpha 255

// The product wraps at 32 bits and its top eight bits are kept, so the result is 0 to 255 and
// indexes the table directly.
constexpr std::uint32_t place_of(std::uint32_t color) {
    return (color * 0x9E3779B1u) >> (32 - place_bits);
}

// At most 64 colours go into 256 places, so a free place always remains; both probing loops need
// one to end.
struct color_table {
    std::array<std::uint32_t, 1 << place_bits> color;
    std::array<std::uint8_t, 1 << place_bits> entry;

    explicit color_table(std::span<const std::uint32_t, colors> rgb) {
        color.fill(no_color);
        entry.fill(empty);
        const auto chosen = data_entries(rgb);
        for (int index = 0; index < colors; ++index) {
            // A colour that only $0D has stays out of the table, so find reports it as missing.
            if (chosen[index] == empty) {
                continue;
            }
            std::uint32_t place = place_of(rgb[index] & rgb_mask);
            // Stops at a free place or at the same colour. Equal colours have the same chosen
            // entry, so storing a duplicate again changes nothing.
            while (color[place] != no_color && color[place] != (rgb[index] & rgb_mask)) {
                place = (place + 1) & ((1u << place_bits) - 1);
            }
            color[place] = rgb[index] & rgb_mask;
            entry[place] = chosen[index];
        }
    }

    // The key must already be masked to 24 bits, as the stored colours are.
    std::uint8_t find(std::uint32_t key) const noexcept {
        std::uint32_t place = place_of(key);
        while (color[place] != no_color) {
            if (color[place] == key) {
                return entry[place];
            }
            place = (place + 1) & ((1u << place_bits) - 1);
        }
        return empty;
    }
};

}  // namespace

// Sorting comes first because std::unique drops only neighbouring repeats; the unions and binary
// searches over keys also need the order.
keys distinct(keys found) {
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::array<std::uint8_t, colors> data_entries(std::span<const std::uint32_t, colors> rgb) {
    std::array<std::uint8_t, colors> chosen;
    for (int index = 0; index < colors; ++index) {
        const std::uint32_t color = rgb[index] & rgb_mask;
        chosen[index] = empty;
        for (int other = 0; other < colors; ++other) {
            if (other != avoided_entry && (rgb[other] & rgb_mask) == color) {
                chosen[index] = static_cast<std::uint8_t>(other);
                break;
            }
        }
        // Overrides the lowest match: if $0E and $0F are both 0x000000, the loop finds $0E and
        // this makes it $0F. When $0F is not black in this palette, the lowest match stands.
        if (color == 0 && (rgb[black_entry] & rgb_mask) == 0) {
            chosen[index] = black_entry;
        }
    }
    return chosen;
}

indexed index_colors(std::span<const std::uint32_t> keys,
                     std::span<const std::uint32_t, colors> rgb) {
    const color_table table(rgb);
    indexed result;
    result.pixels.resize(keys.size());
    // Pictures are runs of a colour: the last one found is tried first.
    std::uint32_t last = no_color;
    // Never read before a lookup, because no masked key equals no_color and so the first pixel
    // always goes to the table.
    std::uint8_t last_entry = empty;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        // Comparing the whole word tests the top byte alone, as opaque has zeros below it. A clear
        // pixel is still given an entry by its colour.
        if (keys[k] < opaque && result.first_clear == all_opaque) {
            result.first_clear = k;
        }
        const std::uint32_t key = keys[k] & rgb_mask;
        if (key != last) {
            last = key;
            last_entry = table.find(key);
        }
        result.pixels[k] = last_entry;
        result.missing_pixels += last_entry == empty;
    }
    return result;
}

// Mixes the two halves of the shape. Collisions cost only time, since the map compares all 16
// bytes, and the numbers given do not depend on the hash.
std::size_t shape_book::hash::operator()(
    const std::array<std::uint8_t, 16>& packed) const noexcept {
    std::uint64_t low, high;
    std::memcpy(&low, packed.data(), 8);
    std::memcpy(&high, packed.data() + 8, 8);
    return static_cast<std::size_t>((low * 0x9E3779B97F4A7C15ull) ^ (high + (low >> 29)));
}

// The size is read before the insertion, so new shapes get 0, 1, 2 and so on; a shape already
// known keeps its number and the offered one is dropped.
std::int32_t shape_book::number(const std::array<std::uint8_t, 16>& packed) {
    return numbers_.try_emplace(packed, static_cast<std::int32_t>(numbers_.size())).first->second;
}

namespace {

// The colours of an area as they first appear: the first area_colors of them, then empty, and
// the set of them all. Pixels are entries below 64, so a word holds every colour seen; pixels
// of `empty`, drawn with the backdrop whatever it is, are no colour of the area.
std::pair<color_list, color_set> area_colors_of(std::span<const std::uint8_t> pixels, int area) {
    color_list found;
    found.fill(empty);
    color_set seen = 0;
    int count = 0;
    for (int y = 0; y < area_size; ++y) {
        const std::uint8_t* row = &pixels[area_pixel(area, y, 0)];
        for (int x = 0; x < area_size; ++x) {
            const color_set color = bit(row[x]);
            // bit gives 0 for `empty`, which would otherwise pass the test for an unseen colour.
            if (color != 0 && !(seen & color)) {
                seen |= color;
                if (count < area_colors) {
                    found[count] = row[x];
                }
                ++count;
            }
        }
    }
    return {found, seen};
}

}  // namespace

std::vector<std::pair<int, std::vector<std::uint8_t>>> crowded_areas(
    std::span<const std::uint8_t> pixels) {
    std::vector<std::pair<int, std::vector<std::uint8_t>>> crowded;
    for (int area = 0; area < areas; ++area) {
        // The set counts every colour, though the list beside it stops at four; only areas over
        // the limit are scanned again for their full list.
        if (std::popcount(area_colors_of(pixels, area).second) <= area_colors) {
            continue;
        }
        std::vector<std::uint8_t> found;
        color_set seen = 0;
        for (int y = 0; y < area_size; ++y) {
            for (int x = 0; x < area_size; ++x) {
                const std::uint8_t color = pixels[area_pixel(area, y, x)];
                if (bit(color) != 0 && !(seen & bit(color))) {
                    seen |= bit(color);
                    found.push_back(color);
                }
            }
        }
        crowded.emplace_back(area, std::move(found));
    }
    return crowded;
}

// Pixels must be entries of at most 64, as they index arrays of 65 places unchecked.
scene make_scene(std::span<const std::uint8_t> pixels, shape_book& shapes) {
    scene made;
    for (int area = 0; area < areas; ++area) {
        made.area_colors[area] = area_colors_of(pixels, area).first;
        color_set set = 0;
        for (const std::uint8_t color : made.area_colors[area]) {
            set |= bit(color);
        }
        // Built from the list, so it holds at most four colours and leaves out `empty`.
        made.area_sets[area] = set;
    }
    // Each pixel of a tile labelled with the place of its colour among the tile's colours as
    // they first appear: four labels of two bits to a byte, a shape is 16 bytes.
    std::array<std::int8_t, colors + 1> label_of;
    // Here, unlike in areas, `empty` takes a label and a place in the list like any colour, which
    // is why label_of has 65 places.
    for (int tile = 0; tile < tiles; ++tile) {
        label_of.fill(-1);
        color_list found;
        found.fill(empty);
        int count = 0;
        std::array<std::uint8_t, 16> packed{};
        for (int y = 0; y < tile_size; ++y) {
            const std::uint8_t* row = &pixels[tile_pixel(tile, y, 0)];
            for (int x = 0; x < tile_size; ++x) {
                std::int8_t& label = label_of[row[x]];
                if (label < 0) {
                    label = static_cast<std::int8_t>(count < area_colors ? count : 0);
                    if (count < area_colors) {
                        found[count] = row[x];
                    }
                    ++count;
                }
                const int k = y * tile_size + x;
                // Labels follow first appearance, so recolouring a tile one-to-one keeps its
                // shape. A tile starting $21 $21 $30 $21 has labels 0, 0, 1, 0, and its first byte
                // is 1 << 4 = 0x10. A tile of one colour packs to all zeros.
                packed[k / 4] |= static_cast<std::uint8_t>(label << (2 * (k % 4)));
            }
        }
        made.tile_colors[tile] = found;
        made.tile_shape[tile] = shapes.number(packed);
    }
    made.color_pixels.fill(0);
    for (const std::uint8_t color : pixels) {
        ++made.color_pixels[color];
    }
    made.color_pixels[empty] = 0;  // a backdrop that no pixel shows shows none of these either
    return made;
}

}  // namespace picture::fit
