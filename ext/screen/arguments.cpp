/*
 * Turns Python arguments into plain C++ values for the screen code. A converter checks the
 * argument's kind, reads it through a buffer view or an int conversion, then checks its shape or
 * range; it returns false with a Python exception set when a step fails. The wrong_ helpers build
 * their messages from one table of expectations. Array data are copied out along their strides, so
 * those views end with the call, but the grid from acquire_out points into a view that the caller
 * must keep. Scroll values are wrapped into the world, not refused for their size.
 */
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

// Indexed by the value of parameter, so the entries must stand in the order of that enum. The
// assertion below checks their number, not their order.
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
    {parameter::show_background, "true or false"},
    {parameter::show_sprites, "true or false"},
    {parameter::greyscale, "true or false"},
    {parameter::emphasis, "an int from 0 to 7 (bit 0 red, bit 1 green, bit 2 blue)"},
    {parameter::ctrl, "None or an int from 0 to 255, the PPUCTRL byte"},
    {parameter::mask, "None or an int from 0 to 255, the PPUMASK byte"},
    {parameter::rows, "None or a pair of ints (first, stop) with 0 <= first <= stop <= 240"},
    {parameter::out, "a writable 240 x 256 array of uint32"},
    {parameter::master_palette,
     "None, or an array of 64 uint32 pixels, or of 512 (shape (512,) or (8, 64): 64 for each "
     "emphasis)"},
};
static_assert(std::size(expectations) == parameter_count);

const char* expected(parameter which) { return expectations[static_cast<std::size_t>(which)].text; }

// "FUNCTION() argument 'NAME' must be EXPECTED, not WHAT", with WHAT the argument's type.
bool wrong_type(const char* function, parameter which, PyObject* argument) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", function,
                 parameter_name(which), expected(which), Py_TYPE(argument)->tp_name);
    // Returning false lets a converter report and fail in one return statement; the other wrong_
    // helpers do the same.
    return false;
}

// The same, with WHAT saying what the argument holds.
bool wrong_value(const char* function, parameter which, const char* format, ...) {
    // PyOS_vsnprintf cuts longer text to fit and still ends it with a null. The format is a C
    // printf format, not one of PyErr_Format's.
    char what[200];
    va_list values;
    va_start(values, format);
    PyOS_vsnprintf(what, sizeof what, format, values);
    va_end(values);
    PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be %s, not %s", function,
                 parameter_name(which), expected(which), what);
    return false;
}

// The same, for a buffer of the wrong kind.
bool wrong_buffer(const char* function, parameter which, const Py_buffer& view) {
    PyErr_Format(PyExc_TypeError,
                 "%s() argument '%s' must be %s, not a buffer of %d dimension(s) of format '%s'",
                 function, parameter_name(which), expected(which), view.ndim,
                 view.format ? view.format : "B");
    return false;
}

// Formats of one unsigned byte.
bool is_byte_format(const char* format) {
    // In the buffer protocol a missing format means unsigned bytes.
    if (format == nullptr) {
        return true;
    }
    // Byte order makes no difference to a single byte, so a prefix is skipped: "<B" passes like
    // "B", while "b" and "c" are refused.
    if (*format == '@' || *format == '=' || *format == '<' || *format == '>' || *format == '!') {
        ++format;
    }
    return std::strcmp(format, "B") == 0;
}

// Copies count items, stride apart from the address from on, into to.
void copy_strided(std::uintptr_t from, Py_ssize_t stride, std::size_t count, std::size_t item_size,
                  std::uint8_t* to) {
    // Packed items go in one copy; any other stride, zero and negative included, takes the loop.
    if (stride == static_cast<Py_ssize_t>(item_size)) {
        std::memcpy(to, reinterpret_cast<const void*>(from), count * item_size);
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(to + k * item_size, reinterpret_cast<const void*>(from), item_size);
        // Unsigned arithmetic makes a negative stride wrap to a step back: -1 becomes the largest
        // value, and adding it subtracts one. Keeping the address as an integer also avoids
        // forming a pointer outside the buffer after the last item.
        from += static_cast<std::uintptr_t>(stride);
    }
}

