"""Master palettes: the 64 colours that the NES can show, built in or from an emulator's .pal file.

A .pal file is 192 bytes: 64 red, green, blue triples in the order of the master-palette
indices 0x00 to 0x3F. Some emulators write 1,536: eight such blocks, one for each setting of
the colour-emphasis bits, the first with none. Its colours are pixels like get_color's, opaque
0xFFRRGGBB.
"""

import numpy as np
import numpy.typing as npt

from palimar.command import CommandError, note, read_input
from palimar.tilvex import get_color

ENTRIES = 64
PAL_FILE_BYTES = 3 * ENTRIES
EMPHASIS_BLOCKS = 8
EMPHASIS_FILE_BYTES = EMPHASIS_BLOCKS * PAL_FILE_BYTES
PAL_SIZES = (
    f"{PAL_FILE_BYTES} bytes, {ENTRIES} red, green, blue triples, or {EMPHASIS_FILE_BYTES:,},"
    " eight blocks of them"
)
OPAQUE = 0xFF000000

BUILT_IN: npt.NDArray[np.uint32] = np.array([get_color(i) for i in range(ENTRIES)], np.uint32)
"""The module's own master palette, entry by entry."""
BUILT_IN.flags.writeable = False


def pixels_of_triples(data: bytes) -> npt.NDArray[np.uint32]:
    """Opaque 0xFFRRGGBB pixels of consecutive red, green, blue bytes."""
    rgb = np.frombuffer(data, np.uint8).reshape(-1, 3).astype(np.uint32)
    return OPAQUE | rgb[:, 0] << 16 | rgb[:, 1] << 8 | rgb[:, 2]


def load_master_palette(path: str, blocks: bool = False) -> npt.NDArray[np.uint32]:
    """The 64 pixels of the .pal file ``path`` (of a file of emphasis blocks, the first block,
    with a note; with ``blocks``, all of them, shape (8, 64)); CommandError for other sizes or
    no file."""
    data = read_input(path, EMPHASIS_FILE_BYTES, f"a .pal file is {PAL_SIZES}", "master palette ")
    if len(data) == EMPHASIS_FILE_BYTES and blocks:
        return pixels_of_triples(data).reshape(EMPHASIS_BLOCKS, ENTRIES)
    if len(data) == EMPHASIS_FILE_BYTES:
        note(
            f"master palette '{path}' holds {EMPHASIS_BLOCKS} blocks of {ENTRIES} colours, one"
            " for each colour emphasis: drawing with the first, which has none"
        )
        data = data[:PAL_FILE_BYTES]
    elif len(data) != PAL_FILE_BYTES:
        raise CommandError(
            f"master palette '{path}' is {len(data):,} bytes: a .pal file is {PAL_SIZES}"
        )
    return pixels_of_triples(data)
