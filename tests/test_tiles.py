"""decode_tiles and encode_tiles: against the model, against render_tile, and their refusals."""

import numpy as np
import pytest
import tiles_model
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import cases

from palimar import decode_tiles, encode_tiles, get_color, render_tile

banks = st.integers(0, 40).flatmap(
    lambda count: st.binary(min_size=16 * count, max_size=16 * count)
)


@cases
@given(banks)
def test_decode_matches_the_model_and_encode_inverts_it(bank):
    numbers = decode_tiles(bank)
    assert numbers.dtype == np.uint8 and numbers.shape == (len(bank) // 16, 8, 8)
    assert numbers.tolist() == tiles_model.decode(bank)
    assert encode_tiles(numbers) == bank


# Colour numbers from one drawn byte string, two bits a byte: a choice a tile rather than a
# choice a pixel keeps each case cheap to generate.
colour_numbers = (
    st.integers(0, 20)
    .flatmap(lambda count: st.binary(min_size=64 * count, max_size=64 * count))
    .map(lambda data: (np.frombuffer(data, np.uint8) & 3).reshape(-1, 8, 8))
)


@cases
@given(colour_numbers)
def test_encode_matches_the_model(numbers):
    assert encode_tiles(numbers) == tiles_model.encode(numbers.tolist())


def test_decode_agrees_with_render_tile():
    """Colour numbers 1 to 3 drawn with three distinct colours, 0 as transparent 0."""
    rng = np.random.default_rng(14)
    bank = rng.bytes(16 * 300) + bytes([0x55] * 8 + [0x33] * 8)
    colors = bytes([0x16, 0x2A, 0x30])
    pixels = np.array([0] + [get_color(index) for index in colors], np.uint32)
    picture = np.zeros((8, 8), np.uint32)
    for tile, numbers in enumerate(decode_tiles(bank)):
        render_tile(bank, 16 * tile, colors, picture)
        np.testing.assert_array_equal(pixels[numbers], picture, err_msg=f"tile {tile}")


@pytest.mark.parametrize(
    "data",
    [bytearray(range(32)), memoryview(bytes(range(48))), np.arange(64, dtype=np.uint8)],
    ids=["bytearray", "memoryview", "ndarray"],
)
def test_decode_takes_any_bytes_like_object(data):
    assert encode_tiles(decode_tiles(data)) == bytes(data)


def test_decoded_arrays_are_new_and_writable():
    bank = bytes(range(32))
    numbers = decode_tiles(bank)
    numbers[...] = 3
    assert decode_tiles(bank)[0, 0, 0] != 3


@pytest.mark.parametrize(
    "data, error, message",
    [
        (bytes(17), ValueError, "17 bytes is not a multiple of 16"),
        (bytes(8), ValueError, "8 bytes is not a multiple of 16"),
        ("0" * 16, TypeError, "not str"),
        (np.zeros((4, 8), np.uint8)[:, ::2], TypeError, "C-contiguous bytes-like object"),
    ],
)
def test_decode_refusals(data, error, message):
    with pytest.raises(error, match=message):
        decode_tiles(data)


def test_encode_takes_one_tile_and_other_integer_types():
    tile = decode_tiles(bytes([0x55] * 8 + [0x33] * 8))[0]
    assert encode_tiles(tile) == bytes([0x55] * 8 + [0x33] * 8)
    for dtype in (np.int8, np.int64, np.uint16, bool):
        assert encode_tiles((tile % 2).astype(dtype)) == bytes([0x55] * 8) + bytes(8)
    assert encode_tiles(tile.tolist()) == encode_tiles(tile)
    assert encode_tiles(np.zeros((0, 8, 8), np.uint8)) == b""


def test_encode_reads_strided_arrays():
    numbers = decode_tiles(np.random.default_rng(3).bytes(16 * 6))
    view = numbers[::2, :, ::-1]
    assert encode_tiles(view) == encode_tiles(view.copy())


def _with(value, position, shape=(3, 8, 8), dtype=np.int16):
    numbers = np.zeros(shape, dtype)
    numbers[position] = value
    return numbers


@pytest.mark.parametrize(
    "numbers, error, message",
    [
        (_with(4, (2, 7, 7)), ValueError, r"found 4 at \[2, 7, 7\]"),
        (_with(-1, (1, 0, 3)), ValueError, r"found -1 at \[1, 0, 3\]"),
        (_with(200, (5, 1), (8, 8), np.uint8), ValueError, r"found 200 at \[5, 1\]"),
        # the first bad value in index order, not the largest
        (_with(9, (0, 1, 0)) + _with(100, (2, 0, 0)), ValueError, r"found 9 at \[0, 1, 0\]"),
        (np.zeros((2, 8, 7), np.uint8), ValueError, r"not \(2, 8, 7\)"),
        (np.zeros((2, 2, 8, 8), np.uint8), ValueError, r"not \(2, 2, 8, 8\)"),
        (np.zeros(64, np.uint8), ValueError, r"not \(64,\)"),
        (np.zeros((8, 8)), TypeError, "not float64 values"),
        ([["a"] * 8] * 8, TypeError, "integer colour numbers"),
    ],
)
def test_encode_refusals(numbers, error, message):
    with pytest.raises(error, match=message):
        encode_tiles(numbers)
