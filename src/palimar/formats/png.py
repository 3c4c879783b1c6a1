"""PNG files of pictures: indexed when the colours fit a palette, else 8-bit RGB.

Written here rather than through an imaging library so that the picture goes out row block by
row block, with progress, enlarged on the way, and so that the text chunks are exactly the ones
asked for. Indexed pixels take the fewest bits that hold their palette (a tile sheet's four
colours take two), so zlib has fewer bytes to pack. Rows are stored unfiltered: the pictures
drawn here are runs of a few colours, which zlib packs better unfiltered than with any filter.
"""

import os
import struct
import zlib
from collections import deque
from collections.abc import Buffer, Callable, Mapping, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from typing import BinaryIO

import numpy as np
import numpy.typing as npt

from palimar.formats.png_chunks import SIGNATURE

INDEXED = 3
RGB = 2
PALETTE_ENTRIES = 256
ROWS_PER_BLOCK = 64
BLOCK_BYTES = 1 << 18
PROGRESS_BLOCKS = 32
"""Rows are compressed a block at a time: at least ROWS_PER_BLOCK of them, and as many as fill
BLOCK_BYTES or make PROGRESS_BLOCKS blocks of the picture, whichever is fewer. A block is a
progress step and a piece for a thread; blocks of a few rows of a long picture would spend
more time between NumPy calls than in them."""
WINDOW_BYTES = 1 << 15
"""How far back a deflate match may reach."""
COMPRESSION_LEVEL = 3
"""Measured on 2 MiB tile sheets (``make bench-sheet``): under half of level 6's time, and files
still smaller than Pillow's of the same pixels; those of levels 1 and 2 are larger."""
BIT_DEPTHS = {2: 1, 4: 2, 16: 4, 256: 8}
"""The bits an indexed pixel takes, by the largest palette that they hold."""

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


def bit_depth(colors: int) -> int:
    """The fewest bits of a pixel that hold indices into a palette of ``colors`` entries."""
    return next(bits for entries, bits in BIT_DEPTHS.items() if colors <= entries)


def _quarters(indices: Indices) -> Indices:
    # Four pixels read as one little-endian word: one multiply moves each one's two bits into
    # their place in the top byte, and no partial product reaches past the others.
    return ((indices.view(np.dtype("<u4")) * np.uint32(0x40100401)) >> 24).astype(np.uint8)


def _halves(indices: Indices) -> Indices:
    return (indices[:, 0::2] << 4) | indices[:, 1::2]


PACKERS: dict[int, Callable[[Indices], Indices]] = {
    1: lambda indices: np.packbits(indices, axis=1),
    2: _quarters,
    4: _halves,
    8: lambda indices: indices,
}
"""Rows of indices of each bit depth, whole bytes of them, to the bytes that PNG holds."""


