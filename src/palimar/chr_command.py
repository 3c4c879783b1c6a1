"""palimar chr: a tile sheet image back into raw CHR data, or into the CHR ROM of an iNES image.

A sheet that ``palimar sheet`` wrote says in its text metadata how it was drawn (colours,
scale, tile count, layout), so it reads back with no options; options given override it.
An image from elsewhere defaults to scale 1, every tile of its grid and its own colours.
"""

import argparse
import io
import sys
from collections.abc import Sequence
from typing import BinaryIO

from palimar.banks import TILE_BYTES
from palimar.command import (
    STDIN,
    CommandError,
    bounded_int,
    one_standard_input,
    read_input,
    stem,
)
from palimar.images import PILLOW_HINT
from palimar.ines import HeaderError, is_ines, read_layout
from palimar.master_palette import BUILT_IN, load_master_palette
from palimar.output import STDOUT, replace_file, writing
from palimar.sheet import DEFAULT_LAYOUT, LAYOUTS, MAX_INPUT_BYTES, MAX_SCALE, parse_palette
from palimar.sheet_image import (
    MAX_IMAGE_PIXELS,
    ImageError,
    SheetText,
    blocky_scale,
    color_numbers,
    describe,
    open_image,
)
from palimar.tiles import encode_tiles

AUTO = "auto"
DEFAULT_SCALE = 1
MAX_TILES = MAX_IMAGE_PIXELS // 64


def _palette_argument(text: str) -> tuple[int, int, int, int] | str:
    if text.strip().lower() == AUTO:
        return AUTO
    try:
        return parse_palette(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(f"{error}, or 'auto'") from None


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "image", metavar="IMAGE", help="the tile sheet: a PNG or other image, - for standard input"
    )
    target = parser.add_mutually_exclusive_group()
    target.add_argument(
        "-o",
        "--output",
        metavar="OUT.chr",
        help="the CHR file to write, '-' for standard output; never an iNES image, which"
        " --into writes into (default: NAME.chr here for IMAGE NAME.EXT)",
    )
    target.add_argument(
        "--into",
        metavar="ROM.nes",
        help="write the tiles into the CHR ROM of this iNES image instead: it is replaced"
        " whole once the new one is complete, or, where it has other hard links, rewritten in"
        " place so that they all see the new tiles",
    )
    parser.add_argument(
        "--at",
        type=bounded_int(0, MAX_TILES),
        metavar="TILE",
        help="with --into: the number of the first tile of the CHR ROM replaced (default: 0)",
    )
    parser.add_argument(
        "--palette",
        type=_palette_argument,
        metavar="BG,C1,C2,C3",
        help="the master-palette indices, in hexadecimal, of colour numbers 0 to 3, or 'auto'"
        " for the image's own colours numbered darkest first (default: the sheet's own"
        " palette, else auto)",
    )
    parser.add_argument(
        "--master-palette",
        metavar="FILE.pal",
        help="with --palette: the master palette's colours from a 192-byte .pal file",
    )
    parser.add_argument(
        "--scale",
        type=bounded_int(1, MAX_SCALE),
        metavar="N",
        help=f"each tile pixel is N x N image pixels, 1 to {MAX_SCALE} (default: the sheet's,"
        f" else {DEFAULT_SCALE})",
    )
    parser.add_argument(
        "--tiles",
        type=bounded_int(0, MAX_TILES),
        metavar="N",
        help="read the first N tiles of the grid (default: the sheet's count, else all)",
    )
    parser.add_argument(
        "--layout",
        choices=list(LAYOUTS),
        help="8x16: each cell of the grid holds two tiles, top over bottom (default: the"
        f" sheet's, else {DEFAULT_LAYOUT})",
    )


def check_pillow() -> None:
    try:
        import PIL.Image  # noqa: F401
    except ImportError:
        raise CommandError(f"reading images needs Pillow: {PILLOW_HINT}", status=1) from None


def distinct_colors(colors: Sequence[int], names: Sequence[str], what: str) -> list[int]:
    """``colors`` if no two are the same; else the refusal that names the two entries."""
    for later, color in enumerate(colors):
        earlier = colors.index(color)
        if earlier != later:
            raise CommandError(
                f"{what} entries {names[earlier]} and {names[later]} are both colour"
                f" {describe(color)}, so their tiles' pixels cannot be told apart: name four"
                " entries of different colours"
            )
    return list(colors)


def master_colors(indices: Sequence[int], master_palette: str | None, what: str) -> list[int]:
    """The RGB colours of four master-palette indices, refused if two are the same."""
    master = BUILT_IN if master_palette is None else load_master_palette(master_palette)
    colors = [int(master[index]) & 0xFFFFFF for index in indices]
    return distinct_colors(colors, [f"{index:02X}" for index in indices], what)


