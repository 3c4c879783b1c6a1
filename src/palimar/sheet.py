"""Tile sheets: every 8 x 8 tile of a CHR bank drawn side by side and written as a PNG.

The tiles are decoded by the CHR codec into their colour numbers, a row of cells at a time, and
laid out on the sheet. The PNG is indexed: its palette holds the four colours of those numbers,
backdrop first, looked up in the master palette, so every pixel is exact even when a .pal file
gives two entries one colour.
"""

import argparse
import math
import re
import sys
from collections.abc import Callable, Sequence

import numpy as np
import numpy.typing as npt

from palimar.banks import (
    BANK_BYTES,
    TILE_BYTES,
    Bank,
    BankError,
    NoChrRom,
    PartTile,
    read_bank,
    select,
)
from palimar.command import CommandError, bounded_int, one_standard_input, read_input, stem
from palimar.ines import HeaderError
from palimar.master_palette import BUILT_IN, load_master_palette
from palimar.output import STDOUT, writing
from palimar.png import SIGNATURE as PNG_SIGNATURE
from palimar.png import write_png
from palimar.progress import ProgressBar
from palimar.sample_bank import SAMPLE_BANK
from palimar.tiles import decode_tiles

TILE_SIZE = 8
DEFAULT_PALETTE = (0x0F, 0x00, 0x10, 0x30)
"""Black backdrop, then dark grey, light grey and white."""
DEFAULT_SCALE = 2
DEFAULT_COLUMNS = 16
MAX_SCALE = 16
MAX_COLUMNS = 256
MAX_INPUT_BYTES = 128 * 1024 * 1024
"""Larger than any NES 2.0 image of plain sizes (up to about 90 MiB); stops the command from
swallowing a device or a huge file."""
NOT_A_BANK = "neither a CHR bank nor an iNES ROM"
"""What an input file larger than MAX_INPUT_BYTES cannot be."""
MAX_SHEET_PIXELS = 1 << 26
"""The largest sheet drawn, scaling included: 64 MiB of colour numbers, a byte a pixel."""
PROGRESS_THRESHOLD = 4096
"""Banks of more tiles than this get a progress bar (on a terminal)."""
PROGRESS_STEP = 1024
"""Tiles drawn between two calls of the progress callback, rounded to whole rows of cells."""

LAYOUTS = {"8x8": 1, "8x16": 2}
"""Tiles stacked in one cell of the sheet, top over bottom, for each layout."""
DEFAULT_LAYOUT = "8x8"

_HEX_ENTRY = re.compile(r"(?:0[xX]|\$)?([0-9A-Fa-f]{1,2})")

