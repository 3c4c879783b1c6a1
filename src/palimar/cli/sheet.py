"""palimar sheet: every 8 x 8 tile of a CHR bank or an iNES ROM's CHR ROM, drawn into a PNG.

What uses NumPy is imported where the sheet is drawn and written, not here: the parser is built
without it (see palimar.cli).
"""

import argparse
import sys

from palimar.banks import (
    BANK_BYTES,
    MAX_INPUT_BYTES,
    NOT_A_BANK,
    TILE_BYTES,
    Bank,
    BankError,
    NoChrRom,
    PartTile,
    read_bank,
    select,
)
from palimar.cli.command import (
    CommandError,
    add_scale_argument,
    bounded_int,
    load_master_palette,
    one_standard_input,
    read_input,
    stem,
)
from palimar.formats.ines import HeaderError
from palimar.sheet import (
    DEFAULT_COLUMNS,
    DEFAULT_LAYOUT,
    DEFAULT_PALETTE,
    LAYOUTS,
    MAX_SHEET_PIXELS,
    TILE_SIZE,
    draw_numbers,
    merged_entries,
    parse_palette,
    sheet_colors,
    sheet_shape,
    sheet_text,
)

HELP = "draw every 8 x 8 tile of CHR data or an iNES ROM into a PNG"
DESCRIPTION = (
    "Draw every 8 x 8 tile of raw CHR data or of an iNES ROM's CHR ROM (NES 2.0, iNES 1.0 or"
    " archaic header) into an indexed PNG tile sheet. Without FILE, draw the built-in sample"
    " bank."
)
EPILOG = (
    "Exit status: 0 when the sheet is written; 1 when there is nothing to draw (a ROM with CHR"
    " RAM); 2 for bad input or options, or an unwritable output; 130 when interrupted before"
    " the output was replaced; 141 when standard output is a pipe that was closed."
)

MAX_COLUMNS = 256
PROGRESS_THRESHOLD = 4096
"""Banks of more tiles than this get a progress bar (on a terminal)."""


def load_input(name: str | None, raw: bool = False) -> Bank:
    """The bank in the file ``name``, or the built-in sample bank for None."""
    if name is None:
        from palimar.sample_bank import SAMPLE_BANK

        return Bank(SAMPLE_BANK, "built-in")
    from palimar.formats.png_chunks import SIGNATURE as PNG_SIGNATURE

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
    from palimar.cli.output import writing
    from palimar.cli.progress import ProgressBar
    from palimar.formats.png import write_png

    master = None  # the built-in one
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
    from palimar.cli.output import STDOUT

    report = make_sheet(arguments)
    print(report, file=sys.stderr if arguments.output == STDOUT else sys.stdout)
    return None
