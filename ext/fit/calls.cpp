/*
 * Carries Python arguments into the picture::fit functions and turns their results into Python
 * tuples. The entry points check their argument count, then copy what they need out of the
 * callers' buffers into C++ storage, so the fitting works on data that no Python code can change;
 * import_screens relies on this to run without the GIL. Helpers report failure as false or null
 * with an exception set, and their callers return at once. Pictures that cannot be fitted are not
 * an exception: the result is then a tuple that starts with a reason other than "ok".
 */
#include "fit/calls.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "picture/fit_import.hpp"
#include "picture/palette.hpp"
#include "python/buffer_view.hpp"
#include "python/py_ref.hpp"

namespace fit = picture::fit;

namespace {

// C-contiguous, so that a view's contents can be copied out with a single memcpy.
constexpr int contiguous = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT;
constexpr std::size_t pixel_bytes = 4;

// The reasons import_screens gives, by fit::failure.
constexpr const char* reasons[] = {"ok", "crowded", "beside", "misfit", "unheld", "tiles"};

bool check_count(const char* function, Py_ssize_t expected, Py_ssize_t count) {
    if (count == expected) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments (%zd given)", function,
                 expected, count);
    return false;
}

// A view of 4-byte items, `items` of them.
bool acquire_words(const char* function, const char* name, PyObject* object, std::size_t items,
                   buffer_view& view) {
    if (!view.acquire(object, contiguous)) {
        return false;
    }
    // The total length alone is not enough: an array of single bytes could have the right number
    // of bytes, and it is refused by its item size. The format itself is not examined.
    if (view.view().itemsize != static_cast<Py_ssize_t>(pixel_bytes) ||
        view.size() != items * pixel_bytes) {
        PyErr_Format(PyExc_ValueError, "%s(): %s is %zu items of 4 bytes, not %zd bytes of %zd",
                     function, name, items, view.view().len, view.view().itemsize);
        return false;
    }
    return true;
}

// The master palette's colours: the buffer's, or the built-in ones for None.
bool master_colors(const char* function, PyObject* object,
                   std::array<std::uint32_t, fit::colors>& rgb) {
    if (object == Py_None) {
        std::copy_n(picture::built_in_palette(), fit::colors, rgb.begin());
        return true;
    }
    buffer_view view;
    if (!acquire_words(function, "master_palette", object, fit::colors, view)) {
        return false;
    }
    // The lengths agree because acquire_words has checked for exactly fit::colors items. The view
    // ends on return, so the caller keeps only the copy.
    std::memcpy(rgb.data(), view.bytes(), sizeof rgb);
    return true;
}

// Copies the data into a new bytes object; null with the exception set if that fails.
PyObject* bytes_of(std::span<const std::uint8_t> data) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                     static_cast<Py_ssize_t>(data.size()));
}

// A picture's entries, copied: the search runs without the GIL, away from the caller's buffer.
bool picture_entries(PyObject* object, std::size_t number, std::vector<std::uint8_t>& pixels) {
    buffer_view view;
    if (!view.acquire(object, PyBUF_C_CONTIGUOUS)) {
        return false;
    }
    if (view.size() != fit::screen_pixels) {
        PyErr_Format(PyExc_ValueError, "import_screens(): picture %zu is %zu bytes, not %d", number,
                     view.size(), fit::screen_pixels);
        return false;
    }
    pixels.assign(view.bytes(), view.bytes() + view.size());
    // The copy is tested, not the buffer, so what passed here is exactly what the search will
    // read. fit::empty itself is allowed and is the largest value accepted.
    for (const std::uint8_t entry : pixels) {
        if (entry > fit::empty) {
            PyErr_Format(PyExc_ValueError,
                         "import_screens(): picture %zu holds %u, not a master-palette entry",
                         number, entry);
            return false;
        }
    }
    return true;
}

// None succeeds and leaves the optional unset, which is how the search is told that no table was
// given.
bool given_table(PyObject* object, std::optional<fit::table>& table) {
    if (object == Py_None) {
        return true;
    }
    buffer_view view;
    if (!view.acquire(object, PyBUF_C_CONTIGUOUS)) {
        return false;
    }
    fit::table entries;
    if (view.size() != entries.size()) {
        PyErr_Format(PyExc_ValueError, "import_screens(): table is %zu bytes, not %zu", view.size(),
                     entries.size());
        return false;
    }
    std::copy(view.bytes(), view.bytes() + view.size(), entries.begin());
    for (const std::uint8_t entry : entries) {
        if (entry > fit::empty) {
            PyErr_Format(PyExc_ValueError, "import_screens(): table holds %u, past %d", entry,
                         fit::empty);
            return false;
        }
    }
    // Assigned only after the length and each entry have passed, so a failure leaves the optional
    // unset.
    table = entries;
    return true;
}

