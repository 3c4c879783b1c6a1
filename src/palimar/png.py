"""PNG files of pictures: 8-bit indexed when the colours fit a palette, else 8-bit RGB.

Written here rather than through an imaging library so that the picture goes out row block by
row block, with progress, and so that the text chunks are exactly the ones asked for. Rows are
stored unfiltered: the pictures drawn here are runs of a few colours, which zlib packs well.
"""

import struct
import zlib
from collections.abc import Callable, Mapping, Sequence
from typing import BinaryIO

import numpy as np
import numpy.typing as npt

SIGNATURE = b"\x89PNG\r\n\x1a\n"
INDEXED = 3
RGB = 2
PALETTE_ENTRIES = 256
ROWS_PER_BLOCK = 64
"""Rows compressed at a time: a progress step, and the most kept beside the picture."""
COMPRESSION_LEVEL = 6

Pixels = npt.NDArray[np.uint32]
Indices = npt.NDArray[np.uint8]


def _chunk(kind: bytes, body: bytes) -> bytes:
    checksum = zlib.crc32(body, zlib.crc32(kind))
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", checksum)


def _text_chunk(keyword: str, text: str) -> bytes:
    # tEXt is Latin-1: a keyword of 1 to 79 printable characters, a NUL, then the text.
    if not 1 <= len(keyword) <= 79 or "\0" in keyword + text:
        raise ValueError(f"not a PNG text keyword and text: {keyword!r}, {text!r}")
    return _chunk(b"tEXt", keyword.encode("latin-1") + b"\0" + text.encode("latin-1"))


def rgb_bytes(colors: Sequence[int]) -> bytes:
    """Red, green and blue bytes of 0xAARRGGBB pixels, as PLTE holds them."""
    return b"".join(struct.pack(">I", color)[1:] for color in colors)


def write_png(
    file: BinaryIO,
    picture: Indices | npt.NDArray[np.uint8],
    palette: Sequence[int] | None = None,
    text: Mapping[str, str] | None = None,
    progress: Callable[[int], None] | None = None,
) -> None:
    """Write ``picture`` to ``file`` as a PNG.

    With ``palette`` (at most 256 0xAARRGGBB pixels, alpha ignored), ``picture`` is a
    (rows, columns) array of indices into it; without, a (rows, columns, 3) array of red,
    green and blue. ``text`` becomes tEXt chunks, in order. ``progress``, if given, is called
    with the number of rows written so far.
    """
    height, width = picture.shape[:2]
    if palette is not None:
        if not 1 <= len(palette) <= PALETTE_ENTRIES or picture.ndim != 2:
            raise ValueError("an indexed picture is 2-D, with a palette of 1 to 256 colours")
        if picture.size and int(picture.max()) >= len(palette):
            raise ValueError(f"index {int(picture.max())} is past a palette of {len(palette)}")
        kind, head = INDEXED, _chunk(b"PLTE", rgb_bytes(palette))
    else:
        if picture.ndim != 3 or picture.shape[2] != 3:
            raise ValueError("an RGB picture is (rows, columns, 3)")
        kind, head = RGB, b""
    header = struct.pack(">IIBBBBB", width, height, 8, kind, 0, 0, 0)
    file.write(SIGNATURE + _chunk(b"IHDR", header) + head)
    for keyword, value in (text or {}).items():
        file.write(_text_chunk(keyword, value))
    compressor = zlib.compressobj(COMPRESSION_LEVEL)
    rows = np.ascontiguousarray(picture, np.uint8).reshape(height, -1)
    for first in range(0, height, ROWS_PER_BLOCK):
        block = rows[first : first + ROWS_PER_BLOCK]
        filtered = np.zeros((block.shape[0], block.shape[1] + 1), np.uint8)  # filter 0: none
        filtered[:, 1:] = block
        data = compressor.compress(filtered.tobytes())
        if data:
            file.write(_chunk(b"IDAT", data))
        if progress is not None:
            progress(first + block.shape[0])
    file.write(_chunk(b"IDAT", compressor.flush()) + _chunk(b"IEND", b""))


def palette_of(picture: Pixels) -> tuple[Indices, list[int]] | None:
    """The picture as indices into its own colours, when it has at most 256; else None."""
    colors, indices = np.unique(picture, return_inverse=True)
    if len(colors) > PALETTE_ENTRIES:
        return None
    return indices.reshape(picture.shape).astype(np.uint8), [int(color) for color in colors]


def to_rgb(picture: Pixels) -> npt.NDArray[np.uint8]:
    """The red, green and blue bytes of 0xAARRGGBB pixels, as a (rows, columns, 3) array."""
    channels = np.ascontiguousarray(picture, dtype="<u4").view(np.uint8)
    channels = channels.reshape(picture.shape[0], picture.shape[1], 4)
    return np.ascontiguousarray(channels[:, :, 2::-1])  # little-endian B, G, R, A


def write_picture(
    file: BinaryIO,
    picture: Pixels,
    text: Mapping[str, str] | None = None,
    progress: Callable[[int], None] | None = None,
) -> None:
    """Write a picture of 0xAARRGGBB pixels: indexed at up to 256 colours, else RGB."""
    indexed = palette_of(picture)
    if indexed is None:
        write_png(file, to_rgb(picture), None, text, progress)
    else:
        write_png(file, indexed[0], indexed[1], text, progress)
