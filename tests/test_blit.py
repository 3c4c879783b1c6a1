"""blit(source, destination, coordinate): clipping, transparency, argument handling, views of
every layout, shared memory, buffer release and arrays beyond 32-bit extents."""

import inspect
import math
import sys
import traceback
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from exporters import ExportingArray, ViewSpec, exporting
from numpy.lib.stride_tricks import as_strided

import palimar.tilvex as tilvex

blit = tilvex.blit

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

MODULE_FILE = "ext/tilvex"
BLIT_NAME = "palimar.tilvex.blit"
BINDING_LINE = 77
Y_LINE = 87
X_LINE = 88
READ_LINE = 99
WRITE_LINE = 102

READ_FLAGS = inspect.BufferFlags.STRIDES | inspect.BufferFlags.FORMAT
WRITE_FLAGS = READ_FLAGS | inspect.BufferFlags.WRITABLE

# Destination background: no value that pixels() produces.
BACKGROUND = 0xA5A5A5A5


# --- helpers -------------------------------------------------------------------------------


def pixels(shape, first=1):
    """Distinct non-zero pixels, row by row."""
    rows, columns = shape
    return np.arange(first, first + rows * columns, dtype=np.uint32).reshape(rows, columns)


def background(shape):
    return np.full(shape, BACKGROUND, dtype=np.uint32)


def last_entry(error):
    """(file name, function name, line) of the innermost traceback entry of `error`."""
    frame = traceback.extract_tb(error.__traceback__)[-1]
    return frame.filename, frame.name, frame.lineno


def module_entries(error):
    return [
        (frame.filename, frame.name, frame.lineno)
        for frame in traceback.extract_tb(error.__traceback__)
        if frame.filename == MODULE_FILE
    ]


def assert_entry(error, line, raised_in=None):
    """The module added exactly one entry, at `line`: the innermost one, or the one just
    outside the frames of the Python function `raised_in` where the error was raised."""
    assert module_entries(error) == [(MODULE_FILE, BLIT_NAME, line)]
    if raised_in is None:
        assert last_entry(error) == (MODULE_FILE, BLIT_NAME, line)
    else:
        names = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
        assert names[names.index(BLIT_NAME) + 1] == raised_in
        assert last_entry(error)[1] == raised_in


def reference_blit(source, destination, y, x):
    """Pixel by pixel, rows then columns: every non-zero source pixel whose target lies inside
    the destination is read just before it is written."""
    rows, columns = destination.shape
    for i in range(source.shape[0]):
        if not 0 <= i + y < rows:
            continue
        for j in range(source.shape[1]):
            if not 0 <= j + x < columns:
                continue
            value = source[i, j]
            if value != 0:
                destination[i + y, j + x] = value


def numpy_refusal(array, flags):
    """The exception NumPy itself raises when asked for this view of `array`."""
    try:
        np.ndarray.__buffer__(array, flags)
    except Exception as error:  # whatever NumPy raises is what the module must pass on
        return error
    raise AssertionError("NumPy granted the view")


# --- clipping ------------------------------------------------------------------------------

CLIP_CASES = [
    # source shape, destination shape, coordinate, destination block, source block
    pytest.param((4, 5), (4, 5), (0, 0), np.s_[:, :], np.s_[:, :], id="equal sizes"),
    pytest.param((6, 7), (4, 5), (0, 0), np.s_[:, :], np.s_[:4, :5], id="larger source"),
    pytest.param((8, 9), (6, 6), (-3, -5), np.s_[0:5, 0:4], np.s_[3:8, 5:9], id="negative"),
    pytest.param(
        (16, 16), (240, 256), (-4, 250), np.s_[0:12, 250:256], np.s_[4:16, 0:6], id="screen corner"
    ),
    pytest.param((3, 3), (10, 10), (2, 4), np.s_[2:5, 4:7], np.s_[:, :], id="inside"),
    pytest.param((3, 4), (5, 6), (4, 0), np.s_[4:5, 0:4], np.s_[0:1, :], id="last row"),
    pytest.param((3, 4), (5, 6), (-2, 0), np.s_[0:1, 0:4], np.s_[2:3, :], id="first row"),
    pytest.param((3, 4), (5, 6), (0, 5), np.s_[0:3, 5:6], np.s_[:, 0:1], id="last column"),
    pytest.param((3, 4), (5, 6), (0, -3), np.s_[0:3, 0:1], np.s_[:, 3:4], id="first column"),
    pytest.param((3, 4), (5, 6), (4, 5), np.s_[4:5, 5:6], np.s_[0:1, 0:1], id="corner"),
    pytest.param((7, 8), (3, 4), (-2, -3), np.s_[:, :], np.s_[2:5, 3:7], id="window"),
]


@pytest.mark.parametrize("source_shape, destination_shape, coordinate, into, taken", CLIP_CASES)
def test_clip_places_the_overlap(source_shape, destination_shape, coordinate, into, taken):
    source = pixels(source_shape)
    destination = background(destination_shape)
    expected = destination.copy()
    expected[into] = source[taken]
    assert blit(source, destination, coordinate) is None
    np.testing.assert_array_equal(destination, expected)


@pytest.mark.parametrize(
    "coordinate",
    [
        (5, 0),
        (-3, 0),
        (0, 6),
        (0, -4),
        (100, -100),
        (INT32_MAX, 0),
        (INT32_MIN, 0),
        (0, INT32_MAX),
        (0, INT32_MIN),
        (INT32_MIN, INT32_MAX),
        (INT32_MAX, INT32_MIN),
        (INT32_MAX, INT32_MAX),
        (INT32_MIN, INT32_MIN),
    ],
)
def test_offsets_wholly_outside_write_nothing(coordinate):
    # Source 3 x 4 onto destination 5 x 6.
    source = pixels((3, 4))
    destination = background((5, 6))
    assert blit(source, destination, coordinate) is None
    np.testing.assert_array_equal(destination, background((5, 6)))


