"""render_tile: decoding 8x8 tiles of two bit planes into the top-left corner of a picture."""

import ctypes

import numpy as np
import pytest
from exporters import BufferInfo, ViewSpec, exporting
from numpy.lib.stride_tricks import as_strided
from tracebacks import module_entries

import palimar.tilvex as tilvex
from palimar.tilvex import render_tile

SENTINEL = 0x5A5A5A5A  # no pixel a tile can produce
COLORS = bytes([0x16, 0x2A, 0x30])
RENDER_TILE = "palimar.tilvex.render_tile"


def picture(shape=(8, 8)):
    return np.full(shape, SENTINEL, np.uint32)


def pixel_of(number, colors):
    return 0 if number == 0 else tilvex.get_color(colors[number - 1])


def tile_numbers(tile):
    """The colour numbers of the 8x8 pixels of 16 bytes of tile data, decoded bit by bit."""
    return np.array(
        [
            [(tile[y] >> (7 - x) & 1) | (tile[y + 8] >> (7 - x) & 1) << 1 for x in range(8)]
            for y in range(8)
        ]
    )


def reference(tile, colors):
    return np.array([[pixel_of(n, colors) for n in row] for row in tile_numbers(tile)], np.uint32)


def tile_of(numbers):
    """The 16 bytes of tile data whose pixels have the colour numbers of an 8x8 array."""
    numbers = np.asarray(numbers)
    weights = 1 << np.arange(7, -1, -1)
    low = ((numbers & 1) * weights).sum(axis=1)
    high = ((numbers >> 1) * weights).sum(axis=1)
    return bytes(low.tolist() + high.tolist())


def test_tile_of_and_tile_numbers_agree():
    numbers = np.random.default_rng(3).integers(0, 4, (8, 8))
    np.testing.assert_array_equal(tile_numbers(tile_of(numbers)), numbers)
    assert tile_of([[0, 1, 2, 3] * 2] + [[0] * 8] * 7) == bytes([0x55] + [0] * 7 + [0x33] + [0] * 7)


# ---------------------------------------------------------------------------------------------
# Decoding


def one_row(row, low, high):
    tile = bytearray(16)
    tile[row], tile[row + 8] = low, high
    return bytes(tile)


def block_with_row(row, pixels):
    block = np.zeros((8, 8), np.uint32)
    block[row] = pixels
    return block


ROW_55_33 = [0, 0xFF982220, 0xFF4CD020, 0xFFECEEEC] * 2

DECODING_CASES = [
    pytest.param(bytes(16), b"", np.zeros((8, 8), np.uint32), id="zero-tile-empty-colors"),
    pytest.param(
        bytes(16), bytearray(), np.zeros((8, 8), np.uint32), id="zero-tile-empty-bytearray"
    ),
    pytest.param(b"\xff" * 16, COLORS, np.full((8, 8), 0xFFECEEEC, np.uint32), id="all-ff"),
    pytest.param(one_row(3, 0x55, 0x33), COLORS, block_with_row(3, ROW_55_33), id="55-33"),
    pytest.param(
        one_row(0, 0x80, 0x00), COLORS, block_with_row(0, [0xFF982220] + [0] * 7), id="80-00"
    ),
    pytest.param(
        one_row(7, 0x01, 0x01), COLORS, block_with_row(7, [0] * 7 + [0xFFECEEEC]), id="01-01"
    ),
    # Bytes after the third of colors are never read.
    pytest.param(
        b"\xff" * 16, COLORS + b"\xff\xff", np.full((8, 8), 0xFFECEEEC, np.uint32), id="long-colors"
    ),
]


@pytest.mark.parametrize("tile, colors, expected", DECODING_CASES)
def test_decoding(tile, colors, expected):
    destination = picture()
    assert render_tile(tile, 0, colors, destination) is None
    np.testing.assert_array_equal(destination, expected)


