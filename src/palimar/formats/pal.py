""".pal files: an emulator's master palette, the 64 colours that the NES can show.

A .pal file is 192 bytes: 64 red, green, blue triples in the order of the master-palette
indices 0x00 to 0x3F. Some emulators write 1,536: eight such blocks, one for each setting of
the colour-emphasis bits, the first with none.
"""

from array import array
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

ENTRIES = 64
OPAQUE = 0xFF000000
PAL_FILE_BYTES = 3 * ENTRIES
EMPHASIS_BLOCKS = 8
EMPHASIS_FILE_BYTES = EMPHASIS_BLOCKS * PAL_FILE_BYTES
PAL_SIZES = (
    f"{PAL_FILE_BYTES} bytes, {ENTRIES} red, green, blue triples, or {EMPHASIS_FILE_BYTES:,},"
    " eight blocks of them"
)


class PalError(ValueError):
    """Data of a size that no .pal file has; the message says its size and the sizes there are."""


def check_size(data: bytes) -> None:
    """PalError unless ``data`` is of a size that .pal files have."""
    if len(data) not in (PAL_FILE_BYTES, EMPHASIS_FILE_BYTES):
        raise PalError(f"{len(data):,} bytes: a .pal file is {PAL_SIZES}")


def read_pal(data: bytes, blocks: bool = False) -> "npt.NDArray[np.uint32]":
    """The 64 pixels of a .pal file's bytes: of a file of emphasis blocks, the first block's, or
    with ``blocks`` all of them, shape (8, 64)."""
    check_size(data)
    if len(data) == EMPHASIS_FILE_BYTES and blocks:
        return pixels_of_triples(data).reshape(EMPHASIS_BLOCKS, ENTRIES)
    return pixels_of_triples(data[:PAL_FILE_BYTES])


def pixels_of_triples(data: bytes) -> "npt.NDArray[np.uint32]":
    """Opaque 0xFFRRGGBB pixels of consecutive red, green, blue bytes."""
    # NumPy here rather than at the top: pal_pixels serves the commands that start without it.
    import numpy as np

    rgb = np.frombuffer(data, np.uint8).reshape(-1, 3).astype(np.uint32)
    return OPAQUE | rgb[:, 0] << 16 | rgb[:, 1] << 8 | rgb[:, 2]


def pal_pixels(data: bytes) -> array[int]:
    """The 64 pixels of a .pal file's bytes (its first block), opaque 0xFFRRGGBB, as read_pal
    gives them but without NumPy."""
    check_size(data)
    return array(
        "I", (OPAQUE | int.from_bytes(data[k : k + 3]) for k in range(0, PAL_FILE_BYTES, 3))
    )
