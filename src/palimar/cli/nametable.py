"""palimar nametable: pictures of screens turned into the console's data, exactly.

Each picture becomes the tiles of a pattern table (NAME.chr, shared by all the pictures), a
nametable with its attribute table (.nam) and the background palettes (.pal), which
``palimar screen`` draws back into the same pixels. A picture that cannot be such data is
refused with the first reason, and ``--errors`` draws where the reasons lie. The files are
written all or none.
"""

import argparse
import io
import os
import re
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from palimar.command import (
    STDIN,
    CommandError,
    bounded_int,
    note,
    one_standard_input,
    read_input,
    stem,
)
from palimar.formats import rle
from palimar.formats.screen_text import (
    INDEX_MASK,
    PALETTE_RAM_SIZES,
    recorded_palette_ram,
    text_chunks,
)
from palimar.output import STDOUT, write_all, writing
from palimar.png import write_picture
from palimar.progress import ProgressBar
from palimar.sheet import MAX_INPUT_BYTES, MAX_SCALE, enlarge
from palimar.sheet_image import TRANSPARENT, ImageError, check_blocks, open_image

if TYPE_CHECKING:
    from palimar.screen_import import ScreenData, ScreenFitError

WIDTH, HEIGHT = 256, 240
TILE = 8
AREA = 16
PATTERN_TABLE_TILES = 256
BACKGROUND_ENTRIES = 16
SUFFIXES = {"chr": ".chr", "nametable": ".nam", "palette": ".pal", "rle": ".rle"}
"""What each file holds, and its name's ending."""
PROGRESS_THRESHOLD = 8
"""More pictures than this get a progress bar (on a terminal) while they are read."""

ERRORS_SCALE = 3
"""Every pixel of the picture in the --errors image is this many across and down."""
AREA_MARK = 0xFFFF00FF
"""Magenta: the outline of an area whose colours do not fit."""
TILE_MARK = 0xFF00FFFF
"""Cyan: the cross over a tile past the 256th."""
EDGE = 0xFF000000
"""Black, along each mark, so that a mark shows on any colour."""

_ENTRY = re.compile(r"(?:0[xX]|\$)?([0-9A-Fa-f]{1,2})")

Picture = npt.NDArray[np.uint32]


def master_index(text: str) -> int:
    """An argparse type: a master-palette index in hexadecimal, 00 to 3F."""
    match = _ENTRY.fullmatch(text.strip())
    if match is None or int(match[1], 16) > INDEX_MASK:
        raise argparse.ArgumentTypeError(f"'{text}' is not a hexadecimal number 00 to 3F")
    return int(match[1], 16)


def palette_ram(text: str) -> bytes:
    """The 16 bytes of --palette: 16 master-palette indices separated by commas, backdrop
    first, then three colours of each of the four palettes' entries (a backdrop entry
    between them, as palette RAM holds them), or a file of palette RAM."""
    if "," not in text:
        data = read_input(text, max(PALETTE_RAM_SIZES), "palette RAM is 16 or 32 bytes")
        if len(data) not in PALETTE_RAM_SIZES:
            raise CommandError(
                f"--palette '{text}' is {len(data)} bytes: palette RAM is 16 bytes (the"
                " background palettes) or 32 (the sprites' too)"
            )
        return bytes(value & INDEX_MASK for value in data[:BACKGROUND_ENTRIES])
    entries = text.split(",")
    if len(entries) != BACKGROUND_ENTRIES:
        raise CommandError(
            f"--palette takes {BACKGROUND_ENTRIES} hexadecimal entries separated by commas, as"
            f" palette RAM $3F00 to $3F0F holds them, not {len(entries)}"
        )
    try:
        return bytes(master_index(entry) for entry in entries)
    except argparse.ArgumentTypeError as error:
        raise CommandError(f"--palette: {error}") from None


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "images",
        nargs="+",
        metavar="IMAGE",
        help="a picture of the screen, 256 x 240 pixels (or N times that), - for standard"
        " input; several share one pattern table",
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="NAME",
        help="write NAME.chr, NAME.nam and NAME.pal; a folder to write them into (default:"
        " the image's name, here); with several images, NAME.chr and a .nam and .pal named"
        " after each image beside it",
    )
    parser.add_argument(
        "--palette",
        metavar="ENTRIES|FILE",
        help="fix the background palettes: 16 hexadecimal master-palette indices separated"
        " by commas, as palette RAM $3F00-$3F0F holds them, or a file of palette RAM (16 or"
        " 32 bytes, such as a .pal this command wrote); only each area's palette is then"
        " chosen (default: the palette RAM a screen of palimar screen records, where it"
        " fits, else the palettes that need the fewest tiles)",
    )
    parser.add_argument(
        "--backdrop",
        type=master_index,
        metavar="XX",
        help="fix the backdrop, palette RAM $3F00, to this master-palette index",
    )
    parser.add_argument(
        "--nearest",
        action="store_true",
        help="turn every colour that is not a master-palette colour into the nearest one"
        " (CIEDE2000), instead of refusing the picture",
    )
    parser.add_argument(
        "--scale",
        type=bounded_int(1, MAX_SCALE),
        metavar="N",
        help="each pixel of the screen is N x N pixels of the image (default: the image's"
        " size says)",
    )
    parser.add_argument(
        "--master-palette",
        metavar="FILE.pal",
        help="the 64 colours of a 192-byte .pal file instead of the built-in ones",
    )
    parser.add_argument(
        "--rle",
        action="store_true",
        help="also write NAME.rle: the nametable in the run-length format that NES programs"
        " unpack into VRAM",
    )
    parser.add_argument(
        "--errors",
        metavar="OUT.png",
        help="for a picture that does not fit, also write it enlarged with each offending"
        " area outlined and each tile past the 256th crossed",
    )


