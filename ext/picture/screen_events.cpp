#include "picture/screen_events.hpp"

#include <algorithm>

#include "picture/plane_bits.hpp"
#include "picture/tile_decoder.hpp"

namespace picture {

namespace {

constexpr std::uint8_t attribute_flip_x = 0x40;
constexpr std::uint8_t attribute_flip_y = 0x80;
constexpr int last_column = screen_width - 1;  // the console never reports a hit there

// The background's colour number at a pixel of the screen.
unsigned background_number(const screen_scene& scene, int row, int column) noexcept {
    const int world_y = (scene.scroll_y[row] + row) % world_height;
    const int world_x = (scene.scroll_x[row] + column) % world_width;
    const std::uint8_t* nametable =
        scene.nametables[2 * (world_y >= screen_height) + (world_x >= screen_width)];
    const int y = world_y % screen_height;
    const int x = world_x % screen_width;
    const unsigned tile = nametable[(y / 8) * 32 + x / 8];
    const std::uint8_t* planes =
        scene.pattern_tables[scene.background_table] + tile_bytes * tile + y % 8;
    const unsigned bit = 7 - static_cast<unsigned>(x % 8);
    return ((planes[0] >> bit) & 1u) | ((planes[tile_side] >> bit) & 1u) << 1;
}

// The first pixel of sprite 0 with a colour over a background pixel with one, scanline by
// scanline, left to right.
void find_hit(const screen_scene& scene, int first, int stop, screen_events& events) noexcept {
    const std::uint8_t* sprite = scene.oam;
    const int top = sprite[0] + 1;
    const int x = sprite[3];
    const bool left_shown = scene.show_left_background && scene.show_left_sprites;
    const int first_column = std::max(x, left_shown ? 0 : 8);
    const int end_column = std::min(x + 8, last_column);
    const std::uint8_t* planes = sprite_planes(scene, sprite);
    const unsigned flip = (sprite[2] & attribute_flip_y) ? scene.sprite_height - 1u : 0u;
    const int begin = std::max(top, first);
    const int end = std::min(top + scene.sprite_height, stop);
    for (int row = begin; row < end; ++row) {
        const unsigned from = static_cast<unsigned>(row - top) ^ flip;
        const std::uint8_t* planes_row = planes + from + (from & 8u);
        std::uint64_t numbers = row_color_numbers(planes_row[0], planes_row[tile_side]);
        if (sprite[2] & attribute_flip_x) {
            numbers = __builtin_bswap64(numbers);
        }
        for (int column = first_column; column < end_column; ++column) {
            if (((numbers >> (8 * (column - x))) & 3u) != 0 &&
                background_number(scene, row, column) != 0) {
                events.hit_row = row;
                events.hit_column = column;
                return;
            }
        }
    }
}

// The first scanline of [first, stop) that more than the console's 8 sprites cover.
int find_overflow(const screen_scene& scene, int first, int stop) noexcept {
    // Each sprite adds one from its top scanline on and takes it away after its last.
    int changes[256 + 16 + 1] = {};
    for (std::size_t k = 0; k < sprite_count; ++k) {
        const int top = scene.oam[4 * k] + 1;
        ++changes[top];
        --changes[top + scene.sprite_height];
    }
    int covering = 0;
    for (int row = 0; row < stop; ++row) {
        covering += changes[row];
        if (row >= first && covering > static_cast<int>(console_sprite_limit)) {
            return row;
        }
    }
    return no_event;
}

}  // namespace

screen_events find_events(const screen_scene& scene, int first, int stop) noexcept {
    screen_events events;
    // With both layers hidden the console evaluates no sprites, and reports neither event.
    if (!scene.sprites || !(scene.show_background || scene.show_sprites)) {
        return events;
    }
    events.overflow_row = find_overflow(scene, first, stop);
    if (scene.show_background && scene.show_sprites && scene.sprite_limit > 0) {
        find_hit(scene, first, stop, events);
    }
    return events;
}

}  // namespace picture
