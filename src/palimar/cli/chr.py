"""palimar chr: a tile sheet image back into raw CHR data, or into the CHR ROM of an iNES image.

A sheet that ``palimar sheet`` wrote says in its text metadata how it was drawn (colours,
scale, tile count, layout) and where its tiles came from, so it reads back with no options;
options given override it. Whatever neither says is taken from the image only where the image
leaves no doubt (an indexed image of four entries at most holds colour numbers as indices; a
scale at which alone it reads); otherwise the command refuses, naming the option to give,
rather than write tiles that were never drawn.

NumPy, Pillow and the reading of images are imported by the functions that read the image, so
that the parser is built without them (see palimar.cli).
"""

from __future__ import annotations

import argparse
import io
import sys
from collections import namedtuple
from collections.abc import Sequence

from palimar.banks import MAX_INPUT_BYTES, TILE_BYTES
from palimar.cli.command import (
    STDIN,
    CommandError,
    bounded_int,
    load_master_palette,
    one_standard_input,
    read_input,
    stem,
)
from palimar.formats.ines import HeaderError, is_ines, read_layout
from palimar.sheet import (
    DEFAULT_LAYOUT,
    LAYOUTS,
    MAX_SCALE,
    MAX_SHEET_PIXELS,
    parse_palette,
    repeated,
)

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    from typing import BinaryIO

    from palimar.formats.sheet_image import Keys, SheetImage, SheetText

HELP = "turn a tile sheet image back into CHR data, or write it into an iNES ROM"
DESCRIPTION = (
    "Turn a tile sheet image back into raw CHR data, exactly: every block of N x N pixels one"
    " colour, every colour one of the palette's four. A sheet written by palimar sheet needs no"
    " options. With --into, write the tiles into the CHR ROM of an iNES image."
)
EPILOG = (
    "Exit status: 0 when the tiles are written; 1 when Pillow is missing; 2 for an image that"
    " cannot be read back exactly, bad options or an unwritable output, in which case nothing"
    " is written; 130 when interrupted before anything was replaced; 141 when standard output"
    " is a pipe that was closed."
)

AUTO = "auto"
DEFAULT_SCALE = 1
MAX_TILES = MAX_SHEET_PIXELS // 64
"""The tiles of the largest image read, which is the largest sheet drawn."""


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
        help="with --into: the number of the first tile of the CHR ROM replaced (default: the"
        " tile the sheet records it was drawn from, or 0 for a sheet of the whole CHR ROM)",
    )
    parser.add_argument(
        "--palette",
        type=_palette_argument,
        metavar="BG,C1,C2,C3",
        help="the master-palette indices, in hexadecimal, of colour numbers 0 to 3, or 'auto'"
        " for the image's own colours numbered darkest first (default: the sheet's own"
        " palette, else the indices of an indexed image of at most four entries)",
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
        f" else {DEFAULT_SCALE} where the image reads at no larger scale)",
    )
    parser.add_argument(
        "--tiles",
        type=bounded_int(0, MAX_TILES),
        metavar="N",
        help="read the first N tiles of the grid (default: the sheet's count, else all; with"
        " --into, all only where they fill the CHR ROM)",
    )
    parser.add_argument(
        "--layout",
        choices=list(LAYOUTS),
        help="8x16: each cell of the grid holds two tiles, top over bottom (default: the"
        f" sheet's, else {DEFAULT_LAYOUT} where reading 8x16 gives the same tiles)",
    )


def check_pillow() -> None:
    try:
        import PIL.Image  # noqa: F401
    except ImportError:
        from palimar.images import PILLOW_HINT

        raise CommandError(f"reading images needs Pillow: {PILLOW_HINT}", status=1) from None


def distinct_colors(colors: Sequence[int], names: Sequence[str], what: str) -> list[int]:
    """``colors`` if no two are the same; else the refusal that names the two entries."""
    from palimar.formats.sheet_image import describe

    pair = repeated(colors)
    if pair is not None:
        earlier, later = pair
        raise CommandError(
            f"{what} entries {names[earlier]} and {names[later]} are both colour"
            f" {describe(colors[earlier])}, so their tiles' pixels cannot be told apart: name"
            " four entries of different colours"
        )
    return list(colors)


def master_colors(indices: Sequence[int], master_palette: str | None) -> list[int]:
    """The RGB colours of four master-palette indices."""
    from palimar.master_palette import BUILT_IN

    master = BUILT_IN if master_palette is None else load_master_palette(master_palette)
    return [int(master[index]) & 0xFFFFFF for index in indices]


# Named tuples rather than dataclasses, which would be a fifth of the command's start-up.
class Numbering(namedtuple("Numbering", ["keys", "palette", "name"])):
    """How an image's pixels give colour numbers: the ``keys`` read and the four colours of the
    numbers among them (``palette``; None: the image's own, darkest first), or the indices
    themselves; ``name`` describes a key in messages."""

    __slots__ = ()


