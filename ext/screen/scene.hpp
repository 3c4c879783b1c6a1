// The scene of a call of render_screen or screen_events, converted from its bound arguments.
#pragma once

#include "picture/screen.hpp"
#include "screen/parameters.hpp"

// Fills the built-in master palette, once, when the module is made.
void prepare_scenes() noexcept;

// Every argument but out converted into scene and the rows [first, stop); false with the
// exception set that names the argument (a TypeError for a register given with a keyword it
// covers).
bool convert_scene(const signature& function, const bound_arguments& bound,
                   picture::screen_scene& scene, int& first, int& stop);

// A vectorcall's arguments as the call received them.
struct call_arguments {
    PyObject* const* arguments;
    Py_ssize_t positional;  // with PY_VECTORCALL_ARGUMENTS_OFFSET, if the caller set it
    PyObject* keyword_names;
};

// The arguments bound, then converted as convert_scene does.
bool take_scene(const signature& function, const call_arguments& call, bound_arguments& bound,
                picture::screen_scene& scene, int& first, int& stop);

// The given argument, or the default where it was not given.
inline PyObject* given_or(PyObject* argument, PyObject* fallback) {
    return argument != nullptr ? argument : fallback;
}
