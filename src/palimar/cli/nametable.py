"""palimar nametable: pictures of screens turned into the console's data, exactly.

Each picture becomes the tiles of a pattern table (NAME.chr, shared by all the pictures), a
nametable with its attribute table (.nam) and the background palettes (.pal), which
``palimar screen`` draws back into the same pixels. A picture that cannot be such data is
refused with the first reason, and ``--errors`` draws where the reasons lie. The files are
written all or none.
"""

from __future__ import annotations

import argparse
import os
import re
from collections import namedtuple

from palimar.banks import MAX_INPUT_BYTES
from palimar.cli.command import (
    STDIN,
    CommandError,
    bounded_int,
    nearest_changes,
    note,
    one_standard_input,
    read_input,
    stem,
)
from palimar.cli.progress import ProgressBar
from palimar.formats import rle
from palimar.formats.screen_text import (
    INDEX_MASK,
    PALETTE_RAM_SIZES,
    recorded_palette_ram,
    text_chunks,
)
from palimar.sheet import MAX_SCALE

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    from array import array
    from collections.abc import Sequence
    from typing import Any

    from PIL.Image import Image as PillowImage

    from palimar.importing.screen_fit import Fitted, ScreenFitError

HELP = "turn pictures of screens into tiles, nametables and palettes"
DESCRIPTION = (
    "Turn pictures of the screen into the console's data, exactly: the tiles of a pattern table"
    " (NAME.chr), the nametable with its attribute table (NAME.nam) and the background palettes"
    " (NAME.pal), which palimar screen draws back into the same pixels. Several pictures share"
    " one pattern table."
)
EPILOG = (
    "Exit status: 0 when the files are written; 1 when an image needs Pillow, which is missing;"
    " 2 for a picture that does not fit, bad input or options, or an unwritable output, in which"
    " case no file is changed; 130 when interrupted before anything was replaced."
)

WIDTH, HEIGHT = 256, 240
NTSC_HEIGHT = 224
SCREEN_HEIGHTS = (HEIGHT, NTSC_HEIGHT)
BACKGROUND_ENTRIES = 16
TILE_BYTES = 16
PATTERN_TABLE_BYTES = 256 * TILE_BYTES
SUFFIXES = {"chr": ".chr", "nametable": ".nam", "palette": ".pal", "rle": ".rle"}
"""What each file holds, and its name's ending."""
MAX_PIXELS = WIDTH * HEIGHT * MAX_SCALE**2
"""The pixels of a screen at the largest scale: a PNG file of more is left to Pillow, which
refuses its size."""
PROGRESS_THRESHOLD = 8
"""More pictures than this get a progress bar (on a terminal) while they are read."""

_ENTRY = re.compile(r"(?:0[xX]|\$)?([0-9A-Fa-f]{1,2})")


def master_index(text: str) -> int:
    """An argparse type: a master-palette index in hexadecimal, 00 to 3F."""
    match = _ENTRY.fullmatch(text.strip())
    if match is None or int(match[1], 16) > INDEX_MASK:
        raise argparse.ArgumentTypeError(f"'{text}' is not a hexadecimal number 00 to 3F")
    return int(match[1], 16)


def palette_ram(text: str) -> bytes:
    """The 16 bytes of --palette: 16 master-palette indices separated by commas, as palette
    RAM $3F00 to $3F0F holds them (the backdrop and palette 0's three colours, then for each
    other palette an entry the screen does not show and its three colours), or a file of
    palette RAM."""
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


def add_import_arguments(parser: argparse.ArgumentParser) -> None:
    """The options of the import of pictures, which palimar rom takes too."""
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
        "--errors",
        metavar="OUT.png",
        help="for a picture that does not fit, also write it enlarged with each offending"
        " area outlined and each tile past the 256th crossed",
    )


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
        "--rle",
        action="store_true",
        help="also write NAME.rle: the nametable in the run-length format that NES programs"
        " unpack into VRAM",
    )
    add_import_arguments(parser)
    add_kept_tile_arguments(parser)


