""".pal files: an emulator's master palette, the 64 colours that the NES can show.

A .pal file is 192 bytes: 64 red, green, blue triples in the order of the master-palette
indices 0x00 to 0x3F. Some emulators write 1,536: eight such blocks, one for each setting of
the colour-emphasis bits, the first with none.
"""

import numpy as np
import numpy.typing as npt

from palimar.master_palette import ENTRIES, pixels_of_triples

PAL_FILE_BYTES = 3 * ENTRIES
EMPHASIS_BLOCKS = 8
EMPHASIS_FILE_BYTES = EMPHASIS_BLOCKS * PAL_FILE_BYTES
PAL_SIZES = (
    f"{PAL_FILE_BYTES} bytes, {ENTRIES} red, green, blue triples, or {EMPHASIS_FILE_BYTES:,},"
    " eight blocks of them"
)


class PalError(ValueError):
    """Data of a size that no .pal file has; the message says its size and the sizes there are."""


def read_pal(data: bytes, blocks: bool = False) -> npt.NDArray[np.uint32]:
    """The 64 pixels of a .pal file's bytes: of a file of emphasis blocks, the first block's, or
    with ``blocks`` all of them, shape (8, 64)."""
    if len(data) == EMPHASIS_FILE_BYTES and blocks:
        return pixels_of_triples(data).reshape(EMPHASIS_BLOCKS, ENTRIES)
    if len(data) == EMPHASIS_FILE_BYTES:
        data = data[:PAL_FILE_BYTES]
    elif len(data) != PAL_FILE_BYTES:
        raise PalError(f"{len(data):,} bytes: a .pal file is {PAL_SIZES}")
    return pixels_of_triples(data)
