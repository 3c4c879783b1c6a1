"""Tile sheets: every 8 x 8 tile of a CHR bank drawn side by side, to be written as a PNG.

The tiles are decoded by the CHR codec into their colour numbers, a row of cells at a time, and
laid out on the sheet. The PNG is indexed: its palette holds the four colours of those numbers,
backdrop first, looked up in the master palette, so every pixel is exact even when a .pal file
gives two entries one colour.

The sizes, layouts and palettes here are what the commands' options are made of, so NumPy and
the codec are imported only when a sheet is drawn: a command's help needs neither.
"""

import math
import re
from collections.abc import Callable, Sequence

from palimar.banks import BANK_BYTES, TILE_BYTES

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    from typing import TypeVar

    import numpy as np
    import numpy.typing as npt

    Picture = npt.NDArray[np.uint32]
    Numbers = npt.NDArray[np.uint8]
    Pixel = TypeVar("Pixel", bound=np.generic)

TILE_SIZE = 8
DEFAULT_PALETTE = (0x0F, 0x00, 0x10, 0x30)
"""Black backdrop, then dark grey, light grey and white."""
DEFAULT_COLUMNS = 16
MAX_SCALE = 16
MAX_SHEET_PIXELS = 1 << 26
"""The largest sheet drawn, scaling included: 64 MiB of colour numbers, a byte a pixel."""
PROGRESS_STEP = 1024
"""Tiles drawn between two calls of the progress callback, rounded to whole rows of cells."""

LAYOUTS = {"8x8": 1, "8x16": 2}
"""Tiles stacked in one cell of the sheet, top over bottom, for each layout."""
DEFAULT_LAYOUT = "8x8"

_HEX_ENTRY = re.compile(r"(?:0[xX]|\$)?([0-9A-Fa-f]{1,2})")


def parse_palette(text: str) -> tuple[int, int, int, int]:
    """Four master-palette indices in hexadecimal, separated by commas: "0F,16,2A,30"."""
    entries = text.split(",")
    if len(entries) != 4:
        raise ValueError(
            f"expected four hexadecimal entries separated by commas, got {len(entries)} in '{text}'"
        )
    indices = []
    for position, entry in enumerate(entries, start=1):
        match = _HEX_ENTRY.fullmatch(entry.strip())
        if match is None or int(match[1], 16) > 0x3F:
            raise ValueError(f"entry {position}, '{entry}', is not a hexadecimal number 00 to 3F")
        indices.append(int(match[1], 16))
    backdrop, first, second, third = indices
    return backdrop, first, second, third


def sheet_shape(tile_count: int, columns: int, layout: str = DEFAULT_LAYOUT) -> tuple[int, int]:
    """Rows and columns of pixels of the sheet, before scaling."""
    stacked = LAYOUTS[layout]
    cells = math.ceil(tile_count / stacked)
    columns = max(1, min(columns, cells))
    rows = math.ceil(cells / columns)
    return rows * TILE_SIZE * stacked, columns * TILE_SIZE


def draw_numbers(
    bank: bytes,
    columns: int = DEFAULT_COLUMNS,
    layout: str = DEFAULT_LAYOUT,
    progress: Callable[[int], None] | None = None,
) -> "Numbers":
    """The colour numbers of every tile of ``bank`` (CHR data, 16 bytes a tile), laid out in
    rows of ``columns`` cells of one tile, or of two stacked top over bottom for "8x16".

    Cells after the last tile hold colour number 0. ``progress``, if given, is called now and
    then with the number of tiles drawn so far.
    """
    if len(bank) % TILE_BYTES:
        raise ValueError(f"CHR data is a multiple of {TILE_BYTES} bytes, not {len(bank)}")
    if columns < 1:
        raise ValueError(f"columns must be at least 1, not {columns}")
    stacked = LAYOUTS[layout]
    tile_count = len(bank) // TILE_BYTES
    height, width = sheet_shape(tile_count, columns, layout)
    columns = width // TILE_SIZE
    import numpy as np

    from palimar.tiles import decode_tiles

    sheet = np.empty((height, width), dtype=np.uint8)
    # The sheet seen as rows of cells, each a column of `stacked` tiles: tiles in their order.
    cells = sheet.reshape(-1, stacked, TILE_SIZE, columns, TILE_SIZE).transpose(0, 3, 1, 2, 4)
    row_bytes = columns * stacked * TILE_BYTES
    rows_per_step = max(1, PROGRESS_STEP // (columns * stacked))
    data = memoryview(bank)
    for first in range(0, len(cells), rows_per_step):
        part: bytes | memoryview = data[first * row_bytes : (first + rows_per_step) * row_bytes]
        rows = min(rows_per_step, len(cells) - first)
        if len(part) < rows * row_bytes:  # the last row's empty cells hold colour number 0
            part = bytes(part) + bytes(rows * row_bytes - len(part))
        cells[first : first + rows] = decode_tiles(part).reshape(cells[first : first + rows].shape)
        if progress is not None:
            progress(min(tile_count, (first + rows) * columns * stacked))
    if progress is not None:
        progress(tile_count)
    return sheet


def sheet_colors(palette: Sequence[int], master: "Picture | None" = None) -> list[int]:
    """The pixels of colour numbers 0 to 3: the four palette entries looked up in ``master``
    (the built-in master palette for None)."""
    if master is None:
        from palimar.master_palette import BUILT_IN

        master = BUILT_IN
    if len(palette) != 4 or not all(0 <= index <= 0x3F for index in palette):
        raise ValueError(f"a palette is four master-palette indices 0 to 63, not {palette}")
    return [int(master[index]) for index in palette]


def enlarge(picture: "npt.NDArray[Pixel]", scale: int) -> "npt.NDArray[Pixel]":
    """Each pixel repeated ``scale`` times down and across (nearest neighbour)."""
    if scale == 1:
        return picture
    return picture.repeat(scale, axis=0).repeat(scale, axis=1)


def sheet_text(
    palette: Sequence[int],
    colors: Sequence[int],
    scale: int,
    tiles: int,
    layout: str,
    start: int = 0,
) -> dict[str, str]:
    """The PNG text chunks that let a sheet be read back into tiles with no options, and put
    back where they came from: ``start`` is the byte of the CHR data that the first tile
    starts at, recorded as its bank and the offset into it, and as a tile number where it
    starts a tile."""
    bank, offset = divmod(start, BANK_BYTES)
    text = {
        "palimar:palette": ",".join(f"{index:02X}" for index in palette),
        "palimar:colors": ",".join(f"{color & 0xFFFFFF:06X}" for color in colors),
        "palimar:scale": str(scale),
        "palimar:tiles": str(tiles),
        "palimar:layout": layout,
        "palimar:bank": str(bank),
        "palimar:offset": str(offset),
    }
    if start % TILE_BYTES == 0:
        text["palimar:first-tile"] = str(start // TILE_BYTES)
    return text


def repeated(values: Sequence[int]) -> tuple[int, int] | None:
    """The positions of the first two of ``values`` that are the same, or None."""
    for later, value in enumerate(values):
        earlier = values.index(value)
        if earlier != later:
            return earlier, later
    return None


def merged_entries(palette: Sequence[int], colors: Sequence[int]) -> str:
    """A note on the first two palette entries of one colour, or "" if there are none."""
    opaque = [color & 0xFFFFFF for color in colors]
    pair = repeated(opaque)
    if pair is None:
        return ""
    first, second = pair
    return (
        f"; entries {palette[first]:02X} and {palette[second]:02X} are both colour"
        f" {opaque[first]:06X}: a paint program may merge them, and the sheet then no longer"
        " tells their colour numbers apart"
    )