def add_kept_tile_arguments(parser: argparse.ArgumentParser) -> None:
    """The options of a pattern table that the tiles go into."""
    parser.add_argument(
        "--chr",
        metavar="FILE",
        help="a pattern table (raw CHR, at most 4,096 bytes) that the tiles go into: its tiles"
        " keep their numbers and are used wherever a picture shows them, and the pictures'"
        " other tiles fill its all-zero tiles; NAME.chr is then that table with them",
    )
    parser.add_argument(
        "--first-tile",
        type=bounded_int(0, 255),
        default=0,
        metavar="N",
        help="new tiles take tile numbers N and up (default: 0)",
    )
    parser.add_argument(
        "--blank-tile",
        action="store_true",
        help="keep tile 0 the all-zero tile, so that a nametable cleared to 0 shows the backdrop",
    )


class Screen(namedtuple("Screen", ["name", "picture", "data", "scale", "palette_ram"])):
    """A picture read for import: its file's name, its pixels (a PNG file's, or a Pillow
    image where Pillow reads it), the file's bytes, the scale it is drawn at and the palette
    RAM it records (None where it records none)."""

    __slots__ = ()


def screen_scale(name: str, width: int, height: int, scale: int | None) -> int:
    """The scale the option gives, or the one the image's size leaves; refused where the
    size is not that of a screen at it (the whole screen, or the part NTSC shows)."""
    for high in SCREEN_HEIGHTS:
        if scale is None and width % WIDTH == 0 and width // WIDTH * high == height:
            scale = width // WIDTH
    if (
        scale is None
        or not 1 <= scale <= MAX_SCALE
        or all((width, height) != (WIDTH * scale, high * scale) for high in SCREEN_HEIGHTS)
    ):
        given = "" if scale is None else f" at --scale {scale}"
        raise CommandError(
            f"'{name}' is {width} x {height} pixels, not a screen{given}: a screen is"
            f" {WIDTH} x {HEIGHT} pixels (or {WIDTH} x {NTSC_HEIGHT}, the part NTSC televisions"
            " show), or N times that across and down with --scale N"
        )
    return scale


def read_screen(name: str, scale: int | None) -> Screen:
    """The image file ``name``, its pixels read, once its size is a screen's: by the PNG
    reader of the package, which needs neither NumPy nor Pillow, or else by Pillow."""
    from palimar.formats.png_pixels import read_png
    from palimar.importing.pictures import Pixels

    data = read_input(name, MAX_INPUT_BYTES, "not an image this reads")
    recorded = recorded_palette_ram(text_chunks(data))
    found = read_png(data, MAX_PIXELS)
    if found is not None:
        scale = screen_scale(name, found.width, found.height, scale)
        return Screen(name, Pixels(*found), data, scale, recorded)
    image, scale = pillow_screen(name, data, scale)
    return Screen(name, image, data, scale, recorded)


def pillow_screen(name: str, data: bytes, scale: int | None) -> tuple[PillowImage, int]:
    """The image of the file ``name`` of bytes ``data`` opened by Pillow, and its scale, once
    its size is a screen's and its colours exact."""
    import io
    import warnings

    from palimar.cli.chr import check_pillow
    from palimar.formats import sheet_image

    check_pillow()
    # Pillow warns of damaged metadata; the command says what is wrong in its own words.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            image = sheet_image.pillow_image(io.BytesIO(data))
            scale = screen_scale(name, *image.size, scale)
            sheet_image.check_mode(image)
            try:
                image.load()
            except Exception as error:  # truncated or corrupt data, in whichever plugin
                raise sheet_image.damaged(error) from None
        except sheet_image.ImageError as error:
            raise CommandError(f"'{name}': {error}") from None
    return image, scale


def read_screens(images: Sequence[str], scale: int | None) -> list[Screen]:
    """Every image read, with a progress bar while many are; refused where they are screens
    at different scales."""
    with ProgressBar(len(images), "reading", PROGRESS_THRESHOLD) as bar:
        screens = []
        for image in images:
            screens.append(read_screen(image, scale))
            bar.update(len(screens))
    scales = sorted({screen.scale for screen in screens})
    if len(scales) > 1:
        raise CommandError(
            f"the images are screens at different scales, {' and '.join(map(str, scales))}:"
            " give them all at one"
        )
    return screens