bool given_backdrop(PyObject* object, std::optional<int>& backdrop) {
    if (object == Py_None) {
        return true;
    }
    const long value = PyLong_AsLong(object);
    // A real -1 sets no exception and goes on to the range test, where it becomes a ValueError; a
    // failed conversion keeps its own exception.
    if (value == -1 && PyErr_Occurred()) {
        return false;
    }
    if (value < 0 || value > fit::empty) {
        PyErr_Format(PyExc_ValueError, "import_screens(): backdrop %ld is not 0 to %d", value,
                     fit::empty);
        return false;
    }
    backdrop = static_cast<int>(value);
    return true;
}

// The pattern table kept (None for an empty one), the first free slot and whether tile 0 is
// the blank tile.
bool kept_tiles(PyObject* const* arguments, fit::kept_tiles& kept) {
    // The indices are relative: import_screens passes its arguments from the fourth on, so 0, 1
    // and 2 here are its 3, 4 and 5.
    if (arguments[0] != Py_None) {
        buffer_view view;
        if (!view.acquire(arguments[0], PyBUF_C_CONTIGUOUS)) {
            return false;
        }
        // A shorter table is accepted if it holds whole tiles, and fills the start of kept.table:
        // 32 bytes are two tiles, while 40 leave a remainder of 8 and are refused.
        if (view.size() > kept.table.size() || view.size() % 16 != 0) {
            PyErr_Format(PyExc_ValueError,
                         "import_screens(): tiles is %zu bytes, not 16 a tile up to %zu",
                         view.size(), kept.table.size());
            return false;
        }
        std::copy(view.bytes(), view.bytes() + view.size(), kept.table.begin());
    }
    const long first = PyLong_AsLong(arguments[1]);
    if (first == -1 && PyErr_Occurred()) {
        return false;
    }
    // The upper bound is exclusive, so at least one slot remains from first to the end of the
    // table.
    if (first < 0 || first >= fit::max_tiles) {
        PyErr_Format(PyExc_ValueError, "import_screens(): first tile %ld is not 0 to %d", first,
                     fit::max_tiles - 1);
        return false;
    }
    // Any object is accepted for its truth value; -1 means that evaluating it raised an exception.
    const int blank = PyObject_IsTrue(arguments[2]);
    if (blank < 0) {
        return false;
    }
    kept.first = static_cast<int>(first);
    kept.blank = blank != 0;
    return true;
}

PyObject* areas_of(const std::vector<fit::area_colors_of>& areas) {
    // The slots of a new tuple start as null and its deallocation skips those, so an early return
    // may drop it half filled.
    py_ref list(PyTuple_New(static_cast<Py_ssize_t>(areas.size())));
    if (!list) {
        return nullptr;
    }
    for (std::size_t k = 0; k < areas.size(); ++k) {
        py_ref colors(bytes_of(areas[k].colors));
        // If colors is null, nothing more is built and the first exception stands. The O format
        // takes a reference of its own, so colors still releases its one.
        py_ref area(colors ? Py_BuildValue("(iO)", areas[k].area, colors.get()) : nullptr);
        if (!area) {
            return nullptr;
        }
        // PyTuple_SET_ITEM takes over the reference, hence release() rather than get().
        PyTuple_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), area.release());
    }
    return list.release();
}

PyObject* success(const fit::outcome& result) {
    py_ref screens(PyTuple_New(static_cast<Py_ssize_t>(result.screens.size())));
    if (!screens) {
        return nullptr;
    }
    for (std::size_t k = 0; k < result.screens.size(); ++k) {
        py_ref nametable(bytes_of(result.screens[k].nametable));
        // Each step runs only if the one before it succeeded, so a single test of screen covers
        // all three and no Python call is made with an exception pending.
        py_ref palette(nametable ? bytes_of(result.screens[k].palette) : nullptr);
        py_ref screen(palette ? PyTuple_Pack(2, nametable.get(), palette.get()) : nullptr);
        if (!screen) {
            return nullptr;
        }
        PyTuple_SET_ITEM(screens.get(), static_cast<Py_ssize_t>(k), screen.release());
    }
    py_ref table(bytes_of(result.pattern_table));
    if (!table) {
        return nullptr;
    }
    // The result is ("ok", pattern table, tile count, screens), each screen being a (nametable,
    // palette) pair of bytes.
    return Py_BuildValue("(sOiO)", reasons[0], table.get(), result.tiles, screens.get());
}

PyObject* refusal(const fit::outcome& result) {
    py_ref areas(areas_of(result.areas));
    if (!areas) {
        return nullptr;
    }
    // The kind is used as an index, so a new fit::failure value needs its text at the same place
    // in reasons. The cast of picture matters because n reads a Py_ssize_t from variadic
    // arguments, which are not converted.
    return Py_BuildValue("(snOiO)", reasons[static_cast<int>(result.kind)],
                         static_cast<Py_ssize_t>(result.picture), areas.get(), result.needed,
                         result.tiles_before ? Py_True : Py_False);
}

}  // namespace