@pytest.mark.parametrize("unused_third", [False, True], ids=["any-tile", "no-colour-3"])
def test_random_tiles_match_the_reference(unused_third):
    rng = np.random.default_rng(20240611 + unused_third)
    for _ in range(200):
        numbers = rng.integers(0, 3 if unused_third else 4, (8, 8))
        tile = tile_of(numbers)
        address = int(rng.integers(0, 300))
        rom = bytearray(rng.integers(0, 256, address + 16 + int(rng.integers(0, 40)), np.uint8))
        rom[address : address + 16] = tile
        colors = bytes(rng.integers(0, 64, 3, np.uint8)) + bytes(
            rng.integers(0, 256, int(rng.integers(0, 4)), np.uint8)
        )
        if unused_third:
            # A colours byte that the tile never uses is never looked at.
            colors = colors[:2] + bytes([int(rng.integers(64, 256))]) + colors[3:]
        destination = picture()
        render_tile(bytes(rom) if rng.integers(0, 2) else rom, address, colors, destination)
        np.testing.assert_array_equal(destination, reference(tile, colors))


def test_larger_picture_keeps_everything_outside_the_block():
    tile = tile_of(np.arange(64).reshape(8, 8) % 4)
    destination = picture((12, 10))
    render_tile(tile, 0, COLORS, destination)
    expected = picture((12, 10))
    expected[:8, :8] = reference(tile, COLORS)
    np.testing.assert_array_equal(destination, expected)
    assert (destination[:8, :8] == 0).sum() == 16  # colour number 0 overwrites with 0


def test_last_address():
    rng = np.random.default_rng(65535)
    rom = bytearray(rng.integers(0, 256, 65551, np.uint8))
    destination = picture()
    render_tile(rom, 65535, COLORS, destination)
    np.testing.assert_array_equal(destination, reference(rom[65535:], COLORS))


# ---------------------------------------------------------------------------------------------
# Pixels outside the picture, and other faults met while drawing

# Colour numbers 0 to 3 all over the tile; each case below sets the pixel it fails at.
BACKGROUND = (np.arange(8)[None, :] + 2 * np.arange(8)[:, None]) % 4


def written_before(shape, failing, tile, colors):
    """The picture after every pixel before `failing`, in row-major order, was written."""
    expected = picture(shape)
    numbers = tile_numbers(tile)
    order = [(y, x) for y in range(8) for x in range(8)]
    for y, x in order[: order.index(failing)]:
        expected[y, x] = pixel_of(numbers[y, x], colors)
    return expected


OUTSIDE_CASES = [
    # shape, failing pixel, its colour number, axis
    ((8, 5), (0, 5), 0, 1),
    ((8, 5), (0, 5), 2, 1),
    ((3, 8), (3, 0), 0, 0),
    ((3, 8), (3, 0), 1, 0),
    ((0, 8), (0, 0), 0, 0),
    ((0, 8), (0, 0), 3, 0),
    ((8, 0), (0, 0), 0, 1),
    ((8, 0), (0, 0), 2, 1),
    (None, (0, 0), 0, 1),
    (None, (0, 0), 1, 1),
]


@pytest.mark.parametrize(
    "shape, failing, number, axis",
    [pytest.param(*case, id=f"{case[0]}-colour-{case[2]}") for case in OUTSIDE_CASES],
)
def test_pixel_outside_the_picture(shape, failing, number, axis):
    numbers = BACKGROUND.copy()
    numbers[failing] = number
    tile = tile_of(numbers)
    destination = None if shape is None else picture(shape)
    with pytest.raises(IndexError) as excinfo:
        render_tile(tile, 0, COLORS, destination)
    assert str(excinfo.value) == f"Out of bounds on buffer access (axis {axis})"
    assert module_entries(excinfo) == [(RENDER_TILE, 117 if number == 0 else 120)]
    if shape is not None:
        np.testing.assert_array_equal(destination, written_before(shape, failing, tile, COLORS))