class Names(namedtuple("Names", ["chr", "screens"])):
    """The files to write: the pattern table's, and for each picture a dict of the names of
    its nametable, palette and run-length nametable."""

    __slots__ = ()


def output_names(target: str | None, images: Sequence[str]) -> Names:
    """NAME.chr and, for each image, the names of its files: NAME's own for one image, the
    image's in NAME's folder for several."""
    if target == "-":  # standard output, to the other commands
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


def master_palette(name: str | None) -> array[int] | None:
    """The 64 pixels of the .pal file ``name``, without NumPy."""
    if name is None:
        return None
    from palimar.cli.command import read_master_palette
    from palimar.formats.pal import pal_pixels

    return pal_pixels(read_master_palette(name))


def recorded_choice(screens: Sequence[Screen], backdrop: int | None) -> bytes | None:
    """The palette RAM that every picture records alike, to try first; with a note where the
    pictures record different ones."""
    records: set[bytes] = {
        screen.palette_ram[:BACKGROUND_ENTRIES] for screen in screens if screen.palette_ram
    }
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
    screens: Sequence[Screen], palette: bytes | None, options: dict[str, Any]
) -> tuple[Fitted, ...]:
    """The data of every picture, as import_screen and import_screens give it (without their
    dataclass, whose module takes longer to import than the conversion)."""
    from palimar.importing.screen_fit import fit_screens

    pictures = [screen.picture for screen in screens]
    options = {**options, "scale": screens[0].scale}
    return fit_screens(pictures, palette, several=len(pictures) > 1, warn=False, **options)


def import_all(
    arguments: argparse.Namespace, screens: Sequence[Screen], kept: dict[str, Any] | None = None
) -> tuple[Fitted, ...]:
    """The data of every picture: with the palette RAM given, or recorded where it fits, or
    with palettes chosen, and the tiles of ``kept`` (``kept_tile_options``) where given. A
    picture that does not fit is refused, and drawn with its marks where --errors asks."""
    from palimar.importing.screen_fit import ScreenFitError

    palette = None if arguments.palette is None else palette_ram(arguments.palette)
    if palette is not None and arguments.backdrop is not None and palette[0] != arguments.backdrop:
        raise CommandError(
            f"--backdrop {arguments.backdrop:02X} is not the first entry of --palette,"
            f" {palette[0]:02X}, which is the backdrop: give one of them"
        )
    note_blacker_black(arguments.backdrop, palette)
    options: dict[str, Any] = {
        "backdrop": arguments.backdrop,
        "master_palette": master_palette(arguments.master_palette),
        "nearest": arguments.nearest,
        **(kept or {}),
    }
    recorded = None if palette is not None else recorded_choice(screens, arguments.backdrop)
    try:
        if recorded is not None:
            try:
                return fitted(screens, recorded, options)
            except ScreenFitError as error:
                misfit = error
            found = fitted(screens, None, options)
            note(
                f"the palette RAM recorded in {described(screens)} does not fit ({misfit}):"
                " palettes chosen anew"
            )
            return found
        return fitted(screens, palette, options)
    except ScreenFitError as error:
        raise fit_failure(error, screens, arguments.errors) from None
    except (ValueError, TypeError) as error:
        raise CommandError(f"{culprit(screens, options)}: {error}") from None


def kept_tile_options(arguments: argparse.Namespace) -> dict[str, Any]:
    """The import's options of --chr, --first-tile and --blank-tile."""
    return {
        "tiles": kept_tiles(arguments.chr, arguments.blank_tile),
        "first_tile": arguments.first_tile,
        "blank_tile": arguments.blank_tile,
    }


