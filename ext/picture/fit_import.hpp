// Pictures of master-palette entries into screens' data: the search's choices made into the
// tiles, nametables with their attribute tables and palette RAM, or the first reason why not.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "picture/fit_search.hpp"

namespace picture::fit {

inline constexpr int max_tiles = 256;
inline constexpr std::size_t pattern_table_bytes = 4096;
inline constexpr std::size_t nametable_bytes = 1024;
inline constexpr std::size_t palette_bytes = 16;

enum class failure {
    none,
    crowded,  // areas of more than four colours, each with every colour it has
    beside,   // areas of more than three colours beside the backdrop fixed
    misfit,   // no backdrop and four palettes hold the areas: every area, with its colours
    unheld,   // areas that fit none of the palettes given
    tiles,    // more than max_tiles tiles: the areas that show one past the last
};

struct area_colors_of {
    int area;
    std::vector<std::uint8_t> colors;
};

struct screen_data {
    std::array<std::uint8_t, nametable_bytes> nametable;
    std::array<std::uint8_t, palette_bytes> palette;
};

struct outcome {
    failure kind = failure::none;
    std::size_t picture = 0;  // the picture at fault
    std::vector<area_colors_of> areas;
    int needed = 0;             // tiles the pictures so far need, for failure::tiles
    bool tiles_before = false;  // whether earlier pictures had tiles, for failure::tiles
    std::vector<std::uint8_t> pattern_table;
    int tiles = 0;
    std::vector<screen_data> screens;
};

// A pattern table that the screens' tiles go into: its tiles (all but the all-zero ones) keep
// their numbers and are used wherever a picture shows them; new tiles fill its all-zero slots
// from `first` on. With `blank`, tile 0 is the all-zero tile, kept.
struct kept_tiles {
    std::array<std::uint8_t, pattern_table_bytes> table{};
    int first = 0;
    bool blank = false;
};

// Every picture is screen_pixels entries, `empty` where the backdrop is drawn whatever it is. With
// `given`, the palette table is fixed and only each area's palette chosen; else the backdrop is
// `backdrop` where given.
outcome import_screens(std::span<const std::span<const std::uint8_t>> pictures,
                       const std::optional<table>& given, std::optional<int> backdrop,
                       const kept_tiles& kept = {});

}  // namespace picture::fit