@dataclass(frozen=True)
class Screen:
    """A picture read for import: its name, one pixel a screen pixel, and its records."""

    name: str
    picture: Picture
    palette_ram: bytes | None


def screen_scale(name: str, width: int, height: int, scale: int | None) -> int:
    """The scale the option gives, or the one the image's size leaves; refused where the
    size is not that of a screen at it."""
    if scale is None and width % WIDTH == 0 and width // WIDTH * HEIGHT == height:
        scale = width // WIDTH
    if scale is None or (width, height) != (WIDTH * scale, HEIGHT * scale):
        given = "" if scale is None else f" at --scale {scale}"
        raise CommandError(
            f"'{name}' is {width} x {height} pixels, not a screen{given}: a screen is"
            f" {WIDTH} x {HEIGHT} pixels, or N times that across and down with --scale N"
        )
    return scale


def read_screen(name: str, scale: int | None) -> Screen:
    """The picture of the image file ``name`` as screen pixels, 0xRRGGBB."""
    data = read_input(name, MAX_INPUT_BYTES, "not an image this reads")
    try:
        image = open_image(io.BytesIO(data), name)
        height, width = image.keys.shape
        scale = screen_scale(name, width, height, scale)
        picture = check_blocks(image.keys, scale, "8x8")
    except ImageError as error:
        raise CommandError(f"'{name}': {error}") from None
    clear = picture == TRANSPARENT
    if clear.any():
        y, x = np.unravel_index(int(np.argmax(clear)), clear.shape)
        raise CommandError(
            f"'{name}': the pixel at x {x * scale}, y {y * scale} is transparent, and a screen"
            " has no transparent pixels"
        )
    return Screen(name, picture, recorded_palette_ram(text_chunks(data)))


@dataclass(frozen=True)
class Names:
    """The files to write: the pattern table's, and each picture's nametable, palette and
    run-length nametable."""

    chr: str
    screens: list[dict[str, str]]


def output_names(target: str | None, images: Sequence[str]) -> Names:
    """NAME.chr and, for each image, the names of its files: NAME's own for one image, the
    image's in NAME's folder for several."""
    if target == STDOUT:
        raise CommandError(
            "palimar nametable writes several files, not standard output: -o names them"
        )
    if target == "":
        raise CommandError("the output name is empty: give a name, or a folder")
    folder, name = "", stem(images[0])
    if target is not None:
        if target.endswith("/") or os.path.isdir(target):
            if not os.path.isdir(target):
                raise CommandError(f"cannot write into '{target}': no such folder")
            folder = target
        else:
            folder, name = os.path.split(target)
            base, suffix = os.path.splitext(name)
            name = base if suffix in SUFFIXES.values() else name
    stems = [name] if len(images) == 1 else [stem(image) for image in images]
    for later, image in enumerate(images):
        earlier = stems.index(stems[later])
        if earlier != later:
            raise CommandError(
                f"'{images[earlier]}' and '{image}' would both write {stems[later]}.nam: give"
                " the images different names"
            )
    screens = [
        {kind: os.path.join(folder, part + suffix) for kind, suffix in SUFFIXES.items()}
        for part in stems
    ]
    return Names(os.path.join(folder, name + SUFFIXES["chr"]), screens)


