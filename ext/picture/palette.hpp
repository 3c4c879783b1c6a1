// The console's master palette: 64 colours as 0x00RRGGBB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace picture {

inline constexpr std::size_t palette_size = 64;

// OR-ed into a palette entry to make an opaque pixel.
inline constexpr std::uint32_t opaque_alpha = 0xFF000000u;

// All zero until fill_palette() runs during module initialisation; read-only afterwards.
extern std::uint32_t palette[palette_size];

void fill_palette() noexcept;

// The same 64 colours, constant from the start: for code that may run in several threads at
// once, which must not fill the table above as it reads it.
const std::uint32_t* built_in_palette() noexcept;

}  // namespace picture
