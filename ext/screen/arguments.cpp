#include "screen/arguments.hpp"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "picture/buffer_format.hpp"
#include "picture/palette.hpp"
#include "python/py_ref.hpp"

namespace {

using picture::screen_height;
using picture::screen_width;

// What each argument must be, for the messages that name it.
struct expectation {
    parameter which;
    const char* text;
};

constexpr expectation expectations[] = {
    {parameter::pattern_tables,
     "bytes, bytearray, memoryview or a one-dimensional uint8 array of 4096 or 8192 bytes"},
    {parameter::nametables,
     "bytes, bytearray, memoryview or a one-dimensional uint8 array of 1024, 2048 or 4096 "
     "bytes"},
    {parameter::palette,
     "bytes, bytearray, memoryview or a one-dimensional uint8 array of 16 or 32 bytes"},
    {parameter::oam,
     "None, or bytes, bytearray, memoryview or a one-dimensional uint8 array of 256 bytes"},
    {parameter::scroll, "a pair of ints (x, y) or an integer array of shape (240, 2)"},
    {parameter::mirroring, "'horizontal' or 'vertical'"},
    {parameter::background_table, "0 or 1"},
    {parameter::sprite_table, "0 or 1"},
    {parameter::sprite_size, "8 or 16"},
    {parameter::sprite_limit, "None or an int of at least 0"},
    {parameter::show_left_background, "true or false"},
    {parameter::show_left_sprites, "true or false"},
    {parameter::rows, "None or a pair of ints (first, stop) with 0 <= first <= stop <= 240"},
    {parameter::out, "a writable 240 x 256 array of uint32"},
    {parameter::master_palette, "None or a one-dimensional array of 64 uint32 pixels"},
};
static_assert(std::size(expectations) == parameter_count);

const char* expected(parameter which) { return expectations[static_cast<std::size_t>(which)].text; }

// "render_screen() argument 'NAME' must be EXPECTED, not WHAT", with WHAT the argument's type.
bool wrong_type(parameter which, PyObject* argument) {
    PyErr_Format(PyExc_TypeError, "render_screen() argument '%s' must be %s, not %.200s",
                 parameter_name(which), expected(which), Py_TYPE(argument)->tp_name);
    return false;
}

// The same, with WHAT saying what the argument holds.
bool wrong_value(parameter which, const char* format, ...) {
    char what[200];
    va_list values;
    va_start(values, format);
    PyOS_vsnprintf(what, sizeof what, format, values);
    va_end(values);
    PyErr_Format(PyExc_ValueError, "render_screen() argument '%s' must be %s, not %s",
                 parameter_name(which), expected(which), what);
    return false;
}

// Formats of one unsigned byte.
bool is_byte_format(const char* format) {
    if (format == nullptr) {
        return true;
    }
    if (*format == '@' || *format == '=' || *format == '<' || *format == '>' || *format == '!') {
        ++format;
    }
    return std::strcmp(format, "B") == 0;
}

// Copies the n items of a one-dimensional view, stride apart, into to.
void copy_items(const Py_buffer& view, std::size_t item_size, std::uint8_t* to) {
    const std::size_t count = static_cast<std::size_t>(view.shape[0]);
    const Py_ssize_t stride = view.strides ? view.strides[0] : view.itemsize;
    if (stride == static_cast<Py_ssize_t>(item_size)) {
        std::memcpy(to, view.buf, count * item_size);
        return;
    }
    auto from = reinterpret_cast<std::uintptr_t>(view.buf);
    for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(to + k * item_size, reinterpret_cast<const void*>(from), item_size);
        from += static_cast<std::uintptr_t>(stride);
    }
}

// A buffer view of the argument; a TypeError naming it when it has none.
bool acquire_view(PyObject* argument, parameter which, buffer_view& view, int flags) {
    if (!PyObject_CheckBuffer(argument)) {
        return wrong_type(which, argument);
    }
    return view.acquire(argument, flags);
}

bool read_index(PyObject* argument, parameter which, Py_ssize_t& result) {
    if (!PyIndex_Check(argument)) {
        return wrong_type(which, argument);
    }
    result = PyNumber_AsSsize_t(argument, PyExc_OverflowError);
    if (result == -1 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            py_ref text(PyObject_Repr(argument));
            return text && wrong_value(which, "%.100s", PyUnicode_AsUTF8(text.get()));
        }
        return false;
    }
    return true;
}