@pytest.mark.parametrize("coordinate", [(0, 0), (-1, -1), (2, 2), (INT32_MIN, INT32_MAX)])
@pytest.mark.parametrize(
    "source_shape, destination_block",
    [
        pytest.param((0, 0), np.s_[:, :], id="empty source"),
        pytest.param((0, 3), np.s_[:, :], id="source without rows"),
        pytest.param((3, 0), np.s_[:, :], id="source without columns"),
        pytest.param((3, 3), np.s_[2:2, :], id="destination without rows"),
        pytest.param((3, 3), np.s_[:, 3:3], id="destination without columns"),
        pytest.param((3, 3), np.s_[4:4, 1:1], id="empty destination"),
    ],
)
def test_zero_extents_write_nothing(source_shape, destination_block, coordinate):
    # An empty destination is cut from a larger array, which must stay as it was.
    source = pixels(source_shape)
    owner = background((5, 5))
    assert blit(source, owner[destination_block], coordinate) is None
    np.testing.assert_array_equal(owner, background((5, 5)))


def test_zero_is_transparent_and_every_other_value_is_copied():
    values = [0, 0x00FFFFFF, 0xFF000000, 1, 0xFFFFFFFF, 0x80000000, 0, 0x00000100]
    source = np.array(values, dtype=np.uint32).reshape(2, 4)
    destination = np.full((2, 4), 0x12345678, dtype=np.uint32)
    blit(source, destination, (0, 0))
    expected = np.where(source == 0, np.uint32(0x12345678), source)
    np.testing.assert_array_equal(destination, expected)
    assert destination[0, 1] == 0x00FFFFFF
    assert destination[0, 2] == 0xFF000000


# --- coordinate --------------------------------------------------------------------------


class Indexed:
    """Answers subscription through its own __getitem__ and records the indices asked for."""

    def __init__(self, items):
        self.items = items
        self.asked = []

    def __getitem__(self, index):
        self.asked.append(index)
        return self.items[index]


class IntOnly:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class IndexOnly:
    def __index__(self):
        return 1


class TupleSubclass(tuple):
    pass


@pytest.mark.parametrize(
    "coordinate, offsets",
    [
        pytest.param((2, 3), (2, 3), id="tuple"),
        pytest.param([2, 3], (2, 3), id="list"),
        pytest.param((2, 3, 4), (2, 3), id="three items"),
        pytest.param((2, 3, "ignored"), (2, 3), id="third item never read"),
        pytest.param([-1, -2, None], (-1, -2), id="list of three"),
        pytest.param({0: 2, 1: 3}, (2, 3), id="dict"),
        pytest.param({1: 3, 0: 2, 2: 9}, (2, 3), id="dict in other order"),
        pytest.param((1.9, -2.7), (1, -2), id="floats truncated"),
        pytest.param((-0.5, 0.99), (0, 0), id="floats toward zero"),
        pytest.param((True, False), (1, 0), id="bools"),
        pytest.param((np.int64(2), np.uint8(3)), (2, 3), id="numpy scalars"),
        pytest.param((Fraction(7, 2), Decimal("-1.5")), (3, -1), id="fraction and decimal"),
        pytest.param((IntOnly(2), IntOnly(-1)), (2, -1), id="objects with __int__"),
        pytest.param(np.array([2, 3]), (2, 3), id="numpy array"),
        pytest.param(range(2, 9), (2, 3), id="range"),
        pytest.param(TupleSubclass((2, 3)), (2, 3), id="tuple subclass"),
        pytest.param(Indexed([2, 3, 4]), (2, 3), id="own __getitem__"),
        pytest.param((2.0**31 - 1, -(2.0**31)), (INT32_MAX, INT32_MIN), id="float limits"),
    ],
)
def test_coordinate_forms(coordinate, offsets):
    source = pixels((3, 4))
    destination = background((6, 7))
    expected = destination.copy()
    reference_blit(source, expected, *offsets)
    assert blit(source, destination, coordinate) is None
    np.testing.assert_array_equal(destination, expected)


COORDINATE_ERRORS = [
    # coordinate, exception, message, line
    pytest.param((5,), IndexError, "tuple index out of range", X_LINE, id="tuple of one"),
    pytest.param([5], IndexError, "list index out of range", X_LINE, id="list of one"),
    pytest.param((), IndexError, "tuple index out of range", Y_LINE, id="empty tuple"),
    pytest.param([], IndexError, "list index out of range", Y_LINE, id="empty list"),
    pytest.param(7, TypeError, "'int' object is not subscriptable", Y_LINE, id="int"),
    pytest.param(None, TypeError, "'NoneType' object is not subscriptable", Y_LINE, id="None"),
    pytest.param({1: 6}, KeyError, "0", Y_LINE, id="dict without 0"),
    pytest.param({0: 5}, KeyError, "1", X_LINE, id="dict without 1"),
    pytest.param(
        (math.nan, 0), ValueError, "cannot convert float NaN to integer", Y_LINE, id="nan y"
    ),
    pytest.param(
        (0, math.nan), ValueError, "cannot convert float NaN to integer", X_LINE, id="nan x"
    ),
    pytest.param(
        (math.inf, 0),
        OverflowError,
        "cannot convert float infinity to integer",
        Y_LINE,
        id="infinite y",
    ),
    pytest.param(("3", 0), TypeError, "an integer is required", Y_LINE, id="str y"),
    pytest.param((0, None), TypeError, "an integer is required", X_LINE, id="None x"),
    pytest.param((IndexOnly(), 0), TypeError, "an integer is required", Y_LINE, id="__index__"),
    pytest.param(
        (IntOnly(2.5), 0),
        TypeError,
        "__int__ returned non-int (type float)",
        Y_LINE,
        id="__int__ gives float",
    ),
    pytest.param(
        (2**31, 0), OverflowError, "value too large to convert to int", Y_LINE, id="y past max"
    ),
    pytest.param(
        (INT32_MIN - 1, 0),
        OverflowError,
        "value too large to convert to int",
        Y_LINE,
        id="y past min",
    ),
    pytest.param(
        (0, 2**31), OverflowError, "value too large to convert to int", X_LINE, id="x past max"
    ),
    pytest.param(
        (0, INT32_MIN - 1),
        OverflowError,
        "value too large to convert to int",
        X_LINE,
        id="x past min",
    ),
    pytest.param(
        (2**31, 2**31),
        OverflowError,
        "value too large to convert to int",
        Y_LINE,
        id="both past, y first",
    ),
    pytest.param(
        (2.0**31, 0),
        OverflowError,
        "value too large to convert to int",
        Y_LINE,
        id="float past max",
    ),
    pytest.param(
        (2**63, 0),
        OverflowError,
        "Python int too large to convert to C long",
        Y_LINE,
        id="past C long",
    ),
]


