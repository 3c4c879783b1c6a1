"""Whole CHR banks to colour numbers and back, with NumPy alone.

A tile is 16 bytes: eight of its low bit plane, one a row with bit 7 the leftmost pixel, then
eight of its high one. Both directions treat each plane of a tile as one 8-byte word, so that
every step is one NumPy call with a long inner loop: the planes are gathered or scattered as
64-bit items, and ``unpackbits`` / ``packbits`` turn a plane into its 64 pixels' bits and
back. Large banks go through in chunks, so that the scratch arrays stay about a megabyte
whatever the size of the bank, and are still in the cache when the next step reads them.
"""

from collections.abc import Buffer

import numpy as np
import numpy.typing as npt

from palimar.banks import TILE_BYTES

TILE_SIZE = 8
TILE_PIXELS = TILE_SIZE * TILE_SIZE
MAX_COLOR_NUMBER = 3
CHUNK_TILES = 16384
"""Tiles per chunk: 1 MiB of colour numbers, the fastest of the sizes tried over a 1 MiB bank."""

# Masks of bit 0 and bit 1 of every byte of a word: the same in either byte order.
_LOW_BITS = np.uint64(0x0101010101010101)
_HIGH_BITS = np.uint64(0x0202020202020202)

ColorNumbers = npt.NDArray[np.uint8]


def decode_tiles(data: Buffer) -> ColorNumbers:
    """The colour numbers 0 to 3 of every tile of CHR data, as a new (N, 8, 8) uint8 array.

    ``data`` is any C-contiguous bytes-like object whose length is a multiple of 16; N is that
    length over 16. ``numbers[n, y, x]`` is the pixel in row ``y``, column ``x`` of tile ``n``.
    """
    try:
        raw = memoryview(data).cast("B")
    except TypeError:
        raise TypeError(
            f"decode_tiles() needs a C-contiguous bytes-like object, not {type(data).__name__}"
        ) from None
    if len(raw) % TILE_BYTES:
        raise ValueError(
            f"decode_tiles() needs whole tiles of {TILE_BYTES} bytes; {len(raw)} bytes is not"
            f" a multiple of {TILE_BYTES}"
        )
    planes = np.frombuffer(raw, dtype=np.uint64).reshape(-1, 2)
    numbers = np.empty((len(planes), TILE_SIZE, TILE_SIZE), dtype=np.uint8)
    flat = numbers.reshape(-1)
    for start in range(0, len(planes), CHUNK_TILES):
        chunk = planes[start : start + CHUNK_TILES]
        low = np.unpackbits(np.ascontiguousarray(chunk[:, 0]).view(np.uint8))
        high = np.unpackbits(np.ascontiguousarray(chunk[:, 1]).view(np.uint8))
        # Doubling by addition: NumPy's uint8 shift has no vector loop and is several times slower.
        np.add(high, high, out=high)
        np.bitwise_or(high, low, out=flat[start * TILE_PIXELS : start * TILE_PIXELS + high.size])
    return numbers


def _first_bad_value(numbers: npt.NDArray[np.integer | np.bool_]) -> str:
    bad = (numbers < 0) | (numbers > MAX_COLOR_NUMBER)
    position = np.unravel_index(int(np.argmax(bad)), numbers.shape)
    index = ", ".join(str(int(axis)) for axis in position)
    return f"{numbers[position]} at [{index}]"


def encode_tiles(numbers: npt.ArrayLike) -> bytes:
    """The CHR data of tiles given as colour numbers: the exact inverse of ``decode_tiles``.

    ``numbers`` is an (N, 8, 8) array of integers 0 to 3, or one (8, 8) tile; the result is
    16 × N bytes. Other shapes, dtypes that are not integers and values outside 0 to 3 are
    refused; the message gives the index of the first bad value.
    """
    array = np.asarray(numbers)
    if array.dtype.kind not in "biu":
        raise TypeError(f"encode_tiles() needs integer colour numbers, not {array.dtype} values")
    if array.shape[-2:] != (TILE_SIZE, TILE_SIZE) or array.ndim not in (2, 3):
        raise ValueError(
            f"encode_tiles() needs an array of shape (N, 8, 8) or (8, 8), not {array.shape}"
        )
    # Unsigned arrays cannot go below 0, so only signed ones pay for the second pass.
    if array.size and (
        array.max() > MAX_COLOR_NUMBER or (array.dtype.kind == "i" and array.min() < 0)
    ):
        raise ValueError(
            f"encode_tiles() needs colour numbers 0 to {MAX_COLOR_NUMBER}; found"
            f" {_first_bad_value(array)}"
        )
    # A row of eight colour numbers is one 64-bit word; a tile's plane is one word too.
    rows = np.ascontiguousarray(array, dtype=np.uint8).reshape(-1).view(np.uint64)
    planes = np.empty((rows.size // TILE_SIZE, 2), dtype=np.uint64)
    bits = np.empty(min(rows.size, CHUNK_TILES * TILE_SIZE), dtype=np.uint64)
    for start in range(0, len(planes), CHUNK_TILES):
        chunk = rows[start * TILE_SIZE : (start + CHUNK_TILES) * TILE_SIZE]
        scratch = bits[: chunk.size]
        # packbits counts any non-zero byte as a set bit, so masking is all a plane needs.
        for plane, mask in enumerate((_LOW_BITS, _HIGH_BITS)):
            np.bitwise_and(chunk, mask, out=scratch)
            planes[start : start + CHUNK_TILES, plane] = np.packbits(scratch.view(np.uint8)).view(
                np.uint64
            )
    return planes.tobytes()
