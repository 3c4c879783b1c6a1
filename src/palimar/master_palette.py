"""Master palettes: the 64 colours that the NES can show, as arrays of pixels like get_color's,
opaque 0xFFRRGGBB; formats/pal.py reads them from an emulator's .pal file."""

import numpy as np
import numpy.typing as npt

from palimar.formats.pal import ENTRIES
from palimar.tilvex import get_color

OPAQUE = 0xFF000000

BUILT_IN: npt.NDArray[np.uint32] = np.array([get_color(i) for i in range(ENTRIES)], np.uint32)
"""The module's own master palette, entry by entry."""
BUILT_IN.flags.writeable = False


def pixels_of_triples(data: bytes) -> npt.NDArray[np.uint32]:
    """Opaque 0xFFRRGGBB pixels of consecutive red, green, blue bytes."""
    rgb = np.frombuffer(data, np.uint8).reshape(-1, 3).astype(np.uint32)
    return OPAQUE | rgb[:, 0] << 16 | rgb[:, 1] << 8 | rgb[:, 2]
