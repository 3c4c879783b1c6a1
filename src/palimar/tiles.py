"""Whole CHR banks to colour numbers and back.

A tile is 16 bytes: eight of its low bit plane, one a row with bit 7 the leftmost pixel, then
eight of its high one. The functions here check their arguments and give them to the compiled
codec as C-contiguous buffers of bytes: 16 a tile one way, 64 colour numbers a tile the other.
"""

from collections.abc import Buffer

import numpy as np
import numpy.typing as npt

from palimar import _chr
from palimar.banks import TILE_BYTES

TILE_SIZE = 8
MAX_COLOR_NUMBER = 3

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
    numbers = np.empty((len(raw) // TILE_BYTES, TILE_SIZE, TILE_SIZE), dtype=np.uint8)
    _chr.decode(raw, numbers)
    return numbers


def _bad_value(numbers: npt.NDArray[np.integer | np.bool_], index: int) -> ValueError:
    position = np.unravel_index(index, numbers.shape)
    where = ", ".join(str(int(axis)) for axis in position)
    return ValueError(
        f"encode_tiles() needs colour numbers 0 to {MAX_COLOR_NUMBER}; found"
        f" {numbers[position]} at [{where}]"
    )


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
    # Other integers could wrap into 0 to 3 as bytes, so they are checked before the
    # conversion; unsigned ones cannot go below 0 and skip the second pass. Bytes are checked
    # by the codec, in its one pass.
    if (
        array.dtype != np.uint8
        and array.size
        and (array.max() > MAX_COLOR_NUMBER or (array.dtype.kind == "i" and array.min() < 0))
    ):
        bad = (array < 0) | (array > MAX_COLOR_NUMBER)
        raise _bad_value(array, int(np.argmax(bad)))
    chr_or_index = _chr.encode(np.ascontiguousarray(array, dtype=np.uint8))
    if isinstance(chr_or_index, int):
        raise _bad_value(array, chr_or_index)
    return chr_or_index
