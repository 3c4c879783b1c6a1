"""Pictures passed as arrays: the type test, the view's checks, and the release of every view."""

import ctypes
import functools
import os
import subprocess
import sys
from pathlib import Path

import format_model
import numpy as np
import pytest
from exporters import BufferInfo, ExportingArray, ViewSpec, exporting
from tracebacks import module_entries

import palimar.tilvex as tilvex

# A tile that uses all four colour numbers, and the indices that colour numbers 1 to 3 take.
TILE = bytes(
    [0x0F, 0x33, 0x55, 0xAA, 0xF0, 0xCC, 0x00, 0xFF, 0x00, 0xFF, 0x0F, 0x33, 0x55, 0xAA, 0xF0, 0xCC]
)
COLORS = bytes([0x16, 0x2A, 0x30])
# What a picture holds before a call: no pixel the tile can produce.
SENTINEL = 0x5A5A5A5A

READ_FLAGS = 28  # strides and format
WRITE_FLAGS = 29  # strides, format and writable

WRONG = "Buffer dtype mismatch, expected 'uint32_t' but got {}"
SURPLUS = "Buffer dtype mismatch, expected end but got {}"
OFFSET = "Buffer dtype mismatch; next field is at offset {} but 0 expected"
NOT_UNDERSTOOD = "Does not understand character buffer dtype format string ('{}')"
BIG_ENDIAN = "Big-endian buffer not supported on little-endian compiler"
DIMENSIONS = "Expected 0 dimension(s), got {}"
UNCLOSED_DIMENSIONS = "Unexpected end of format string, expected ')'"
UNCLOSED_RECORD = "Unexpected end of format string, expected '}'"
UNCLOSED_NAME = "Unexpected end of format string, expected ':'"
DANGLING_COUNT = "Unexpected end of format string after a repeat count"
BAD_Z = "Unexpected format string character: 'Z'"
NO_BRACE = "Buffer acquisition: Expected '{' after 'T'"


def item_size_message(size):
    plural = "s" if size > 1 else ""
    return f"Item size of buffer ({size} byte{plural}) does not match size of 'uint32_t' (4 bytes)"


def dimensions_message(ndim):
    return f"Buffer has wrong number of dimensions (expected 2, got {ndim})"


# "L" has the size of a C long in the native modes.
NATIVE_L = None if ctypes.sizeof(ctypes.c_long) == 4 else WRONG.format("'unsigned long'")


RENDER_TILE = "palimar.tilvex.render_tile"
BLIT = "palimar.tilvex.blit"


def picture(shape=(8, 8)):
    return np.full(shape, SENTINEL, np.uint32)


@functools.cache
def drawn_tile():
    """TILE drawn into a plain contiguous picture."""
    block = picture()
    tilvex.render_tile(TILE, 0, COLORS, block)
    block.flags.writeable = False
    return block


def numpy_refusal(array, flags):
    """The exception NumPy raises when asked for a view of `array` with `flags`."""
    get_buffer = ctypes.pythonapi.PyObject_GetBuffer
    get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(BufferInfo), ctypes.c_int]
    get_buffer.restype = ctypes.c_int
    view = BufferInfo()
    try:
        get_buffer(array, ctypes.byref(view), flags)
    except Exception as exc:  # whatever NumPy raises is what the module must pass on
        return exc
    ctypes.pythonapi.PyBuffer_Release(ctypes.byref(view))
    raise AssertionError("NumPy granted the view")


# ---------------------------------------------------------------------------------------------
# The type test


class CountingBytearray(bytearray):
    """Bytes that export a view on request, counting the requests."""

    requests = 0

    def __buffer__(self, flags):
        type(self).requests += 1
        return super().__buffer__(flags)


class Impostor:
    """Says it is an ndarray and exports a perfect picture, but is no subclass of ndarray."""

    def __init__(self):
        self.pixels = picture()

    @property
    def __class__(self):
        return np.ndarray

    def __buffer__(self, flags):
        return memoryview(self.pixels)


LongName = type("Q" * 300, (), {})

NOT_ARRAYS = [
    pytest.param(lambda: [[0] * 8 for _ in range(8)], "list", id="list"),
    pytest.param(lambda: memoryview(picture()), "memoryview", id="memoryview"),
    pytest.param(lambda: bytes(256), "bytes", id="bytes"),
    pytest.param(lambda: bytearray(256), "bytearray", id="bytearray"),
    pytest.param(lambda: CountingBytearray(256), "CountingBytearray", id="exports-a-buffer"),
    pytest.param(Impostor, "Impostor", id="claims-to-be-ndarray"),
    pytest.param(LongName, "Q" * 200, id="long-type-name"),
]