def with_numbers(pixels):
    """A tile of colour number 0 but at the given {(row, column): number} pixels."""
    numbers = np.zeros((8, 8), int)
    for place, number in pixels.items():
        numbers[place] = number
    return tile_of(numbers)


COLOR_FAULTS = [
    pytest.param(
        with_numbers({(0, 1): 1}),
        b"",
        (0, 1),
        "colour number 1 needs colors[0], but colors holds 0 bytes",
        id="empty",
    ),
    pytest.param(
        with_numbers({(0, 1): 1, (0, 2): 1, (0, 3): 2}),
        b"\x16",
        (0, 3),
        "colour number 2 needs colors[1], but colors holds 1 byte",
        id="one-byte",
    ),
    pytest.param(
        with_numbers({(0, 0): 2, (1, 1): 1, (2, 4): 3}),
        bytearray(b"\x16\x2a"),
        (2, 4),
        "colour number 3 needs colors[2], but colors holds 2 bytes",
        id="two-bytes",
    ),
    pytest.param(
        with_numbers({(0, 0): 2, (1, 2): 1}),
        b"\x40\x00\x00",
        (1, 2),
        "master-palette index 64 in colors[0] is out of range 0 to 63",
        id="index-64",
    ),
    pytest.param(
        with_numbers({(0, 0): 1, (1, 0): 2, (7, 7): 3}),
        b"\x01\x02\xff",
        (7, 7),
        "master-palette index 255 in colors[2] is out of range 0 to 63",
        id="index-255",
    ),
]


@pytest.mark.parametrize("tile, colors, failing, message", COLOR_FAULTS)
def test_colors_that_hold_no_master_palette_index(tile, colors, failing, message):
    destination = picture()
    with pytest.raises(IndexError) as excinfo:
        render_tile(tile, 0, colors, destination)
    assert str(excinfo.value) == message
    assert module_entries(excinfo) == [(RENDER_TILE, 120)]
    np.testing.assert_array_equal(destination, written_before((8, 8), failing, tile, colors))


@pytest.mark.parametrize(
    "size, address",
    [
        (0, 0),
        (1, 0),
        (15, 0),
        (16, 1),
        (100, 85),
        (65550, 65535),
    ],
)
def test_rom_too_short_for_the_tile(size, address):
    rom = bytearray(size)
    destination = exporting(picture())
    with pytest.raises(IndexError) as excinfo:
        render_tile(rom, address, b"", destination)
    assert str(excinfo.value) == (
        f"rom of {size} byte{'' if size == 1 else 's'} holds no tile at address {address} "
        f"(the tile needs bytes {address} to {address + 15})"
    )
    assert module_entries(excinfo) == [(RENDER_TILE, 105)]
    # Found after the destination was acquired, before any pixel was written.
    assert destination.granted == [29] and destination.outstanding == 0
    assert (destination == SENTINEL).all()
    rom.extend(b"\0")  # nor is rom held any longer


# ---------------------------------------------------------------------------------------------
# The order of the arguments' faults


def short_rom():
    return bytes(4)


# Each call also has a destination of the wrong element; the last column says whether it was
# asked for a view before the call failed.
ORDER_CASES = [
    pytest.param(lambda d: ("abc", -1, COLORS, d), TypeError, None, False, id="rom-before-address"),
    pytest.param(
        lambda d: (bytes(16), -1, "abc", d),
        OverflowError,
        "can't convert negative value to unsigned short",
        False,
        id="address-before-colors",
    ),
    pytest.param(
        lambda d: (bytes(16), 65536, COLORS, d),
        OverflowError,
        "value too large to convert to unsigned short",
        False,
        id="address-before-destination",
    ),
    pytest.param(
        lambda d: (bytes(16), 0, "abc", d), TypeError, None, False, id="colors-before-destination"
    ),
    pytest.param(
        lambda d: (short_rom(), 0, COLORS, d),
        ValueError,
        "Buffer dtype mismatch, expected 'uint32_t' but got 'int'",
        True,
        id="destination-before-rom-length",
    ),
]


