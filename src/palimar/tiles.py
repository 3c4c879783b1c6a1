"""Whole CHR banks to colour numbers and back, with NumPy alone.

A tile is 16 bytes: eight of its low bit plane, one a row with bit 7 the leftmost pixel, then
eight of its high one. Both directions treat each plane of a tile as one 8-byte word, so that
every step is one NumPy call over the whole bank with a long inner loop: the planes are
gathered or scattered as 64-bit items, and ``unpackbits`` / ``packbits`` turn a plane into
its 64 pixels' bits and back.
"""

from collections.abc import Buffer

import numpy as np
import numpy.typing as npt

TILE_BYTES = 16
TILE_SIZE = 8
TILE_PIXELS = TILE_SIZE * TILE_SIZE
MAX_COLOR_NUMBER = 3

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
    low = np.unpackbits(np.ascontiguousarray(planes[:, 0]).view(np.uint8))
    numbers = np.unpackbits(np.ascontiguousarray(planes[:, 1]).view(np.uint8))
    # Doubling by addition: NumPy's uint8 shift has no vector loop and costs several times more.
    np.add(numbers, numbers, out=numbers)
    numbers |= low
    return numbers.reshape(-1, TILE_SIZE, TILE_SIZE)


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
    pixels = np.ascontiguousarray(array, dtype=np.uint8).reshape(-1).view(np.uint64)
    planes = np.empty((pixels.size // TILE_SIZE, 2), dtype=np.uint64)
    # One scratch array serves both planes; packbits counts any non-zero byte as a set bit.
    bits = np.bitwise_and(pixels, _LOW_BITS)
    planes[:, 0] = np.packbits(bits.view(np.uint8)).view(np.uint64)
    np.bitwise_and(pixels, _HIGH_BITS, out=bits)
    planes[:, 1] = np.packbits(bits.view(np.uint8)).view(np.uint64)
    return planes.tobytes()