// An int of any size reduced modulo world, the result from 0 to world - 1.
bool reduce_int(PyObject* argument, int world, std::uint16_t& result) {
    if (PyLong_CheckExact(argument)) {
        // The usual int, reduced here: a Python int for the modulus would be allocated.
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(argument, &overflow);
        if (overflow == 0) {
            result = static_cast<std::uint16_t>(((value % world) + world) % world);
            return true;
        }
    }
    if (!PyIndex_Check(argument)) {
        return wrong_type(parameter::scroll, argument);
    }
    py_ref value(PyNumber_Index(argument));
    if (!value) {
        return false;
    }
    py_ref modulus(PyLong_FromLong(world));
    py_ref reduced(modulus ? PyNumber_Remainder(value.get(), modulus.get()) : nullptr);
    if (!reduced) {
        return false;
    }
    result = static_cast<std::uint16_t>(PyLong_AsLong(reduced.get()));
    return true;
}

// Integer item formats, in either byte order: the letter's size comes from the view's item
// size; swapped is set for items stored the other way round from this machine's.
bool integer_format(const char* format, bool& is_signed, bool& swapped) {
    is_signed = false;
    swapped = false;
    if (format == nullptr) {
        return true;
    }
    constexpr bool little_endian = std::endian::native == std::endian::little;
    if (*format == '<' || *format == '>' || *format == '!') {
        swapped = (*format == '<') != little_endian;
        ++format;
    } else if (*format == '@' || *format == '=') {
        ++format;
    }
    if (format[0] == 0 || format[1] != 0 || std::strchr("bBhHiIlLqQnN", format[0]) == nullptr) {
        return false;
    }
    is_signed = std::strchr("bhilqn", format[0]) != nullptr;
    return true;
}

template <class T>
T byte_swapped(T value) {
    if constexpr (sizeof(T) == 1) {
        return value;
    } else {
        using bits = std::make_unsigned_t<T>;
        auto word = static_cast<bits>(value);
        bits reversed = 0;
        for (std::size_t k = 0; k < sizeof(T); ++k) {
            reversed = static_cast<bits>((reversed << 8) | (word & 0xFF));
            word = static_cast<bits>(word >> 8);
        }
        return static_cast<T>(reversed);
    }
}

// An item of type T reduced modulo world (a constant, so that the remainder is a
// multiplication), the result from 0 to world - 1.
template <class T, bool swapped, int world>
std::uint16_t reduce_item(std::uintptr_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    if constexpr (swapped) {
        value = byte_swapped(value);
    }
    if constexpr (std::is_signed_v<T>) {
        const auto wide = static_cast<std::int64_t>(value);
        return static_cast<std::uint16_t>(((wide % world) + world) % world);
    } else {
        return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) % world);
    }
}

// Every scanline's scroll from items of type T (byte-swapped first if swapped): x at
// x_at + row_stride * line, y column_stride further on.
template <class T, bool swapped>
void reduce_scroll(std::uintptr_t x_at, std::intptr_t row_stride, std::intptr_t column_stride,
                   picture::screen_scene& scene) {
    for (int line = 0; line < screen_height; ++line) {
        scene.scroll_x[line] = reduce_item<T, swapped, picture::world_width>(x_at);
        scene.scroll_y[line] = reduce_item<T, swapped, picture::world_height>(
            x_at + static_cast<std::uintptr_t>(column_stride));
        x_at += static_cast<std::uintptr_t>(row_stride);
    }
}

using scroll_reader = void (*)(std::uintptr_t, std::intptr_t, std::intptr_t,
                               picture::screen_scene&);

template <bool swapped>
constexpr scroll_reader readers_of_order[2][4] = {
    {reduce_scroll<std::uint8_t, swapped>, reduce_scroll<std::uint16_t, swapped>,
     reduce_scroll<std::uint32_t, swapped>, reduce_scroll<std::uint64_t, swapped>},
    {reduce_scroll<std::int8_t, swapped>, reduce_scroll<std::int16_t, swapped>,
     reduce_scroll<std::int32_t, swapped>, reduce_scroll<std::int64_t, swapped>},
};

// The reader of each item size, unsigned then signed, in this machine's byte order and the
// other.
constexpr const scroll_reader (*scroll_readers[2])[4] = {readers_of_order<false>,
                                                         readers_of_order<true>};

constexpr int scroll_worlds[2] = {picture::world_width, picture::world_height};

