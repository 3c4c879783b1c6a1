// The parameters of render_screen and screen_events, and the binding of a vectorcall's
// arguments to them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "python/python.hpp"

enum class parameter : std::uint8_t {
    pattern_tables,
    nametables,
    palette,
    oam,
    scroll,
    mirroring,
    background_table,
    sprite_table,
    sprite_size,
    sprite_limit,
    show_left_background,
    show_left_sprites,
    show_background,
    show_sprites,
    greyscale,
    emphasis,
    ctrl,
    mask,
    rows,
    out,
    master_palette,
    count
};

inline constexpr std::size_t parameter_count = static_cast<std::size_t>(parameter::count);
inline constexpr std::size_t positional_count = 4;  // up to oam
inline constexpr std::size_t required_count = 3;    // up to palette

// A function that takes the parameters: its name, for messages, and whether it draws into out
// (screen_events takes every parameter but that one).
struct signature {
    const char* name;
    bool takes_out;
};

inline constexpr signature render_screen_signature{"render_screen", true};
inline constexpr signature screen_events_signature{"screen_events", false};

// The parameter's name, for messages.
const char* parameter_name(parameter which) noexcept;

// Interns the names once, when the module is made; false with an exception set.
bool intern_parameter_names();

// The bound arguments of one call, borrowed from the caller, who keeps them alive until the
// call returns; null where the argument was not given.
struct bound_arguments {
    PyObject* slots[parameter_count] = {};
    PyObject* operator[](parameter which) const noexcept {
        return slots[static_cast<std::size_t>(which)];
    }
};

// False with the binding's TypeError set.
bool bind_arguments(const signature& function, PyObject* const* arguments, Py_ssize_t positional,
                    PyObject* keyword_names, bound_arguments& bound);