def packed(indices: Indices, bits: int) -> Indices:
    """Rows of indices of ``bits`` bits each, packed into bytes leftmost pixel first, as PNG
    holds them; the last byte of a row is padded with zeros."""
    per_byte = 8 // bits
    height, width = indices.shape
    if width % per_byte or not indices.flags.c_contiguous:
        padded = np.zeros((height, -(-width // per_byte) * per_byte), np.uint8)
        padded[:, :width] = indices
        indices = padded
    return PACKERS[bits](indices)


def widened(bits: int, scale: int) -> Indices:
    """For every byte of packed pixels, the ``scale`` bytes of those pixels each repeated
    ``scale`` times across: a table that enlarges packed rows with one lookup a byte."""
    values = np.arange(256, dtype=np.uint8)[:, np.newaxis]
    pixels = np.unpackbits(values, axis=1).reshape(256, -1, bits)
    return np.packbits(pixels.repeat(scale, axis=1).reshape(256, -1), axis=1)


def scanlines(
    rows: Indices, bits: int, scale: int, width: int, table: Indices | None
) -> npt.NDArray[np.uint8]:
    """Rows of ``bits``-bit indices (or of RGB bytes, at 24) enlarged ``scale`` times and laid
    out as PNG scanlines, each after its filter byte. The first of each ``scale`` equal rows is
    unfiltered; the others take filter 2 (each byte less the one above), which makes them
    zeros: fewer bytes for zlib to search than a copy, and a smaller file."""
    if bits == 24:
        line = rows.repeat(scale, axis=1).reshape(len(rows), -1)
    elif table is None:
        line = packed(rows, bits)
    else:
        line = np.take(table, packed(rows, bits), axis=0).reshape(len(rows), -1)
        line = line[:, : -(-width * bits // 8)]
    lines = np.zeros((len(rows), scale, line.shape[1] + 1), np.uint8)
    lines[:, 0, 1:] = line
    lines[:, 1:, 0] = 2
    return lines.reshape(-1, line.shape[1] + 1)


def deflated(data: Buffer, level: int, history: Buffer) -> bytes:
    """``data`` as a piece of a deflate stream that goes on after ``history`` (the stream's
    last 32 KiB or less so far, which matches may reach back into), ended on a byte boundary
    so that the next piece can follow it."""
    compressor = zlib.compressobj(level, zlib.DEFLATED, -zlib.MAX_WBITS, zdict=history)
    return compressor.compress(data) + compressor.flush(zlib.Z_SYNC_FLUSH)


def workers() -> int:
    """The threads that compress: one for each core this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def write_png(
    file: BinaryIO,
    picture: Indices | npt.NDArray[np.uint8],
    palette: Sequence[int] | None = None,
    text: Mapping[str, str] | None = None,
    progress: Callable[[int], None] | None = None,
    scale: int = 1,
) -> None:
    """Write ``picture`` to ``file`` as a PNG, every pixel as ``scale`` x ``scale`` pixels.

    With ``palette`` (at most 256 0xAARRGGBB pixels, alpha ignored), ``picture`` is a
    (rows, columns) array of indices into it; without, a (rows, columns, 3) array of red,
    green and blue. ``text`` becomes tEXt chunks, in order. ``progress``, if given, is called
    with the number of rows written so far, counted in the PNG's rows.

    The blocks of rows are compressed on threads, each as a piece of one zlib stream that
    starts with the last 32 KiB of the block before it, so the file is about as small as from one
    compressor (a few bytes a block more); zlib lets go of the interpreter while it works.
    """
    if scale < 1:
        raise ValueError(f"scale is at least 1, not {scale}")
    height, width = (length * scale for length in picture.shape[:2])
    if palette is not None:
        if not 1 <= len(palette) <= PALETTE_ENTRIES or picture.ndim != 2:
            raise ValueError("an indexed picture is 2-D, with a palette of 1 to 256 colours")
        if picture.size and int(picture.max()) >= len(palette):
            raise ValueError(f"index {int(picture.max())} is past a palette of {len(palette)}")
        kind, head, bits = INDEXED, _chunk(b"PLTE", rgb_bytes(palette)), bit_depth(len(palette))
    else:
        if picture.ndim != 3 or picture.shape[2] != 3:
            raise ValueError("an RGB picture is (rows, columns, 3)")
        kind, head, bits = RGB, b"", 24  # three bytes of 8 bits
    header = struct.pack(">IIBBBBB", width, height, min(bits, 8), kind, 0, 0, 0)
    file.write(SIGNATURE + _chunk(b"IHDR", header) + head)
    for keyword, value in (text or {}).items():
        file.write(_text_chunk(keyword, value))
    rows = np.asarray(picture, np.uint8)
    table = widened(bits, scale) if bits < 24 and scale > 1 else None
    line_bytes = -(-width * bits // 8) + 1
    block_rows = min(BLOCK_BYTES // line_bytes, -(-height // PROGRESS_BLOCKS))
    step = max(1, max(ROWS_PER_BLOCK, block_rows) // scale)
    history: Buffer  # the last window of the scanlines so far, none at first
    checksum, history = zlib.adler32(b""), b""
    threads = workers()
    pending: deque[tuple[Future[bytes], int]] = deque()
    start = [zlib.compress(b"", COMPRESSION_LEVEL)[:2]]  # the zlib header, before the first piece

    def write_next() -> None:
        piece, done = pending.popleft()
        file.write(_chunk(b"IDAT", start.pop() + piece.result() if start else piece.result()))
        if progress is not None:
            progress(done)

    with ThreadPoolExecutor(threads) as pool:
        try:
            for first in range(0, len(rows), step):
                lines = scanlines(rows[first : first + step], bits, scale, width, table)
                checksum = zlib.adler32(lines, checksum)
                done = min(height, (first + step) * scale)
                pending.append((pool.submit(deflated, lines, COMPRESSION_LEVEL, history), done))
                history = lines.data.cast("B")[-WINDOW_BYTES:]
                if len(pending) > 2 * threads:  # a few blocks ahead, never the whole picture
                    write_next()
            while pending:
                write_next()
        finally:
            for piece, _ in pending:
                piece.cancel()
    # An empty last block ends the stream, then comes the checksum of everything compressed.
    end = zlib.compressobj(0, zlib.DEFLATED, -zlib.MAX_WBITS).flush() + struct.pack(">I", checksum)
    file.write(_chunk(b"IDAT", b"".join(start) + end) + _chunk(b"IEND", b""))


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
