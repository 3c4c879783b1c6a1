/*
 * Turns Python calls into runs of the sprite functions and their results back into Python objects.
 * Each entry point checks its argument count first, because the argument array is indexed without
 * further checks, then copies the buffers into vectors through items_of and validates them before
 * computing. search and grid_costs compute with the GIL released, which the copies make possible,
 * while distinct_words and words_through keep it. A failure returns null with an exception set,
 * and a bad_alloc from copying or computing becomes a MemoryError.
 */
#include "sprites/calls.hpp"

#include <cstring>
#include <new>
#include <vector>

#include "picture/sprite_grid.hpp"
#include "picture/sprite_pixels.hpp"
#include "picture/sprite_search.hpp"
#include "python/buffer_view.hpp"
#include "python/py_ref.hpp"

namespace sprites = picture::sprites;

namespace {

// read_problem reads arguments[0] to arguments[7] with no check of its own, so this count must
// stay in step with it.
constexpr Py_ssize_t arguments_taken = 8;
// Colours run from 0 to 15, as many as a uint16 set of colours can hold with a bit for each.
constexpr int max_colors = 16;

// The items of a C-contiguous buffer of `item` bytes each, copied: the search runs without the
// GIL, away from the caller's buffer.
template <typename T>
bool items_of(const char* function, PyObject* object, const char* name, std::vector<T>& items) {
    buffer_view view;
    // The flags ask for no format and the item type is not looked at: the length in bytes is the
    // one test. Six bytes become three uint16 items, whatever type the exporter gives them.
    if (!view.acquire(object, PyBUF_C_CONTIGUOUS)) {
        return false;
    }
    if (view.size() % sizeof(T) != 0) {
        PyErr_Format(PyExc_ValueError, "%s(): %s is %zu bytes, not items of %zu", function, name,
                     view.size(), sizeof(T));
        return false;
    }
    try {
        items.resize(view.size() / sizeof(T));
    } catch (const std::bad_alloc&) {  // never past the boundary, where it would end the process
        PyErr_NoMemory();
        return false;
    }
    if (!items.empty()) {  // an empty vector's data() may be null, which memcpy may not take
        std::memcpy(items.data(), view.bytes(), view.size());
    }
    return true;
}

bool long_of(const char* function, PyObject* object, const char* name, long low, long high,
             long& value) {
    value = PyLong_AsLong(object);
    // -1 is both the error return and a valid number (most may be -1), so only a set exception
    // tells them apart. An int too large for a long fails here with OverflowError.
    if (value == -1 && PyErr_Occurred()) {
        return false;
    }
    if (value < low || value > high) {
        PyErr_Format(PyExc_ValueError, "%s(): %s is %ld, not %ld to %ld", function, name, value,
                     low, high);
        return false;
    }
    return true;
}

// The checks of a picture's opaque pixels once read: as many of each, colours below `colors`,
// by column then row.
bool pixels_fit(const char* function, const std::vector<std::uint16_t>& xs,
                const std::vector<std::uint16_t>& ys, const std::vector<std::uint8_t>& colors,
                long color_count) {
    if (ys.size() != xs.size() || colors.size() != xs.size()) {
        PyErr_Format(PyExc_ValueError, "%s(): xs, ys and colors differ in length", function);
        return false;
    }
    // With a color_count of 0 every pixel is refused, so only an empty picture passes.
    for (const std::uint8_t color : colors) {
        if (color >= color_count) {
            PyErr_Format(PyExc_ValueError, "%s(): a colour %u is not below %ld", function, color,
                         color_count);
            return false;
        }
    }
    // The pairs must rise strictly, so a repeated pixel is refused as well: (3, 5), (3, 6), (4, 0)
    // passes, (3, 5), (3, 5) does not. Starting at 1 lets a picture of no pixel or of one through.
    for (std::size_t k = 1; k < xs.size(); ++k) {
        const bool ordered = xs[k - 1] < xs[k] || (xs[k - 1] == xs[k] && ys[k - 1] < ys[k]);
        if (!ordered) {
            PyErr_Format(PyExc_ValueError, "%s(): the pixels are not by column, then row",
                         function);
            return false;
        }
    }
    return true;
}

bool read_problem(PyObject* const* arguments, sprites::problem& given) {
    constexpr const char* function = "search";
    long colors = 0, height = 0, budget = 0, most = 0;
    // The chain stops at the first failure, whose exception is then the one reported. pixels_fit
    // comes last because it needs the three vectors and colors already read.
    if (!items_of(function, arguments[0], "xs", given.xs) ||
        !items_of(function, arguments[1], "ys", given.ys) ||
        !items_of(function, arguments[2], "colors", given.colors) ||
        !long_of(function, arguments[3], "color_count", 0, max_colors, colors) ||
        !long_of(function, arguments[4], "height", 8, 16, height) ||
        !items_of(function, arguments[5], "palettes", given.palettes) ||
        !long_of(function, arguments[6], "budget", 0, LONG_MAX, budget) ||
        !long_of(function, arguments[7], "most", -1, LONG_MAX, most) ||
        !pixels_fit(function, given.xs, given.ys, given.colors, colors)) {
        return false;
    }
    given.color_count = static_cast<int>(colors);
    given.height = static_cast<int>(height);
    given.budget = budget;
    given.most = most;
    return true;
}

PyObject* placement_of(const sprites::placement& placed) {
    py_ref tuple(PyTuple_New(static_cast<Py_ssize_t>(placed.size())));
    if (!tuple) {
        return nullptr;
    }
    for (std::size_t k = 0; k < placed.size(); ++k) {
        PyObject* item = Py_BuildValue("(iii)", placed[k].left, placed[k].top, placed[k].palette);
        // The py_ref frees the partly filled tuple; slots not yet set are null, which the tuple's
        // deallocation allows.
        if (item == nullptr) {
            return nullptr;
        }
        // Takes over the reference to item, so item must not be released here.
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(k), item);
    }
    return tuple.release();
}

}  // namespace