CALL_SITES = [
    pytest.param(
        lambda arg: tilvex.render_tile(TILE, 0, COLORS, arg),
        "destination",
        id="render_tile-destination",
    ),
    pytest.param(lambda arg: tilvex.blit(arg, picture(), (0, 0)), "source", id="blit-source"),
    pytest.param(
        lambda arg: tilvex.blit(picture(), arg, (0, 0)), "destination", id="blit-destination"
    ),
]


def test_impostor_passes_isinstance():
    # Otherwise the refusal below would prove nothing.
    assert isinstance(Impostor(), np.ndarray)
    assert memoryview(Impostor()).format == "I"


@pytest.mark.parametrize("call, parameter", CALL_SITES)
@pytest.mark.parametrize("make, type_name", NOT_ARRAYS)
def test_type_test_refuses_what_is_not_an_array(call, parameter, make, type_name):
    CountingBytearray.requests = 0
    with pytest.raises(TypeError) as excinfo:
        call(make())
    assert str(excinfo.value) == (
        f"Argument '{parameter}' has incorrect type (expected numpy.ndarray, got {type_name})"
    )
    assert module_entries(excinfo) == []
    assert CountingBytearray.requests == 0


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: tilvex.blit(None, picture(), (0, 0)), id="source"),
        pytest.param(lambda: tilvex.blit(picture(), None, (0, 0)), id="destination"),
    ],
)
def test_blit_refuses_none(call):
    with pytest.raises(TypeError, match=r"\(expected numpy\.ndarray, got NoneType\)$"):
        call()


def test_type_tests_come_before_any_view_is_requested():
    # A source of the wrong element with a destination that is no array: the type of the
    # destination is reported, and the source was never asked for a view.
    source = exporting(np.zeros((8, 8), np.int32))
    with pytest.raises(TypeError, match="Argument 'destination'"):
        tilvex.blit(source, [[0]], (0, 0))
    assert source.granted == []


class Picture(np.ndarray):
    pass


def test_ndarray_subclass_is_accepted():
    block = picture().view(Picture)
    tilvex.render_tile(TILE, 0, COLORS, block)
    np.testing.assert_array_equal(block, drawn_tile())
    destination = np.zeros((8, 8), np.uint32)
    tilvex.blit(block, destination, (0, 0))
    np.testing.assert_array_equal(destination, drawn_tile())


# ---------------------------------------------------------------------------------------------
# Dimensions, item size and writability


DIMENSION_CASES = [
    pytest.param(lambda: np.zeros(64, np.uint32), 1, id="1-D"),
    pytest.param(lambda: np.zeros((2, 8, 8), np.uint32), 3, id="3-D"),
    pytest.param(lambda: np.array(0, np.uint32), 0, id="0-D"),
    # Dimensions are judged before the element.
    pytest.param(lambda: np.zeros(64, np.int8), 1, id="1-D-int8"),
    pytest.param(lambda: np.zeros((8, 8, 2), np.float64), 3, id="3-D-float64"),
    pytest.param(lambda: np.zeros((8, 8), np.dtype(("u4", (2,)))), 3, id="sub-array-dtype"),
]


@pytest.mark.parametrize("make, ndim", DIMENSION_CASES)
def test_wrong_number_of_dimensions(make, ndim):
    array = exporting(make())
    with pytest.raises(ValueError) as excinfo:
        tilvex.render_tile(TILE, 0, COLORS, array)
    assert str(excinfo.value) == dimensions_message(ndim)
    assert module_entries(excinfo) == [(RENDER_TILE, 105)]
    assert array.granted == [WRITE_FLAGS] and array.outstanding == 0


def test_dimensions_are_judged_before_a_format_that_is_not_understood():
    memory = picture()
    described = ViewSpec(memory, format=b"\t?>", shape=(2, 4, 8), strides=(128, 32, 4))
    array = exporting(memory, described)
    with pytest.raises(ValueError) as excinfo:
        tilvex.blit(array, picture(), (0, 0))
    assert str(excinfo.value) == dimensions_message(3)
    assert module_entries(excinfo) == [(BLIT, 77)]
    assert array.granted == [READ_FLAGS] and array.outstanding == 0


