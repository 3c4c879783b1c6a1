// Conversions of the arguments of render_screen and screen_events into the scene. Each returns
// false with a ValueError or TypeError set that names the argument and function, the function
// whose name it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "picture/screen.hpp"
#include "python/buffer_view.hpp"
#include "screen/parameters.hpp"

// The bytes of a bytes-like argument (a one-dimensional buffer of unsigned bytes) copied into
// to, which holds at least the longest of the allowed lengths; size is set to its length,
// which must be one of them.
bool copy_bytes(const char* function, PyObject* argument, parameter which,
                std::span<const std::size_t> lengths, std::uint8_t* to, std::size_t& size);

// One pair (x, y) for every scanline, or an integer array of shape (240, 2); both reduced to
// the world.
bool convert_scroll(const char* function, PyObject* argument, picture::screen_scene& scene);

// An int that must be one of choices.
bool convert_choice(const char* function, PyObject* argument, parameter which,
                    std::span<const int> choices, int& result);

bool convert_mirroring(const char* function, PyObject* argument, picture::mirroring& result);

// None for no limit, else a count of at least 0.
bool convert_sprite_limit(const char* function, PyObject* argument, std::size_t& result);

bool convert_flag(PyObject* argument, bool& result);

// None for every scanline, else (first, stop) with 0 <= first <= stop <= 240.
bool convert_rows(const char* function, PyObject* argument, int& first, int& stop);

// A register byte, 0 to 255.
bool convert_register(const char* function, PyObject* argument, parameter which, int& result);

// The 64 uint32 pixels to draw with: all of an array of 64, or of 512 the block of emphasis
// (0 to 7), and then emphasised is set, since the block's colours are emphasised already.
bool convert_master_palette(const char* function, PyObject* argument, unsigned emphasis,
                            std::uint32_t* pixels, bool& emphasised);

// The writable 240 x 256 grid of uint32 pixels of out, held by view.
bool acquire_out(PyObject* argument, buffer_view& view, picture::pixel_grid& grid);