bool scroll_from_array(PyObject* argument, picture::screen_scene& scene) {
    buffer_view view;
    if (!view.acquire(argument, PyBUF_RECORDS_RO)) {
        return false;
    }
    const Py_buffer& array = view.view();
    bool is_signed = false;
    bool swapped = false;
    const Py_ssize_t item = array.itemsize;
    if (!integer_format(array.format, is_signed, swapped) ||
        (item != 1 && item != 2 && item != 4 && item != 8)) {
        PyErr_Format(PyExc_TypeError,
                     "render_screen() argument 'scroll' must be %s, not an array of format '%s'",
                     expected(parameter::scroll), array.format ? array.format : "B");
        return false;
    }
    const bool pair = array.ndim == 1 && array.shape[0] == 2;
    const bool per_line = array.ndim == 2 && array.shape[0] == screen_height && array.shape[1] == 2;
    if (!pair && !per_line) {
        if (array.ndim == 2) {
            return wrong_value(parameter::scroll, "an array of shape (%zd, %zd)", array.shape[0],
                               array.shape[1]);
        }
        return wrong_value(parameter::scroll, "an array of %d dimension(s)", array.ndim);
    }
    const Py_ssize_t column_stride = array.strides ? array.strides[array.ndim - 1] : item;
    const Py_ssize_t row_stride = !per_line ? 0 : array.strides ? array.strides[0] : 2 * item;
    const int size_class = item == 1 ? 0 : item == 2 ? 1 : item == 4 ? 2 : 3;
    scroll_readers[swapped ? 1 : 0][is_signed ? 1 : 0][size_class](
        reinterpret_cast<std::uintptr_t>(array.buf), row_stride, column_stride, scene);
    return true;
}

}  // namespace

bool copy_bytes(PyObject* argument, parameter which, std::span<const std::size_t> lengths,
                std::uint8_t* to, std::size_t& size) {
    buffer_view view;
    if (!acquire_view(argument, which, view, PyBUF_RECORDS_RO)) {
        return false;
    }
    const Py_buffer& bytes = view.view();
    if (bytes.ndim != 1 || bytes.itemsize != 1 || !is_byte_format(bytes.format)) {
        PyErr_Format(PyExc_TypeError,
                     "render_screen() argument '%s' must be %s, not a buffer of %d dimension(s) "
                     "of format '%s'",
                     parameter_name(which), expected(which), bytes.ndim,
                     bytes.format ? bytes.format : "B");
        return false;
    }
    size = static_cast<std::size_t>(bytes.shape[0]);
    for (std::size_t length : lengths) {
        if (size == length) {
            copy_items(bytes, 1, to);
            return true;
        }
    }
    return wrong_value(which, "%zu bytes", size);
}

bool convert_scroll(PyObject* argument, picture::screen_scene& scene) {
    if (PyObject_CheckBuffer(argument)) {
        return scroll_from_array(argument, scene);
    }
    if (!PyTuple_Check(argument) && !PyList_Check(argument)) {
        return wrong_type(parameter::scroll, argument);
    }
    py_ref items(PySequence_Tuple(argument));
    if (!items) {
        return false;
    }
    if (PyTuple_GET_SIZE(items.get()) != 2) {
        return wrong_value(parameter::scroll, "a sequence of %zd items",
                           PyTuple_GET_SIZE(items.get()));
    }
    std::uint16_t reduced[2];
    for (int axis = 0; axis < 2; ++axis) {
        if (!reduce_int(PyTuple_GET_ITEM(items.get(), axis), scroll_worlds[axis], reduced[axis])) {
            return false;
        }
    }
    std::fill(std::begin(scene.scroll_x), std::end(scene.scroll_x), reduced[0]);
    std::fill(std::begin(scene.scroll_y), std::end(scene.scroll_y), reduced[1]);
    return true;
}

bool convert_choice(PyObject* argument, parameter which, std::span<const int> choices,
                    int& result) {
    Py_ssize_t value = 0;
    if (!read_index(argument, which, value)) {
        return false;
    }
    for (int choice : choices) {
        if (value == choice) {
            result = choice;
            return true;
        }
    }
    return wrong_value(which, "%zd", value);
}

bool convert_mirroring(PyObject* argument, picture::mirroring& result) {
    struct mode_name {
        const char* name;
        picture::mirroring mode;
    };
    constexpr mode_name modes[] = {
        {"horizontal", picture::mirroring::horizontal},
        {"vertical", picture::mirroring::vertical},
    };
    if (!PyUnicode_Check(argument)) {
        return wrong_type(parameter::mirroring, argument);
    }
    for (const mode_name& mode : modes) {
        if (PyUnicode_CompareWithASCIIString(argument, mode.name) == 0) {
            result = mode.mode;
            return true;
        }
    }
    py_ref text(PyObject_Repr(argument));
    return text && wrong_value(parameter::mirroring, "%.100s", PyUnicode_AsUTF8(text.get()));
}

