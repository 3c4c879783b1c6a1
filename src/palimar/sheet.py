"""Tile sheets: every 8 x 8 tile of a CHR bank drawn side by side and written as a PNG.

Each tile is decoded by ``render_tile`` into an 8 x 8 scratch picture and placed on the sheet
with ``blit``. Colour number 0 comes out transparent, so the sheet is first filled with the
backdrop colour, which then shows through wherever a tile has colour number 0.
"""

import argparse
import io
import math
import re
import sys
from collections.abc import Callable, Sequence
from pathlib import Path

import numpy as np
import numpy.typing as npt

from palimar.banks import TILE_BYTES, Bank, BankError, NoChrRom, read_bank
from palimar.command import CommandError, bounded_int, reason
from palimar.ines import HeaderError
from palimar.output import STDOUT, writing
from palimar.progress import ProgressBar
from palimar.sample_bank import SAMPLE_BANK
from palimar.tilvex import blit, get_color, render_tile

TILE_SIZE = 8
DEFAULT_PALETTE = (0x0F, 0x00, 0x10, 0x30)
"""Black backdrop, then dark grey, light grey and white."""
DEFAULT_SCALE = 2
DEFAULT_COLUMNS = 16
MAX_SCALE = 16
MAX_COLUMNS = 256
MAX_INPUT_BYTES = 16 * 1024 * 1024
"""Larger than any iNES image; stops the command from swallowing a device or a huge file."""
MAX_SHEET_PIXELS = 1 << 26
"""The largest sheet drawn, scaling included (256 MiB of 32-bit pixels)."""
PROGRESS_THRESHOLD = 4096
"""Banks of more tiles than this get a progress bar (on a terminal)."""
PROGRESS_STEP = 256

# render_tile takes a 16-bit address, so a large bank is drawn through windows of this many
# tiles, 64 KiB each.
WINDOW_TILES = 0x10000 // TILE_BYTES

_HEX_ENTRY = re.compile(r"(?:0[xX]|\$)?([0-9A-Fa-f]{1,2})")

Picture = npt.NDArray[np.uint32]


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


def sheet_shape(tile_count: int, columns: int) -> tuple[int, int]:
    """Rows and columns of pixels of the sheet, before scaling."""
    columns = max(1, min(columns, tile_count))
    rows = math.ceil(tile_count / columns)
    return rows * TILE_SIZE, columns * TILE_SIZE


def render_sheet(
    bank: bytes,
    palette: Sequence[int],
    columns: int = DEFAULT_COLUMNS,
    progress: Callable[[int], None] | None = None,
) -> Picture:
    """Draw every tile of ``bank`` (CHR data, 16 bytes a tile) in rows of ``columns`` tiles.

    ``palette`` holds four master-palette indices: the backdrop under colour number 0, then
    the indices of colour numbers 1 to 3. Cells after the last tile show the backdrop.
    ``progress``, if given, is called now and then with the number of tiles drawn so far.
    """
    if len(bank) % TILE_BYTES:
        raise ValueError(f"CHR data is a multiple of {TILE_BYTES} bytes, not {len(bank)}")
    if len(palette) != 4 or not all(0 <= index <= 0x3F for index in palette):
        raise ValueError(f"a palette is four master-palette indices 0 to 63, not {palette}")
    if columns < 1:
        raise ValueError(f"columns must be at least 1, not {columns}")
    tile_count = len(bank) // TILE_BYTES
    height, width = sheet_shape(tile_count, columns)
    columns = width // TILE_SIZE
    sheet = np.full((height, width), get_color(palette[0]), dtype=np.uint32)
    colors = bytes(palette[1:])
    scratch = np.zeros((TILE_SIZE, TILE_SIZE), dtype=np.uint32)
    for first in range(0, tile_count, WINDOW_TILES):
        window = bank[first * TILE_BYTES : (first + WINDOW_TILES) * TILE_BYTES]
        for offset in range(0, len(window), TILE_BYTES):
            tile = first + offset // TILE_BYTES
            render_tile(window, offset, colors, scratch)
            row, column = divmod(tile, columns)
            blit(scratch, sheet, (row * TILE_SIZE, column * TILE_SIZE))
            if progress is not None and tile % PROGRESS_STEP == 0:
                progress(tile)
    if progress is not None:
        progress(tile_count)
    return sheet