// Copies the items of a one-dimensional view into to.
void copy_items(const Py_buffer& view, std::size_t item_size, std::uint8_t* to) {
    // A view without strides is packed, so its step is the item size. The view must carry a shape,
    // which the PyBUF_RECORDS flags ask for.
    copy_strided(reinterpret_cast<std::uintptr_t>(view.buf),
                 view.strides ? view.strides[0] : view.itemsize,
                 static_cast<std::size_t>(view.shape[0]), item_size, to);
}

// A buffer view of the argument; a TypeError naming it when it has none.
bool acquire_view(const char* function, PyObject* argument, parameter which, buffer_view& view,
                  int flags) {
    // Tested beforehand so that an object with no buffer gets a message naming the argument. If an
    // exporter refuses later, its own exception is left in place.
    if (!PyObject_CheckBuffer(argument)) {
        return wrong_type(function, which, argument);
    }
    return view.acquire(argument, flags);
}

// Reads an int, or an object with __index__, into a Py_ssize_t. A value too large for that type
// becomes a ValueError showing its repr, so 10**30 is reported like another value out of range;
// other exceptions pass through unchanged.
bool read_index(const char* function, PyObject* argument, parameter which, Py_ssize_t& result) {
    if (!PyIndex_Check(argument)) {
        return wrong_type(function, which, argument);
    }
    // Naming an exception type makes a too large value raise; with null it would be clamped
    // silently.
    result = PyNumber_AsSsize_t(argument, PyExc_OverflowError);
    // -1 is both a valid value and the error mark, so only a pending exception tells them apart.
    if (result == -1 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            py_ref text(PyObject_Repr(argument));
            // If the repr itself failed, text is null and that exception is the one reported.
            return text && wrong_value(function, which, "%.100s", PyUnicode_AsUTF8(text.get()));
        }
        return false;
    }
    return true;
}

// An int of any size reduced modulo world, the result from 0 to world - 1.
bool reduce_int(const char* function, PyObject* argument, int world, std::uint16_t& result) {
    if (PyLong_CheckExact(argument)) {
        // The usual int, reduced here: a Python int for the modulus would be allocated.
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(argument, &overflow);
        if (overflow == 0) {
            // C++ gives a remainder the sign of the dividend, so world is added and the remainder
            // taken again. With a world of 10, -3 goes to -3, 7, 7, and 5 goes to 5, 15, 5.
            result = static_cast<std::uint16_t>(((value % world) + world) % world);
            return true;
        }
    }
    if (!PyIndex_Check(argument)) {
        return wrong_type(function, parameter::scroll, argument);
    }
    // Reached by ints too large for long long, by int subclasses and by objects with __index__;
    // the last are turned into an int here.
    py_ref value(PyNumber_Index(argument));
    if (!value) {
        return false;
    }
    py_ref modulus(PyLong_FromLong(world));
    // Python's remainder takes the sign of the divisor, so a negative value already lands from 0
    // to world - 1 and needs no second step. If the modulus could not be made, its exception is
    // still set.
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
        // '!' is network order, which is big-endian, so it counts as '>'. On a little-endian
        // machine '<' gives false and '>' gives true.
        swapped = (*format == '<') != little_endian;
        ++format;
    } else if (*format == '@' || *format == '=') {
        ++format;
    }
    // Just one letter may be left, so "2h" and record formats are refused. The test for an empty
    // rest is needed because strchr also finds the terminating null.
    if (format[0] == 0 || format[1] != 0 || std::strchr("bBhHiIlLqQnN", format[0]) == nullptr) {
        return false;
    }
    // In these format codes the lower-case letters are the signed types.
    is_signed = std::strchr("bhilqn", format[0]) != nullptr;
    return true;
}