PyObject* search(PyObject*, PyObject* const* arguments, Py_ssize_t count) {
    if (count != arguments_taken) {
        PyErr_Format(PyExc_TypeError, "search() takes %zd positional arguments (%zd given)",
                     arguments_taken, count);
        return nullptr;
    }
    sprites::problem given;
    if (!read_problem(arguments, given)) {
        return nullptr;
    }
    sprites::outcome result;
    bool failed = false;
    // The exception must be caught before Py_END_ALLOW_THREADS: if it left the block, the thread
    // would go on without the GIL. The handler only sets a flag, because PyErr_NoMemory needs the
    // GIL back.
    Py_BEGIN_ALLOW_THREADS try { result = sprites::search(given); } catch (const std::bad_alloc&) {
        failed = true;
    }
    Py_END_ALLOW_THREADS if (failed) { return PyErr_NoMemory(); }
    py_ref found(PyTuple_New(static_cast<Py_ssize_t>(result.found.size())));
    if (!found) {
        return nullptr;
    }
    for (std::size_t k = 0; k < result.found.size(); ++k) {
        PyObject* placement = placement_of(result.found[k]);
        if (placement == nullptr) {
            return nullptr;
        }
        PyTuple_SET_ITEM(found.get(), static_cast<Py_ssize_t>(k), placement);
    }
    // "O" adds references of its own, so found can still drop its reference on return.
    return Py_BuildValue("(OlO)", found.get(), result.nodes, result.exhausted ? Py_True : Py_False);
}