def master_palette(name: str | None) -> Picture | None:
    if name is None:
        return None
    from palimar.master_palette import load_master_palette

    return load_master_palette(name)


def recorded_choice(screens: Sequence[Screen], backdrop: int | None) -> bytes | None:
    """The palette RAM that every picture records alike, to try first; with a note where the
    pictures record different ones."""
    records = {screen.palette_ram[:BACKGROUND_ENTRIES] for screen in screens if screen.palette_ram}
    if not records or any(screen.palette_ram is None for screen in screens):
        return None
    if len(records) > 1:
        note("the images record different palette RAM: choosing palettes for them all anew")
        return None
    (recorded,) = records
    if backdrop is not None and recorded[0] != backdrop:
        return None
    return recorded


def fitted(
    screens: Sequence[Screen], palette: bytes | None, options: dict[str, object]
) -> "tuple[ScreenData, ...]":
    """The data of every picture, by the agreed functions of the package."""
    import palimar

    pictures = [screen.picture for screen in screens]
    if len(pictures) == 1:
        return (palimar.import_screen(pictures[0], palette=palette, **options),)  # type: ignore[arg-type]
    return tuple(palimar.import_screens(pictures, palette=palette, **options))  # type: ignore[arg-type]


def import_all(
    arguments: argparse.Namespace, screens: Sequence[Screen]
) -> "tuple[ScreenData, ...]":
    """The data of every picture: with the palette RAM given, or recorded where it fits, or
    with palettes chosen. A picture that does not fit is refused, and drawn with its marks
    where --errors asks."""
    from palimar import ScreenFitError

    palette = None if arguments.palette is None else palette_ram(arguments.palette)
    if palette is not None and arguments.backdrop is not None and palette[0] != arguments.backdrop:
        raise CommandError(
            f"--backdrop {arguments.backdrop:02X} is not the first entry of --palette,"
            f" {palette[0]:02X}, which is the backdrop: give one of them"
        )
    options: dict[str, object] = {
        "backdrop": arguments.backdrop,
        "master_palette": master_palette(arguments.master_palette),
        "nearest": arguments.nearest,
    }
    recorded = None if palette is not None else recorded_choice(screens, arguments.backdrop)
    try:
        if recorded is not None:
            try:
                return fitted(screens, recorded, options)
            except ScreenFitError as error:
                note(
                    f"the palette RAM recorded in {described(screens)} does not fit ({error}):"
                    " choosing palettes anew"
                )
        return fitted(screens, palette, options)
    except ScreenFitError as error:
        raise fit_failure(error, screens, arguments.errors) from None
    except (ValueError, TypeError) as error:
        raise CommandError(f"{described(screens)}: {error}") from None


def described(screens: Sequence[Screen]) -> str:
    if len(screens) == 1:
        return f"'{screens[0].name}'"
    return f"the {len(screens)} images"


def fit_failure(
    error: "ScreenFitError", screens: Sequence[Screen], errors: str | None
) -> CommandError:
    """The refusal of a picture that does not fit, its marks drawn first where asked."""
    index = getattr(error, "picture", None)
    index = 0 if index is None else int(index)
    name = screens[index].name
    message = f"'{name}': {error}"
    if errors is not None:
        pictures = [screen.picture for screen in screens]
        marked = marked_picture(pictures, index, list(error.areas), int(error.tiles))
        with writing(errors, "errors.png", "name another file for the errors") as file:
            write_picture(file, marked)
        message += f"; marked in {file.name}"
    return CommandError(message)


