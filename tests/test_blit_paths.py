"""The block paths of `blit`: eight pixels at a time wherever the source and the destination
cannot share memory, pixel at a time where they can. Whatever the path, the result is the one a
pixel-at-a-time copy leaves, byte for byte, over all the memory that the pictures lie in."""

import numpy as np
import pytest

from palimar.tilvex import blit

RNG_SEED = 20240611


def pixel_order_blit(source, destination, y, x):
    """Rows then columns, each non-zero source pixel read just before its target is written;
    on views of one buffer every read sees the writes made before it."""
    rows, columns = destination.shape
    for i in range(max(-y, 0), min(source.shape[0], rows - y)):
        for j in range(max(-x, 0), min(source.shape[1], columns - x)):
            value = source[i, j]
            if value != 0:
                destination[i + y, j + x] = value


def view(buffer, offset, shape, strides):
    """uint32 pixels over a bytearray at any byte offset and with any strides."""
    return np.ndarray(shape, np.uint32, buffer=buffer, offset=offset, strides=strides)


def random_pixels(rng, shape):
    """Groups of eight that are opaque, transparent or mixed, so that every kind is met."""
    values = rng.integers(1, 2**32, size=shape, dtype=np.uint64).astype(np.uint32)
    kinds = rng.integers(0, 3, size=shape[0])
    for row, kind in enumerate(kinds):
        if kind == 1:
            values[row, rng.random(shape[1]) < 0.5] = 0
        elif kind == 2:
            start = rng.integers(0, shape[1] + 1)
            values[row, start : start + rng.integers(0, 12)] = 0
    values[rng.random(shape) < 0.05] = 0
    return values


def assert_same_as_pixel_order(make_views, size, y, x, pixels=random_pixels):
    """Blits the views that make_views builds over one buffer, its source filled by
    pixels(rng, shape), and the same views over a copy of it pixel at a time, then compares
    every byte of the two buffers."""
    rng = np.random.default_rng(RNG_SEED + size + 7 * y + 13 * x)
    buffer = bytearray(rng.integers(0, 256, size, dtype=np.uint8).tobytes())
    source, destination = make_views(buffer)
    source[...] = pixels(rng, source.shape)
    expected = bytearray(buffer)
    expected_source, expected_destination = make_views(expected)
    pixel_order_blit(expected_source, expected_destination, y, x)
    assert blit(source, destination, (y, x)) is None
    assert buffer == expected


@pytest.mark.parametrize("coordinate", [(0, 0), (-3, 5), (2, -6), (1, 29)])
@pytest.mark.parametrize("misalignment", [0, 1, 2, 3])
@pytest.mark.parametrize("width", [1, 2, 5, 7, 8, 9, 15, 16, 17, 23, 24, 33, 70])
def test_rows_of_any_width_at_any_address(width, misalignment, coordinate):
    # Separate buffers: the block path, whole groups and a tail of 1 to 7 pixels per row.
    rows = 6
    destination_shape = (9, 36)

    def make_views(buffer):
        source = view(buffer, 8 + misalignment, (rows, width), (4 * width + 12, 4))
        start = 8 + 4 * width * rows + 12 * rows + 16 + (3 - misalignment)
        destination = view(buffer, start, destination_shape, (4 * 36 + 8, 4))
        return source, destination

    assert_same_as_pixel_order(make_views, 4096, *coordinate)


@pytest.mark.parametrize(
    "distance",
    [
        pytest.param(-100, id="far before"),
        pytest.param(-58, id="spans touch before"),
        pytest.param(-57, id="one pixel shared before"),
        pytest.param(-1, id="one pixel left"),
        pytest.param(1, id="one pixel right"),
        pytest.param(3, id="three pixels right"),
        pytest.param(7, id="seven pixels right"),
        pytest.param(8, id="one group right"),
        pytest.param(20, id="one row down"),
        pytest.param(57, id="one pixel shared after"),
        pytest.param(58, id="spans touch after"),
    ],
)
@pytest.mark.parametrize("coordinate", [(0, 0), (1, 2), (-1, -1)])
def test_views_of_one_buffer_at_every_distance(distance, coordinate):
    # A 3 x 18 source with rows 20 pixels apart spans 58 pixels; the destination starts
    # `distance` pixels after it in the same buffer, with the same shape and strides.
    shape, strides = (3, 18), (80, 4)

    def make_views(buffer):
        source = view(buffer, 4 * 120, shape, strides)
        destination = view(buffer, 4 * (120 + distance), shape, strides)
        return source, destination

    assert_same_as_pixel_order(make_views, 4 * 400, *coordinate)


@pytest.mark.parametrize(
    "row_stride",
    [
        pytest.param(0, id="every row on the same pixels"),
        pytest.param(4, id="rows one pixel apart"),
        pytest.param(6, id="rows one and a half pixels apart"),
        pytest.param(-36, id="rows overlapping backwards"),
    ],
)
@pytest.mark.parametrize("width", [3, 6, 8, 16, 19])
def test_destination_rows_that_share_memory(row_stride, width):
    # The source lies apart from the destination, whose rows overlap each other: rows are
    # written in order, so each later row wins where they meet.
    def make_views(buffer):
        source = view(buffer, 0, (5, width), (width * 4, 4))
        destination = view(buffer, 1024, (5, width + 2), (row_stride, 4))
        return source, destination

    assert_same_as_pixel_order(make_views, 2048, 0, 1)