@pytest.mark.parametrize("coordinate, kind, message, line", COORDINATE_ERRORS)
def test_coordinate_errors(coordinate, kind, message, line):
    source = exporting(pixels((3, 4)))
    destination = exporting(background((6, 7)))
    with pytest.raises(kind) as caught:
        blit(source, destination, coordinate)
    assert type(caught.value) is kind
    assert str(caught.value) == message
    assert_entry(caught.value, line)
    np.testing.assert_array_equal(destination, background((6, 7)))
    assert source.outstanding == 0
    assert destination.outstanding == 0


@pytest.mark.parametrize(
    "items, kind, line, asked",
    [
        pytest.param([4, 5, 6], None, None, [0, 1], id="two items read, third not"),
        pytest.param(["y", 5], TypeError, Y_LINE, [0], id="x not fetched after y fails"),
        pytest.param([4], IndexError, X_LINE, [0, 1], id="x fetched after y"),
    ],
)
def test_coordinate_items_are_fetched_in_order(items, kind, line, asked):
    coordinate = Indexed(items)
    destination = background((8, 8))
    if kind is None:
        blit(pixels((2, 2)), destination, coordinate)
        assert destination[4, 5] == 1
    else:
        with pytest.raises(kind) as caught:
            blit(pixels((2, 2)), destination, coordinate)
        assert_entry(caught.value, line, raised_in="__getitem__" if kind is IndexError else None)
        np.testing.assert_array_equal(destination, background((8, 8)))
    assert coordinate.asked == asked


class Exploding:
    def __init__(self, error):
        self.error = error

    def __int__(self):
        raise self.error


@pytest.mark.parametrize("position, line", [(0, Y_LINE), (1, X_LINE)])
def test_error_of_user_conversion_passes_unchanged(position, line):
    error = LookupError("from __int__")
    coordinate = [0, 0]
    coordinate[position] = Exploding(error)
    with pytest.raises(LookupError) as caught:
        blit(pixels((2, 2)), background((2, 2)), coordinate)
    assert caught.value is error
    assert_entry(caught.value, line, raised_in="__int__")


class Refusing:
    def __int__(self):
        raise ValueError("no integer here")


def test_coordinate_items_are_released():
    item = IntOnly(1)
    bad = Refusing()
    coordinate = Indexed([item, item])
    failing = Indexed([bad, 0])
    before = sys.getrefcount(item), sys.getrefcount(bad)
    for _ in range(100):
        blit(pixels((2, 2)), background((2, 2)), coordinate)
        try:
            blit(pixels((2, 2)), background((2, 2)), failing)
        except ValueError:
            pass
    assert (sys.getrefcount(item), sys.getrefcount(bad)) == before


# --- order of errors ----------------------------------------------------------------------

GOOD = pixels((2, 2))
SOLID = np.zeros((2, 2, 2), np.uint32)
SIGNED = np.zeros((2, 2), np.int32)
FLAT = np.zeros(4, np.uint32)
READ_ONLY = np.zeros((2, 2), np.uint32)
READ_ONLY.setflags(write=False)


def type_message(parameter, given):
    return f"Argument '{parameter}' has incorrect type (expected numpy.ndarray, got {given})"


TYPE_ERRORS = [
    pytest.param([[1]], SOLID, (0, 0), "source", "list", id="list source, 3-D destination"),
    pytest.param(SOLID, [[1]], (0, 0), "destination", "list", id="3-D source, list destination"),
    pytest.param(SIGNED, [[1]], 7, "destination", "list", id="signed source, list destination"),
    pytest.param(None, GOOD, (0, 0), "source", "NoneType", id="None source"),
    pytest.param(GOOD, None, (0, 0), "destination", "NoneType", id="None destination"),
    pytest.param(None, None, None, "source", "NoneType", id="None everywhere"),
    pytest.param(memoryview(GOOD), GOOD, 7, "source", "memoryview", id="memoryview source"),
    pytest.param(GOOD, bytearray(16), (0, 0), "destination", "bytearray", id="bytearray"),
    pytest.param(b"\0" * 16, GOOD, (0, 0), "source", "bytes", id="bytes source"),
]


@pytest.mark.parametrize("source, destination, coordinate, parameter, given", TYPE_ERRORS)
def test_type_errors_come_first_and_add_no_entry(source, destination, coordinate, parameter, given):
    with pytest.raises(TypeError) as caught:
        blit(source, destination, coordinate)
    assert str(caught.value) == type_message(parameter, given)
    assert module_entries(caught.value) == []


ACQUISITION_ERRORS = [
    pytest.param(
        SOLID,
        GOOD,
        7,
        ValueError,
        "Buffer has wrong number of dimensions (expected 2, got 3)",
        id="3-D source",
    ),
    pytest.param(
        FLAT,
        SIGNED,
        7,
        ValueError,
        "Buffer has wrong number of dimensions (expected 2, got 1)",
        id="1-D source first",
    ),
    pytest.param(
        GOOD,
        SOLID,
        None,
        ValueError,
        "Buffer has wrong number of dimensions (expected 2, got 3)",
        id="3-D destination",
    ),
    pytest.param(
        SIGNED,
        SOLID,
        7,
        ValueError,
        "Buffer dtype mismatch, expected 'uint32_t' but got 'int'",
        id="signed source first",
    ),
    pytest.param(
        GOOD,
        np.zeros((2, 2), np.float64),
        7,
        ValueError,
        "Buffer dtype mismatch, expected 'uint32_t' but got 'double'",
        id="double destination",
    ),
    pytest.param(
        GOOD,
        READ_ONLY,
        "bad",
        ValueError,
        str(numpy_refusal(READ_ONLY, WRITE_FLAGS)),
        id="read-only destination",
    ),
]