// Reverses the bytes by moving the lowest byte of word onto the end of reversed: 0x1234 gives 0x34
// after the first pass and 0x3412 after the second.
template <class T>
T byte_swapped(T value) {
    if constexpr (sizeof(T) == 1) {
        return value;
    } else {
        using bits = std::make_unsigned_t<T>;
        // Works on the unsigned type so that shifting a negative value right brings in zeros, not
        // copies of the sign.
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
    // Copied, not read through a T pointer, since an array's items need not be aligned for T.
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    if constexpr (swapped) {
        value = byte_swapped(value);
    }
    // Signed items need the same correction for negatives as in reduce_int. Unsigned ones take the
    // other branch, because a 64-bit value above the int64 range would turn negative if it were
    // widened here.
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
    // A row_stride of 0 reads the same two items for each line, which is how a single pair fills
    // the whole screen.
    for (int line = 0; line < screen_height; ++line) {
        scene.scroll_x[line] = reduce_item<T, swapped, picture::world_width>(x_at);
        scene.scroll_y[line] = reduce_item<T, swapped, picture::world_height>(
            x_at + static_cast<std::uintptr_t>(column_stride));
        x_at += static_cast<std::uintptr_t>(row_stride);
    }
}

using scroll_reader = void (*)(std::uintptr_t, std::intptr_t, std::intptr_t,
                               picture::screen_scene&);

// The first index is 1 for signed items, the second is the size class: 0, 1, 2, 3 for 1, 2, 4 and
// 8 bytes. scroll_from_array computes both and must keep to this layout.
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

// Indexed by axis, x first and then y, in the order of the pair that convert_scroll reads.
constexpr int scroll_worlds[2] = {picture::world_width, picture::world_height};

// Accepts a pair or one pair per scanline and picks the matching reader once, so the type is not
// tested again for each item. The scene is written only after format and shape have passed.
bool scroll_from_array(const char* function, PyObject* argument, picture::screen_scene& scene) {
    buffer_view view;
    if (!view.acquire(argument, PyBUF_RECORDS_RO)) {
        return false;
    }
    const Py_buffer& array = view.view();
    bool is_signed = false;
    bool swapped = false;
    const Py_ssize_t item = array.itemsize;
    // The width comes from itemsize because a letter does not fix it: 'l' may be 4 or 8 bytes,
    // depending on the platform and prefix.
    if (!integer_format(array.format, is_signed, swapped) ||
        (item != 1 && item != 2 && item != 4 && item != 8)) {
        PyErr_Format(PyExc_TypeError,
                     "%s() argument 'scroll' must be %s, not an array of format '%s'", function,
                     expected(parameter::scroll), array.format ? array.format : "B");
        return false;
    }
    // The length must be tested after ndim, as shape[0] exists only when there is a dimension.
    const bool pair = array.ndim == 1 && array.shape[0] == 2;
    const bool per_line = array.ndim == 2 && array.shape[0] == screen_height && array.shape[1] == 2;
    if (!pair && !per_line) {
        if (array.ndim == 2) {
            return wrong_value(function, parameter::scroll, "an array of shape (%zd, %zd)",
                               array.shape[0], array.shape[1]);
        }
        return wrong_value(function, parameter::scroll, "an array of %d dimension(s)", array.ndim);
    }
    const Py_ssize_t column_stride = array.strides ? array.strides[array.ndim - 1] : item;
    // For packed int16 items in 240 rows, column_stride is 2 and row_stride is 4. A pair has no
    // rows to step through, hence 0.
    const Py_ssize_t row_stride = !per_line ? 0 : array.strides ? array.strides[0] : 2 * item;
    const int size_class = item == 1 ? 0 : item == 2 ? 1 : item == 4 ? 2 : 3;
    scroll_readers[swapped ? 1 : 0][is_signed ? 1 : 0][size_class](
        reinterpret_cast<std::uintptr_t>(array.buf), row_stride, column_stride, scene);
    return true;
}

}  // namespace