def runs(width):
    """Every row of width pixels that is one opaque run, or none, then rows of two runs."""
    rows = [[start <= j < start + length for j in range(width)]
            for length in range(width + 1) for start in range(width - length + 1)]  # fmt: skip
    rows += [[j in (0, width - 1) for j in range(width)], [j % 3 == 1 for j in range(width)]]
    return np.array(rows)


@pytest.mark.parametrize("width", [8, 16])
@pytest.mark.parametrize("misalignment", [0, 1])
def test_rows_of_one_run_in_tiles_and_sprites(width, misalignment):
    # The rows of tiles and sprites, each one opaque run at any place and of any length (or
    # none), take the loops made for rows of one and two groups; every pixel outside the
    # runs must keep its own value, byte for byte.
    opaque = runs(width)

    def make_views(buffer):
        source = view(buffer, misalignment, opaque.shape, (width * 4, 4))
        destination = view(
            buffer, 4 * opaque.size + 64 + misalignment, opaque.shape, (width * 4, 4)
        )
        return source, destination

    def pixels(rng, shape):
        return np.where(opaque, random_pixels(rng, shape) | 1, 0)

    assert_same_as_pixel_order(make_views, 8 * opaque.size + 256, 0, 0, pixels)


def lane_patterns(width):
    """256 rows of width pixels, row r transparent in lane k of the first of every two groups
    of eight (counted from the row's start) where bit k of r is set, and in the second where
    bit k of 73r + 5 mod 256 is: every mix of zero and non-zero lanes in each group of eight,
    and in a group of sixteen halves of different mixes, one of them at times empty or full."""
    rows = np.arange(256)[:, None]
    columns = np.arange(width)[None, :]
    patterns = np.where(columns % 16 < 8, rows, (73 * rows + 5) % 256)
    return (patterns >> columns % 8) & 1 == 1


@pytest.mark.parametrize("width", [8, 16, 19, 32, 40, 53])
def test_every_pattern_of_transparent_lanes(width):
    # Each row of the source is one pattern; the destination's pixels under the zeros must
    # keep their values, and all else in the buffer its bytes.
    transparent = lane_patterns(width)
    rng = np.random.default_rng(RNG_SEED + width)
    source = rng.integers(1, 2**32, size=transparent.shape, dtype=np.uint64).astype(np.uint32)
    source[transparent] = 0
    frame = rng.integers(0, 2**32, size=(258, width + 2), dtype=np.uint64).astype(np.uint32)
    before = frame.copy()
    assert blit(source, frame[1:-1, 1:-1], (0, 0)) is None
    assert np.array_equal(frame[1:-1, 1:-1], np.where(transparent, before[1:-1, 1:-1], source))
    frame[1:-1, 1:-1] = before[1:-1, 1:-1]
    assert np.array_equal(frame, before)


def rows_at(width, rows, row_pixels, source_start, destination_start, byte):
    """make_views for rows of width pixels, source and destination starting that many pixels
    (and bytes) past a 32-byte line."""

    def make_views(buffer):
        source = view(buffer, 4 * source_start + byte, (rows, width), (4 * row_pixels, 4))
        start = 4 * (rows * row_pixels + 8 + destination_start) + 32 + byte
        destination = view(buffer, start, (rows, width), (4 * row_pixels, 4))
        return source, destination

    return make_views


@pytest.mark.parametrize("width", range(1, 41))
def test_rows_of_every_length_at_every_alignment(width):
    # Source and destination each start at every pixel of a 32-byte line, and a byte off it.
    rows, row_pixels = 3, width + 9
    for source_start in range(8):
        for byte in (0, 1):
            make_views = rows_at(
                width, rows, row_pixels, source_start, (3 * source_start + 1) % 8, byte
            )
            assert_same_as_pixel_order(make_views, 8 * rows * row_pixels + 128, 0, 0)


@pytest.mark.parametrize(
    "coordinate",
    [
        pytest.param((-2, 3), id="top"),
        pytest.param((9, 3), id="bottom"),
        pytest.param((2, -5), id="left"),
        pytest.param((2, 30), id="right"),
        pytest.param((-3, -13), id="top left"),
        pytest.param((8, 27), id="bottom right"),
        pytest.param((-4, -30), id="all four sides"),
    ],
)
@pytest.mark.parametrize("width", [6, 8, 16, 21, 40])
def test_clipped_on_each_side(width, coordinate):
    # The clipped rows begin and end anywhere in a group; for "all four sides" a source larger
    # than the destination overhangs it everywhere.
    rows = 14 if coordinate == (-4, -30) else 5
    width = width + 40 if coordinate == (-4, -30) else width

    def make_views(buffer):
        source = view(buffer, 4, (rows, width), (4 * width, 4))
        destination = view(buffer, 4 * rows * width + 64, (12, 36), (4 * 36, 4))
        return source, destination

    assert_same_as_pixel_order(make_views, 4 * rows * width + 64 + 4 * 12 * 36 + 64, *coordinate)