@pytest.mark.parametrize("source, destination, coordinate, kind, message", ACQUISITION_ERRORS)
def test_acquisition_errors_come_before_the_coordinate(
    source, destination, coordinate, kind, message
):
    with pytest.raises(kind) as caught:
        blit(source, destination, coordinate)
    assert str(caught.value) == message
    assert_entry(caught.value, BINDING_LINE)


def test_bad_coordinate_reported_once_both_arrays_are_acceptable():
    with pytest.raises(TypeError) as caught:
        blit(GOOD, background((2, 2)), 7)
    assert str(caught.value) == "'int' object is not subscriptable"
    assert_entry(caught.value, Y_LINE)


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(
            lambda s, d: blit(s, d),
            "blit() takes exactly 3 positional arguments (2 given)",
            id="two given",
        ),
        pytest.param(
            lambda s, d: blit(s, d, (0, 0), 4),
            "blit() takes exactly 3 positional arguments (4 given)",
            id="four given",
        ),
        pytest.param(
            lambda s, d: blit(s, d, (0, 0), source=s),
            "blit() got multiple values for keyword argument 'source'",
            id="repeated",
        ),
        pytest.param(
            lambda s, d: blit(s, d, coordinate=(0, 0), offset=1),
            "blit() got an unexpected keyword argument 'offset'",
            id="unexpected",
        ),
    ],
)
def test_binding_errors_come_before_acquisition(call, message):
    source = exporting(pixels((2, 2)))
    destination = exporting(background((2, 2)))
    with pytest.raises(TypeError) as caught:
        call(source, destination)
    assert str(caught.value) == message
    assert_entry(caught.value, BINDING_LINE)
    assert source.granted == [] and destination.granted == []
    np.testing.assert_array_equal(destination, background((2, 2)))


def test_arguments_by_keyword():
    source = pixels((2, 2))
    destination = background((3, 3))
    blit(coordinate=(1, 1), destination=destination, source=source)
    np.testing.assert_array_equal(destination[1:, 1:], source)


# --- shared memory ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "coordinate, row",
    [
        ((0, 0), [1, 2, 3]),
        ((0, 1), [1, 1, 1]),
        ((0, -1), [2, 3, 3]),
        ((0, 2), [1, 2, 1]),
        ((0, -2), [3, 2, 3]),
    ],
)
def test_row_onto_itself(coordinate, row):
    a = np.array([[1, 2, 3]], dtype=np.uint32)
    blit(a, a, coordinate)
    assert a.tolist() == [row]
    # The same along the other axis.
    column = np.array([[1], [2], [3]], dtype=np.uint32)
    blit(column, column, coordinate[::-1])
    assert column.ravel().tolist() == row


def test_one_row_down_repeats_the_first_row():
    a = pixels((4, 3))
    blit(a, a, (1, 0))
    assert a.tolist() == [[1, 2, 3]] * 4


def test_one_row_down_carries_non_zero_pixels():
    # Column 1 of the first row is transparent, so the pixel under it is carried down instead.
    a = np.array([[1, 0, 3], [4, 5, 6], [7, 8, 9], [10, 11, 12]], dtype=np.uint32)
    blit(a, a, (1, 0))
    assert a.tolist() == [[1, 0, 3], [1, 5, 3], [1, 5, 3], [1, 5, 3]]


@pytest.mark.parametrize(
    "coordinate, rows",
    [
        # Rows come first: a move down and to the left reads pixels that the row above wrote.
        ((1, -1), [[1, 2, 3], [2, 3, 6], [3, 6, 9]]),
        ((-1, 1), [[1, 4, 5], [4, 7, 8], [7, 8, 9]]),
        ((1, 1), [[1, 2, 3], [4, 1, 2], [7, 4, 1]]),
        ((-1, -1), [[5, 6, 3], [8, 9, 6], [7, 8, 9]]),
    ],
)
def test_diagonal_moves_onto_itself(coordinate, rows):
    a = pixels((3, 3))
    blit(a, a, coordinate)
    assert a.tolist() == rows


def test_same_array_at_origin_is_unchanged():
    a = pixels((4, 5))
    a[1, 2] = a[3, 0] = 0
    before = a.copy()
    blit(a, a, (0, 0))
    np.testing.assert_array_equal(a, before)


@pytest.mark.parametrize(
    "source_view, destination_view, row",
    [
        pytest.param(np.s_[:, :-1], np.s_[:, 1:], [1, 1, 1, 1], id="shift right"),
        pytest.param(np.s_[:, 1:], np.s_[:, :-1], [2, 3, 4, 4], id="shift left"),
        pytest.param(np.s_[:, ::-1], np.s_[:, :], [4, 3, 3, 4], id="reversed onto itself"),
        pytest.param(np.s_[:, ::2], np.s_[:, 1::2], [1, 1, 3, 3], id="interleaved"),
    ],
)
def test_overlapping_views_of_one_array(source_view, destination_view, row):
    a = np.array([[1, 2, 3, 4]], dtype=np.uint32)
    blit(a[source_view], a[destination_view], (0, 0))
    assert a.tolist() == [row]


# --- layouts ------------------------------------------------------------------------------