@pytest.mark.parametrize("itemsize", [1, 2, 8])
def test_item_size_must_be_four(itemsize):
    memory = picture()
    array = exporting(memory, ViewSpec(memory, format=b"I", itemsize=itemsize))
    with pytest.raises(ValueError) as excinfo:
        tilvex.render_tile(TILE, 0, COLORS, array)
    assert str(excinfo.value) == item_size_message(itemsize)
    assert module_entries(excinfo) == [(RENDER_TILE, 105)]
    assert array.outstanding == 0
    assert (memory == SENTINEL).all()


@pytest.mark.parametrize(
    "call, line",
    [
        pytest.param(
            lambda a: tilvex.render_tile(TILE, 0, COLORS, a), (RENDER_TILE, 105), id="render_tile"
        ),
        pytest.param(lambda a: tilvex.blit(picture(), a, (0, 0)), (BLIT, 77), id="blit"),
    ],
)
def test_read_only_destination_gets_numpys_refusal(call, line):
    destination = picture()
    destination.flags.writeable = False
    expected = numpy_refusal(destination, WRITE_FLAGS)
    with pytest.raises(type(expected)) as excinfo:
        call(destination)
    assert str(excinfo.value) == str(expected)
    assert module_entries(excinfo) == [line]


def test_read_only_source_is_read():
    source = drawn_tile().copy()
    source.flags.writeable = False
    destination = np.zeros((8, 8), np.uint32)
    tilvex.blit(source, destination, (0, 0))
    np.testing.assert_array_equal(destination, source)


# ---------------------------------------------------------------------------------------------
# The format of the element


DEEP = 64

