/*
 * Sorts a call's positional and keyword values into slots indexed by parameter, holding borrowed
 * pointers, and refuses with a TypeError what does not fit. intern_parameter_names has to succeed
 * first, because keywords are matched against the strings it stores. bind_arguments places the
 * positional values, then the keywords, and looks for gaps last; a null slot stands for an
 * argument not given, so the slots must arrive empty.
 */
#include "screen/parameters.hpp"

#include <iterator>

namespace {

// Indexed by the enumerator's value, so the order must follow the enum; the assertion below checks
// the number of names, not their order.
constexpr const char* names[] = {
    "pattern_tables",
    "nametables",
    "palette",
    "oam",
    "scroll",
    "mirroring",
    "background_table",
    "sprite_table",
    "sprite_size",
    "sprite_limit",
    "show_left_background",
    "show_left_sprites",
    "show_background",
    "show_sprites",
    "greyscale",
    "emphasis",
    "ctrl",
    "mask",
    "rows",
    "out",
    "master_palette",
};
static_assert(std::size(names) == parameter_count);

// Kept for the life of the process, like the interpreter's own interned strings.
PyObject* interned[parameter_count] = {};

constexpr std::size_t not_found = parameter_count;

// The second pass compares text, for an equal string that is another object, such as a key built
// at run time and passed with **.
std::size_t find_keyword(PyObject* name) {
    // A keyword written in the caller's source is the interned string itself.
    for (std::size_t k = 0; k < parameter_count; ++k) {
        if (interned[k] == name) {
            return k;
        }
    }
    for (std::size_t k = 0; k < parameter_count; ++k) {
        if (PyUnicode_Check(name) && PyUnicode_Compare(name, interned[k]) == 0) {
            return k;
        }
    }
    return not_found;
}

}  // namespace

const char* parameter_name(parameter which) noexcept {
    return names[static_cast<std::size_t>(which)];
}

bool intern_parameter_names() {
    for (std::size_t k = 0; k < parameter_count; ++k) {
        // A name already held is skipped, so a repeated call takes no second reference.
        if (interned[k] == nullptr) {
            interned[k] = PyUnicode_InternFromString(names[k]);
            if (interned[k] == nullptr) {
                return false;
            }
        }
    }
    return true;
}

bool bind_arguments(const signature& function, PyObject* const* arguments, Py_ssize_t positional,
                    PyObject* keyword_names, bound_arguments& bound) {
    if (positional > static_cast<Py_ssize_t>(positional_count)) {
        PyErr_Format(PyExc_TypeError,
                     "%s() takes from %zu to %zu positional arguments but %zd were given",
                     function.name, required_count, positional_count, positional);
        return false;
    }
    for (Py_ssize_t k = 0; k < positional; ++k) {
        bound.slots[k] = arguments[k];
    }
    const Py_ssize_t keywords = keyword_names == nullptr ? 0 : PyTuple_GET_SIZE(keyword_names);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* name = PyTuple_GET_ITEM(keyword_names, k);
        std::size_t place = find_keyword(name);
        // The name table is shared, so out is found for every function and has to be turned back
        // into an unknown keyword here.
        if (place == static_cast<std::size_t>(parameter::out) && !function.takes_out) {
            place = not_found;
        }
        if (place == not_found) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'",
                         function.name, name);
            return false;
        }
        // Catches a parameter given by position and again by keyword.
        if (bound.slots[place] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                         function.name, names[place]);
            return false;
        }
        // Keyword values follow the positional ones in the order of keyword_names: after 3
        // positional values, the first keyword's value is arguments[3].
        bound.slots[place] = arguments[positional + k];
    }
    // Checked only after the keywords, since a required argument may be given by name.
    for (std::size_t k = 0; k < required_count; ++k) {
        if (bound.slots[k] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)",
                         function.name, names[k], k + 1);
            return false;
        }
    }
    return true;
}
