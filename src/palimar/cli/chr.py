"""palimar chr: a tile sheet image back into raw CHR data, or into the CHR ROM of an iNES image.

A sheet that ``palimar sheet`` wrote says in its text metadata how it was drawn (colours,
scale, tile count, layout) and where its tiles came from, so it reads back with no options;
options given override it. Whatever neither says is taken from the image only where the image
leaves no doubt (an indexed image whose pixels use only entries 0 to 3 holds colour numbers as
indices; a scale at which alone it reads, not but for a few blocks at a larger one; a count
that the place and the grid fix, never one that leaves out a drawn cell); otherwise the command
refuses, naming in one line every option it needs, rather than write tiles that were never
drawn.

NumPy, Pillow and the reading of images are imported by the functions that read the image, so
that the parser is built without them (see palimar.cli).
"""

from __future__ import annotations

import argparse
import io
import sys
from collections import namedtuple
from collections.abc import Sequence

from palimar.banks import BANK_BYTES, MAX_INPUT_BYTES, TILE_BYTES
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

    from palimar.formats.sheet_image import Keys, SheetImage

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
BANK_TILES = BANK_BYTES // TILE_BYTES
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
    place = parser.add_mutually_exclusive_group()
    place.add_argument(
        "--at",
        type=bounded_int(0, MAX_TILES),
        metavar="TILE",
        help="with --into: the number of the first tile of the CHR ROM replaced (default: the"
        " tile the sheet records it was drawn from, or 0 for a sheet of the whole CHR ROM)",
    )
    place.add_argument(
        "--bank",
        type=bounded_int(0, MAX_INPUT_BYTES // BANK_BYTES),
        metavar="N",
        help="with --into: the tiles go into 8 KiB bank N (from 0) of the CHR ROM, from its"
        " first tile on, as --at N x 512 but kept within the bank",
    )
    parser.add_argument(
        "--palette",
        type=_palette_argument,
        metavar="BG,C1,C2,C3",
        help="the master-palette indices, in hexadecimal, of colour numbers 0 to 3, or 'auto'"
        " for the image's own colours numbered darkest first (default: the sheet's own"
        " palette, else the indices of an indexed image whose pixels use entries 0 to 3)",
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
        help="read the first N tiles of the grid, where only blank cells follow them (default:"
        " the sheet's count, else all; with --into, all where they end the CHR ROM or their"
        " last cell is drawn)",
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


def chosen_numbering(arguments: argparse.Namespace, image: SheetImage) -> Numbering | Need:
    """Where the colour numbers come from: the options first, then the colours that the sheet
    records it drew, then the master-palette indices it records (for a sheet whose colours
    were not written down), then the indices of an indexed image whose pixels use only entries
    0 to 3; else what the command must be told."""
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
    return Need(
        "colours",
        "its colour numbers (it is not an indexed image whose pixels use only entries 0 to 3)",
        "--palette BG,C1,C2,C3|auto",
    )


def blank_key(numbering: Numbering) -> int:
    """The key of colour number 0, which the blank cells of a grid hold."""
    from palimar.formats.sheet_image import darkest

    return darkest(numbering.keys) if numbering.palette is None else numbering.palette[0]


# Named tuples, as above.
class Need(namedtuple("Need", ["unrecorded", "what", "option", "mend"], defaults=[None])):
    """Something that neither the options nor the sheet tell and the image leaves in doubt:
    what a sheet would record it as, what is unknown, in words, and the option that tells it,
    with the values the image leaves possible ("--scale 2|1") or a placeholder ("--at TILE");
    ``mend`` says what in the image to mend instead, if anything."""

    __slots__ = ()


NEED_ORDER = ("--palette", "--scale", "--layout", "--at", "--tiles")
"""The order in which a refusal names the options it needs."""


def refusal(image: SheetImage, needs: dict[str, Need]) -> CommandError:
    """One line naming everything the command needs to be told, and the options that tell it."""
    ordered = [needs[option] for option in NEED_ORDER if option in needs]
    if image.text.recorded:
        unrecorded = list(dict.fromkeys(need.unrecorded for need in ordered))
        head = f"records no {_listed(unrecorded, 'or')}"
    else:
        head = "has no palimar text chunks"
    whats = _listed([need.what for need in ordered], "or")
    give = " ".join(need.option for need in ordered)
    return CommandError(f"'{image.name}' {head}, so nothing tells {whats}: give {give}")


def _listed(items: Sequence[str], word: str) -> str:
    return items[0] if len(items) == 1 else f"{', '.join(items[:-1])} {word} {items[-1]}"


def candidate_scales(
    arguments: argparse.Namespace, image: SheetImage, keys: Keys, needs: dict[str, Need]
) -> list[int]:
    """The option's scale, the sheet's, or the only one at which the image reads; else the
    scales it reads at, largest first, and the need of --scale.

    Scale 1 reads every image, so one that reads at a larger scale but for a few blocks, as a
    sheet edited with a pencil of one pixel does, is not taken at scale 1 either."""
    from palimar.formats.sheet_image import readable_scales, spoilt_blocks

    if arguments.scale is not None:
        return [int(arguments.scale)]
    if image.text.scale is not None:
        return [image.text.scale]
    layout = arguments.layout or image.text.layout or DEFAULT_LAYOUT
    readable = readable_scales(keys, layout)[::-1]
    if not readable:
        return [DEFAULT_SCALE]  # refused with the reason when read
    values = "|".join(str(scale) for scale in readable)
    for scale in range(MAX_SCALE, readable[0], -1):
        spoilt = spoilt_blocks(keys, scale, layout)
        if spoilt is not None and spoilt.few():
            them = "it" if spoilt.count == 1 else "them"
            mend = f"it reads at scale {scale} except {spoilt.places()}: mend {them}"
            needs["--scale"] = Need(
                "scale",
                f"its scale ({mend}, or read it at scale {values.replace('|', ' or ')})",
                f"--scale {values}",
                mend,
            )
            return readable
    if len(readable) > 1:
        largest = readable[0]
        needs["--scale"] = Need(
            "scale",
            f"its scale (every {largest} x {largest} block is one colour)",
            f"--scale {values}",
        )
    return readable


def candidate_layouts(
    arguments: argparse.Namespace,
    image: SheetImage,
    keys: Keys,
    scales: Sequence[int],
    needs: dict[str, Need],
) -> list[str]:
    """The option's layout, the sheet's, or 8x8 where reading it as 8x16 gives the same at
    every scale in doubt; else both, and the need of --layout."""
    from palimar.formats.sheet_image import layouts_differ

    layout = arguments.layout or image.text.layout
    if layout is not None:
        return [str(layout)]
    if any(layouts_differ(keys, scale) for scale in scales):
        needs["--layout"] = Need(
            "layout",
            "its layout (its tiles read in another order as 8x16 cells)",
            "--layout 8x8|8x16",
        )
        return list(LAYOUTS)
    return [DEFAULT_LAYOUT]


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


class Target(namedtuple("Target", ["path", "rom", "chr_offset", "rom_tiles", "low", "high"])):
    """The CHR ROM that --into writes into: the image's bytes, where its CHR ROM starts, its
    tiles, and the tiles from ``low`` to ``high`` that the sheet's may go to (one bank of them
    with --bank)."""

    __slots__ = ()

    def region(self) -> str:
        """The tiles the sheet's may go to, in words."""
        where = f"the CHR ROM of '{self.path}'"
        if (self.low, self.high) == (0, self.rom_tiles):
            return where
        return f"bank {self.low // BANK_TILES} of {where}"


def read_target(arguments: argparse.Namespace) -> Target | None:
    """The CHR ROM of the iNES image that --into names, and --bank's part of it."""
    if arguments.into is None:
        return None
    path = arguments.into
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
    low, high = 0, rom_tiles
    if arguments.bank is not None:
        banks = -(-rom_tiles // BANK_TILES)
        if arguments.bank >= banks:
            plural = "bank" if banks == 1 else "banks"
            raise CommandError(
                f"no bank {arguments.bank}: the CHR ROM of '{path}' holds {banks} {plural} of"
                f" 8 KiB (0 to {banks - 1})"
            )
        low = arguments.bank * BANK_TILES
        high = min(rom_tiles, low + BANK_TILES)
    return Target(path, rom, layout.chr_offset, rom_tiles, low, high)


def chosen_place(
    arguments: argparse.Namespace, image: SheetImage, target: Target, count: int
) -> int | Need:
    """Where in the CHR ROM the tiles go: --at or --bank, the sheet's record, or tile 0 for
    ``count`` tiles (those given, else the grid's) that fill the whole CHR ROM."""
    if arguments.at is not None:
        return int(arguments.at)
    if arguments.bank is not None:
        return int(target.low)
    text = image.text
    if text.first_tile is not None:
        return text.first_tile
    if text.offset is not None:
        return Need(
            "first tile",
            f"where its tiles go (it records that they start at byte {text.offset} of bank"
            f" {text.bank}, which is not a tile's start)",
            "--at TILE",
        )
    if count == target.rom_tiles:
        return 0
    return Need("first tile", "where its tiles go", "--at TILE")


def chosen_count(
    grid: int, last: int | None, at: int | None, target: Target | None, scale: int
) -> int | Need | str:
    """How many of a grid's tiles are read where neither --tiles nor the sheet says: all of
    them, where the place and the grid end the target together or the grid's last cell is
    drawn; else the need of --tiles, or why no count can do (a str).

    ``last`` is the number of the grid's last drawn tile (None: not known), ``at`` the place
    (None: not known)."""
    if target is None or (at is not None and at + grid == target.high):
        return grid
    room = target.high - (target.low if at is None else at)
    if grid > room:
        where = "" if at is None else f" from tile {at}"
        if last is not None and last >= room:
            return (
                f"holds {_tiles(grid)} at scale {scale}, more than the {room:,} of"
                f" {target.region()}{where}, and its tile {last} is drawn"
            )
        if at is not None:
            value = str(room) if last == room - 1 else "N"
            return Need(
                "tile count",
                f"its tile count (its grid's {_tiles(grid)} at scale {scale} are more than the"
                f" {room:,} of {target.region()}{where})",
                f"--tiles {value}",
            )
    if last == grid - 1:
        return grid
    if last is None:
        return Need("tile count", "its tile count", "--tiles N")
    trailing = grid - 1 - last
    blank = "cell is" if trailing == 1 else f"{trailing:,} cells are"
    return Need("tile count", f"its tile count (its last {blank} blank)", "--tiles N")


class Placing(namedtuple("Placing", ["at", "count", "needs"])):
    """Where the tiles go and how many are read (each None where not known) at one scale and
    layout, and the needs of --at and --tiles that this leaves."""

    __slots__ = ()


def place_and_count(
    arguments: argparse.Namespace,
    image: SheetImage,
    target: Target | None,
    keys: Keys,
    blank: int | None,
    scale: int,
    layout: str,
) -> Placing | str:
    """The place and count of the tiles at ``scale`` in ``layout``, or why no count can do."""
    from palimar.formats.sheet_image import grid_count, last_drawn

    grid = grid_count(keys, scale)
    count = arguments.tiles if arguments.tiles is not None else image.text.tiles
    last = None
    if count is None and blank is not None:
        last = last_drawn(keys, scale, layout, blank)
    at = None
    if target is not None:
        at = chosen_place(arguments, image, target, grid if count is None else count)
    needs = []
    if isinstance(at, Need):
        needs.append(at)
        at = None
    if count is None:
        count = chosen_count(grid, last, at, target, scale)
        if isinstance(count, str):
            return count
        if isinstance(count, Need):
            needs.append(count)
            count = None
    return Placing(at, count, needs)


class Tiles(namedtuple("Tiles", ["data", "first"])):
    """The CHR ``data`` read from the sheet, and the first tile of the CHR ROM they go to (None
    without --into)."""

    __slots__ = ()


def read_tiles(arguments: argparse.Namespace, target: Target | None) -> Tiles:
    """The CHR data of the image's tiles, and where they go, by the options, the sheet's own
    metadata and what the image itself leaves no doubt about; refused, naming every option it
    needs at once, where none of these tells."""
    from palimar.formats.sheet_image import (
        ImageError,
        color_numbers,
        grid_count,
        open_image,
    )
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
    needs: dict[str, Need] = {}
    numbering = chosen_numbering(arguments, image)
    if isinstance(numbering, Need):
        needs["--palette"] = numbering
        keys, blank = image.keys, None
    else:
        keys, blank = numbering.keys, blank_key(numbering)
    scales = candidate_scales(arguments, image, keys, needs)
    layouts = candidate_layouts(arguments, image, keys, scales, needs)
    if text.tiles is not None and (arguments.tiles is None or arguments.scale is None):
        for scale in scales:
            check_size(image, scale, text.layout or layouts[0], text.tiles)

    # The place and the count, at every scale and layout still in doubt: a need at any of them
    # is named, and a scale at which no count can do is left out of those offered.
    fitting: list[int] = []
    failure: str | None = None
    later: dict[str, Need] = {}
    for scale in scales:
        found: dict[str, Need] = {}
        fits = False
        for layout in layouts:
            reading = place_and_count(arguments, image, target, keys, blank, scale, layout)
            if isinstance(reading, str):
                failure = failure or reading
                continue
            fits = True
            for need in reading.needs:
                found.setdefault(need.option.split()[0], need)
        if fits:
            fitting.append(scale)
            later = {**found, **later}
    if not fitting:
        mend = needs["--scale"].mend if "--scale" in needs else None
        if mend is not None:
            raise CommandError(f"'{name}': {mend}; as it is, it {failure}")
        raise CommandError(f"'{name}' {failure}")
    if "--scale" in needs and fitting != scales:
        option = f"--scale {'|'.join(str(scale) for scale in fitting)}"
        needs["--scale"] = needs["--scale"]._replace(option=option)
    needs.update(later)
    if needs:
        raise refusal(image, needs)

    assert not isinstance(numbering, Need)
    (scale,), (layout,) = scales, layouts
    placing = place_and_count(arguments, image, target, keys, blank, scale, layout)
    assert isinstance(placing, Placing) and placing.count is not None
    at, count = placing.at, placing.count
    try:
        numbers = color_numbers(
            numbering.keys, numbering.palette, scale, layout, count, numbering.name
        )
    except ImageError as error:
        raise CommandError(f"'{name}': {error}") from None
    if count < grid_count(keys, scale):
        check_dropped(image, arguments, numbering, scale, layout, count)
    if target is not None and at + count > target.high:
        raise CommandError(
            f"{_tiles(count)} from tile {at} do not fit in the {_tiles(target.high - target.low)}"
            f" of {target.region()}"
        )
    return Tiles(encode_tiles(numbers), at)


def check_dropped(
    image: SheetImage,
    arguments: argparse.Namespace,
    numbering: Numbering,
    scale: int,
    layout: str,
    count: int,
) -> None:
    """Refuse a count that would leave out a drawn cell of the grid: only blank cells follow
    the tiles read."""
    from palimar.formats.sheet_image import last_drawn, tile_place

    last = last_drawn(numbering.keys, scale, layout, blank_key(numbering))
    if last < count:
        return
    said = "--tiles" if arguments.tiles is not None else "its palimar:tiles text"
    raise CommandError(
        f"'{image.name}' has tile {last} drawn, at {tile_place(image.keys, scale, layout, last)},"
        f" past the {_tiles(count)} that {said} reads: give --tiles {last + 1} or more, or"
        " clear the cells after the tiles"
    )


def write_into(target: Target, tiles: Tiles) -> str:
    """Put the tiles into the CHR ROM of the iNES image ``target``."""
    from palimar.cli.output import replace_file

    data, rom = tiles.data, target.rom
    start = target.chr_offset + tiles.first * TILE_BYTES
    replace_file(target.path, rom[:start] + data + rom[start + len(data) :])
    count = len(data) // TILE_BYTES
    return f"wrote {_tiles(count)} into the CHR ROM of '{target.path}' from tile {tiles.first} on"


def _tiles(count: int) -> str:
    return "1 tile" if count == 1 else f"{count:,} tiles"


def default_output(image: str) -> str:
    """NAME.chr for IMAGE NAME.EXT, stdin.chr for standard input."""
    return f"{stem(image)}.chr"


def run(arguments: argparse.Namespace) -> int | None:
    from palimar.cli.output import STDOUT, writing

    for option, value in (("--at", arguments.at), ("--bank", arguments.bank)):
        if value is not None and arguments.into is None:
            raise CommandError(f"{option} needs --into: it says where in a ROM image the tiles go")
    if arguments.master_palette is not None and not isinstance(arguments.palette, tuple):
        raise CommandError("--master-palette needs --palette with four master-palette indices")
    if arguments.into == STDIN:
        raise CommandError("--into needs a file: standard input cannot be rewritten")
    one_standard_input([("IMAGE", arguments.image), ("--master-palette", arguments.master_palette)])
    check_pillow()
    target = read_target(arguments)
    tiles = read_tiles(arguments, target)
    if target is not None:
        report = write_into(target, tiles)
    else:
        data = tiles.data
        rom_advice = "write the tiles into its CHR ROM with --into"
        with writing(arguments.output, default_output(arguments.image), rom_advice) as file:
            file.write(data)
        report = f"wrote {file.name}: {_tiles(len(data) // TILE_BYTES)}, {len(data):,} bytes"
    print(report, file=sys.stderr if arguments.output == STDOUT else sys.stdout)
    return None
