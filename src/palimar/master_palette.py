"""Master palettes: the 64 colours that the NES can show, as arrays of pixels like get_color's,
opaque 0xFFRRGGBB; formats/pal.py reads them from an emulator's .pal file, and imports
nothing from here: the formats lie below the drawing."""

import numpy as np
import numpy.typing as npt

from palimar.formats.pal import ENTRIES
from palimar.tilvex import get_color

BUILT_IN: npt.NDArray[np.uint32] = np.array([get_color(i) for i in range(ENTRIES)], np.uint32)
"""The module's own master palette, entry by entry."""
BUILT_IN.flags.writeable = False