def by_index(image: SheetImage) -> Numbering | None:
    from palimar.formats.sheet_image import describe_index

    if image.indices is None:
        return None
    return Numbering(image.indices, list(range(4)), describe_index)


def by_colors(image: SheetImage, colors: list[int], names: list[str], what: str) -> Numbering:
    """Numbers by four colours, or by the indices of an indexed image that holds those four as
    its entries, which tell even colours that are the same apart."""
    from palimar.formats.sheet_image import clear_as, describe

    if repeated(colors) is not None and image.entries == tuple(colors):
        indexed = by_index(image)
        if indexed is not None:
            return indexed
    unheld = [describe(color) for color in colors if not image.holds(color)]
    if unheld:
        raise CommandError(
            f"'{image.name}' is an image of mode {image.mode}, which cannot hold {what}"
            f" colour{'s' if len(unheld) > 1 else ''} {', '.join(unheld)}: it was converted"
            " since it was drawn, and its tiles' pixels are lost"
        )
    # Clear pixels as colour 0 already, for finding the scale and layout too.
    return Numbering(
        clear_as(image.keys, colors[0]), distinct_colors(colors, names, what), describe
    )


def chosen_numbering(arguments: argparse.Namespace, image: SheetImage) -> Numbering:
    """Where the colour numbers come from: the options first, then the colours that the sheet
    records it drew, then the master-palette indices it records (for a sheet whose colours
    were not written down), then the indices of an indexed image of at most four entries."""
    from palimar.formats.sheet_image import describe

    text = image.text
    if arguments.palette == AUTO:
        return Numbering(image.keys, None, describe)
    if arguments.palette is not None:
        colors = master_colors(arguments.palette, arguments.master_palette)
        return by_colors(
            image, colors, [f"{index:02X}" for index in arguments.palette], "--palette"
        )
    if text.colors is not None:
        names = [f"{color:06X} (colour number {n})" for n, color in enumerate(text.colors)]
        return by_colors(image, list(text.colors), names, "the sheet's palimar:colors")
    if text.palette is not None:
        colors = master_colors(text.palette, None)
        names = [f"{index:02X}" for index in text.palette]
        return by_colors(image, colors, names, "the sheet's palimar:palette")
    indexed = by_index(image)
    if indexed is not None:
        return indexed
    raise CommandError(
        f"'{image.name}' {unrecorded(text, 'colours')} and is not an indexed image of at most"
        " four palette entries, so its colour numbers are unknown: give --palette BG,C1,C2,C3,"
        " or --palette auto to number its colours darkest first"
    )


def unrecorded(text: SheetText, what: str) -> str:
    """How a message says that the sheet does not record ``what``."""
    return f"records no {what}" if text.recorded else "has no palimar text chunks"


def chosen_scale(arguments: argparse.Namespace, image: SheetImage, numbering: Numbering) -> int:
    """The option's scale, the sheet's, or the only one at which the image reads."""
    from palimar.formats.sheet_image import readable_scales

    if arguments.scale is not None:
        return int(arguments.scale)
    if image.text.scale is not None:
        return image.text.scale
    layout = arguments.layout or image.text.layout or DEFAULT_LAYOUT
    readable = readable_scales(numbering.keys, layout)
    if len(readable) <= 1:
        return readable[0] if readable else DEFAULT_SCALE  # none: refused with the reason
    largest, others = readable[-1], " or ".join(str(scale) for scale in readable[:-1])
    block = f"{largest} x {largest}"
    raise CommandError(
        f"'{image.name}' {unrecorded(image.text, 'scale')} and every {block} block is one"
        f" colour: give --scale {largest}, or --scale {others} if it was drawn at {others}"
    )


def chosen_layout(arguments: argparse.Namespace, image: SheetImage, keys: Keys, scale: int) -> str:
    """The option's layout, the sheet's, or 8x8 where reading it as 8x16 gives the same."""
    from palimar.formats.sheet_image import layouts_differ

    layout = arguments.layout or image.text.layout
    if layout is not None:
        return str(layout)
    if layouts_differ(keys, scale):
        raise CommandError(
            f"'{image.name}' {unrecorded(image.text, 'layout')} and its tiles read in another"
            " order as 8x16 cells: give --layout 8x8 or --layout 8x16"
        )
    return DEFAULT_LAYOUT


def check_size(image: SheetImage, scale: int, layout: str, tiles: int) -> None:
    """Refuse a sheet whose size is not that of ``tiles`` tiles drawn at ``scale``."""
    from palimar.formats.sheet_image import drawn_size

    height, width = image.keys.shape
    if drawn_size(tiles, width, scale, layout) != (width, height):
        raise CommandError(
            f"'{image.name}' is {width} x {height} pixels, not the size of a sheet of"
            f" {_tiles(tiles)} at scale {scale}: it was enlarged or cut after it was drawn;"
            " give --scale and --tiles to read it as it is"
        )


