// A picture's pixel words (0xAARRGGBB) into the one byte a pixel that the metasprite import
// reads, as palimar.importing.sprite_pictures names each distinct word. Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace picture::sprites {

// The distinct words, in the order of their first pixel.
std::vector<std::uint32_t> distinct_words(const std::vector<std::uint32_t>& words);

// Each word's byte: values[k] for the word keys[k]. False, writing nothing more, at the first
// word that is not among the keys.
bool words_through(const std::vector<std::uint32_t>& words, const std::vector<std::uint32_t>& keys,
                   const std::vector<std::uint8_t>& values, std::uint8_t* out);

}  // namespace picture::sprites