PyObject* master_entries(PyObject*, PyObject* const* arguments, Py_ssize_t count) {
    std::array<std::uint32_t, fit::colors> rgb;
    if (!check_count("master_entries", 1, count) ||
        !master_colors("master_entries", arguments[0], rgb)) {
        return nullptr;
    }
    py_ref colors(PyTuple_New(fit::colors));
    if (!colors) {
        return nullptr;
    }
    for (int k = 0; k < fit::colors; ++k) {
        // Drops the top byte, so a colour stored as 0xFF123456 is returned as 0x123456.
        PyObject* color = PyLong_FromUnsignedLong(rgb[k] & 0xFFFFFFu);
        if (color == nullptr) {
            return nullptr;
        }
        PyTuple_SET_ITEM(colors.get(), k, color);
    }
    py_ref chosen(bytes_of(fit::data_entries(rgb)));
    if (!chosen) {
        return nullptr;
    }
    return PyTuple_Pack(2, colors.get(), chosen.get());
}

PyObject* entries(PyObject*, PyObject* const* arguments, Py_ssize_t count) {
    std::array<std::uint32_t, fit::colors> rgb;
    if (!check_count("entries", 2, count) || !master_colors("entries", arguments[1], rgb)) {
        return nullptr;
    }
    buffer_view keys;
    if (!acquire_words("entries", "keys", arguments[0], fit::screen_pixels, keys)) {
        return nullptr;
    }
    std::vector<std::uint32_t> copied(fit::screen_pixels);
    std::memcpy(copied.data(), keys.bytes(), keys.size());
    // The copy is all that is needed from here on, so the caller's buffer is given back before the
    // colours are looked up.
    keys.release();
    try {
        const fit::indexed found = fit::index_colors(copied, rgb);
        py_ref pixels(bytes_of(found.pixels));
        if (!pixels) {
            return nullptr;
        }
        // all_opaque is the marker for no clear pixel; Python sees it as -1, which cannot be
        // mistaken for a pixel index.
        const Py_ssize_t clear =
            found.first_clear == fit::all_opaque ? -1 : static_cast<Py_ssize_t>(found.first_clear);
        return Py_BuildValue("(Onn)", pixels.get(), static_cast<Py_ssize_t>(found.missing_pixels),
                             clear);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

PyObject* import_screens(PyObject*, PyObject* const* arguments, Py_ssize_t count) {
    // Three arguments or six are accepted. Any other count goes to check_count, whose message
    // therefore names six.
    if (count != 3 && !check_count("import_screens", 6, count)) {
        return nullptr;
    }
    std::optional<fit::table> table;
    std::optional<int> backdrop;
    // Keeps its default values when only three arguments are given.
    fit::kept_tiles kept;
    if (!given_table(arguments[1], table) || !given_backdrop(arguments[2], backdrop) ||
        (count == 6 && !kept_tiles(arguments + 3, kept))) {
        return nullptr;
    }
    // A list or tuple is returned as itself, not copied, so a list can still change while the loop
    // below runs.
    py_ref sequence(PySequence_Fast(arguments[0], "import_screens(): pictures is a sequence"));
    if (!sequence) {
        return nullptr;
    }
    try {
        // Each picture is held while its buffer is read: an exporter may run code that
        // changes the list.
        std::vector<std::vector<std::uint8_t>> pixels;
        // The size is read again each round, because reading a picture may have shortened the
        // list.
        for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(sequence.get()); ++k) {
            const py_ref item = py_ref::borrow(PySequence_Fast_GET_ITEM(sequence.get(), k));
            pixels.emplace_back();
            if (!picture_entries(item.get(), static_cast<std::size_t>(k), pixels.back())) {
                return nullptr;
            }
        }
        // These spans point into pixels, which has to stay alive and unchanged until the search
        // has returned.
        std::vector<std::span<const std::uint8_t>> views(pixels.begin(), pixels.end());
        fit::outcome result;
        bool out_of_memory = false;
        // The exception is caught inside the block without the GIL: if it escaped, it would skip
        // Py_END_ALLOW_THREADS, and the code after it would use Python objects without holding the
        // lock.
        Py_BEGIN_ALLOW_THREADS try {
            result = fit::import_screens(views, table, backdrop, kept);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
        // The Python error is set only here, once the GIL is held again; inside the block a plain
        // flag has to do.
        Py_END_ALLOW_THREADS if (out_of_memory) { return PyErr_NoMemory(); }
        return result.kind == fit::failure::none ? success(result) : refusal(result);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}
