/*
 * Defines the one process-wide state object and fills its string slots from a table whose rows
 * must follow the order of `text`, because the enumerator's value is the index both here and in
 * `string()`.
 */
#include "module_state.hpp"

module_state state;

namespace {

// Indexed by `text`.
constexpr const char* fixed_texts[text_count] = {
    "index",
    "source",
    "destination",
    "coordinate",
    "value",
    "source_height",
    "source_width",
    "destination_height",
    "destination_width",
    "y",
    "x",
    "i_source_start",
    "j_source_start",
    "i_source_stop",
    "j_source_stop",
    "i_source",
    "j_source",
    "i_destination",
    "j_destination",
    "rom",
    "address",
    "colors",
    "lower_value",
    "higher_value",
    "lower_bit",
    "higher_bit",
    "color_index",
    "color",
    "rgb",
    "get_color",
    "blit",
    "render_tile",
    "palimar.tilvex.get_color",
    "palimar.tilvex.blit",
    "palimar.tilvex.render_tile",
    "init palimar.tilvex",
    "palimar.tilvex",
    "ext/tilvex",
};

}  // namespace

bool make_fixed_strings() {
    for (std::size_t k = 0; k < text_count; ++k) {
        PyObject* created = PyUnicode_InternFromString(fixed_texts[k]);
        // Hashing here makes each string cache its hash before any lookup uses it. Strings stored
        // before a failure stay in their slots until `keep` replaces them on the next execution.
        if (created == nullptr || PyObject_Hash(created) == -1) {
            Py_XDECREF(created);
            return false;
        }
        keep(state.strings[k], created);
    }
    return true;
}
