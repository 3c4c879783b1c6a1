// Conversions of render_screen's arguments into the scene it draws. Each returns false with
// a ValueError or TypeError set that names the argument.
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
bool copy_bytes(PyObject* argument, parameter which, std::span<const std::size_t> lengths,
                std::uint8_t* to, std::size_t& size);

// One pair (x, y) for every scanline, or an integer array of shape (240, 2); both reduced to
// the world.
bool convert_scroll(PyObject* argument, picture::screen_scene& scene);

// An int that must be one of choices.
bool convert_choice(PyObject* argument, parameter which, std::span<const int> choices, int& result);

bool convert_mirroring(PyObject* argument, picture::mirroring& result);

// None for no limit, else a count of at least 0.
bool convert_sprite_limit(PyObject* argument, std::size_t& result);

bool convert_flag(PyObject* argument, bool& result);

// None for every scanline, else (first, stop) with 0 <= first <= stop <= 240.
bool convert_rows(PyObject* argument, int& first, int& stop);

// 64 uint32 pixels.
bool convert_master_palette(PyObject* argument, std::uint32_t* pixels);

// The writable 240 x 256 grid of uint32 pixels of out, held by view.
bool acquire_out(PyObject* argument, buffer_view& view, picture::pixel_grid& grid);
