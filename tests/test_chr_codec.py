"""The compiled codec behind decode_tiles and encode_tiles: the first bad value wherever it
lies, banks of every size, and palimar._chr's own checks of the buffers it is given."""

import numpy as np
import pytest
import tiles_model
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import cases

from palimar import _chr, decode_tiles, encode_tiles


@st.composite
def numbers_with_bad_values(draw):
    """Colour numbers, now and then a byte above 3, so that many cases hold a bad value and
    some hold several. The numbers come from one drawn byte string, two bits a byte, which keeps
    a case cheap to generate."""
    count = draw(st.integers(0, 12))
    data = draw(st.binary(min_size=64 * count, max_size=64 * count))
    numbers = (np.frombuffer(data, np.uint8) & 3).reshape(count, 8, 8)
    if count:
        places = st.tuples(st.integers(0, numbers.size - 1), st.integers(4, 255))
        for index, value in draw(st.lists(places, max_size=3)):
            numbers.flat[index] = value
    return numbers


@cases
@given(numbers_with_bad_values())
def test_encode_refuses_the_first_bad_value_or_matches_the_model(numbers):
    tiles = numbers.tolist()
    bad = tiles_model.first_out_of_range(tiles)
    if bad is None:
        assert encode_tiles(numbers) == tiles_model.encode(tiles)
        return
    n, y, x = bad
    with pytest.raises(ValueError, match=rf"found {tiles[n][y][x]} at \[{n}, {y}, {x}\]$"):
        encode_tiles(numbers)


@pytest.mark.parametrize("value", [4, 0x80, 0xFF])
def test_a_bad_value_is_found_at_every_position(value):
    numbers = np.full((3, 8, 8), 3, np.uint8)
    for index in range(numbers.size):
        numbers.flat[index] = value
        n, y, x = np.unravel_index(index, numbers.shape)
        with pytest.raises(ValueError, match=rf"found {value} at \[{n}, {y}, {x}\]$"):
            encode_tiles(numbers)
        numbers.flat[index] = 3


@pytest.fixture(scope="module")
def large_bank():
    """A bank of more than 64 K tiles that is no whole number of vector registers."""
    return np.random.default_rng(65541).bytes(16 * 65541)


def test_large_banks_go_both_ways(large_bank):
    numbers = decode_tiles(large_bank)
    sample = [0, 1, 4095, 4096, 65535, 65536, 65540]
    sample += np.random.default_rng(7).integers(0, len(numbers), 40).tolist()
    for tile in sample:
        chunk = large_bank[16 * tile : 16 * tile + 16]
        assert numbers[tile].tolist() == tiles_model.decode(chunk)[0], tile
    assert encode_tiles(numbers) == large_bank


@pytest.mark.parametrize("index", [0, 64 * 65536 - 1, 64 * 65541 - 1])
def test_large_banks_report_a_late_bad_value(large_bank, index):
    numbers = decode_tiles(large_bank)
    numbers.flat[index] = 7
    n, y, x = np.unravel_index(index, numbers.shape)
    with pytest.raises(ValueError, match=rf"found 7 at \[{n}, {y}, {x}\]$"):
        encode_tiles(numbers)


@pytest.mark.parametrize(
    "view",
    [
        lambda numbers: np.asfortranarray(numbers),
        lambda numbers: numbers.transpose(0, 2, 1),
        lambda numbers: numbers[:, ::-1, ::-1],
        lambda numbers: np.broadcast_to(numbers[:1], numbers.shape),
    ],
    ids=["fortran-order", "transposed", "reversed", "broadcast"],
)
def test_encode_reads_arrays_in_any_layout(view):
    numbers = decode_tiles(np.random.default_rng(11).bytes(16 * 5))
    laid_out = view(numbers)
    assert encode_tiles(laid_out) == tiles_model.encode(laid_out.tolist())


def test_encode_reports_a_bad_value_at_its_index_in_a_strided_view():
    numbers = np.zeros((4, 8, 8), np.uint8)
    numbers[2, 1, 6] = 9
    with pytest.raises(ValueError, match=r"found 9 at \[1, 1, 1\]$"):
        encode_tiles(numbers[::2, :, ::-1])


def test_encode_reads_read_only_arrays():
    numbers = decode_tiles(bytes(range(32)))
    numbers.flags.writeable = False
    assert encode_tiles(numbers) == bytes(range(32))


@pytest.mark.parametrize(
    "call, error, message",
    [
        (
            lambda: _chr.decode(bytes(16)),
            TypeError,
            r"decode\(\) takes 2 positional arguments \(1 given\)",
        ),
        (lambda: _chr.encode(), TypeError, r"encode\(\) takes 1 positional argument \(0 given\)"),
        (lambda: _chr.decode(bytes(17), bytearray(68)), ValueError, "chr of 17 bytes"),
        (lambda: _chr.decode(bytes(16), bytearray(63)), ValueError, "numbers of 63 bytes"),
        (
            lambda: _chr.decode(bytes(32), bytearray(64)),
            ValueError,
            "room for 1 tiles, chr holds 2",
        ),
        (lambda: _chr.decode(bytes(16), bytes(64)), BufferError, "not writable"),
        (lambda: _chr.decode("0" * 16, bytearray(64)), TypeError, "bytes-like object is required"),
        (lambda: _chr.encode(bytes(65)), ValueError, "numbers of 65 bytes"),
        (
            lambda: _chr.encode(np.zeros((2, 64), np.uint8)[:, ::2]),
            ValueError,
            "not C-contiguous",
        ),
    ],
)
def test_the_module_checks_its_buffers(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize(
    "call",
    [
        lambda chr, numbers: _chr.decode(chr, numbers),
        lambda chr, numbers: _chr.decode(chr, numbers[:-1]),
        lambda chr, numbers: _chr.decode(chr[:-1], numbers),
        lambda chr, numbers: _chr.encode(numbers),
        lambda chr, numbers: _chr.encode(numbers[:-1]),
    ],
    ids=["decode", "decode-short-numbers", "decode-short-chr", "encode", "encode-short"],
)
def test_views_are_released_on_every_path(call):
    # A bytearray cannot change size while a view of it is held.
    chr, numbers = bytearray(32), bytearray(128)
    try:
        call(chr, numbers)
    except ValueError:
        pass
    chr.append(0)
    numbers.append(0)


def test_encode_gives_the_bytes_or_the_index():
    numbers = bytearray(64 * 3)
    assert _chr.encode(numbers) == bytes(48)
    numbers[130] = 4
    assert _chr.encode(numbers) == 130