// Writes to only when the length is an allowed one, but sets size before that check, so after a
// false return size may hold a refused length. A stepped or reversed memoryview is accepted too,
// since the copy follows its stride.
bool copy_bytes(const char* function, PyObject* argument, parameter which,
                std::span<const std::size_t> lengths, std::uint8_t* to, std::size_t& size) {
    buffer_view view;
    if (!acquire_view(function, argument, which, view, PyBUF_RECORDS_RO)) {
        return false;
    }
    const Py_buffer& bytes = view.view();
    if (bytes.ndim != 1 || bytes.itemsize != 1 || !is_byte_format(bytes.format)) {
        return wrong_buffer(function, which, bytes);
    }
    size = static_cast<std::size_t>(bytes.shape[0]);
    for (std::size_t length : lengths) {
        if (size == length) {
            copy_items(bytes, 1, to);
            return true;
        }
    }
    return wrong_value(function, which, "%zu bytes", size);
}

bool convert_scroll(const char* function, PyObject* argument, picture::screen_scene& scene) {
    // Buffers are taken first, so an array is judged by its format and shape and is not walked as
    // a sequence.
    if (PyObject_CheckBuffer(argument)) {
        return scroll_from_array(function, argument, scene);
    }
    if (!PyTuple_Check(argument) && !PyList_Check(argument)) {
        return wrong_type(function, parameter::scroll, argument);
    }
    // A tuple of its own keeps both items alive and fixed while __index__ runs Python code, which
    // could change a list passed by the caller.
    py_ref items(PySequence_Tuple(argument));
    if (!items) {
        return false;
    }
    if (PyTuple_GET_SIZE(items.get()) != 2) {
        return wrong_value(function, parameter::scroll, "a sequence of %zd items",
                           PyTuple_GET_SIZE(items.get()));
    }
    // Both axes are reduced before either is stored, so a bad y leaves the scene's scroll
    // untouched.
    std::uint16_t reduced[2];
    for (int axis = 0; axis < 2; ++axis) {
        if (!reduce_int(function, PyTuple_GET_ITEM(items.get(), axis), scroll_worlds[axis],
                        reduced[axis])) {
            return false;
        }
    }
    std::fill(std::begin(scene.scroll_x), std::end(scene.scroll_x), reduced[0]);
    std::fill(std::begin(scene.scroll_y), std::end(scene.scroll_y), reduced[1]);
    return true;
}

// The value goes through read_index, so True counts as 1 and a float is a TypeError. result
// changes only on a match.
bool convert_choice(const char* function, PyObject* argument, parameter which,
                    std::span<const int> choices, int& result) {
    Py_ssize_t value = 0;
    if (!read_index(function, argument, which, value)) {
        return false;
    }
    for (int choice : choices) {
        if (value == choice) {
            result = choice;
            return true;
        }
    }
    return wrong_value(function, which, "%zd", value);
}

bool convert_mirroring(const char* function, PyObject* argument, picture::mirroring& result) {
    struct mode_name {
        const char* name;
        picture::mirroring mode;
    };
    constexpr mode_name modes[] = {
        {"horizontal", picture::mirroring::horizontal},
        {"vertical", picture::mirroring::vertical},
    };
    if (!PyUnicode_Check(argument)) {
        return wrong_type(function, parameter::mirroring, argument);
    }
    for (const mode_name& mode : modes) {
        // The comparison is exact: "Horizontal" or a name with a trailing space is refused.
        if (PyUnicode_CompareWithASCIIString(argument, mode.name) == 0) {
            result = mode.mode;
            return true;
        }
    }
    // The repr puts quotes round the text and escapes control characters, so an empty or odd
    // string can be seen in the message.
    py_ref text(PyObject_Repr(argument));
    return text &&
           wrong_value(function, parameter::mirroring, "%.100s", PyUnicode_AsUTF8(text.get()));
}