def to_rgb(picture: Picture) -> npt.NDArray[np.uint8]:
    """The red, green and blue bytes of 0xAARRGGBB pixels, as a (rows, columns, 3) array."""
    # Little-endian bytes of 0xAARRGGBB are B, G, R, A.
    channels = np.ascontiguousarray(picture, dtype="<u4").view(np.uint8)
    channels = channels.reshape(picture.shape[0], picture.shape[1], 4)
    return np.ascontiguousarray(channels[:, :, 2::-1])


def enlarge(picture: npt.NDArray[np.uint8], scale: int) -> npt.NDArray[np.uint8]:
    """Each pixel repeated ``scale`` times down and across (nearest neighbour)."""
    if scale == 1:
        return picture
    return picture.repeat(scale, axis=0).repeat(scale, axis=1)


def encode_png(rgb: npt.NDArray[np.uint8]) -> bytes:
    """PNG file contents for a (rows, columns, 3) array of 8-bit red, green and blue."""
    from PIL import Image

    buffer = io.BytesIO()
    Image.fromarray(rgb).save(buffer, format="PNG")
    return buffer.getvalue()


def load_input(name: str | None) -> Bank:
    """The bank to draw: from the file ``name``, or the built-in sample bank for None."""
    if name is None:
        return Bank(SAMPLE_BANK, "built-in")
    try:
        with open(name, "rb") as file:
            data = file.read(MAX_INPUT_BYTES + 1)
    except OSError as error:
        raise CommandError(f"cannot read '{name}': {reason(error)}") from None
    if len(data) > MAX_INPUT_BYTES:
        raise CommandError(
            f"'{name}' is larger than {MAX_INPUT_BYTES // (1024 * 1024)} MiB:"
            " neither a CHR bank nor an iNES ROM"
        )
    try:
        return read_bank(data)
    except NoChrRom as error:
        raise CommandError(f"'{name}': {error}: no tiles to show", status=1) from None
    except (BankError, HeaderError) as error:
        raise CommandError(f"'{name}': {error}") from None


def default_output(name: str | None) -> str:
    """sheet.png for the sample bank, else NAME-sheet.png for FILE NAME.EXT."""
    if name is None:
        return "sheet.png"
    return f"{Path(name).stem}-sheet.png"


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
        help="raw CHR data (16 bytes a tile) or an iNES ROM; without it, the built-in sample bank",
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="OUT.png",
        help="the PNG to write (default: NAME-sheet.png here for FILE NAME.EXT, else sheet.png)",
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
        "--scale",
        type=bounded_int(1, MAX_SCALE),
        default=DEFAULT_SCALE,
        metavar="N",
        help=f"enlarge every pixel to N x N, 1 to {MAX_SCALE} (default: {DEFAULT_SCALE})",
    )
    parser.add_argument(
        "--columns",
        type=bounded_int(1, MAX_COLUMNS),
        default=DEFAULT_COLUMNS,
        metavar="N",
        help=f"tiles per row, 1 to {MAX_COLUMNS} (default: {DEFAULT_COLUMNS})",
    )


def check_pillow() -> None:
    try:
        import PIL.Image  # noqa: F401
    except ImportError:
        raise CommandError(
            "writing PNG files needs Pillow: pip install 'palimar[sheet]'", status=1
        ) from None


def make_sheet(arguments: argparse.Namespace) -> str:
    """Carry out ``palimar sheet``; the result is the line to print on success."""
    check_pillow()
    bank = load_input(arguments.file)
    height, width = sheet_shape(bank.tile_count, arguments.columns)
    height, width = height * arguments.scale, width * arguments.scale
    if height * width > MAX_SHEET_PIXELS:
        raise CommandError(
            f"a sheet of {width} x {height} pixels is too large (at most {MAX_SHEET_PIXELS}"
            " pixels); use a smaller --scale"
        )
    with writing(arguments.output, default_output(arguments.file)) as file:
        with ProgressBar(bank.tile_count, "tiles", PROGRESS_THRESHOLD) as bar:
            sheet = render_sheet(bank.data, arguments.palette, arguments.columns, bar.update)
        file.write(encode_png(enlarge(to_rgb(sheet), arguments.scale)))
    tiles = "1 tile" if bank.tile_count == 1 else f"{bank.tile_count} tiles"
    return f"wrote {file.name}: {tiles} of {bank.kind} CHR, {width} x {height} pixels"


def run(arguments: argparse.Namespace) -> int | None:
    report = make_sheet(arguments)
    print(report, file=sys.stderr if arguments.output == STDOUT else sys.stdout)
    return None
