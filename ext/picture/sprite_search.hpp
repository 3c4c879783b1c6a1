// The search for a metasprite's sprites: where they sit and which palette each draws with, as
// palimar.importing.sprite_search describes it (the branch and bound over the leftmost pixel
// left, the grid to beat, the ties kept). Plain C++: the pixels come as arrays, the sets of
// pixels are bitsets, one bit a pixel in the order given (by column, then row).
#pragma once

#include <cstdint>
#include <vector>

namespace picture::sprites {

constexpr int sprite_width = 8;
constexpr std::size_t ties_kept = 32;

struct placed {
    int left;
    int top;
    int palette;
};

using placement = std::vector<placed>;

struct problem {
    std::vector<std::uint16_t> xs;  // each opaque pixel's column, by column then row
    std::vector<std::uint16_t> ys;
    std::vector<std::uint8_t> colors;  // each pixel's colour, 0 to color_count - 1
    int color_count = 0;
    int height = 8;                       // 8 or 16
    std::vector<std::uint16_t> palettes;  // each palette's colours, bit c colour c
    long budget = 0;                      // nodes at most
    long most = -1;  // no search where the bound at the start passes this (-1: always search)
};

struct outcome {
    std::vector<placement> found;  // the placements of the fewest sprites found, in order
    long nodes = 0;
    bool exhausted = true;  // the search ended within its budget
};

outcome search(const problem& given);

}  // namespace picture::sprites
