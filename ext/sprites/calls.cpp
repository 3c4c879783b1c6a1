#include "sprites/calls.hpp"

#include <cstring>
#include <vector>

#include "picture/sprite_search.hpp"
#include "python/buffer_view.hpp"
#include "python/py_ref.hpp"

namespace sprites = picture::sprites;

namespace {

constexpr Py_ssize_t arguments_taken = 8;
constexpr int max_colors = 16;

// The items of a C-contiguous buffer of `item` bytes each, copied: the search runs without the
// GIL, away from the caller's buffer.
template <typename T>
bool items_of(PyObject* object, const char* name, std::vector<T>& items) {
    buffer_view view;
    if (!view.acquire(object, PyBUF_C_CONTIGUOUS)) {
        return false;
    }
    if (view.size() % sizeof(T) != 0) {
        PyErr_Format(PyExc_ValueError, "search(): %s is %zu bytes, not items of %zu", name,
                     view.size(), sizeof(T));
        return false;
    }
    items.resize(view.size() / sizeof(T));
    if (!items.empty()) {  // an empty vector's data() may be null, which memcpy may not take
        std::memcpy(items.data(), view.bytes(), view.size());
    }
    return true;
}

bool long_of(PyObject* object, const char* name, long low, long high, long& value) {
    value = PyLong_AsLong(object);
    if (value == -1 && PyErr_Occurred()) {
        return false;
    }
    if (value < low || value > high) {
        PyErr_Format(PyExc_ValueError, "search(): %s is %ld, not %ld to %ld", name, value, low,
                     high);
        return false;
    }
    return true;
}

bool read_problem(PyObject* const* arguments, sprites::problem& given) {
    long colors = 0, height = 0, budget = 0, most = 0;
    if (!items_of(arguments[0], "xs", given.xs) || !items_of(arguments[1], "ys", given.ys) ||
        !items_of(arguments[2], "colors", given.colors) ||
        !long_of(arguments[3], "color_count", 0, max_colors, colors) ||
        !long_of(arguments[4], "height", 8, 16, height) ||
        !items_of(arguments[5], "palettes", given.palettes) ||
        !long_of(arguments[6], "budget", 0, LONG_MAX, budget) ||
        !long_of(arguments[7], "most", -1, LONG_MAX, most)) {
        return false;
    }
    if (given.ys.size() != given.xs.size() || given.colors.size() != given.xs.size()) {
        PyErr_SetString(PyExc_ValueError, "search(): xs, ys and colors differ in length");
        return false;
    }
    for (const std::uint8_t color : given.colors) {
        if (color >= colors) {
            PyErr_Format(PyExc_ValueError, "search(): a colour %u is not below %ld", color, colors);
            return false;
        }
    }
    for (std::size_t k = 1; k < given.xs.size(); ++k) {
        const bool ordered = given.xs[k - 1] < given.xs[k] ||
                             (given.xs[k - 1] == given.xs[k] && given.ys[k - 1] < given.ys[k]);
        if (!ordered) {
            PyErr_SetString(PyExc_ValueError, "search(): the pixels are not by column, then row");
            return false;
        }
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
        if (item == nullptr) {
            return nullptr;
        }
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
    return Py_BuildValue("(OlO)", found.get(), result.nodes, result.exhausted ? Py_True : Py_False);
}
