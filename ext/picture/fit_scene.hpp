// Pictures into screens: what the search for a screen's backdrop and palettes needs of a
// picture of master-palette entries. Colours are entries 0 to 63; sets of them are words with
// bit c for colour c; `empty` pads lists of colours and stands for an empty palette entry, or
// a backdrop that no pixel shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace picture::fit {

inline constexpr int colors = 64;
inline constexpr std::uint8_t empty = colors;
inline constexpr int palettes = 4;
inline constexpr int entries = 3;
inline constexpr int area_colors = 4;  // an area's colours, backdrop included; a tile's too
inline constexpr int width = 256, height = 240;
inline constexpr int screen_pixels = width * height;
inline constexpr int area_size = 16, area_columns = width / area_size;
inline constexpr int areas = area_columns * (height / area_size);
inline constexpr int tile_size = 8, tile_columns = width / tile_size;
inline constexpr int tiles = tile_columns * (height / tile_size);
inline constexpr std::uint8_t black_entry = 0x0F;    // the black games use
inline constexpr std::uint8_t avoided_entry = 0x0D;  // darker than black on some televisions

using color_set = std::uint64_t;
using color_list = std::array<std::uint8_t, area_colors>;  // as they first appear, then empty
using key = std::int64_t;       // a tile: its shape, then its four colour numbers in two bits each
using keys = std::vector<key>;  // sorted, distinct

constexpr color_set bit(int color) { return color == empty ? 0 : color_set{1} << color; }

constexpr int tile_area(int tile) {
    return tile / tile_columns / 2 * area_columns + tile % tile_columns / 2;
}

// The pixel at column x, row y of an area (areas and tiles in reading order) or of a tile.
constexpr int area_pixel(int area, int y, int x) {
    return (area / area_columns * area_size + y) * width + area % area_columns * area_size + x;
}

constexpr int tile_pixel(int tile, int y, int x) {
    return (tile / tile_columns * tile_size + y) * width + tile % tile_columns * tile_size + x;
}

// The keys sorted, each once.
keys distinct(keys found);

// The colour each master entry's colour is written as: $0F for black, else the lowest entry
// of that colour, never $0D (empty for a colour only $0D has).
std::array<std::uint8_t, colors> data_entries(std::span<const std::uint32_t, colors> rgb);

inline constexpr std::size_t all_opaque = SIZE_MAX;

// A picture's pixels, 0xRRGGBB in the low bits, as data entries; `empty` where a colour is
// not in the master palette.
struct indexed {
    std::vector<std::uint8_t> pixels;  // screen_pixels, row by row
    std::size_t missing_pixels = 0;
    std::size_t first_clear = all_opaque;  // the first pixel whose top byte is below 0xFF
};
indexed index_colors(std::span<const std::uint32_t> keys,
                     std::span<const std::uint32_t, colors> rgb);

struct scene {
    std::array<color_set, areas> area_sets;
    std::array<color_list, areas> area_colors;
    std::array<std::int32_t, tiles> tile_shape;  // which pixels share a colour, numbered
    std::array<color_list, tiles> tile_colors;
    std::array<std::int64_t, colors + 1> color_pixels;  // of each colour; none of empty
};

// Numbers the tiles' shapes alike in every picture given to one book.
class shape_book {
  public:
    std::int32_t number(const std::array<std::uint8_t, 16>& packed);
    std::size_t size() const noexcept { return numbers_.size(); }

  private:
    struct hash {
        std::size_t operator()(const std::array<std::uint8_t, 16>& packed) const noexcept;
    };
    std::unordered_map<std::array<std::uint8_t, 16>, std::int32_t, hash> numbers_;
};

// Every colour of each area in the order they first appear, for areas of more than
// area_colors; none when every area has at most that many.
std::vector<std::pair<int, std::vector<std::uint8_t>>> crowded_areas(
    std::span<const std::uint8_t> pixels);

// The scene of a picture whose areas have at most area_colors colours each. A pixel may be
// `empty`: drawn with the backdrop, whichever it is (the lines a picture of the visible NTSC
// area leaves above and below it).
scene make_scene(std::span<const std::uint8_t> pixels, shape_book& shapes);

}  // namespace picture::fit
