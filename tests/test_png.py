"""The PNG writer: indexed pictures up to 256 colours, RGB past them, text chunks, progress."""

import io
import zlib

import numpy as np
import pytest

from palimar.formats import png

Image = pytest.importorskip("PIL.Image")


def opaque(colors):
    return (0xFF000000 | np.asarray(colors, np.uint64)).astype(np.uint32)


def decoded(data):
    with Image.open(io.BytesIO(data)) as image:
        image.load()
        return image.mode, np.asarray(image.convert("RGB")), dict(image.text)


def rgb_of(picture):
    return np.stack([(picture >> shift) & 0xFF for shift in (16, 8, 0)], -1).astype(np.uint8)


@pytest.mark.parametrize(
    ("colors", "shape", "mode"),
    [
        (1, (1, 1), "P"),
        (4, (300, 7), "P"),  # more rows than one block of the compressor
        (256, (16, 16), "P"),
        (257, (1, 257), "RGB"),
        (5000, (100, 50), "RGB"),
    ],
)
def test_a_picture_reads_back_pixel_for_pixel(colors, shape, mode):
    rng = np.random.default_rng(colors)
    palette = rng.choice(1 << 24, size=colors, replace=False)
    picture = opaque(np.resize(rng.permutation(palette), shape))
    buffer = io.BytesIO()
    png.write_picture(buffer, picture)
    got_mode, rgb, _ = decoded(buffer.getvalue())
    assert got_mode == mode
    np.testing.assert_array_equal(rgb, rgb_of(picture))


def bit_depth_and_kind(data):
    return data[24], data[25]  # in IHDR, after the signature, length, type, width and height


@pytest.mark.parametrize(
    ("colors", "shape", "scale", "depth"),
    [
        (2, (9, 13), 1, 1),  # rows that end inside a byte
        (2, (300, 5), 3, 1),  # many blocks, each a piece of one stream
        (3, (40, 7), 2, 2),
        (4, (200, 33), 5, 2),
        (16, (17, 3), 4, 4),
        (17, (5, 11), 3, 8),
        (256, (130, 16), 2, 8),
        (1, (3, 3), 16, 1),
    ],
)
def test_indices_take_the_fewest_bits_and_enlarge_exactly(colors, shape, scale, depth):
    rng = np.random.default_rng(colors * scale)
    palette = [int(color) for color in opaque(rng.choice(1 << 24, size=colors, replace=False))]
    indices = rng.integers(0, colors, shape, dtype=np.uint8)
    buffer = io.BytesIO()
    png.write_png(buffer, indices, palette, None, None, scale)
    assert bit_depth_and_kind(buffer.getvalue()) == (depth, png.INDEXED)
    mode, rgb, _ = decoded(buffer.getvalue())
    expected = rgb_of(np.asarray(palette, np.uint32)[indices]).repeat(scale, 0).repeat(scale, 1)
    assert mode == "P"
    np.testing.assert_array_equal(rgb, expected)


def test_rgb_pictures_enlarge_exactly():
    picture = opaque(np.random.default_rng(5).integers(0, 1 << 24, (70, 9)))
    buffer = io.BytesIO()
    png.write_png(buffer, rgb_of(picture), None, None, None, 3)
    assert bit_depth_and_kind(buffer.getvalue()) == (8, png.RGB)
    _, rgb, _ = decoded(buffer.getvalue())
    np.testing.assert_array_equal(rgb, rgb_of(picture).repeat(3, 0).repeat(3, 1))


def test_text_chunks_and_progress():
    rows = []
    buffer = io.BytesIO()
    indices = np.arange(200 * 3, dtype=np.uint8).reshape(200, 3) % 2
    text = {"palimar:palette": "0F,16,2A,30", "Comment": "two colours"}
    png.write_png(buffer, indices, [0xFF000000, 0xFFECEEEC], text, rows.append)
    mode, rgb, got_text = decoded(buffer.getvalue())
    assert (mode, got_text) == ("P", text)
    assert rgb[1, 0].tolist() == [0xEC, 0xEE, 0xEC] and rgb[0, 0].tolist() == [0, 0, 0]
    assert rows == [64, 128, 192, 200]


def test_every_chunk_is_sound():
    """Lengths and checksums of each chunk, read with nothing but zlib."""
    buffer = io.BytesIO()
    png.write_picture(buffer, opaque(np.arange(300 * 40).reshape(300, 40)), {"k": "v"})
    data = buffer.getvalue()
    assert data.startswith(png.SIGNATURE)
    position, kinds = len(png.SIGNATURE), []
    while position < len(data):
        length = int.from_bytes(data[position : position + 4], "big")
        kind_and_body = data[position + 4 : position + 8 + length]
        checksum = int.from_bytes(data[position + 8 + length : position + 12 + length], "big")
        assert zlib.crc32(kind_and_body) == checksum
        kinds.append(kind_and_body[:4].decode())
        position += 12 + length
    assert position == len(data)
    assert kinds[:2] == ["IHDR", "tEXt"] and kinds[-1] == "IEND"
    assert set(kinds[2:-1]) == {"IDAT"}


@pytest.mark.parametrize(
    ("picture", "palette", "text"),
    [
        (np.zeros((2, 2), np.uint8), [], None),
        (np.zeros((2, 2), np.uint8), [0] * 257, None),
        (np.full((2, 2), 2, np.uint8), [0, 0], None),  # an index past the palette
        (np.zeros((2, 2, 3), np.uint8), [0], None),
        (np.zeros((2, 2), np.uint8), None, None),
        (np.zeros((2, 2), np.uint8), [0], {"": "empty keyword"}),
        (np.zeros((2, 2), np.uint8), [0], {"k": "a NUL\0inside"}),
    ],
)
def test_malformed_requests_are_refused(picture, palette, text):
    with pytest.raises(ValueError):
        png.write_png(io.BytesIO(), picture, palette, text)