LAYOUTS = [
    pytest.param(lambda a: a, id="contiguous"),
    pytest.param(lambda a: a.T, id="transposed"),
    pytest.param(lambda a: a[::2], id="row step"),
    pytest.param(lambda a: a[:, ::3], id="column step"),
    pytest.param(lambda a: a[::-1], id="reversed rows"),
    pytest.param(lambda a: a[:, ::-1], id="reversed columns"),
    pytest.param(lambda a: a[::-2, 1::2].T, id="reversed, stepped, transposed"),
    pytest.param(lambda a: a[1:-1, 2:], id="inner window"),
]


@pytest.mark.parametrize("coordinate", [(0, 0), (1, -1), (-2, 2)])
@pytest.mark.parametrize("role", ["source", "destination", "both"])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_views_behave_as_contiguous_copies(layout, role, coordinate):
    source_owner = pixels((6, 7))
    source_owner[source_owner % 5 == 0] = 0
    destination_owner = pixels((7, 8), first=1000)
    source = layout(source_owner) if role != "destination" else source_owner
    destination = layout(destination_owner) if role != "source" else destination_owner

    # The same blit between contiguous copies.
    copied = np.ascontiguousarray(destination)
    blit(np.ascontiguousarray(source), copied, coordinate)
    # The view written where it lies in its owner, and nothing else of the owner touched.
    expected_owner = destination_owner.copy()
    (layout(expected_owner) if role != "source" else expected_owner)[...] = copied

    blit(source, destination, coordinate)
    np.testing.assert_array_equal(destination, copied)
    np.testing.assert_array_equal(destination_owner, expected_owner)


def packed_field(values, padding=0xAB):
    """`values` as the 4-byte field of a packed record behind a one-byte field, so that every
    pixel lies at an odd address."""
    records = np.zeros(values.size, dtype=np.dtype([("pad", "u1"), ("pixel", "<u4")]))
    records["pad"] = padding
    field = records["pixel"].reshape(values.shape)
    field[...] = values
    return records, field


def test_unaligned_pixels():
    source_values = pixels((3, 4))
    source_values[1, 1] = 0
    _, source = packed_field(source_values)
    records, destination = packed_field(background((4, 5)))
    assert destination.ctypes.data % 2 == 1
    expected = background((4, 5))
    reference_blit(source_values, expected, 1, 1)
    blit(source, destination, (1, 1))
    np.testing.assert_array_equal(destination, expected)
    assert (records["pad"] == 0xAB).all()


@pytest.mark.parametrize(
    "make_source",
    [
        pytest.param(lambda a: a, id="flag cleared"),
        pytest.param(lambda a: np.broadcast_to(a[0], a.shape), id="broadcast rows"),
        pytest.param(lambda a: np.broadcast_to(a[:, :1], a.shape), id="broadcast columns"),
    ],
)
def test_read_only_source(make_source):
    values = pixels((3, 4))
    values[0, 1] = 0
    values.setflags(write=False)
    source = make_source(values)
    assert not source.flags.writeable
    destination = background((4, 5))
    expected = destination.copy()
    reference_blit(source, expected, 1, 0)
    blit(source, destination, (1, 0))
    np.testing.assert_array_equal(destination, expected)


def test_source_read_and_destination_written_modes():
    source = exporting(pixels((2, 2)))
    destination = exporting(background((2, 2)))
    blit(source, destination, (0, 0))
    assert source.granted == [READ_FLAGS]
    assert destination.granted == [WRITE_FLAGS]
    assert source.outstanding == 0 and destination.outstanding == 0


def test_read_only_destination_refused_and_source_released():
    source = exporting(pixels((2, 2)))
    destination = background((2, 2))
    destination.setflags(write=False)
    expected = numpy_refusal(destination, WRITE_FLAGS)
    with pytest.raises(type(expected)) as caught:
        blit(source, destination, (0, 0))
    assert str(caught.value) == str(expected)
    assert_entry(caught.value, BINDING_LINE)
    assert source.granted == [READ_FLAGS]
    assert source.outstanding == 0
    np.testing.assert_array_equal(destination, background((2, 2)))


# --- release ------------------------------------------------------------------------------


class Recorded(ExportingArray):
    """Writes its grants and releases, with the flags of each view, into a shared log."""

    def __array_finalize__(self, obj):
        super().__array_finalize__(obj)
        self.name = None
        self.log = None
        self.flags_of = {}

    def __buffer__(self, flags):
        view = super().__buffer__(flags)
        self.flags_of[id(view)] = flags
        self.log.append(("grant", self.name, flags))
        return view

    def __release_buffer__(self, view):
        self.log.append(("release", self.name, self.flags_of.pop(id(view), None)))
        super().__release_buffer__(view)


def recorded(memory, name, log, **view):
    """`memory` exporting a view over itself (with `view`'s changes), its events in `log`.

    The view is always an exported one, so that its release hands back the very view that was
    granted and the log can tell a call's two views of one array apart.
    """
    array = np.asarray(memory).view(Recorded)
    array.spec = ViewSpec(memory, **view)
    array.name = name
    array.log = log
    return array


def grant(name, flags):
    return ("grant", name, flags)


def release(name, flags):
    return ("release", name, flags)


BOTH = [
    grant("s", READ_FLAGS),
    grant("d", WRITE_FLAGS),
    release("d", WRITE_FLAGS),
    release("s", READ_FLAGS),
]
SOURCE_ONLY = [grant("s", READ_FLAGS), release("s", READ_FLAGS)]