bool convert_sprite_limit(PyObject* argument, std::size_t& result) {
    if (argument == Py_None) {
        result = picture::sprite_count;
        return true;
    }
    if (!PyIndex_Check(argument)) {
        return wrong_type(parameter::sprite_limit, argument);
    }
    py_ref value(PyNumber_Index(argument));
    if (!value) {
        return false;
    }
    // A limit past every sprite, however large, draws them all, as None does.
    int overflow = 0;
    const long long limit = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
    if (overflow == 0 && limit == -1 && PyErr_Occurred()) {
        return false;
    }
    if (overflow > 0) {
        result = picture::sprite_count;
        return true;
    }
    if (overflow < 0 || limit < 0) {
        py_ref text(PyObject_Repr(value.get()));
        return text && wrong_value(parameter::sprite_limit, "%.100s", PyUnicode_AsUTF8(text.get()));
    }
    result = std::min(static_cast<std::size_t>(limit), picture::sprite_count);
    return true;
}

bool convert_flag(PyObject* argument, bool& result) {
    const int truth = PyObject_IsTrue(argument);
    if (truth < 0) {
        return false;
    }
    result = truth != 0;
    return true;
}

bool convert_rows(PyObject* argument, int& first, int& stop) {
    if (argument == Py_None) {
        first = 0;
        stop = screen_height;
        return true;
    }
    if (!PyTuple_Check(argument) && !PyList_Check(argument)) {
        return wrong_type(parameter::rows, argument);
    }
    py_ref items(PySequence_Tuple(argument));
    if (!items) {
        return false;
    }
    if (PyTuple_GET_SIZE(items.get()) != 2) {
        return wrong_value(parameter::rows, "a sequence of %zd items",
                           PyTuple_GET_SIZE(items.get()));
    }
    Py_ssize_t bounds[2];
    for (int k = 0; k < 2; ++k) {
        if (!read_index(PyTuple_GET_ITEM(items.get(), k), parameter::rows, bounds[k])) {
            return false;
        }
    }
    if (bounds[0] < 0 || bounds[0] > bounds[1] || bounds[1] > screen_height) {
        return wrong_value(parameter::rows, "(%zd, %zd)", bounds[0], bounds[1]);
    }
    first = static_cast<int>(bounds[0]);
    stop = static_cast<int>(bounds[1]);
    return true;
}

bool convert_master_palette(PyObject* argument, std::uint32_t* pixels) {
    buffer_view view;
    if (!acquire_view(argument, parameter::master_palette, view, PyBUF_RECORDS_RO)) {
        return false;
    }
    const Py_buffer& array = view.view();
    const char* format = array.format ? array.format : "B";
    if (array.ndim != 1 || array.itemsize != 4 ||
        !buffer_format::check_pixel_format(format).accepted()) {
        PyErr_Format(PyExc_TypeError,
                     "render_screen() argument 'master_palette' must be %s, not a buffer of %d "
                     "dimension(s) of format '%s'",
                     expected(parameter::master_palette), array.ndim, format);
        return false;
    }
    if (array.shape[0] != static_cast<Py_ssize_t>(picture::palette_size)) {
        return wrong_value(parameter::master_palette, "%zd pixels", array.shape[0]);
    }
    copy_items(array, 4, reinterpret_cast<std::uint8_t*>(pixels));
    return true;
}

bool acquire_out(PyObject* argument, buffer_view& view, picture::pixel_grid& grid) {
    if (!acquire_view(argument, parameter::out, view, PyBUF_RECORDS)) {
        if (!PyObject_CheckBuffer(argument)) {
            return false;
        }
        // Refused as writable: say so when the buffer is there to read.
        PyObject* refusal = PyErr_GetRaisedException();
        buffer_view readable;
        if (readable.acquire(argument, PyBUF_RECORDS_RO)) {
            Py_XDECREF(refusal);
            return wrong_value(parameter::out, "a read-only buffer");
        }
        PyErr_Clear();
        PyErr_SetRaisedException(refusal);
        return false;
    }
    const Py_buffer& array = view.view();
    const char* format = array.format ? array.format : "B";
    if (array.ndim != 2 || array.itemsize != 4 ||
        !buffer_format::check_pixel_format(format).accepted()) {
        PyErr_Format(PyExc_TypeError,
                     "render_screen() argument 'out' must be %s, not a buffer of %d dimension(s) "
                     "of format '%s'",
                     expected(parameter::out), array.ndim, format);
        return false;
    }
    if (array.shape[0] != screen_height || array.shape[1] != screen_width) {
        return wrong_value(parameter::out, "an array of shape (%zd, %zd)", array.shape[0],
                           array.shape[1]);
    }
    grid = {static_cast<std::byte*>(array.buf),
            array.shape[0],
            array.shape[1],
            array.strides ? array.strides[0] : screen_width * 4,
            array.strides ? array.strides[1] : 4,
            true};
    return true;
}