def chosen_palette(arguments: argparse.Namespace, text: SheetText) -> list[int] | None:
    """The four RGB colours of colour numbers 0 to 3, or None to number the image's own.

    The options come first, then the colours that the sheet records it drew, then the
    master-palette indices it records (for a sheet whose colours were not written down).
    """
    if arguments.palette == AUTO:
        return None
    if arguments.palette is not None:
        return master_colors(arguments.palette, arguments.master_palette, "--palette")
    if text.colors is not None:
        names = [f"{color:06X} (colour number {n})" for n, color in enumerate(text.colors)]
        return distinct_colors(list(text.colors), names, "the sheet's palimar:colors")
    if text.palette is not None:
        return master_colors(text.palette, None, "the sheet's palimar:palette")
    return None


def read_tiles(arguments: argparse.Namespace) -> tuple[bytes, str]:
    """The CHR data of the image's tiles, by the options and the sheet's own metadata, and a
    note for the report (empty, or a hint that the image looks drawn at a larger scale)."""
    name = arguments.image
    source: str | BinaryIO = name
    if name == STDIN:
        source = io.BytesIO(read_input(name, MAX_INPUT_BYTES, "not an image this reads"))
    try:
        keys, text = open_image(source)
    except ImageError as error:
        raise CommandError(f"'{name}': {error}") from None
    palette = chosen_palette(arguments, text)
    scale = arguments.scale or text.scale or DEFAULT_SCALE
    layout = arguments.layout or text.layout or DEFAULT_LAYOUT
    tiles = arguments.tiles if arguments.tiles is not None else text.tiles
    try:
        numbers = color_numbers(keys, palette, scale, layout, tiles)
    except ImageError as error:
        raise CommandError(f"'{name}': {error}") from None
    note = ""
    if arguments.scale is None and text.scale is None:
        likely = blocky_scale(keys, layout)
        if likely > 1:
            note = (
                f"; every {likely} x {likely} block of the image is one colour: if it was drawn"
                f" at scale {likely}, give --scale {likely}"
            )
    return encode_tiles(numbers), note


def write_into(path: str, data: bytes, first_tile: int) -> str:
    """Put ``data`` into the CHR ROM of the iNES image ``path`` from tile ``first_tile`` on."""
    rom = read_input(path, MAX_INPUT_BYTES, "not an iNES image this reads")
    if not is_ines(rom):
        raise CommandError(f"'{path}' is not an iNES image (it does not start with 'NES' 0x1A)")
    try:
        layout = read_layout(rom)
    except HeaderError as error:
        raise CommandError(f"'{path}': {error}") from None
    rom_tiles = layout.chr_size // TILE_BYTES
    if rom_tiles == 0:
        raise CommandError(
            f"'{path}' has no CHR ROM: its cartridge has CHR RAM, whose tiles the program draws"
        )
    tiles = len(data) // TILE_BYTES
    if first_tile + tiles > rom_tiles:
        raise CommandError(
            f"{_tiles(tiles)} from tile {first_tile} do not fit in the {_tiles(rom_tiles)} of"
            f" the CHR ROM of '{path}'"
        )
    start = layout.chr_offset + first_tile * TILE_BYTES
    replace_file(path, rom[:start] + data + rom[start + len(data) :])
    return f"wrote {_tiles(tiles)} into the CHR ROM of '{path}' from tile {first_tile} on"


def _tiles(count: int) -> str:
    return "1 tile" if count == 1 else f"{count:,} tiles"


def default_output(image: str) -> str:
    """NAME.chr for IMAGE NAME.EXT, stdin.chr for standard input."""
    return f"{stem(image)}.chr"


def run(arguments: argparse.Namespace) -> int | None:
    if arguments.at is not None and arguments.into is None:
        raise CommandError("--at needs --into: it says where in a ROM image the tiles go")
    if arguments.master_palette is not None and not isinstance(arguments.palette, tuple):
        raise CommandError("--master-palette needs --palette with four master-palette indices")
    if arguments.into == STDIN:
        raise CommandError("--into needs a file: standard input cannot be rewritten")
    one_standard_input([("IMAGE", arguments.image), ("--master-palette", arguments.master_palette)])
    check_pillow()
    data, note = read_tiles(arguments)
    if arguments.into is not None:
        report = write_into(arguments.into, data, arguments.at or 0)
    else:
        rom_advice = "write the tiles into its CHR ROM with --into"
        with writing(arguments.output, default_output(arguments.image), rom_advice) as file:
            file.write(data)
        report = f"wrote {file.name}: {_tiles(len(data) // TILE_BYTES)}, {len(data):,} bytes"
    print(report + note, file=sys.stderr if arguments.output == STDOUT else sys.stdout)
    return None