FORMAT_CASES = [
    # accepted
    (b"I", None),
    (b"@I", None),
    (b"^I", None),
    (b"=I", None),
    (b"<I", None),
    (b"=L", None),
    (b"<L", None),
    (b"L", NATIVE_L),
    (b"^L", NATIVE_L),
    (b"T{I:value:}", None),
    (b" I\n\r", None),
    (b"I:pixel:", None),
    (b"Ix", None),
    (b"I4x", None),
    (b"=I@", None),
    (b"IT{}", None),
    (b"T{}I", None),
    (b"T{T{I}}", None),
    (b"()I", None),
    (b"( )I", None),
    (b"I()", None),
    # big-endian, reported as soon as it is read
    (b">I", BIG_ENDIAN),
    (b"!I", BIG_ENDIAN),
    (b"I>", BIG_ENDIAN),
    (b"B!", BIG_ENDIAN),
    # the wrong element
    (b"i", WRONG.format("'int'")),
    (b"l", WRONG.format("'long'")),
    (b"=l", WRONG.format("'long'")),
    (b"Q", WRONG.format("'unsigned long long'")),
    (b"q", WRONG.format("'long long'")),
    (b"B", WRONG.format("'unsigned char'")),
    (b"b", WRONG.format("'signed char'")),
    (b"c", WRONG.format("'char'")),
    (b"h", WRONG.format("'short'")),
    (b"H", WRONG.format("'unsigned short'")),
    (b"?", WRONG.format("'bool'")),
    (b"f", WRONG.format("'float'")),
    (b"d", WRONG.format("'double'")),
    (b"g", WRONG.format("'long double'")),
    (b"=g", WRONG.format("'long double'")),
    (b"Zf", WRONG.format("'complex float'")),
    (b"Zd", WRONG.format("'complex double'")),
    (b"Zg", WRONG.format("'complex long double'")),
    (b"O", WRONG.format("Python object")),
    (b"4s", WRONG.format("a string")),
    (b"p", WRONG.format("a string")),
    (b"T{B:a:xxxI:b:}", WRONG.format("'unsigned char'")),
    (b"xB", WRONG.format("'unsigned char'")),
    # nothing described
    (b"", WRONG.format("end")),
    (b"  ", WRONG.format("end")),
    (b"4x", WRONG.format("end")),
    (b"T{}", WRONG.format("end")),
    (b"0I", WRONG.format("end")),
    # more than the element
    (b"2I", SURPLUS.format("'unsigned int'")),
    (b"II", SURPLUS.format("'unsigned int'")),
    (b"I=I", SURPLUS.format("'unsigned int'")),
    (b"IB", SURPLUS.format("'unsigned char'")),
    (b"IZf", SURPLUS.format("'complex float'")),
    (b"T{I:a:I:b:}", SURPLUS.format("'unsigned int'")),
    (b"T{I:a:B:b:}", SURPLUS.format("'unsigned char'")),
    (b"2T{I}", SURPLUS.format("'unsigned int'")),
    (b"T{I}T{B}", SURPLUS.format("'unsigned char'")),
    (b"IxI", SURPLUS.format("'unsigned int'")),
    # the element padded to 8 bytes: the format is right, the item too large
    (b"T{I:a:xxxx}", item_size_message(8), 8),
    # the element after padding
    (b"xI", OFFSET.format(4)),
    (b"5xI", OFFSET.format(8)),
    (b"xxxxI", OFFSET.format(4)),
    (b"=xI", OFFSET.format(1)),
    (b"^xI", OFFSET.format(1)),
    (b"=3xI", OFFSET.format(3)),
    (b"=x2I", OFFSET.format(1)),
    (b"T{xI}", OFFSET.format(4)),
    (b"=2T{x}I", OFFSET.format(2)),
    (b"T{=}xI", OFFSET.format(1)),
    # characters refused where they stand
    (b"e", NOT_UNDERSTOOD.format("e")),
    (b"Be", NOT_UNDERSTOOD.format("e")),
    (b"\tI", NOT_UNDERSTOOD.format("\t")),
    (b"Z", BAD_Z),
    (b"Zx", BAD_Z),
    (b"IZ", BAD_Z),
    (b"T", NO_BRACE),
    (b"Tx", NO_BRACE),
    # sub-array dimensions
    (b"(2)I", DIMENSIONS.format(1)),
    (b"(2,3)I", DIMENSIONS.format(2)),
    (b"( 2 ,\t3\n)I", DIMENSIONS.format(2)),
    (b"1(2)I", DIMENSIONS.format(1)),
    (b"B(2)I", WRONG.format("'unsigned char'")),
    (b"2(1)I", "Cannot handle repeated arrays in format string"),
    (b"(1;2)I", "Expected a comma in format string, got ';'"),
    (b"(a)I", NOT_UNDERSTOOD.format("a")),
    (b"(,)I", NOT_UNDERSTOOD.format(",")),
    (b"(", UNCLOSED_DIMENSIONS),
    (b"(1", UNCLOSED_DIMENSIONS),
    (b"(1,", UNCLOSED_DIMENSIONS),
    # forms that are not well made
    (b"}", NOT_UNDERSTOOD.format("}")),
    (b"I}", NOT_UNDERSTOOD.format("}")),
    (b":a", UNCLOSED_NAME),
    (b"I:a", UNCLOSED_NAME),
    (b"T{", UNCLOSED_RECORD),
    (b"T{I", UNCLOSED_RECORD),
    (b"2", DANGLING_COUNT),
    (b"I2", DANGLING_COUNT),
    (b"2:a:I", NOT_UNDERSTOOD.format(":")),
    (b"2 I", NOT_UNDERSTOOD.format(" ")),
    (b"3}", NOT_UNDERSTOOD.format("}")),
    # a record repeated zero times describes nothing, but its body must still be well made
    (b"0T{I}I", None),
    (b"0T{xxxx}I", None),
    (b"0T{e}I", NOT_UNDERSTOOD.format("e")),
    (b"0T{I", UNCLOSED_RECORD),
    # nesting
    (b"T{" * DEEP + b"I" + b"}" * DEEP, None),
    (b"T{" * (DEEP + 1) + b"I" + b"}" * (DEEP + 1), None),
]


def format_id(form):
    return form.decode("ascii") if len(form) < 20 else f"{len(form) // 2}-deep"


@pytest.mark.parametrize(
    "form, message, itemsize",
    [
        pytest.param(form, message, *(itemsize or [4]), id=format_id(form))
        for form, message, *itemsize in FORMAT_CASES
    ],
)
def test_format_of_exported_view(form, message, itemsize):
    memory = np.full((8, 8), SENTINEL, np.uint32 if itemsize == 4 else np.uint64)
    array = exporting(memory, ViewSpec(memory, format=form, itemsize=itemsize))
    if message is None:
        tilvex.render_tile(TILE, 0, COLORS, array)
        np.testing.assert_array_equal(memory, drawn_tile())
    else:
        with pytest.raises(ValueError) as excinfo:
            tilvex.render_tile(TILE, 0, COLORS, array)
        assert str(excinfo.value) == message
        assert module_entries(excinfo) == [(RENDER_TILE, 105)]
        assert (memory == SENTINEL).all()
    assert array.granted == [WRITE_FLAGS] and array.outstanding == 0