RELEASE_CASES = [
    pytest.param(
        lambda log: (
            recorded(pixels((3, 3)), "s", log),
            recorded(background((3, 3)), "d", log),
            (0, 0),
        ),
        None,
        BOTH,
        id="success",
    ),
    pytest.param(
        lambda log: (
            recorded(pixels((3, 3)), "s", log),
            recorded(background((3, 3)), "d", log),
            ("y", 0),
        ),
        TypeError,
        BOTH,
        id="y fails",
    ),
    pytest.param(
        lambda log: (
            recorded(pixels((3, 3)), "s", log),
            recorded(background((3, 3)), "d", log),
            (0,),
        ),
        IndexError,
        BOTH,
        id="x fails",
    ),
    pytest.param(
        lambda log: (
            recorded(pixels((3, 3)), "s", log, shape=(2, 3)),
            recorded(background((3, 3)), "d", log),
            (0, 0),
        ),
        IndexError,
        BOTH,
        id="read fails",
    ),
    pytest.param(
        lambda log: (
            recorded(pixels((3, 3)), "s", log),
            recorded(background((3, 3)), "d", log, shape=(2, 3)),
            (0, 0),
        ),
        IndexError,
        BOTH,
        id="write fails",
    ),
    pytest.param(
        lambda log: (
            recorded(pixels((3, 3)), "s", log),
            recorded(background((3, 3)), "d", log, format=b"i"),
            (0, 0),
        ),
        ValueError,
        BOTH,
        id="destination view invalid",
    ),
    pytest.param(
        lambda log: (
            recorded(pixels((3, 3)), "s", log),
            refusing(recorded(background((3, 3)), "d", log)),
            (0, 0),
        ),
        BufferError,
        SOURCE_ONLY,
        id="destination refuses",
    ),
    pytest.param(
        lambda log: (
            recorded(pixels((3, 3)), "s", log, shape=(3, 3, 1), strides=(12, 4, 4)),
            recorded(background((3, 3)), "d", log),
            (0, 0),
        ),
        ValueError,
        SOURCE_ONLY,
        id="source view invalid",
    ),
    pytest.param(
        lambda log: (
            refusing(recorded(pixels((3, 3)), "s", log)),
            recorded(background((3, 3)), "d", log),
            (0, 0),
        ),
        BufferError,
        [],
        id="source refuses",
    ),
    pytest.param(
        lambda log: (recorded(pixels((3, 3)), "s", log), [[0]], (0, 0)),
        TypeError,
        [],
        id="destination of wrong type",
    ),
]


def refusing(array):
    array.refuse = BufferError("no view today")
    return array


@pytest.fixture
def log():
    return []


@pytest.mark.parametrize("make, kind, expected", RELEASE_CASES)
def test_destination_released_before_source(log, make, kind, expected):
    source, destination, coordinate = make(log)
    if kind is None:
        blit(source, destination, coordinate)
    else:
        with pytest.raises(kind):
            blit(source, destination, coordinate)
    assert log == expected


def test_exporters_refusal_passes_unchanged(log):
    destination = refusing(recorded(background((2, 2)), "d", log))
    with pytest.raises(BufferError) as caught:
        blit(pixels((2, 2)), destination, (0, 0))
    assert caught.value is destination.refuse
    assert_entry(caught.value, BINDING_LINE, raised_in="__buffer__")


@pytest.mark.parametrize("coordinate, kind", [((0, 1), None), ((0, None), TypeError)])
def test_same_array_acquired_in_both_modes(log, coordinate, kind):
    a = recorded(np.array([[1, 2, 3]], dtype=np.uint32), "a", log)
    if kind is None:
        blit(a, a, coordinate)
        assert a.tolist() == [[1, 1, 1]]
    else:
        with pytest.raises(kind):
            blit(a, a, coordinate)
    assert log == [
        grant("a", READ_FLAGS),
        grant("a", WRITE_FLAGS),
        release("a", WRITE_FLAGS),
        release("a", READ_FLAGS),
    ]


# --- grids smaller than their arrays ------------------------------------------------------

GRID_FAULTS = [
    # source shape and grid, destination shape and grid (None: the array's own), coordinate,
    # failing line and axis, destination block written before the failure and its source block
    pytest.param(
        (3, 4),
        (2, 4),
        (5, 5),
        None,
        (0, 0),
        READ_LINE,
        0,
        np.s_[0:2, 0:4],
        np.s_[0:2, :],
        id="source rows short",
    ),
    pytest.param(
        (3, 4),
        (3, 2),
        (5, 5),
        None,
        (0, 0),
        READ_LINE,
        1,
        np.s_[0:1, 0:2],
        np.s_[0:1, 0:2],
        id="source columns short",
    ),
    pytest.param(
        (4, 4),
        (1, 1),
        (5, 5),
        None,
        (-2, -2),
        READ_LINE,
        1,
        None,
        None,
        id="both indices out, column reported",
    ),
    pytest.param(
        (3, 3),
        (0, 3),
        (5, 5),
        None,
        (0, 0),
        READ_LINE,
        0,
        None,
        None,
        id="source grid without rows",
    ),
    pytest.param(
        (3, 3),
        (3, 0),
        (5, 5),
        None,
        (1, 1),
        READ_LINE,
        1,
        None,
        None,
        id="source grid without columns",
    ),
    pytest.param(
        (4, 4),
        None,
        (4, 4),
        (2, 4),
        (0, 0),
        WRITE_LINE,
        0,
        np.s_[0:2, :],
        np.s_[0:2, :],
        id="destination rows short",
    ),
    pytest.param(
        (4, 4),
        None,
        (4, 4),
        (4, 2),
        (0, 0),
        WRITE_LINE,
        1,
        np.s_[0:1, 0:2],
        np.s_[0:1, 0:2],
        id="destination columns short",
    ),
    pytest.param(
        (2, 2),
        None,
        (4, 4),
        (3, 3),
        (2, 2),
        WRITE_LINE,
        1,
        np.s_[2:3, 2:3],
        np.s_[0:1, 0:1],
        id="destination short at the offset",
    ),
    pytest.param(
        (3, 4),
        (2, 4),
        (3, 4),
        (2, 4),
        (0, 0),
        READ_LINE,
        0,
        np.s_[0:2, :],
        np.s_[0:2, :],
        id="read checked before write",
    ),
]