@pytest.mark.parametrize("arguments, error, message, acquired", ORDER_CASES)
def test_first_fault_in_argument_order_is_reported(arguments, error, message, acquired):
    destination = exporting(np.zeros((8, 8), np.int32))
    with pytest.raises(error) as excinfo:
        render_tile(*arguments(destination))
    if message is not None:
        assert str(excinfo.value) == message
    assert module_entries(excinfo) == [(RENDER_TILE, 105)]
    assert destination.granted == ([29] if acquired else [])
    assert destination.outstanding == 0
    assert (destination == 0).all()


def test_bad_address_is_reported_before_a_destination_that_is_no_array():
    with pytest.raises(OverflowError) as excinfo:
        render_tile(bytes(16), -1, COLORS, [[0] * 8] * 8)
    assert module_entries(excinfo) == [(RENDER_TILE, 105)]


def test_short_rom_with_none_destination_reports_the_rom():
    with pytest.raises(IndexError, match="^rom of 4 bytes holds no tile at address 0 "):
        render_tile(short_rom(), 0, COLORS, None)


def read_only():
    frozen = picture()
    frozen.flags.writeable = False
    return frozen


def numpy_read_only_refusal():
    """The exception and message NumPy gives when asked for a writable view of a read-only
    array."""
    get_buffer = ctypes.pythonapi.PyObject_GetBuffer
    get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(BufferInfo), ctypes.c_int]
    try:
        get_buffer(read_only(), ctypes.byref(BufferInfo()), 29)
    except Exception as exc:  # whatever NumPy raises is what the module must pass on
        return type(exc), str(exc)
    raise AssertionError("NumPy granted a writable view of a read-only array")


BAD_DESTINATIONS = [
    pytest.param(read_only, *numpy_read_only_refusal(), id="read-only"),
    pytest.param(
        lambda: np.full((8, 8), 5, np.int32),
        ValueError,
        "Buffer dtype mismatch, expected 'uint32_t' but got 'int'",
        id="int32",
    ),
    pytest.param(
        lambda: np.full((8, 8), 5, np.uint64),
        ValueError,
        "Buffer dtype mismatch, expected 'uint32_t' but got 'unsigned long'",
        id="uint64",
    ),
    pytest.param(
        lambda: np.full(64, 5, np.uint32),
        ValueError,
        "Buffer has wrong number of dimensions (expected 2, got 1)",
        id="1-D",
    ),
    pytest.param(
        lambda: np.full((1, 8, 8), 5, np.float32),
        ValueError,
        "Buffer has wrong number of dimensions (expected 2, got 3)",
        id="3-D-float32",
    ),
]


@pytest.mark.parametrize("make, error, message", BAD_DESTINATIONS)
def test_destination_refused(make, error, message):
    destination = make()
    before = destination.copy()
    with pytest.raises(error) as excinfo:
        render_tile(b"\xff" * 16, 0, COLORS, destination)
    assert str(excinfo.value) == message
    assert module_entries(excinfo) == [(RENDER_TILE, 105)]
    np.testing.assert_array_equal(destination, before)


# ---------------------------------------------------------------------------------------------
# Pictures laid out in other ways

TILE = tile_of(np.random.default_rng(8).integers(0, 4, (8, 8)))

VIEWS = [
    pytest.param(lambda a: a[:, ::2], id="every-second-column"),
    pytest.param(lambda a: a[::-1], id="rows-reversed"),
    pytest.param(lambda a: a[::-1, ::-1], id="reversed"),
    pytest.param(lambda a: a.T, id="transposed"),
    pytest.param(lambda a: a[1::3, 2::2].T[::-1], id="strided-transposed-reversed"),
]


