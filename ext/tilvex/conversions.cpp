/*
 * Turns Python arguments into machine values: integers of three ranges, byte spans, and the items
 * of a coordinate. The integer conversions first try the value stored in the int object, then the
 * interpreter's checked conversions. Other objects are brought to an int beforehand, through
 * __index__ for convert_index and through __int__ for the other two. held_bytes lends out bytes in
 * place and gives back a bytearray's export when it ends.
 */
#include "conversions.hpp"

#include <limits>

#include "python/py_ref.hpp"

namespace {

// An int (or subclass) unchanged, else the result of the type's __int__ slot; __index__ is
// not consulted. A new reference, or null with an exception set.
PyObject* coerce_to_int(PyObject* argument) {
    if (PyLong_Check(argument)) {
        return Py_NewRef(argument);
    }
    PyNumberMethods* number = Py_TYPE(argument)->tp_as_number;
    // A missing slot, or a slot that returns null without an exception, ends in the TypeError
    // below; an exception raised by the slot is kept. Floats pass: 2.7 becomes 2.
    PyObject* result =
        (number != nullptr && number->nb_int != nullptr) ? number->nb_int(argument) : nullptr;
    if (result == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_TypeError, "an integer is required");
        }
        return nullptr;
    }
    if (PyLong_CheckExact(result)) {
        return result;
    }
    if (PyLong_Check(result)) {
        // The call gives a negative number when warnings are turned into errors; the result is
        // then dropped here, as it is not returned.
        if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                             "__int__ returned non-int (type %.200s).  The ability to return an "
                             "instance of a strict subclass of int is deprecated, and may be "
                             "removed in a future version of Python.",
                             Py_TYPE(result)->tp_name) < 0) {
            Py_DECREF(result);
            return nullptr;
        }
        return result;
    }
    PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)",
                 Py_TYPE(result)->tp_name);
    Py_DECREF(result);
    return nullptr;
}

bool int32_from_int(PyObject* integer, std::int32_t& result) {
    if (small_int32(integer, result)) {
        return true;
    }
    const long value = PyLong_AsLong(integer);
    // -1 is also a valid value, so it means failure only with an exception set.
    if (value == -1 && PyErr_Occurred()) {
        return false;
    }
    // Matters where long is wider than 32 bits: 2147483648 fits a 64-bit long and is refused here,
    // while with a 32-bit long PyLong_AsLong has already raised.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return false;
    }
    result = static_cast<std::int32_t>(value);
    return true;
}

bool uint16_from_int(PyObject* integer, std::uint16_t& result) {
    Py_ssize_t small;
    if (compact_value(integer, small) && small >= 0 &&
        small <= std::numeric_limits<std::uint16_t>::max()) {
        result = static_cast<std::uint16_t>(small);
        return true;
    }
    int overflow = 0;
    // overflow gives the sign of a value beyond long instead of an exception, so negative and
    // large values can get different messages. -1 arrives with overflow 0 and is refused as
    // negative, 65536 as too large.
    const long value = PyLong_AsLongAndOverflow(integer, &overflow);
    if (value == -1 && overflow == 0 && PyErr_Occurred()) {
        return false;
    }
    if (overflow < 0 || (overflow == 0 && value < 0)) {
        PyErr_SetString(PyExc_OverflowError, "can't convert negative value to unsigned short");
        return false;
    }
    // Beyond a C unsigned long the interpreter's own refusal stands.
    if (overflow > 0 && PyLong_AsUnsignedLong(integer) == static_cast<unsigned long>(-1) &&
        PyErr_Occurred()) {
        return false;
    }
    if (overflow > 0 || value > std::numeric_limits<std::uint16_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to unsigned short");
        return false;
    }
    result = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

bool convert_index(PyObject* argument, std::int64_t& result) {
    if (PyLong_CheckExact(argument)) {
        Py_ssize_t value;
        if (compact_value(argument, value)) {
            result = value;
            return true;
        }
        result = PyLong_AsSsize_t(argument);
    } else {
        // Subclasses of int, bool among them, come this way too.
        py_ref index(PyNumber_Index(argument));
        if (!index) {
            return false;
        }
        result = PyLong_AsSsize_t(index.get());
    }
    return !(result == -1 && PyErr_Occurred());
}

bool convert_int32(PyObject* argument, std::int32_t& result) {
    if (PyLong_Check(argument)) {
        return int32_from_int(argument, result);
    }
    py_ref integer(coerce_to_int(argument));
    return integer && int32_from_int(integer.get(), result);
}

bool convert_uint16(PyObject* argument, std::uint16_t& result) {
    if (PyLong_Check(argument)) {
        return uint16_from_int(argument, result);
    }
    py_ref integer(coerce_to_int(argument));
    return integer && uint16_from_int(integer.get(), result);
}

held_bytes::~held_bytes() {
    if (exported_) {
        // bytearray's own release, matching the export taken in hold().
        PyByteArray_Type.tp_as_buffer->bf_releasebuffer(export_.obj, &export_);
        // The slot only gives up the export; the reference in obj, which PyBuffer_Release would
        // have dropped, is left to this line.
        Py_CLEAR(export_.obj);
    }
}

bool held_bytes::hold(PyObject* argument) {
    if (PyBytes_CheckExact(argument)) {
        bytes_ = {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(argument)),
                  static_cast<std::size_t>(PyBytes_GET_SIZE(argument))};
        return true;
    }
    if (PyByteArray_Check(argument)) {
        // bytearray's own export, not a subclass's __buffer__: it pins these very bytes.
        if (PyByteArray_Type.tp_as_buffer->bf_getbuffer(argument, &export_, PyBUF_SIMPLE) < 0) {
            return false;
        }
        // Set only after success, so the destructor never releases a view that was not filled. An
        // object can hold one export: a second would overwrite the first in export_.
        exported_ = true;
        bytes_ = {static_cast<const std::uint8_t*>(export_.buf),
                  static_cast<std::size_t>(export_.len)};
        return true;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    // Takes subclasses of bytes and raises TypeError for anything else. Because the size is asked
    // for, zero bytes within the data are accepted.
    if (PyBytes_AsStringAndSize(argument, &data, &size) < 0) {
        return false;
    }
    bytes_ = {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
    return true;
}

PyObject* item_by_index(PyObject* object, Py_ssize_t index) {
    // index must not be negative, as listed_item tests only the upper bound. Past the end, the
    // type's own lookup below raises the IndexError.
    if (PyObject* item = listed_item(object, index)) {
        return Py_NewRef(item);
    }
    PyTypeObject* type = Py_TYPE(object);
    // The mapping slot has precedence, so the dict {0: 5, 1: 7} works as a coordinate with y 5 and
    // x 7.
    if (type->tp_as_mapping != nullptr && type->tp_as_mapping->mp_subscript != nullptr) {
        py_ref key(PyLong_FromSsize_t(index));
        return key ? type->tp_as_mapping->mp_subscript(object, key.get()) : nullptr;
    }
    if (type->tp_as_sequence != nullptr && type->tp_as_sequence->sq_item != nullptr) {
        return type->tp_as_sequence->sq_item(object, index);
    }
    py_ref key(PyLong_FromSsize_t(index));
    return key ? PyObject_GetItem(object, key.get()) : nullptr;
}