# Records nested far deeper than any machine stack would take one frame per level.
NUMPY_DEPTH = 20_000
DEEPER = 100_000


def nested(depth, inner, opening=b"T{"):
    return opening * depth + inner + b"}" * depth


@functools.cache
def numpy_nested():
    """NumPy's own array of a uint32 wrapped in NUMPY_DEPTH records, a field each."""
    dtype = np.dtype(np.uint32)
    for _ in range(NUMPY_DEPTH):
        dtype = np.dtype([("f", dtype)])
    return dtype


@pytest.mark.parametrize("view", ["whole", "every other row", "transposed"])
def test_numpy_records_nested_deep_are_pixels(view):
    pixels = np.zeros((16, 8), numpy_nested())
    part = {"whole": pixels[:8], "every other row": pixels[::2], "transposed": pixels[:8].T}[view]
    form = memoryview(part).format.encode()
    assert form.count(b"T{") == NUMPY_DEPTH and format_model.judge(form) is None
    tilvex.render_tile(TILE, 0, COLORS, part)
    drawn = part.view(np.uint32)
    np.testing.assert_array_equal(drawn, drawn_tile())
    copy = np.zeros((8, 8), np.uint32)
    tilvex.blit(part, copy, (0, 0))
    np.testing.assert_array_equal(copy, drawn_tile())


