/*
 * Scores many choices of palettes while reading the pixels only once. count_cells tries each of
 * the height * 8 grid offsets, gathers the colours in each cell as a set of bits, and tallies how
 * often each distinct set occurs at each offset. For each choice, grid_costs then prices each
 * distinct set once, sums price times tally over each offset, and keeps the smallest sum.
 */
#include "picture/sprite_grid.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

namespace picture::sprites {

namespace {

constexpr int cell_width = 8;
constexpr int groups = 1 << palettes_chosen;  // every subset of the palettes

// How many cells of each offset of the grid hold each set of colours: the sets in order, and
// a row of counts an offset.
struct cell_counts {
    std::vector<std::uint32_t> sets;
    std::vector<long> counts;  // offset by offset, one count a set
};

cell_counts count_cells(const std::vector<std::uint16_t>& xs, const std::vector<std::uint16_t>& ys,
                        const std::vector<std::uint8_t>& colors, int height) {
    const int left = *std::min_element(xs.begin(), xs.end());
    const int top = *std::min_element(ys.begin(), ys.end());
    // An offset shifts pixels by up to 7, so the last column index is at most (span + 7) / 8 and
    // this count always exceeds it: with a span of 1 the index reaches 1 and the count is 2. Rows
    // work the same way with height.
    const int columns =
        (*std::max_element(xs.begin(), xs.end()) - left + cell_width) / cell_width + 1;
    const int rows = (*std::max_element(ys.begin(), ys.end()) - top + height) / height + 1;
    const std::size_t per_offset =
        static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    const int offsets = height * cell_width;
    std::vector<std::uint32_t> found(static_cast<std::size_t>(offsets) * per_offset);
    for (int k = 0; k < offsets; ++k) {
        const int dy = k / cell_width;
        const int dx = k % cell_width;
        std::uint32_t* cells = found.data() + static_cast<std::size_t>(k) * per_offset;
        for (std::size_t p = 0; p < xs.size(); ++p) {
            const int column = (xs[p] - left + dx) / cell_width;
            const int row = (ys[p] - top + dy) / height;
            // A colour must be below 32 for this shift to be defined; a colour repeated within the
            // cell changes nothing.
            cells[row * columns + column] |= std::uint32_t{1} << colors[p];
        }
    }
    cell_counts result;
    for (const std::uint32_t set : found) {
        if (set != 0) {
            result.sets.push_back(set);
        }
    }
    // Sorted and without duplicates, so the binary search below finds each set's index, which is
    // also its place in a row of counts.
    std::sort(result.sets.begin(), result.sets.end());
    result.sets.erase(std::unique(result.sets.begin(), result.sets.end()), result.sets.end());
    result.counts.assign(static_cast<std::size_t>(offsets) * result.sets.size(), 0);
    for (std::size_t cell = 0; cell < found.size(); ++cell) {
        if (found[cell] != 0) {
            const auto at = std::lower_bound(result.sets.begin(), result.sets.end(), found[cell]);
            const std::size_t offset = cell / per_offset;
            ++result.counts[offset * result.sets.size() +
                            static_cast<std::size_t>(at - result.sets.begin())];
        }
    }
    return result;
}

}  // namespace

std::vector<long> grid_costs(const std::vector<std::uint16_t>& xs,
                             const std::vector<std::uint16_t>& ys,
                             const std::vector<std::uint8_t>& colors, int height,
                             const std::vector<std::uint16_t>& choices) {
    const std::size_t count = choices.size() / palettes_chosen;
    std::vector<long> costs(count, 0);
    // count_cells dereferences the minimum and maximum, so it needs at least one pixel.
    if (xs.empty()) {
        return costs;
    }
    const cell_counts cells = count_cells(xs, ys, colors, height);
    const std::size_t sets = cells.sets.size();
    const std::size_t offsets = cells.counts.size() / std::max<std::size_t>(sets, 1);
    std::vector<long> cover(sets);
    std::array<long, groups> sizes{};
    for (int g = 1; g < groups; ++g) {
        // g & (g - 1) drops the lowest set bit, leaving a smaller group that is already sized: 6
        // builds on 4, so sizes[6] is 2. The unions below grow the same way.
        sizes[g] = sizes[g & (g - 1)] + 1;
    }
    for (std::size_t n = 0; n < count; ++n) {
        std::array<std::uint32_t, groups> unions{};
        for (int g = 1; g < groups; ++g) {
            const int p = std::countr_zero(static_cast<unsigned>(g));
            unions[g] = unions[g & (g - 1)] | choices[n * palettes_chosen + p];
        }
        for (std::size_t s = 0; s < sets; ++s) {
            long fewest = palettes_chosen + 1;
            for (int g = 0; g < groups; ++g) {
                if ((cells.sets[s] & ~unions[g]) == 0) {
                    // With palettes 01, 10, 0 and 0 in binary, the set 11 first fits group 3, so
                    // it costs 2.
                    fewest = std::min(fewest, sizes[g]);
                }
            }
            cover[s] = fewest;
        }
        // Totals are never negative, so -1 can mark that no offset has been summed yet.
        long best = -1;
        for (std::size_t k = 0; k < offsets; ++k) {
            const long* row = cells.counts.data() + k * sets;
            long total = 0;
            for (std::size_t s = 0; s < sets; ++s) {
                total += row[s] * cover[s];
            }
            best = best < 0 ? total : std::min(best, total);
        }
        costs[n] = best;
    }
    return costs;
}

}  // namespace picture::sprites