PyObject* grid_costs(PyObject*, PyObject* const* arguments, Py_ssize_t count) {
    constexpr const char* function = "grid_costs";
    constexpr Py_ssize_t taken = 5;
    if (count != taken) {
        PyErr_Format(PyExc_TypeError, "grid_costs() takes %zd positional arguments (%zd given)",
                     taken, count);
        return nullptr;
    }
    std::vector<std::uint16_t> xs, ys, choices;
    std::vector<std::uint8_t> colors;
    long height = 0;
    // No color_count comes with this call, so colours are held to max_colors: 0 to 15.
    if (!items_of(function, arguments[0], "xs", xs) ||
        !items_of(function, arguments[1], "ys", ys) ||
        !items_of(function, arguments[2], "colors", colors) ||
        !long_of(function, arguments[3], "height", 8, 16, height) ||
        !items_of(function, arguments[4], "choices", choices) ||
        !pixels_fit(function, xs, ys, colors, max_colors)) {
        return nullptr;
    }
    // Each choice is palettes_chosen sets in a row: with four to a choice, 8 sets make two choices
    // and 6 are refused.
    if (choices.size() % sprites::palettes_chosen != 0) {
        PyErr_Format(PyExc_ValueError, "grid_costs(): choices are %zu sets, not fours",
                     choices.size());
        return nullptr;
    }
    std::vector<long> costs;
    bool failed = false;
    // As in search, a failure leaves the block as a flag and is raised once the GIL is held again.
    Py_BEGIN_ALLOW_THREADS try {
        costs = sprites::grid_costs(xs, ys, colors, static_cast<int>(height), choices);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    Py_END_ALLOW_THREADS if (failed) { return PyErr_NoMemory(); }
    py_ref list(PyList_New(static_cast<Py_ssize_t>(costs.size())));
    if (!list) {
        return nullptr;
    }
    for (std::size_t n = 0; n < costs.size(); ++n) {
        PyObject* cost = PyLong_FromLong(costs[n]);
        if (cost == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(n), cost);
    }
    return list.release();
}

PyObject* distinct_words(PyObject*, PyObject* const* arguments, Py_ssize_t count) {
    if (count != 1) {
        PyErr_Format(PyExc_TypeError, "distinct_words() takes 1 positional argument (%zd given)",
                     count);
        return nullptr;
    }
    std::vector<std::uint32_t> words;
    if (!items_of("distinct_words", arguments[0], "pixels", words)) {
        return nullptr;
    }
    std::vector<std::uint32_t> found;
    try {
        found = sprites::distinct_words(words);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    py_ref tuple(PyTuple_New(static_cast<Py_ssize_t>(found.size())));
    if (!tuple) {
        return nullptr;
    }
    for (std::size_t k = 0; k < found.size(); ++k) {
        // Unsigned, so a word with its top bit set stays positive: 0xFF000000 becomes 4278190080.
        PyObject* word = PyLong_FromUnsignedLong(found[k]);
        if (word == nullptr) {
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(k), word);
    }
    return tuple.release();
}

PyObject* words_through(PyObject*, PyObject* const* arguments, Py_ssize_t count) {
    constexpr const char* function = "words_through";
    if (count != 3) {
        PyErr_Format(PyExc_TypeError, "words_through() takes 3 positional arguments (%zd given)",
                     count);
        return nullptr;
    }
    std::vector<std::uint32_t> words, keys;
    std::vector<std::uint8_t> values;
    if (!items_of(function, arguments[0], "pixels", words) ||
        !items_of(function, arguments[1], "keys", keys) ||
        !items_of(function, arguments[2], "values", values)) {
        return nullptr;
    }
    if (values.size() != keys.size()) {
        PyErr_SetString(PyExc_ValueError, "words_through(): keys and values differ in length");
        return nullptr;
    }
    // Allocated without contents, one byte for each word. A bytes object may be written to only
    // while nobody else holds it, so it is filled here before it is returned.
    py_ref out(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(words.size())));
    if (!out) {
        return nullptr;
    }
    auto* bytes = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out.get()));
    bool through = false;
    try {
        through = sprites::words_through(words, keys, values, bytes);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    // A word without a key gives None, not an exception; the bytes object is then dropped by its
    // py_ref.
    if (!through) {
        Py_RETURN_NONE;
    }
    return out.release();
}