@pytest.mark.parametrize(
    "form, message",
    [
        (nested(DEEPER, b"I"), None),
        (nested(DEEPER, b"=L:pixel:"), None),
        (b"T{I" + nested(DEEPER, b"xx") + b"}", None),
        (b"0T{" + nested(DEEPER, b"I", b"2T{") + b"}I", None),
        (nested(DEEPER, b"I")[:-1], UNCLOSED_RECORD),
        (nested(DEEPER, b"I") + b"}", NOT_UNDERSTOOD.format("}")),
        (nested(DEEPER, b"i"), WRONG.format("'int'")),
        (nested(DEEPER, b"II"), SURPLUS.format("'unsigned int'")),
        (b"T{I" + nested(DEEPER, b"L") + b"}", SURPLUS.format("'unsigned long'")),
        (nested(DEEPER, b"xI"), OFFSET.format(4)),
        # repeated records: the body read again is surplus, padding repeats with its record
        (nested(DEEPER, b"I", b"2T{"), SURPLUS.format("'unsigned int'")),
        (nested(DEEPER, b"IB", b"2T{"), SURPLUS.format("'unsigned char'")),
        (nested(40, b"x", b"2T{") + b"=I", OFFSET.format(2**40)),
        (nested(DEEPER // 2, nested(40, b"x", b"2T{")) + b"=I", OFFSET.format(2**40)),
        (nested(DEEPER, b"x", b"1T{") + b"^I", OFFSET.format(1)),
    ],
    ids=lambda value: (
        f"{value.count(b'{')}-deep, {len(value)} bytes" if isinstance(value, bytes) else None
    ),
)
def test_hand_made_formats_nested_deep(form, message):
    assert format_model.judge(form) == message
    memory = np.full((8, 8), SENTINEL, np.uint32)
    array = exporting(memory, ViewSpec(memory, format=form))
    if message is None:
        tilvex.render_tile(TILE, 0, COLORS, array)
        np.testing.assert_array_equal(memory, drawn_tile())
    else:
        with pytest.raises(ValueError) as excinfo:
            tilvex.render_tile(TILE, 0, COLORS, array)
        assert str(excinfo.value) == message
        assert module_entries(excinfo) == [(RENDER_TILE, 105)]
    assert array.outstanding == 0


def test_view_without_format_is_unsigned_bytes():
    memory = picture()
    array = exporting(memory, ViewSpec(memory, format=None))
    with pytest.raises(ValueError) as excinfo:
        tilvex.render_tile(TILE, 0, COLORS, array)
    assert str(excinfo.value) == WRONG.format("'unsigned char'")
    assert array.outstanding == 0


def packed(field_order):
    """A packed record array whose uint32 field `b` lies at odd addresses."""
    return np.zeros((8, 9), [("a", "u1"), ("b", "<u4")])[field_order]


# Real arrays, with the format NumPy exports for them on a little-endian machine with an 8-byte
# C long.
NUMPY_CASES = [
    ("uint32", lambda: np.zeros((8, 8), np.uint32), "I", None),
    ("uintc", lambda: np.zeros((8, 8), np.uintc), "I", None),
    ("<u4", lambda: np.zeros((8, 8), "<u4"), "I", None),
    ("one-field-record", lambda: np.zeros((8, 8), [("value", "u4")]), "T{I:value:}", None),
    ("packed-field", lambda: packed("b")[:, :8], "=I", None),
    ("int32", lambda: np.zeros((8, 8), np.int32), "i", WRONG.format("'int'")),
    ("uint64", lambda: np.zeros((8, 8), np.uint64), "L", WRONG.format("'unsigned long'")),
    ("int64", lambda: np.zeros((8, 8), np.int64), "l", WRONG.format("'long'")),
    ("uint16", lambda: np.zeros((8, 8), np.uint16), "H", WRONG.format("'unsigned short'")),
    ("uint8", lambda: np.zeros((8, 8), np.uint8), "B", WRONG.format("'unsigned char'")),
    ("int8", lambda: np.zeros((8, 8), np.int8), "b", WRONG.format("'signed char'")),
    ("bool", lambda: np.zeros((8, 8), np.bool_), "?", WRONG.format("'bool'")),
    ("float32", lambda: np.zeros((8, 8), np.float32), "f", WRONG.format("'float'")),
    ("float64", lambda: np.zeros((8, 8), np.float64), "d", WRONG.format("'double'")),
    ("complex64", lambda: np.zeros((8, 8), np.complex64), "Zf", WRONG.format("'complex float'")),
    ("object", lambda: np.zeros((8, 8), object), "O", WRONG.format("Python object")),
    ("S4", lambda: np.zeros((8, 8), "S4"), "4s", WRONG.format("a string")),
    ("V4", lambda: np.zeros((8, 8), "V4"), "4x", WRONG.format("end")),
    ("float16", lambda: np.zeros((8, 8), np.float16), "e", NOT_UNDERSTOOD.format("e")),
    ("U1", lambda: np.zeros((8, 8), "U1"), "1w", NOT_UNDERSTOOD.format("w")),
    (">u4", lambda: np.zeros((8, 8), ">u4"), ">I", BIG_ENDIAN),
    (
        "two-fields",
        lambda: np.zeros((8, 8), [("a", "u4"), ("b", "u4")]),
        "T{I:a:I:b:}",
        SURPLUS.format("'unsigned int'"),
    ),
    (
        "field-then-byte",
        lambda: np.zeros((8, 8), [("a", "u4"), ("b", "u1")]),
        "T{=I:a:B:b:}",
        SURPLUS.format("'unsigned char'"),
    ),
    (
        "aligned-byte-first",
        lambda: np.zeros((8, 8), np.dtype([("a", "u1"), ("b", "u4")], align=True)),
        "T{B:a:xxxI:b:}",
        WRONG.format("'unsigned char'"),
    ),
    (
        "field-of-one",
        lambda: np.zeros((8, 8), [("a", "u4", (1,))]),
        "T{(1)I:a:}",
        DIMENSIONS.format(1),
    ),
    ("record-after-padding", lambda: packed(["b"])[:, :8], "T{x=I:b:}", OFFSET.format(1)),
    (
        "record-padded-to-8",
        lambda: np.zeros((8, 8), np.dtype({"names": ["a"], "formats": ["<u4"], "itemsize": 8})),
        "T{I:a:}",
        item_size_message(8),
    ),
]


@pytest.mark.parametrize(
    "make, exported, message",
    [
        pytest.param(make, exported, message, id=name)
        for name, make, exported, message in NUMPY_CASES
    ],
)
def test_format_of_numpy_arrays(make, exported, message):
    base = make()
    if ctypes.sizeof(ctypes.c_long) == 4 and exported in ("L", "l"):
        pytest.skip("NumPy names 64-bit integers otherwise where a C long has 4 bytes")
    assert memoryview(base).format == exported
    array = exporting(base)
    if message is None:
        tilvex.render_tile(TILE, 0, COLORS, array)
        pixels = base[base.dtype.names[0]] if base.dtype.names else base
        np.testing.assert_array_equal(pixels, drawn_tile())
    else:
        with pytest.raises(ValueError) as excinfo:
            tilvex.render_tile(TILE, 0, COLORS, array)
        assert str(excinfo.value) == message
        assert module_entries(excinfo) == [(RENDER_TILE, 105)]
    assert array.granted == [WRITE_FLAGS] and array.outstanding == 0


def test_packed_field_sits_at_odd_addresses():
    field = packed("b")
    assert field.ctypes.data % 4 == 1
    assert memoryview(field).format in ("=I", "<I")
    source = field[:, :8]
    tilvex.render_tile(TILE, 0, COLORS, source)
    destination = np.zeros((8, 8), np.uint32)
    tilvex.blit(source, destination, (0, 0))
    np.testing.assert_array_equal(destination, drawn_tile())


# The format check reads a string that ends on the last byte of a page whose successor may not
# be read: reading one byte too far ends the process.
GUARDED_FORMAT = r"""
import ctypes, mmap, sys
import numpy as np
from exporters import ViewSpec, exporting
import palimar.tilvex as tilvex

form = bytes.fromhex(sys.argv[1])
page = mmap.PAGESIZE
area = mmap.mmap(-1, 2 * page)
start = ctypes.addressof(ctypes.c_char.from_buffer(area))
libc = ctypes.CDLL(None, use_errno=True)
libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
if libc.mprotect(start + page, page, 0) != 0:
    raise OSError(ctypes.get_errno(), "mprotect")
place = start + page - len(form) - 1
ctypes.memmove(place, form + b"\0", len(form) + 1)
if sys.argv[2] == "probe":
    print(ctypes.string_at(place, len(form) + 2))
memory = np.zeros((8, 8), np.uint32)
described = ViewSpec(memory)
described.format = (ctypes.c_char * (len(form) + 1)).from_address(place)
try:
    tilvex.render_tile(bytes(16), 0, b"", exporting(memory, described))
except ValueError as exc:
    print(exc)
else:
    print("accepted")
"""


def run_guarded(form, mode="check"):
    env = dict(os.environ, PYTHONPATH=str(Path(__file__).parent))
    return subprocess.run(
        [sys.executable, "-c", GUARDED_FORMAT, form.hex(), mode],
        capture_output=True,
        text=True,
        env=env,
        timeout=60,
    )


def test_guard_page_stops_a_read_too_far():
    # The check below has teeth: reading the byte after the terminator kills the process.
    assert run_guarded(b"I", "probe").returncode < 0


@pytest.mark.parametrize(
    "form, message",
    [
        (b"T{", UNCLOSED_RECORD),
        (b"Z", BAD_Z),
        (b"(", UNCLOSED_DIMENSIONS),
        (b"(1,", UNCLOSED_DIMENSIONS),
        (b":a", UNCLOSED_NAME),
        (b"2", DANGLING_COUNT),
        (b"T", NO_BRACE),
        (b"0T{", UNCLOSED_RECORD),
        (b"I", "accepted"),
    ],
)
def test_truncated_format_is_not_read_past_its_end(form, message):
    done = run_guarded(form)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == message


# ---------------------------------------------------------------------------------------------
# Release of every granted view


class LoggedArray(ExportingArray):
    """An ExportingArray that also writes its grants and releases to a log shared by all."""

    log = []

    def __buffer__(self, flags):
        view = super().__buffer__(flags)
        LoggedArray.log.append(("grant", self.name, flags))
        return view

    def __release_buffer__(self, view):
        LoggedArray.log.append(("release", self.name))
        super().__release_buffer__(view)


def logged(array, name, described=None):
    wrapped = np.asarray(array).view(LoggedArray)
    wrapped.spec = described
    wrapped.name = name
    return wrapped


@pytest.fixture
def log():
    LoggedArray.log = []
    return LoggedArray.log


def test_render_tile_releases_its_view_once(log):
    destination = logged(picture(), "destination")
    assert tilvex.render_tile(TILE, 0, COLORS, destination) is None
    assert log == [("grant", "destination", WRITE_FLAGS), ("release", "destination")]


def test_refused_view_leaves_nothing_and_its_exception_unchanged():
    refusal = BufferError("no view today")
    destination = exporting(picture())
    destination.refuse = refusal
    with pytest.raises(BufferError) as excinfo:
        tilvex.render_tile(TILE, 0, COLORS, destination)
    assert excinfo.value is refusal
    assert module_entries(excinfo) == [(RENDER_TILE, 105)]
    assert destination.granted == [] and destination.released == []


def test_numpys_own_refusal_passes_through():
    # NumPy exports no view of datetimes at all.
    moments = np.zeros((8, 8), "M8[s]")
    expected = numpy_refusal(moments, WRITE_FLAGS)
    with pytest.raises(type(expected)) as excinfo:
        tilvex.render_tile(TILE, 0, COLORS, moments)
    assert str(excinfo.value) == str(expected)
    assert module_entries(excinfo) == [(RENDER_TILE, 105)]


def test_render_tile_into_a_grid_smaller_than_its_array_releases(log):
    # The array is 8 by 8, but the view it grants is 8 by 4.
    memory = picture()
    described = ViewSpec(memory, shape=(8, 4))
    destination = logged(memory, "destination", described)
    with pytest.raises(IndexError) as excinfo:
        tilvex.render_tile(TILE, 0, COLORS, destination)
    assert str(excinfo.value) == "Out of bounds on buffer access (axis 1)"
    assert module_entries(excinfo) == [(RENDER_TILE, 120)]  # pixel (0, 4) has colour 1
    assert log == [("grant", "destination", WRITE_FLAGS), ("release", "destination")]
    np.testing.assert_array_equal(memory[0, :4], drawn_tile()[0, :4])


def smaller_view(name):
    memory = np.full((8, 8), 7, np.uint32)
    return logged(memory, name, ViewSpec(memory, shape=(2, 2)))


# Each blit below acquires `source` first; the log must show the destination released first.
BLIT_PATHS = [
    pytest.param(lambda s, d: (s, d, (0, 0)), None, None, id="success"),
    pytest.param(lambda s, d: (s, d, ()), IndexError, 87, id="coordinate-0"),
    pytest.param(lambda s, d: (s, d, (0, "x")), TypeError, 88, id="coordinate-1"),
    pytest.param(
        lambda s, d: (smaller_view("source"), d, (0, 0)), IndexError, 99, id="source-read"
    ),
    pytest.param(
        lambda s, d: (s, smaller_view("destination"), (0, 0)),
        IndexError,
        102,
        id="destination-write",
    ),
]


@pytest.mark.parametrize("arguments, error, line", BLIT_PATHS)
def test_blit_releases_destination_then_source(log, arguments, error, line):
    source = logged(np.full((8, 8), 7, np.uint32), "source")
    destination = logged(picture(), "destination")
    args = arguments(source, destination)
    if error is None:
        tilvex.blit(*args)
    else:
        with pytest.raises(error) as excinfo:
            tilvex.blit(*args)
        assert module_entries(excinfo) == [(BLIT, line)]
    assert log == [
        ("grant", "source", READ_FLAGS),
        ("grant", "destination", WRITE_FLAGS),
        ("release", "destination"),
        ("release", "source"),
    ]


DESTINATION_FAULTS = [
    pytest.param(None, None, id="refused"),
    pytest.param({"format": b"i"}, WRONG.format("'int'"), id="format"),
    pytest.param({"shape": (64,), "strides": (4,)}, dimensions_message(1), id="dimensions"),
    pytest.param({"itemsize": 2}, item_size_message(2), id="itemsize"),
]


@pytest.mark.parametrize("fields, message", DESTINATION_FAULTS)
def test_blit_releases_source_when_destination_fails(log, fields, message):
    source = logged(np.full((8, 8), 7, np.uint32), "source")
    memory = picture()
    destination = logged(memory, "destination", fields and ViewSpec(memory, **fields))
    refusal = BufferError("refused")
    if fields is None:
        destination.refuse = refusal
    with pytest.raises(Exception) as excinfo:
        tilvex.blit(source, destination, (0, 0))
    if fields is None:
        assert excinfo.value is refusal
        views = []
    else:
        assert excinfo.type is ValueError and str(excinfo.value) == message
        views = [("grant", "destination", WRITE_FLAGS), ("release", "destination")]
    assert module_entries(excinfo) == [(BLIT, 77)]
    assert log == [("grant", "source", READ_FLAGS), *views, ("release", "source")]
    assert (memory == SENTINEL).all()


def test_blit_source_fault_is_reported_before_destination_is_asked(log):
    memory = np.zeros((8, 8), np.uint32)
    source = logged(memory, "source", ViewSpec(memory, format=b"f"))
    destination = logged(picture(), "destination")
    with pytest.raises(ValueError, match="'float'"):
        tilvex.blit(source, destination, (0, 0))
    assert log == [("grant", "source", READ_FLAGS), ("release", "source")]


def test_blit_same_array_both_ways(log):
    both = logged(drawn_tile().copy(), "both")
    tilvex.blit(both, both, (0, 0))
    assert log == [
        ("grant", "both", READ_FLAGS),
        ("grant", "both", WRITE_FLAGS),
        ("release", "both"),
        ("release", "both"),
    ]
    np.testing.assert_array_equal(both, drawn_tile())
