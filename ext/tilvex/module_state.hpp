// The module's process-wide state, written only while the module is executed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "python/python.hpp"

// Every text the module turns into a Python string once, at initialisation.
enum class text : std::uint8_t {
    // parameters and locals of the three functions, as their code objects list them
    index,
    source,
    destination,
    coordinate,
    value,
    source_height,
    source_width,
    destination_height,
    destination_width,
    y,
    x,
    i_source_start,
    j_source_start,
    i_source_stop,
    j_source_stop,
    i_source,
    j_source,
    i_destination,
    j_destination,
    rom,
    address,
    colors,
    lower_value,
    higher_value,
    lower_bit,
    higher_bit,
    color_index,
    color,
    rgb,
    // function names and the names traceback entries carry
    get_color,
    blit,
    render_tile,
    qualified_get_color,
    qualified_blit,
    qualified_render_tile,
    init_name,
    module_name,
    file_name,
    count
};

inline constexpr std::size_t text_count = static_cast<std::size_t>(text::count);

// The types checked at initialisation, in the order they are checked.
enum class checked_type : std::uint8_t {
    type,
    dtype,
    flatiter,
    broadcast,
    ndarray,
    generic,
    number,
    integer,
    signedinteger,
    unsignedinteger,
    inexact,
    floating,
    complexfloating,
    flexible,
    character,
    ufunc,
    count
};

inline constexpr std::size_t checked_type_count = static_cast<std::size_t>(checked_type::count);

inline constexpr std::size_t function_count = 3;

// References here are kept for the life of the process; only `module` is dropped again, when
// an execution of the module fails. Nothing here is released at exit, when the interpreter
// that owns the objects is already gone.
struct module_state {
    std::int64_t main_interpreter_id = -1;
    PyObject* module = nullptr;
    PyObject* globals = nullptr;  // the module's namespace
    PyObject* builtins = nullptr;
    void** numpy_api = nullptr;
    int numpy_feature_level = 0;
    PyObject* types[checked_type_count] = {};
    PyObject* code[function_count] = {};
    PyObject* opaque_alpha = nullptr;  // 0xFF000000, ORed into every pixel get_color makes
    PyObject* strings[text_count] = {};
};

extern module_state state;

inline PyObject* string(text name) { return state.strings[static_cast<std::size_t>(name)]; }

inline PyTypeObject* ndarray_type() {
    return reinterpret_cast<PyTypeObject*>(
        state.types[static_cast<std::size_t>(checked_type::ndarray)]);
}

// Stores a new reference in a state slot, releasing what a failed earlier execution left.
inline void keep(PyObject*& slot, PyObject* reference) { Py_XSETREF(slot, reference); }

// Creates, interns and hashes every fixed string; false with an exception set on failure.
bool make_fixed_strings();
