// What the best 8-pixel grid needs with each choice of sprite palettes, as
// palimar.importing.sprite_palettes ranks the choices: for every offset of the grid, each cell
// costs the fewest of the choice's palettes that hold its colours. Plain C++, on the pixels of
// the search (by column, then row).
#pragma once

#include <cstdint>
#include <vector>

namespace picture::sprites {

constexpr int palettes_chosen = 4;

// For each choice (palettes_chosen sets of colours in `choices`, bit c colour c, 0 for a
// palette it lacks), the sprites of its best grid; a cell no group of the choice's palettes
// holds costs palettes_chosen + 1.
std::vector<long> grid_costs(const std::vector<std::uint16_t>& xs,
                             const std::vector<std::uint16_t>& ys,
                             const std::vector<std::uint8_t>& colors, int height,
                             const std::vector<std::uint16_t>& choices);

}  // namespace picture::sprites
