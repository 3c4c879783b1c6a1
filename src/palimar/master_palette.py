"""Master palettes: the 64 colours that the NES can show, built in or from an emulator's .pal file.

A .pal file is 192 bytes: 64 red, green, blue triples in the order of the master-palette
indices 0x00 to 0x3F. Its colours are pixels like get_color's, opaque 0xFFRRGGBB.
"""

import numpy as np
import numpy.typing as npt

from palimar.command import CommandError, reason
from palimar.tilvex import get_color

ENTRIES = 64
PAL_FILE_BYTES = 3 * ENTRIES
OPAQUE = 0xFF000000

BUILT_IN: npt.NDArray[np.uint32] = np.array([get_color(i) for i in range(ENTRIES)], np.uint32)
"""The module's own master palette, entry by entry."""
BUILT_IN.flags.writeable = False


def pixels_of_triples(data: bytes) -> npt.NDArray[np.uint32]:
    """Opaque 0xFFRRGGBB pixels of consecutive red, green, blue bytes."""
    rgb = np.frombuffer(data, np.uint8).reshape(-1, 3).astype(np.uint32)
    return OPAQUE | rgb[:, 0] << 16 | rgb[:, 1] << 8 | rgb[:, 2]


def load_master_palette(path: str) -> npt.NDArray[np.uint32]:
    """The 64 pixels of the .pal file ``path``; CommandError for other sizes or no file."""
    try:
        with open(path, "rb") as file:
            data = file.read(PAL_FILE_BYTES + 1)
    except OSError as error:
        raise CommandError(f"cannot read master palette '{path}': {reason(error)}") from None
    if len(data) != PAL_FILE_BYTES:
        size = f"{len(data)} bytes" if len(data) <= PAL_FILE_BYTES else "larger"
        raise CommandError(
            f"master palette '{path}' is {size}: a .pal file is {PAL_FILE_BYTES} bytes,"
            f" {ENTRIES} red, green, blue triples"
        )
    return pixels_of_triples(data)