// Gives a count from 0 to sprite_count, so the caller needs no separate case for no limit.
// Overflow is sorted by its sign: 10**30 means no limit, while -10**30 is refused like -1.
bool convert_sprite_limit(const char* function, PyObject* argument, std::size_t& result) {
    if (argument == Py_None) {
        result = picture::sprite_count;
        return true;
    }
    if (!PyIndex_Check(argument)) {
        return wrong_type(function, parameter::sprite_limit, argument);
    }
    py_ref value(PyNumber_Index(argument));
    if (!value) {
        return false;
    }
    // A limit past every sprite, however large, draws them all, as None does.
    int overflow = 0;
    const long long limit = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
    // A -1 may be a real value, which the negative test below refuses; only with an exception
    // pending is it a failed conversion.
    if (overflow == 0 && limit == -1 && PyErr_Occurred()) {
        return false;
    }
    if (overflow > 0) {
        result = picture::sprite_count;
        return true;
    }
    if (overflow < 0 || limit < 0) {
        // Shows the int itself and not limit, which does not hold the value after an overflow.
        py_ref text(PyObject_Repr(value.get()));
        return text && wrong_value(function, parameter::sprite_limit, "%.100s",
                                   PyUnicode_AsUTF8(text.get()));
    }
    result = std::min(static_cast<std::size_t>(limit), picture::sprite_count);
    return true;
}

// Takes the truth value of whatever object it is given, so there is no type to refuse and no
// argument to name. An exception raised while finding the truth value is passed on as it is.
bool convert_flag(PyObject* argument, bool& result) {
    const int truth = PyObject_IsTrue(argument);
    if (truth < 0) {
        return false;
    }
    result = truth != 0;
    return true;
}

bool convert_rows(const char* function, PyObject* argument, int& first, int& stop) {
    if (argument == Py_None) {
        first = 0;
        stop = screen_height;
        return true;
    }
    if (!PyTuple_Check(argument) && !PyList_Check(argument)) {
        return wrong_type(function, parameter::rows, argument);
    }
    // Copied for the same reason as in convert_scroll: read_index may run Python code between the
    // two items.
    py_ref items(PySequence_Tuple(argument));
    if (!items) {
        return false;
    }
    if (PyTuple_GET_SIZE(items.get()) != 2) {
        return wrong_value(function, parameter::rows, "a sequence of %zd items",
                           PyTuple_GET_SIZE(items.get()));
    }
    Py_ssize_t bounds[2];
    for (int k = 0; k < 2; ++k) {
        if (!read_index(function, PyTuple_GET_ITEM(items.get(), k), parameter::rows, bounds[k])) {
            return false;
        }
    }
    // The three tests together put both bounds from 0 to screen_height, so the casts to int lose
    // nothing. Equal bounds such as (5, 5) pass as an empty range, and negative ones do not count
    // from the end.
    if (bounds[0] < 0 || bounds[0] > bounds[1] || bounds[1] > screen_height) {
        return wrong_value(function, parameter::rows, "(%zd, %zd)", bounds[0], bounds[1]);
    }
    first = static_cast<int>(bounds[0]);
    stop = static_cast<int>(bounds[1]);
    return true;
}

