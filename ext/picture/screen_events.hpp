// What the console's status register reports of a screen: where sprite 0 first overlaps the
// background (the sprite-0 hit), and the first scanline with more sprites than it draws.
#pragma once

#include "picture/screen.hpp"

namespace picture {

inline constexpr int no_event = -1;

struct screen_events {
    int hit_row = no_event;  // the sprite-0 hit, or no_event for none
    int hit_column = no_event;
    int overflow_row = no_event;  // the first scanline of more than 8 sprites, or no_event
};

// The events of scanlines [first, stop), 0 <= first <= stop <= 240, as they are drawn.
screen_events find_events(const screen_scene& scene, int first, int stop) noexcept;

}  // namespace picture