class Tiles(namedtuple("Tiles", ["data", "image", "counted", "text"])):
    """The CHR ``data`` read from the sheet named ``image``, whether their count came from an
    option or the sheet rather than its grid (``counted``), and the sheet's ``text``, which says
    where in a ROM they go."""

    __slots__ = ()


def read_tiles(arguments: argparse.Namespace) -> Tiles:
    """The CHR data of the image's tiles, by the options, the sheet's own metadata and what
    the image itself leaves no doubt about; refused where none of these tells."""
    from palimar.formats.sheet_image import ImageError, color_numbers, open_image
    from palimar.tiles import encode_tiles

    name = arguments.image
    source: str | BinaryIO = name
    if name == STDIN:
        source = io.BytesIO(read_input(name, MAX_INPUT_BYTES, "not an image this reads"))
    try:
        image = open_image(source, name)
    except ImageError as error:
        raise CommandError(f"'{name}': {error}") from None
    text = image.text
    numbering = chosen_numbering(arguments, image)
    scale = chosen_scale(arguments, image, numbering)
    layout = chosen_layout(arguments, image, numbering.keys, scale)
    tiles = arguments.tiles if arguments.tiles is not None else text.tiles
    if text.tiles is not None and (arguments.tiles is None or arguments.scale is None):
        check_size(image, scale, text.layout or layout, text.tiles)
    try:
        numbers = color_numbers(
            numbering.keys, numbering.palette, scale, layout, tiles, numbering.name
        )
    except ImageError as error:
        raise CommandError(f"'{name}': {error}") from None
    return Tiles(encode_tiles(numbers), name, tiles is not None, text)


def first_tile(tiles: Tiles, at: int | None, rom_tiles: int) -> int:
    """Where in the CHR ROM the tiles go: --at, the sheet's record, or tile 0 for tiles that
    fill the whole CHR ROM."""
    if at is not None:
        return at
    text = tiles.text
    if text.first_tile is not None:
        first: int = text.first_tile  # the named tuple's fields are untyped
        return first
    count = len(tiles.data) // TILE_BYTES
    if text.offset is not None:
        reason = (
            f"records that its tiles start at byte {text.offset} of bank {text.bank},"
            " which is not a tile's start"
        )
    elif count == rom_tiles:
        return 0
    else:
        reason = f"{unrecorded(text, 'first tile')}, so where its tiles go is unknown"
    raise CommandError(f"'{tiles.image}' {reason}: give --at TILE (0 for the first)")


def write_into(path: str, tiles: Tiles, at: int | None) -> str:
    """Put the tiles into the CHR ROM of the iNES image ``path`` where they came from."""
    from palimar.cli.output import replace_file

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
    data = tiles.data
    count = len(data) // TILE_BYTES
    start_tile = first_tile(tiles, at, rom_tiles)
    if not tiles.counted and (start_tile, count) != (0, rom_tiles):
        raise CommandError(
            f"'{tiles.image}' {unrecorded(tiles.text, 'tile count')}, and its grid's"
            f" {_tiles(count)} do not fill the CHR ROM of '{path}': give --tiles N"
        )
    if start_tile + count > rom_tiles:
        raise CommandError(
            f"{_tiles(count)} from tile {start_tile} do not fit in the {_tiles(rom_tiles)} of"
            f" the CHR ROM of '{path}'"
        )
    start = layout.chr_offset + start_tile * TILE_BYTES
    replace_file(path, rom[:start] + data + rom[start + len(data) :])
    return f"wrote {_tiles(count)} into the CHR ROM of '{path}' from tile {start_tile} on"


def _tiles(count: int) -> str:
    return "1 tile" if count == 1 else f"{count:,} tiles"


def default_output(image: str) -> str:
    """NAME.chr for IMAGE NAME.EXT, stdin.chr for standard input."""
    return f"{stem(image)}.chr"


def run(arguments: argparse.Namespace) -> int | None:
    from palimar.cli.output import STDOUT, writing

    if arguments.at is not None and arguments.into is None:
        raise CommandError("--at needs --into: it says where in a ROM image the tiles go")
    if arguments.master_palette is not None and not isinstance(arguments.palette, tuple):
        raise CommandError("--master-palette needs --palette with four master-palette indices")
    if arguments.into == STDIN:
        raise CommandError("--into needs a file: standard input cannot be rewritten")
    one_standard_input([("IMAGE", arguments.image), ("--master-palette", arguments.master_palette)])
    check_pillow()
    tiles = read_tiles(arguments)
    if arguments.into is not None:
        report = write_into(arguments.into, tiles, arguments.at)
    else:
        data = tiles.data
        rom_advice = "write the tiles into its CHR ROM with --into"
        with writing(arguments.output, default_output(arguments.image), rom_advice) as file:
            file.write(data)
        report = f"wrote {file.name}: {_tiles(len(data) // TILE_BYTES)}, {len(data):,} bytes"
    print(report, file=sys.stderr if arguments.output == STDOUT else sys.stdout)
    return None