// Copies 64 pixels in one of three layouts: 64 alone, 512 in a row, or 8 rows of 64. The caller
// must keep emphasis below emphasis_blocks, since it goes into the address without a check here.
bool convert_master_palette(const char* function, PyObject* argument, unsigned emphasis,
                            std::uint32_t* pixels, bool& emphasised) {
    buffer_view view;
    if (!acquire_view(function, argument, parameter::master_palette, view, PyBUF_RECORDS_RO)) {
        return false;
    }
    const Py_buffer& array = view.view();
    const char* format = array.format ? array.format : "B";
    if (array.ndim < 1 || array.ndim > 2 || array.itemsize != 4 ||
        !buffer_format::check_pixel_format(format).accepted()) {
        return wrong_buffer(function, parameter::master_palette, array);
    }
    constexpr auto colours = static_cast<Py_ssize_t>(picture::palette_size);
    constexpr auto blocks = static_cast<Py_ssize_t>(picture::emphasis_blocks);
    // The last dimension steps from one pixel to the next in both the one- and two-dimensional
    // forms.
    const Py_ssize_t column_stride = array.strides ? array.strides[array.ndim - 1] : 4;
    // Block e of the 512: row e of an (8, 64) array, or pixels 64e to 64e + 63 of 512.
    Py_ssize_t block_stride = 0;
    // For emphasis 3 a packed (8, 64) array has a row stride of 256 bytes, so its block starts at
    // byte 768; the flat 512 form steps 64 * 4 = 256 and arrives at the same place.
    if (array.ndim == 2 && array.shape[0] == blocks && array.shape[1] == colours) {
        block_stride = array.strides ? array.strides[0] : 4 * colours;
    } else if (array.ndim == 1 && array.shape[0] == blocks * colours) {
        block_stride = colours * column_stride;
    } else if (array.ndim == 2) {
        return wrong_value(function, parameter::master_palette, "an array of shape (%zd, %zd)",
                           array.shape[0], array.shape[1]);
    } else if (array.shape[0] != colours) {
        return wrong_value(function, parameter::master_palette, "%zd pixels", array.shape[0]);
    }
    emphasised = block_stride != 0;
    // An array of 64 has a single block, so emphasis does not choose anything there.
    const auto block = emphasised ? static_cast<Py_ssize_t>(emphasis) : 0;
    copy_strided(reinterpret_cast<std::uintptr_t>(array.buf) +
                     static_cast<std::uintptr_t>(block * block_stride),
                 column_stride, picture::palette_size, 4, reinterpret_cast<std::uint8_t*>(pixels));
    return true;
}

// A real -1 comes through read_index as a value and is refused by the range test, with its number
// in the message.
bool convert_register(const char* function, PyObject* argument, parameter which, int& result) {
    Py_ssize_t value = 0;
    if (!read_index(function, argument, which, value)) {
        return false;
    }
    if (value < 0 || value > 0xFF) {
        return wrong_value(function, which, "%zd", value);
    }
    result = static_cast<int>(value);
    return true;
}

// Takes no function name, as its messages name render_screen. grid points into the memory that
// view holds, so view must outlive the use of grid.
bool acquire_out(PyObject* argument, buffer_view& view, picture::pixel_grid& grid) {
    if (!acquire_view(render_screen_signature.name, argument, parameter::out, view,
                      PyBUF_RECORDS)) {
        if (!PyObject_CheckBuffer(argument)) {
            return false;
        }
        // Refused as writable: say so when the buffer is there to read.
        PyObject* refusal = PyErr_GetRaisedException();
        buffer_view readable;
        if (readable.acquire(argument, PyBUF_RECORDS_RO)) {
            Py_XDECREF(refusal);
            // The readable view is released after this error is set; buffer_view::release keeps a
            // pending exception, so the message survives.
            return wrong_value(render_screen_signature.name, parameter::out, "a read-only buffer");
        }
        // Both attempts failed, so the second exception is dropped and the first, which answers
        // the real request, is put back.
        PyErr_Clear();
        PyErr_SetRaisedException(refusal);
        return false;
    }
    const Py_buffer& array = view.view();
    const char* format = array.format ? array.format : "B";
    // Tested before the shape, because shape[1] may be read only when there are two dimensions.
    if (array.ndim != 2 || array.itemsize != 4 ||
        !buffer_format::check_pixel_format(format).accepted()) {
        return wrong_buffer(render_screen_signature.name, parameter::out, array);
    }
    if (array.shape[0] != screen_height || array.shape[1] != screen_width) {
        return wrong_value(render_screen_signature.name, parameter::out,
                           "an array of shape (%zd, %zd)", array.shape[0], array.shape[1]);
    }
    // Strides are in bytes and come from the array, so a slice of a larger image can be drawn into
    // directly. Without them the rows are packed, at 256 * 4 = 1024 bytes each.
    grid = {static_cast<std::byte*>(array.buf),
            array.shape[0],
            array.shape[1],
            array.strides ? array.strides[0] : screen_width * 4,
            array.strides ? array.strides[1] : 4,
            true};
    return true;
}