def kept_tiles(name: str | None, blank: bool) -> bytes | None:
    """The pattern table of --chr, refused in one line where it is not one (or its tile 0 is
    drawn, with --blank-tile)."""
    if name is None:
        return None
    data = read_input(name, PATTERN_TABLE_BYTES, "a pattern table of at most 4,096 bytes")
    if len(data) % TILE_BYTES:
        raise CommandError(
            f"--chr '{name}' is {len(data):,} bytes, not whole tiles of {TILE_BYTES} bytes"
        )
    if blank and any(data[:TILE_BYTES]):
        raise CommandError(
            f"--blank-tile keeps tile 0 the all-zero tile, but tile 0 of '{name}' is drawn:"
            " give --first-tile instead, or clear it"
        )
    return data


def note_blacker_black(backdrop: int | None, palette: bytes | None) -> None:
    """A note where the options ask for $0D, in the words import_screen warns with."""
    from palimar.importing.screen_fit import blacker_black_notes

    for risk in blacker_black_notes(backdrop, palette, "--backdrop", "--palette"):
        note(risk)


def described(screens: Sequence[Screen]) -> str:
    if len(screens) == 1:
        return f"'{screens[0].name}'"
    return f"the {len(screens)} images"


def culprit(screens: Sequence[Screen], options: dict[str, Any]) -> str:
    """Which image a picture's refusal is about: the first that is refused alone for more than
    not fitting (the import names the picture only when it does not fit)."""
    from palimar.importing.screen_fit import ScreenFitError

    if len(screens) > 1:
        for screen in screens:
            try:
                fitted([screen], None, options)
            except ScreenFitError:
                continue
            except (ValueError, TypeError):
                return f"'{screen.name}'"
    return described(screens)


def fit_failure(
    error: ScreenFitError, screens: Sequence[Screen], errors: str | None
) -> CommandError:
    """The refusal of a picture that does not fit, its marks drawn first where asked."""
    index = getattr(error, "picture", None)
    index = 0 if index is None else int(index)
    name = screens[index].name
    from palimar.importing.screen_fit import NEAREST_OPTION

    told = str(error).removeprefix(f"picture {index}: ").replace(NEAREST_OPTION, "--nearest")
    message = f"'{name}': {told}"
    if errors is not None:
        from palimar.cli import fit_marks

        images = [(screen.picture, screen.scale) for screen in screens]
        written = fit_marks.write_marks(errors, images, index, list(error.areas), int(error.tiles))
        message += f"; marked in {written}"
    return CommandError(message)


def files_of(
    names: Names, data: Sequence[Fitted], images: Sequence[str], with_rle: bool
) -> list[tuple[str, bytes]]:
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


def check_inputs_kept(paths: Sequence[str], inputs: Sequence[str | None]) -> None:
    """Refuse to write over a file that the command reads."""
    read = {os.path.realpath(name) for name in inputs if name not in (None, STDIN)}
    for path in paths:
        if os.path.realpath(path) in read:
            raise CommandError(f"'{path}' is read by this command, which would replace it")


def report(files: Sequence[tuple[str, bytes]], data: Sequence[Fitted]) -> str:
    tiles = data[0].tiles
    shared = " shared" if len(data) > 1 else ""
    line = f"wrote {', '.join(path for path, _ in files)}: {tiles} tile{'s' * (tiles != 1)}{shared}"
    return line + nearest_changes(data)


def run(arguments: argparse.Namespace) -> int | None:
    from palimar.cli.output import write_all

    images = arguments.images
    palette_file = (
        None if arguments.palette is None or "," in arguments.palette else arguments.palette
    )
    one_standard_input(
        [("IMAGE", image) for image in images]
        + [("--palette", palette_file), ("--master-palette", arguments.master_palette)]
        + [("--chr", arguments.chr)]
    )
    names = output_names(arguments.output, images)
    # A --palette or --chr file may be replaced: what is written holds what it holds.
    inputs = [*images, arguments.master_palette]
    if arguments.errors is not None:
        check_inputs_kept([arguments.errors], inputs)
    screens = read_screens(images, arguments.scale)
    data = import_all(arguments, screens, kept_tile_options(arguments))
    files = files_of(names, data, images, arguments.rle)
    check_inputs_kept([path for path, _ in files], inputs)
    write_all(files, "name another file")
    print(report(files, data))
    return None