@pytest.mark.parametrize(
    "source_shape, source_grid, destination_shape, destination_grid, coordinate, line, axis,"
    " into, taken",
    GRID_FAULTS,
)
def test_access_outside_the_exported_grid(
    source_shape,
    source_grid,
    destination_shape,
    destination_grid,
    coordinate,
    line,
    axis,
    into,
    taken,
):
    source_memory = pixels(source_shape)
    destination_memory = background(destination_shape)
    source = exporting(source_memory, source_grid and ViewSpec(source_memory, shape=source_grid))
    destination = exporting(
        destination_memory,
        destination_grid and ViewSpec(destination_memory, shape=destination_grid),
    )
    expected = background(destination_shape)
    if into is not None:
        expected[into] = source_memory[taken]

    with pytest.raises(IndexError) as caught:
        blit(source, destination, coordinate)
    assert str(caught.value) == f"Out of bounds on buffer access (axis {axis})"
    assert_entry(caught.value, line)
    np.testing.assert_array_equal(destination_memory, expected)
    assert source.outstanding == 0 and destination.outstanding == 0


def test_transparent_pixels_outside_the_destination_grid_are_not_checked():
    source = pixels((4, 4))
    source[2:] = 0
    memory = background((4, 4))
    destination = exporting(memory, ViewSpec(memory, shape=(2, 4)))
    expected = background((4, 4))
    expected[:2] = source[:2]
    assert blit(source, destination, (0, 0)) is None
    np.testing.assert_array_equal(memory, expected)


@pytest.mark.parametrize(
    "memory, shape, strides",
    [
        pytest.param(np.arange(1, 7, dtype=np.uint32), (2, 3), (12, 4), id="1-D, rows"),
        pytest.param(np.arange(1, 7, dtype=np.uint32), (3, 2), (4, 12), id="1-D, columns"),
        pytest.param(np.asarray(np.uint32(9)), (1, 1), (4, 4), id="0-D"),
        pytest.param(np.asarray(np.uint32(9)), (3, 2), (0, 0), id="0-D repeated"),
    ],
)
def test_array_of_fewer_dimensions_measured_by_its_view(memory, shape, strides):
    as_view = as_strided(memory, shape=shape, strides=strides)
    # As source.
    source = exporting(memory, ViewSpec(memory, shape=shape, strides=strides))
    destination = background((4, 4))
    expected = background((4, 4))
    reference_blit(as_view, expected, 1, 1)
    blit(source, destination, (1, 1))
    np.testing.assert_array_equal(destination, expected)
    assert source.outstanding == 0
    # As destination.
    owner = np.zeros_like(memory)
    destination = exporting(owner, ViewSpec(owner, shape=shape, strides=strides))
    expected_owner = np.zeros_like(memory)
    reference_blit(pixels((4, 4)), as_strided(expected_owner, shape=shape, strides=strides), 0, -1)
    blit(pixels((4, 4)), destination, (0, -1))
    np.testing.assert_array_equal(owner, expected_owner)
    assert destination.outstanding == 0


# --- extents of 2**31 and more ------------------------------------------------------------


def plain(array):
    return array, array


def repeated_rows(row, rows):
    """(owner, view): `rows` rows that all are the one row `row`."""
    owner = np.array(row, dtype=np.uint32)
    return owner, as_strided(owner, shape=(rows, owner.size), strides=(0, 4))


def repeated_columns(column, columns):
    owner = np.array(column, dtype=np.uint32)
    return owner, as_strided(owner, shape=(owner.size, columns), strides=(4, 0))


def stairs(rows, columns, zeros=()):
    """Pixel 10 * row + column + 1, with zeros at the given places."""
    values = np.add.outer(10 * np.arange(rows), np.arange(columns) + 1).astype(np.uint32)
    for place in zeros:
        values[place] = 0
    return values


def filled(rows_to_value, shape):
    expected = np.zeros(shape, np.uint32)
    for block, value in rows_to_value:
        expected[block] = value
    return expected


GIANT_CASES = [
    # make source, make destination, coordinate, the destination's owner afterwards
    pytest.param(
        lambda: repeated_rows([1, 2, 3, 4], 2**31 + 5),
        lambda: plain(np.zeros((6, 4), np.uint32)),
        (INT32_MIN, 0),
        filled([(np.s_[0:5], [1, 2, 3, 4])], (6, 4)),
        id="source rows from 2**31 on",
    ),
    pytest.param(
        lambda: repeated_columns([1, 2], 2**31 + 5),
        lambda: plain(np.zeros((2, 8), np.uint32)),
        (0, INT32_MIN),
        filled([(np.s_[0, 0:5], 1), (np.s_[1, 0:5], 2)], (2, 8)),
        id="source columns from 2**31 on",
    ),
    pytest.param(
        lambda: repeated_rows([1, 2], 2**32 + 3),
        lambda: plain(np.zeros((10, 2), np.uint32)),
        (0, 0),
        filled([(np.s_[:], [1, 2])], (10, 2)),
        id="source of 2**32 + 3 rows",
    ),
    pytest.param(
        lambda: repeated_rows([5, 6], 2**31 - 1),
        lambda: plain(np.zeros((4, 2), np.uint32)),
        (-(2**31 - 3), 0),
        filled([(np.s_[0:2], [5, 6])], (4, 2)),
        id="extents summing past 2**31 - 1",
    ),
    # Every row of these destinations is the same memory, so the owner ends with the last
    # non-zero pixel written to each column: the last source row visited shows where the clip
    # stopped, its zeros let the row above show through.
    pytest.param(
        lambda: plain(stairs(8, 3, zeros=[(5, 1), (7, 1)])),
        lambda: repeated_rows([0, 0, 0], 2**31 + 5),
        (INT32_MAX, 0),
        np.array([51, 42, 53], np.uint32),
        id="destination rows from 2**31 - 1 on",
    ),
    pytest.param(
        lambda: plain(stairs(8, 3, zeros=[(5, 1), (7, 1)])),
        lambda: repeated_rows([0, 0, 0], 2**31 - 1),
        (-5, 0),
        np.array([71, 62, 73], np.uint32),
        id="destination of 2**31 - 1 rows, source above",
    ),
    pytest.param(
        lambda: plain(stairs(2, 8, zeros=[(0, 5)])),
        lambda: repeated_columns([0, 0], 2**31 + 5),
        (0, INT32_MAX),
        np.array([5, 16], np.uint32),
        id="destination columns from 2**31 - 1 on",
    ),
    pytest.param(
        lambda: plain(pixels((3, 3))),
        lambda: repeated_rows([0, 0, 0], 2**31 + 5),
        (-3, 0),
        np.array([0, 0, 0], np.uint32),
        id="giant destination, source wholly above",
    ),
    pytest.param(
        lambda: repeated_rows([7, 8], 2**31 + 5),
        lambda: repeated_rows([0, 0], 2**31 + 5),
        (INT32_MIN, 0),
        np.array([7, 8], np.uint32),
        id="both giant",
    ),
]


