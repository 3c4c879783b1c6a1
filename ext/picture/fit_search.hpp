// The search for a screen's backdrop and palettes that need the fewest tiles.
//
// A choice is a palette table: the backdrop and four palettes of three entries, each a colour
// or empty. Its lookups give each colour the colour number it takes in each palette (0 for the
// backdrop, not_held where the palette lacks it); each area takes, of the palettes that hold
// its colours, the one that gives them, in the order they first appear in it, the smallest
// numbers (the lowest palette on a tie), so that areas drawn alike in one palette, or in two
// orders of it, share their tiles wherever the palettes let them.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "picture/fit_scene.hpp"

namespace picture::fit {

inline constexpr int most_sets = palettes * entries;  // a fitting screen's largest colour sets
// The ways of sharing the largest colour sets among the palettes searched over all backdrops:
// every backdrop's first, then every backdrop's second, and so on.
inline constexpr int max_groupings = 32;
// The orders of the pictures whose first passes a joint search tries, the given one first,
// before it gives up on fitting them into most_tiles.
inline constexpr int max_starts = 8;
inline constexpr std::int8_t not_held = -1;

using table = std::array<std::uint8_t, 1 + palettes * entries>;
using option = std::array<std::uint8_t, entries>;  // one palette's entries
using lookup = std::array<std::int8_t, colors + 1>;
using lookups = std::array<lookup, palettes>;

struct choice {
    int tiles = 0;
    table entries{};
    std::int64_t shown = 0;  // the pixels of the backdrop's colour
};

lookups lookups_of(const table& entries);

// The palette an area of these colours takes, or -1 when none holds it.
int area_palette(const lookups& numbers, const color_list& colors);

// The key of a tile of this shape whose labels, in the order they first appear, take these
// colour numbers.
key tile_key_of(std::int32_t shape, const std::array<std::int8_t, area_colors>& numbers);

// The key of tile `tile` of the scene drawn with the colour numbers of `row`.
key tile_key(const scene& picture, const lookup& row, int tile);

// The key of every tile of the scene under these lookups and the areas' palettes (each area's
// lookup among `numbers`).
std::array<key, tiles> tile_keys(const scene& picture, std::span<const lookup> numbers,
                                 const std::array<int, areas>& area_palettes);

std::array<int, areas> area_palettes(const scene& picture, const lookups& numbers);

// The distinct keys of a scene's tiles under a choice's table.
keys choice_keys(const scene& picture, const table& entries);

// The distinct non-empty sets that lie inside no other, in the order they first come.
std::vector<color_set> largest_sets(std::span<const color_set> sets);

// The backdrops that may fit: each colour of the sets and empty, or where some sets have four
// colours, only the colours of all of those.
std::vector<int> backdrops_of(std::span<const color_set> sets);

// The choice of fewest tiles, counted with the keys `before` of earlier pictures, over the
// backdrops given; none when no backdrop fits.
std::optional<choice> search(const scene& picture, std::span<const int> backdrops,
                             const keys& before);

// The choices of several pictures that share their tiles, and the tiles `base` kept beside
// theirs, settled from `first` (each picture searched with the tiles of those before it) and,
// while they need more than most_tiles, from first passes in other orders.
std::vector<choice> search_together(std::span<const scene> scenes,
                                    std::span<const std::vector<int>> backdrops,
                                    std::vector<choice> first, int most_tiles, const keys& base);

keys joined(const keys& first, const keys& second);

}  // namespace picture::fit