def late_tiles(pictures: Sequence[Picture], index: int) -> list[tuple[int, int]]:
    """The top-left x, y of each 8 x 8 block of picture ``index`` whose contents, reading the
    pictures in order and each row by row, first appear after 256 others."""
    blocks = np.concatenate(
        [
            picture.reshape(HEIGHT // TILE, TILE, WIDTH // TILE, TILE)
            .transpose(0, 2, 1, 3)
            .reshape(-1, TILE * TILE)
            for picture in pictures
        ]
    )
    _, first = np.unique(blocks, axis=0, return_index=True)
    late = np.sort(first)[PATTERN_TABLE_TILES:]
    per_picture = (HEIGHT // TILE) * (WIDTH // TILE)
    rows = WIDTH // TILE
    return [
        ((block % per_picture) % rows * TILE, (block % per_picture) // rows * TILE)
        for block in late.tolist()
        if block // per_picture == index
    ]


def marked_picture(
    pictures: Sequence[Picture], index: int, areas: Sequence[tuple[int, int, object]], tiles: int
) -> Picture:
    """Picture ``index`` enlarged, each area of ``areas`` outlined and, where more than 256
    tiles are needed, each tile past the 256th crossed."""
    marked = enlarge(pictures[index] | np.uint32(0xFF000000), ERRORS_SCALE)
    for x, y, *_ in areas:
        outline(marked, int(x), int(y), AREA)
    if tiles > PATTERN_TABLE_TILES:
        for x, y in late_tiles(pictures, index):
            cross(marked, x, y)
    return marked


def outline(marked: Picture, x: int, y: int, side: int) -> None:
    """A frame two pixels wide along the inside of the square at x, y, black inside it."""
    left, top, size = x * ERRORS_SCALE, y * ERRORS_SCALE, side * ERRORS_SCALE
    square = marked[top : top + size, left : left + size]
    square[2:-2, 2:-2][[0, -1], :] = EDGE
    square[2:-2, 2:-2][:, [0, -1]] = EDGE
    square[:2, :] = square[-2:, :] = square[:, :2] = square[:, -2:] = AREA_MARK


def cross(marked: Picture, x: int, y: int) -> None:
    """Both diagonals of the tile at x, y, edged in black."""
    left, top, size = x * ERRORS_SCALE, y * ERRORS_SCALE, TILE * ERRORS_SCALE
    tile = marked[top : top + size, left : left + size]
    steps = np.arange(size)
    for shift, color in ((-1, EDGE), (1, EDGE), (0, TILE_MARK)):
        across = np.clip(steps + shift, 0, size - 1)
        tile[steps, across] = color
        tile[steps, size - 1 - across] = color


def files_of(names: Names, data: Sequence["ScreenData"], images: Sequence[str], with_rle: bool):
    """(path, bytes) of every file to write."""
    files = [(names.chr, bytes(data[0].pattern_table))]
    for screen, paths, image in zip(data, names.screens, images, strict=True):
        files.append((paths["nametable"], bytes(screen.nametable)))
        files.append((paths["palette"], bytes(screen.palette)))
        if with_rle:
            try:
                files.append((paths["rle"], rle.encode(bytes(screen.nametable))))
            except rle.NoTagError as error:
                raise CommandError(
                    f"'{image}': its nametable cannot be written with --rle: {error}"
                ) from None
    return files


def check_inputs_kept(files: Sequence[tuple[str, bytes]], inputs: Sequence[str | None]) -> None:
    """Refuse to write over a file that the command reads."""
    read = {os.path.realpath(name): name for name in inputs if name not in (None, STDIN)}
    for path, _ in files:
        source = read.get(os.path.realpath(path))
        if source is not None:
            raise CommandError(f"'{path}' is read by this command, which would replace it")


def report(files: Sequence[tuple[str, bytes]], data: Sequence["ScreenData"]) -> str:
    tiles = data[0].tiles
    shared = " shared" if len(data) > 1 else ""
    line = f"wrote {', '.join(path for path, _ in files)}: {tiles} tile{'s' * (tiles != 1)}{shared}"
    changed = sum(screen.changed_pixels for screen in data)
    if changed:
        largest = max(screen.largest_difference for screen in data)
        line += (
            f"; {changed:,} pixel{'s' * (changed != 1)} changed to the nearest master colour,"
            f" the largest difference {largest:.2f} (CIEDE2000)"
        )
    return line


def run(arguments: argparse.Namespace) -> int | None:
    images = arguments.images
    palette_file = (
        None if arguments.palette is None or "," in arguments.palette else arguments.palette
    )
    one_standard_input(
        [("IMAGE", image) for image in images]
        + [("--palette", palette_file), ("--master-palette", arguments.master_palette)]
    )
    names = output_names(arguments.output, images)
    with ProgressBar(len(images), "reading", PROGRESS_THRESHOLD) as bar:
        screens = []
        for image in images:
            screens.append(read_screen(image, arguments.scale))
            bar.update(len(screens))
    data = import_all(arguments, screens)
    files = files_of(names, data, images, arguments.rle)
    check_inputs_kept(files, [*images, palette_file, arguments.master_palette])
    write_all(files, "name another file")
    print(report(files, data))
    return None