Picture = npt.NDArray[np.uint32]
Numbers = npt.NDArray[np.uint8]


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
) -> Numbers:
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
    sheet = np.empty((height, width), dtype=np.uint8)
    # The sheet seen as rows of cells, each a column of `stacked` tiles: tiles in their order.
    cells = sheet.reshape(-1, stacked, TILE_SIZE, columns, TILE_SIZE).transpose(0, 3, 1, 2, 4)
    row_bytes = columns * stacked * TILE_BYTES
    rows_per_step = max(1, PROGRESS_STEP // (columns * stacked))
    data = memoryview(bank)
    for first in range(0, len(cells), rows_per_step):
        part = data[first * row_bytes : (first + rows_per_step) * row_bytes]
        rows = min(rows_per_step, len(cells) - first)
        if len(part) < rows * row_bytes:  # the last row's empty cells hold colour number 0
            part = bytes(part) + bytes(rows * row_bytes - len(part))
        cells[first : first + rows] = decode_tiles(part).reshape(cells[first : first + rows].shape)
        if progress is not None:
            progress(min(tile_count, (first + rows) * columns * stacked))
    if progress is not None:
        progress(tile_count)
    return sheet


def sheet_colors(palette: Sequence[int], master: Picture = BUILT_IN) -> list[int]:
    """The pixels of colour numbers 0 to 3: the four palette entries looked up in ``master``."""
    if len(palette) != 4 or not all(0 <= index <= 0x3F for index in palette):
        raise ValueError(f"a palette is four master-palette indices 0 to 63, not {palette}")
    return [int(master[index]) for index in palette]


def enlarge(picture: Numbers, scale: int) -> Numbers:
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


def load_input(name: str | None, raw: bool = False) -> Bank:
    """The bank in the file ``name``, or the built-in sample bank for None."""
    if name is None:
        return Bank(SAMPLE_BANK, "built-in")
    data = read_input(name, MAX_INPUT_BYTES, NOT_A_BANK)
    if data.startswith(PNG_SIGNATURE) and not raw:
        raise CommandError(
            f"'{name}' is a PNG image, not CHR data: palimar chr turns a tile sheet back into"
            " CHR data"
        )
    try:
        return read_bank(data, raw)
    except NoChrRom as error:
        raise CommandError(f"'{name}': {error}: no tiles to show", status=1) from None
    except PartTile as error:
        raise CommandError(f"'{name}': {error}; --raw --tiles N draws its first N tiles") from None
    except (BankError, HeaderError) as error:
        raise CommandError(f"'{name}': {error}") from None


def choose_tiles(arguments: argparse.Namespace) -> tuple[Bank, int]:
    """The tiles that the options ask for, from the input that they name, and the byte of its
    CHR data that they start at."""
    bank = load_input(arguments.file, arguments.raw)
    try:
        chosen = select(bank, arguments.bank, arguments.offset, arguments.tiles)
    except BankError as error:
        source = "the built-in bank" if arguments.file is None else f"'{arguments.file}'"
        raise CommandError(f"{source}: {error}") from None
    return chosen, (arguments.bank or 0) * BANK_BYTES + arguments.offset


def default_output(name: str | None) -> str:
    """sheet.png for the sample bank, else NAME-sheet.png for FILE NAME.EXT."""
    if name is None:
        return "sheet.png"
    return f"{stem(name)}-sheet.png"


def _palette_argument(text: str) -> tuple[int, int, int, int]:
    try:
        return parse_palette(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def add_scale_argument(parser: argparse.ArgumentParser) -> None:
    """--scale, as every command that writes a picture takes it."""
    parser.add_argument(
        "--scale",
        type=bounded_int(1, MAX_SCALE),
        default=DEFAULT_SCALE,
        metavar="N",
        help=f"enlarge every pixel to N x N, 1 to {MAX_SCALE} (default: {DEFAULT_SCALE})",
    )


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "file",
        nargs="?",
        metavar="FILE",
        help="raw CHR data (16 bytes a tile) or an iNES ROM, - for standard input; without it,"
        " the built-in sample bank",
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="OUT.png",
        help="the PNG to write, a folder to write it into, or - for standard output"
        " (default: NAME-sheet.png here for FILE NAME.EXT, else sheet.png)",
    )
    parser.add_argument(
        "--palette",
        type=_palette_argument,
        default=DEFAULT_PALETTE,
        metavar="BG,C1,C2,C3",
        help="four master-palette indices in hexadecimal: the backdrop under colour 0, then"
        " colours 1 to 3 (default: 0F,00,10,30)",
    )
    parser.add_argument(
        "--master-palette",
        metavar="FILE.pal",
        help="draw with the 64 colours of a 192-byte .pal file instead of the built-in ones",
    )
    add_scale_argument(parser)
    parser.add_argument(
        "--columns",
        type=bounded_int(1, MAX_COLUMNS),
        default=DEFAULT_COLUMNS,
        metavar="N",
        help=f"tiles (or 8x16 pairs) per row, 1 to {MAX_COLUMNS} (default: {DEFAULT_COLUMNS})",
    )
    parser.add_argument(
        "--layout",
        choices=LAYOUTS,
        default=DEFAULT_LAYOUT,
        help="8x16: tiles in pairs, top over bottom, as 8 x 16 sprites use them (default: 8x8)",
    )
    parser.add_argument(
        "--raw",
        action="store_true",
        help="read FILE as raw CHR data even if it starts like an iNES header",
    )
    parser.add_argument(
        "--bank",
        type=bounded_int(0, MAX_INPUT_BYTES // BANK_BYTES),
        metavar="N",
        help="draw only 8 KiB bank N (from 0) of the CHR data",
    )
    parser.add_argument(
        "--offset",
        type=bounded_int(0, MAX_INPUT_BYTES),
        default=0,
        metavar="BYTES",
        help="start this many bytes into the CHR data (or into the bank), decimal or 0x hex",
    )
    parser.add_argument(
        "--tiles",
        type=bounded_int(1, MAX_INPUT_BYTES // TILE_BYTES),
        metavar="N",
        help="draw N tiles (default: every tile to the end)",
    )


def make_sheet(arguments: argparse.Namespace) -> str:
    """Carry out ``palimar sheet``; the result is the line to report on success."""
    one_standard_input([("FILE", arguments.file), ("--master-palette", arguments.master_palette)])
    master = BUILT_IN
    if arguments.master_palette is not None:
        master = load_master_palette(arguments.master_palette)
    bank, start = choose_tiles(arguments)
    layout, scale = arguments.layout, arguments.scale
    height, width = sheet_shape(bank.tile_count, arguments.columns, layout)
    height, width = height * scale, width * scale
    if height * width > MAX_SHEET_PIXELS:
        raise CommandError(
            f"a sheet of {width} x {height} pixels is too large (at most {MAX_SHEET_PIXELS:,}"
            " pixels); draw part of it with --bank or --tiles, or use a smaller --scale"
        )
    colors = sheet_colors(arguments.palette, master)
    text = sheet_text(arguments.palette, colors, scale, bank.tile_count, layout, start)
    count = bank.tile_count
    # A row of cells holds this many tiles and this many rows of pixels.
    row_tiles = width // (TILE_SIZE * scale) * LAYOUTS[layout]
    row_pixels = TILE_SIZE * LAYOUTS[layout] * scale
    rom_advice = "name another file for the sheet"
    # The bar counts tiles, drawn and then encoded; shown for large banks only.
    with writing(arguments.output, default_output(arguments.file), rom_advice) as file:
        with ProgressBar(count, "drawing", PROGRESS_THRESHOLD) as bar:
            numbers = draw_numbers(bank.data, arguments.columns, layout, bar.update)
            bar.relabel("encoding")
            write_png(
                file,
                numbers,
                colors,
                text,
                lambda rows: bar.update(min(count, rows // row_pixels * row_tiles)),
                scale,
            )
    tiles = "1 tile" if count == 1 else f"{count:,} tiles"
    report = f"wrote {file.name}: {tiles} of {bank.kind} CHR, {width} x {height} pixels"
    return report + merged_entries(arguments.palette, colors)


def run(arguments: argparse.Namespace) -> int | None:
    report = make_sheet(arguments)
    print(report, file=sys.stderr if arguments.output == STDOUT else sys.stdout)
    return None
