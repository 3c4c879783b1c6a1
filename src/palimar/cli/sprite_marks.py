"""What ``palimar sprites --errors`` draws: the frame that does not fit, enlarged, with its
clear pixels on the scanlines that need more sprites than the console draws filled in
magenta, and the pixels of the colours past the twelfth outlined in cyan."""

from typing import TYPE_CHECKING

import numpy as np

from palimar.cli.fit_marks import AREA_MARK, EDGE, ERRORS_SCALE, TILE_MARK
from palimar.cli.output import writing
from palimar.formats.png import write_picture
from palimar.formats.sheet_image import TRANSPARENT
from palimar.importing.sprite_pictures import picture_keys, shrunk
from palimar.sheet import enlarge

if TYPE_CHECKING:
    import argparse

    from palimar.importing.sprite_fit import SpriteFitError

CLEAR_SHOWN = 0xFF808080
"""Grey: where the frame is clear."""


def write_marks(
    target: str, picture: object, arguments: "argparse.Namespace", error: "SpriteFitError"
) -> str:
    """Write the marks of ``error`` over ``picture`` to the PNG ``target``; the name written."""
    from palimar.cli.nametable import master_palette
    from palimar.importing.screen_fit import _Master
    from palimar.importing.sprite_pictures import read_entries

    keys = shrunk(picture_keys(picture), arguments.scale)
    clear = keys == TRANSPARENT
    if arguments.transparent is not None:
        clear |= keys == arguments.transparent
    shown = np.where(clear, np.uint32(CLEAR_SHOWN), keys | np.uint32(0xFF000000))
    marked = enlarge(shown, ERRORS_SCALE)
    for line in error.lines:
        if 0 <= line < keys.shape[0]:
            row = marked[line * ERRORS_SCALE : (line + 1) * ERRORS_SCALE]
            row[np.repeat(clear[line], ERRORS_SCALE)[None, :].repeat(ERRORS_SCALE, 0)] = AREA_MARK
    if error.colours:
        master = _Master(master_palette(arguments.master_palette))
        entries = read_entries(picture, arguments.scale, arguments.transparent, master, True)
        found = np.frombuffer(entries.data, np.uint8).reshape(entries.height, entries.width)
        for y, x in np.argwhere(np.isin(found, list(error.colours))).tolist():
            block = marked[
                y * ERRORS_SCALE : (y + 1) * ERRORS_SCALE, x * ERRORS_SCALE : (x + 1) * ERRORS_SCALE
            ]
            block[[0, -1], :] = TILE_MARK
            block[:, [0, -1]] = TILE_MARK
            block[1:-1, 1:-1] = EDGE
    with writing(target, "errors.png", "name another file for the errors") as file:
        write_picture(file, marked)
    return file.name