@pytest.mark.parametrize("view", VIEWS)
def test_strided_views_get_the_pixels_at_their_own_positions(view):
    big = picture((30, 20))
    expected = big.copy()
    contiguous = np.ascontiguousarray(view(expected))
    render_tile(TILE, 0, COLORS, contiguous)
    view(expected)[...] = contiguous
    render_tile(TILE, 0, COLORS, view(big))
    np.testing.assert_array_equal(big, expected)


def test_rows_that_share_memory_keep_the_last_row():
    row = picture((1, 8))
    render_tile(TILE, 0, COLORS, as_strided(row, shape=(8, 8), strides=(0, 4)))
    np.testing.assert_array_equal(row[0], reference(TILE, COLORS)[7])


def test_packed_record_field_at_odd_addresses():
    records = np.zeros((8, 9), [("a", "u1"), ("b", "<u4")])
    records["a"] = 0xA5
    field = records["b"][:, :8]
    assert field.ctypes.data % 4 == 1 and field.strides == (45, 5)
    render_tile(TILE, 0, COLORS, field)
    np.testing.assert_array_equal(field, reference(TILE, COLORS))
    assert (records["a"] == 0xA5).all() and (records["b"][:, 8] == 0).all()


def test_view_at_an_odd_offset():
    memory = np.full(8 * 32 + 8, 0xA5, np.uint8)
    described = ViewSpec(memory, format=b"=I", shape=(8, 8), strides=(32, 4), offset=1)
    destination = exporting(memory, described)
    render_tile(TILE, 0, COLORS, destination)
    drawn = memory[1:257].view("<u4").reshape(8, 8)
    np.testing.assert_array_equal(drawn, reference(TILE, COLORS))
    assert memory[0] == 0xA5 and (memory[257:] == 0xA5).all()
    assert destination.outstanding == 0


# ---------------------------------------------------------------------------------------------
# A picture that lies in the same memory as the tile or the colours


def simulate(reads, writes, address, colors, offsets):
    """Draw pixel by pixel into `writes`, reading tile and colour bytes from `reads` (and
    `colors`) as they stand at that moment. `offsets[y, x]` is the byte offset of pixel (y, x).
    """
    for y in range(8):
        low, high = reads[address + y], reads[address + y + 8]
        for x in range(8):
            number = (low >> (7 - x) & 1) | (high >> (7 - x) & 1) << 1
            pixel = 0
            if number:
                index = colors[number - 1]
                if index >= 64:
                    raise IndexError(
                        f"master-palette index {index} in colors[{number - 1}] "
                        "is out of range 0 to 63"
                    )
                pixel = tilvex.get_color(index)
            at = int(offsets[y, x])
            writes[at : at + 4] = pixel.to_bytes(4, "little")


def first_pixel(number, later, highest=3):
    """Random colour numbers up to `highest`, with `number` at (0, 0) and `later` at (5, 5)."""

    def numbers(rng):
        chosen = rng.integers(0, highest + 1, (8, 8))
        chosen[0, 0], chosen[5, 5] = number, later
        return chosen

    return numbers


def random_numbers(rng):
    return rng.integers(0, 4, (8, 8))


OVERLAPS = [
    # byte offset of the picture, how it is viewed, tile address, tile, colours in the memory
    pytest.param(0, lambda a: a, 0, random_numbers, False, id="picture-over-tile"),
    pytest.param(0, lambda a: a, 4, random_numbers, False, id="tile-under-first-row"),
    pytest.param(
        8, lambda a: a[::-1], 40, random_numbers, False, id="reversed-rows-reach-the-tile-last"
    ),
    pytest.param(0, lambda a: a.T, 1, random_numbers, False, id="transposed"),
    # The first pixel lies over colors: 0 turns every colour into index 0; a colour turns
    # colors into the bytes of its pixel, 0x20 0x22 0x98 for index 0x16.
    pytest.param(0, lambda a: a, 64, first_pixel(0, 3), True, id="colours-become-zero"),
    pytest.param(
        0, lambda a: a, 64, first_pixel(1, 2, highest=2), True, id="colours-become-a-pixel"
    ),
    pytest.param(0, lambda a: a, 64, first_pixel(1, 3), True, id="colours-out-of-range"),
]