@pytest.mark.parametrize("make_source, make_destination, coordinate, expected", GIANT_CASES)
def test_extents_of_2_to_the_31_and_more(make_source, make_destination, coordinate, expected):
    _, source = make_source()
    owner, destination = make_destination()
    assert blit(source, destination, coordinate) is None
    np.testing.assert_array_equal(owner, expected)


def test_giant_source_still_checked_against_its_grid():
    memory, giant = repeated_rows([1, 2, 3, 4], 2**31 + 5)
    source = exporting(giant, ViewSpec(giant, shape=(2**31 + 2, 4), strides=(0, 4)))
    destination = np.zeros((6, 4), np.uint32)
    with pytest.raises(IndexError) as caught:
        blit(source, destination, (INT32_MIN, 0))
    assert str(caught.value) == "Out of bounds on buffer access (axis 0)"
    assert_entry(caught.value, READ_LINE)
    np.testing.assert_array_equal(destination, filled([(np.s_[0:2], [1, 2, 3, 4])], (6, 4)))
    assert source.outstanding == 0


def test_giant_destination_still_checked_against_its_grid():
    owner, giant = repeated_columns([0, 0], 2**31 + 5)
    destination = exporting(giant, ViewSpec(owner, shape=(2, 2**31 + 2), strides=(4, 0)))
    with pytest.raises(IndexError) as caught:
        blit(stairs(2, 8), destination, (0, INT32_MAX))
    assert str(caught.value) == "Out of bounds on buffer access (axis 1)"
    assert_entry(caught.value, WRITE_LINE)
    # Source columns 0 to 2 reach destination columns 2**31 - 1 to 2**31 + 1; column 3 fails.
    np.testing.assert_array_equal(owner, [3, 0])
    assert destination.outstanding == 0


# --- random comparison with the reference -------------------------------------------------


def random_pixels(rng, shape):
    values = rng.integers(1, 2**32, size=shape, dtype=np.uint64).astype(np.uint32)
    values[rng.random(shape) < 0.3] = 0
    return values


def random_recipe(rng, shape):
    """A random view: a slice of each axis (steps of either sign) and maybe a transposition."""

    def random_slice(extent):
        # The whole axis, a part of it or now and then none, walked either way.
        kind = rng.random()
        if kind < 0.5:
            low, high = 0, extent
        else:
            low = int(rng.integers(0, extent))
            high = low if kind < 0.52 else int(rng.integers(low + 1, extent + 1))
        step = int(rng.choice([1, 1, 1, 1, 2, 3]))
        if rng.random() < 0.3:
            return slice(high - 1, low - 1 if low > 0 else None, -step)
        return slice(low, high, step)

    return random_slice(shape[0]), random_slice(shape[1]), bool(rng.random() < 0.3)


def apply_recipe(owner, recipe):
    rows, columns, transposed = recipe
    view = owner[rows, columns]
    return view.T if transposed else view


def random_offset(rng, source_extent, destination_extent):
    """Mostly an overlapping offset, else one at an edge or at an end of the 32-bit range."""
    kind = rng.random()
    if kind < 0.05:
        return int(rng.choice([INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX]))
    if kind < 0.2:
        edges = [-source_extent - 1, -source_extent, -source_extent + 1]
        edges += [destination_extent - 1, destination_extent, destination_extent + 1]
        return int(rng.choice(edges))
    return int(rng.integers(-source_extent, destination_extent + 1))


def random_case(rng):
    shared = rng.random() < 0.35
    owners = [random_pixels(rng, tuple(rng.integers(1, 13, size=2))) for _ in range(2)]
    destination_owner = 0 if shared else 1
    source_recipe = random_recipe(rng, owners[0].shape)
    destination_recipe = random_recipe(rng, owners[destination_owner].shape)
    source_shape = apply_recipe(owners[0], source_recipe).shape
    destination_shape = apply_recipe(owners[destination_owner], destination_recipe).shape
    y = random_offset(rng, source_shape[0], destination_shape[0])
    x = random_offset(rng, source_shape[1], destination_shape[1])
    return owners, source_recipe, destination_owner, destination_recipe, y, x


@pytest.mark.parametrize("seed", range(8))
def test_matches_reference_on_random_views(seed):
    rng = np.random.default_rng(seed)
    for case in range(50):
        owners, source_recipe, destination_owner, destination_recipe, y, x = random_case(rng)
        tested = [owner.copy() for owner in owners]
        reference = [owner.copy() for owner in owners]
        source = apply_recipe(tested[0], source_recipe)
        destination = apply_recipe(tested[destination_owner], destination_recipe)
        coordinate = (y, x) if rng.random() < 0.5 else [y, x]

        assert blit(source, destination, coordinate) is None
        reference_blit(
            apply_recipe(reference[0], source_recipe),
            apply_recipe(reference[destination_owner], destination_recipe),
            y,
            x,
        )
        context = (
            f"seed {seed} case {case}: source {source_recipe} of {owners[0].shape}, "
            f"destination {destination_recipe} of owner {destination_owner}, at ({y}, {x})"
        )
        for got, want in zip(tested, reference, strict=True):
            np.testing.assert_array_equal(got, want, err_msg=context)