@pytest.mark.parametrize("offset, view, address, numbers, shared_colors", OVERLAPS)
def test_picture_over_the_tile_is_drawn_pixel_by_pixel(
    offset, view, address, numbers, shared_colors
):
    rng = np.random.default_rng(offset + address)
    start = bytearray(rng.integers(0, 256, 300, np.uint8))
    start[address : address + 16] = tile_of(numbers(rng))
    if shared_colors:
        start[0:3] = COLORS
    buffer = bytearray(start)
    destination = view(np.frombuffer(buffer, np.uint32, 64, offset).reshape(8, 8))
    origin = np.frombuffer(buffer, np.uint8).ctypes.data
    offsets = (
        destination.ctypes.data
        - origin
        + np.arange(8)[:, None] * destination.strides[0]
        + np.arange(8)[None, :] * destination.strides[1]
    )

    def outcome(action):
        try:
            action()
        except IndexError as exc:
            return str(exc)
        return None

    expected = bytearray(start)
    expected_error = outcome(
        lambda: simulate(
            expected, expected, address, expected if shared_colors else COLORS, offsets
        )
    )
    error = outcome(
        lambda: render_tile(buffer, address, buffer if shared_colors else COLORS, destination)
    )
    assert error == expected_error
    assert buffer == expected

    # Reading everything from the memory as it was before the call would give another picture,
    # so this case does tell the orders apart.
    snapshot, unordered = bytes(start), bytearray(start)
    unordered_error = outcome(
        lambda: simulate(
            snapshot, unordered, address, snapshot[:3] if shared_colors else COLORS, offsets
        )
    )
    assert (unordered, unordered_error) != (expected, expected_error)


# ---------------------------------------------------------------------------------------------
# Byte strings held for the whole call


def test_address_conversion_cannot_resize_rom():
    rom = bytearray(b"\xff" * 16)

    class Address:
        def __int__(self):
            rom.extend(bytes(64))
            return 0

    destination = picture()
    with pytest.raises(BufferError) as excinfo:
        render_tile(rom, Address(), COLORS, destination)
    assert module_entries(excinfo) == [(RENDER_TILE, 105)]
    assert len(rom) == 16
    assert (destination == SENTINEL).all()
    rom.extend(bytes(64))  # the hold ended with the call


def test_rom_is_drawn_as_it_was_when_taken():
    rom = bytearray(b"\xff" * 16)
    refused = []

    class Address:
        def __int__(self):
            try:
                rom.clear()
            except BufferError as exc:
                refused.append(exc)
            return 0

    destination = picture()
    render_tile(rom, Address(), COLORS, destination)
    assert len(refused) == 1 and len(rom) == 16
    np.testing.assert_array_equal(destination, reference(b"\xff" * 16, COLORS))
    rom.clear()  # no hold outlives the call


def test_colors_are_taken_after_the_address():
    colors = bytearray(COLORS)

    class Address:
        def __int__(self):
            colors.clear()
            return 0

    with pytest.raises(IndexError, match=r"^colour number 3 needs colors\[2\], but colors holds 0"):
        render_tile(b"\xff" * 16, Address(), colors, picture())


class OwnBuffer(bytearray):
    def __buffer__(self, flags):
        raise AssertionError("the bytes are read through bytearray's own export")


def test_bytearray_subclass_is_read_through_bytearrays_export():
    destination = picture()
    render_tile(OwnBuffer(b"\xff" * 16), 0, OwnBuffer(COLORS), destination)
    np.testing.assert_array_equal(destination, reference(b"\xff" * 16, COLORS))
