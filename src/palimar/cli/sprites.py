"""palimar sprites: drawn characters turned into metasprites, exactly.

Each picture (or each frame of a sheet cut by --frames) becomes one metasprite: its sprites'
offsets, tiles and attributes in a table of the format asked (NAME.h, NAME.s, NAME.bin or
NAME.json), all the frames sharing the tiles of one pattern table (NAME.chr) and four sprite
palettes (NAME.pal). The files are written all or none.
"""

from __future__ import annotations

import argparse
import os
import re

from palimar.banks import MAX_INPUT_BYTES
from palimar.cli.command import (
    CommandError,
    bounded_int,
    nearest_changes,
    one_standard_input,
    pair_argument,
    read_input,
    stem,
)
from palimar.cli.nametable import check_inputs_kept, master_palette
from palimar.cli.progress import ProgressBar
from palimar.formats.metasprite_files import FORMATS
from palimar.sheet import MAX_SCALE

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    from collections.abc import Sequence
    from typing import Any

    from palimar.importing.sprite_fit import Fitted, SpriteFitError

HELP = "turn drawn characters into metasprites: sprites, tiles and sprite palettes"
DESCRIPTION = (
    "Turn pictures of a character, one a frame of animation, into metasprites that draw them"
    " back exactly: the tiles of a pattern table (NAME.chr), sprite palette RAM (NAME.pal) and"
    " each frame's sprites, offsets, tiles and attributes, in a C header, assembler, binary or"
    " JSON. Clear pixels (alpha 0, or --transparent) are where no sprite draws."
)
EPILOG = (
    "Exit status: 0 when the files are written; 1 when an image needs Pillow, which is missing;"
    " 2 for a picture that does not fit, bad input or options, or an unwritable output, in which"
    " case no file is changed; 130 when interrupted before anything was replaced."
)

MAX_PIXELS = 256 * 240 * MAX_SCALE**2
SPRITE_PALETTE_RAM = 16
PALETTE_FILE_SIZES = (16, 32)
PROGRESS_THRESHOLD = 8
"""More frames than this get a progress bar (on a terminal) while they are read."""
_SIZE = re.compile(r"\s*(\d+)\s*[xX]\s*(\d+)\s*")
_RGB = re.compile(r"(?:#|0[xX])?([0-9A-Fa-f]{6})")


def frame_size(text: str) -> tuple[int, int]:
    match = _SIZE.fullmatch(text)
    if match is None or not int(match[1]) or not int(match[2]):
        raise argparse.ArgumentTypeError(f"'{text}' is not WxH (two whole numbers, 1 or more)")
    return int(match[1]), int(match[2])


def rgb(text: str) -> int:
    match = _RGB.fullmatch(text.strip())
    if match is None:
        raise argparse.ArgumentTypeError(f"'{text}' is not a colour RRGGBB in hexadecimal")
    return int(match[1], 16)


IMPORT_OPTIONS: dict[str, dict[str, Any]] = {
    "--transparent": {
        "type": rgb,
        "metavar": "RRGGBB",
        "help": "pixels of this colour are clear too",
    },
    "--palette": {
        "metavar": "ENTRIES|FILE",
        "help": "fix the sprite palettes: 16 hexadecimal master-palette indices separated by"
        " commas, as sprite palette RAM $3F10-$3F1F holds them, or a file of 16 bytes (such as"
        " a .pal of palimar sprites) or 32 (palette RAM, whose last 16 are taken)",
    },
    "--nearest": {
        "action": "store_true",
        "help": "turn every colour that is not a master-palette colour into the nearest one"
        " (CIEDE2000), instead of refusing the picture",
    },
    "--scale": {
        "type": bounded_int(1, MAX_SCALE),
        "default": 1,
        "metavar": "N",
        "help": "each pixel of the character is N x N pixels of the image (default: 1)",
    },
}
"""The options of the import of sprites, which palimar rom takes too, by their flags here."""


def add_import_option(parser: Any, option: str, flag: str | None = None) -> None:
    """Add the import's ``option``, named ``flag`` where another command's options already
    take its own name."""
    parser.add_argument(flag or option, **IMPORT_OPTIONS[option])


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "images",
        nargs="+",
        metavar="IMAGE",
        help="a picture of a frame (or a sheet of frames, with --frames), - for standard input;"
        " all the frames share one pattern table and one set of sprite palettes",
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="NAME",
        help="write NAME.chr, NAME.pal and the tables (NAME.h, .s, .bin or .json); a folder to"
        " write them into (default: the first image's name, here)",
    )
    parser.add_argument(
        "--size",
        type=int,
        choices=(8, 16),
        default=8,
        help="8 for 8 x 8 sprites (the default), 16 for 8 x 16",
    )
    parser.add_argument(
        "--origin",
        type=pair_argument("an origin"),
        default=(0, 0),
        metavar="X,Y",
        help="the point of each frame that the offsets are from (default: 0,0, the top-left)",
    )
    parser.add_argument(
        "--frames",
        type=frame_size,
        metavar="WxH",
        help="cut each image into frames of W x H pixels, left to right then down, leaving out"
        " those entirely clear",
    )
    for option in IMPORT_OPTIONS:
        add_import_option(parser, option)
    parser.add_argument(
        "--master-palette",
        metavar="FILE.pal",
        help="the 64 colours of a 192-byte .pal file instead of the built-in ones",
    )
    parser.add_argument(
        "--allow-overflow",
        action="store_true",
        help="allow more than 8 sprites on a scanline, which the console does not draw",
    )
    parser.add_argument(
        "--format",
        choices=tuple(FORMATS),
        default="c",
        help="the tables: c, a C header of const unsigned char arrays (the default); asm, ca65"
        " .byte lines; bin, the bytes alone; json, every field named",
    )
    parser.add_argument(
        "--errors",
        metavar="OUT.png",
        help="for a picture that does not fit, also write it enlarged with the scanlines over"
        " the limit and the pixels of colours past the twelfth marked",
    )


def output_stem(target: str | None, first: str) -> str:
    """The path of NAME, the files' names without their endings."""
    if target == "-":
        raise CommandError(
            "palimar sprites writes several files, not standard output: -o names them"
        )
    if target == "":
        raise CommandError("the output name is empty: give a name, or a folder")
    if target is None:
        return stem(first)
    if target.endswith("/") or os.path.isdir(target):
        if not os.path.isdir(target):
            raise CommandError(f"cannot write into '{target}': no such folder")
        return os.path.join(target, stem(first))
    base, suffix = os.path.splitext(target)
    return base if suffix in (".chr", ".pal", *FORMATS.values()) else target


def sprite_palette(text: str) -> bytes:
    """The 16 bytes of --palette: entries separated by commas, or a file of palette RAM."""
    if "," in text:
        from palimar.importing.screen_fit import _palette_bytes

        try:
            return _palette_bytes(text)
        except ValueError as error:
            raise CommandError(f"--palette: {error}") from None
    data = read_input(text, max(PALETTE_FILE_SIZES), "sprite palette RAM is 16 or 32 bytes")
    if len(data) not in PALETTE_FILE_SIZES:
        raise CommandError(
            f"--palette '{text}' is {len(data)} bytes: sprite palette RAM is 16 bytes, or the"
            " last 16 of palette RAM's 32"
        )
    return bytes(value & 0x3F for value in data[-SPRITE_PALETTE_RAM:])


def read_picture(name: str) -> object:
    """The image file ``name``: a PNG's pixels, read without NumPy or Pillow where the
    package's reader reads it, or else the image Pillow opens."""
    from palimar.formats.png_pixels import read_png
    from palimar.importing.pictures import Pixels

    data = read_input(name, MAX_INPUT_BYTES, "not an image this reads")
    found = read_png(data, MAX_PIXELS)
    if found is not None:
        return Pixels(*found)
    import io
    import warnings

    from palimar.cli.chr import check_pillow
    from palimar.formats import sheet_image

    check_pillow()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            image = sheet_image.pillow_image(io.BytesIO(data))
            sheet_image.check_mode(image)
            try:
                image.load()
            except Exception as error:  # truncated or corrupt data, in whichever plugin
                raise sheet_image.damaged(error) from None
        except sheet_image.ImageError as error:
            raise CommandError(f"'{name}': {error}") from None
    return image


def sheet_of(picture: object) -> object:
    """A PNG file's pixels as the NumPy array that split_frames cuts; an image as it is."""
    from palimar.importing.pictures import Pixels

    if not isinstance(picture, Pixels):
        return picture
    import numpy as np

    return np.frombuffer(picture.pixels, np.uint32).reshape(picture.height, picture.width)


def frames_of(arguments: argparse.Namespace) -> tuple[list[object], list[str]]:
    """Every frame, and what the messages call each."""
    from palimar.importing.sprite_fit import split_frames

    pictures: list[object] = []
    names: list[str] = []
    with ProgressBar(len(arguments.images), "reading", PROGRESS_THRESHOLD) as bar:
        for done, image in enumerate(arguments.images, start=1):
            picture = read_picture(image)
            if arguments.frames is None:
                pictures.append(picture)
                names.append(f"'{image}'")
            else:
                width, height = (side * arguments.scale for side in arguments.frames)
                try:
                    cut = split_frames(
                        sheet_of(picture), width, height, transparent=arguments.transparent
                    )
                except ValueError as error:
                    raise CommandError(f"'{image}': {error}") from None
                pictures.extend(cut)
                names.extend(f"frame {n} of '{image}'" for n in range(len(cut)))
            bar.update(done)
    if not pictures:
        raise CommandError("every frame is entirely clear: there is nothing to draw")
    return pictures, names


def import_all(
    arguments: argparse.Namespace, pictures: list[object], names: list[str]
) -> tuple[Fitted, ...]:
    from palimar.importing.sprite_fit import SpriteFitError, fit_metasprites

    palette = None if arguments.palette is None else sprite_palette(arguments.palette)
    try:
        return fit_metasprites(
            pictures,
            size=arguments.size,
            origin=arguments.origin,
            transparent=arguments.transparent,
            palette=palette,
            master_palette=master_palette(arguments.master_palette),
            nearest=arguments.nearest,
            scale=arguments.scale,
            allow_overflow=arguments.allow_overflow,
            several=True,
        )
    except SpriteFitError as error:
        raise fit_failure(error, pictures, names, arguments) from None
    except (ValueError, TypeError) as error:
        which = names[0] if len(names) == 1 else "the frames"
        raise CommandError(f"{which}: {error}") from None


def fit_failure(
    error: SpriteFitError,
    pictures: Sequence[object],
    names: Sequence[str],
    arguments: argparse.Namespace,
) -> CommandError:
    """The refusal of a frame that does not fit, its marks drawn first where asked."""
    number = 0 if error.frame is None else error.frame
    message = f"{names[number]}: {str(error).removeprefix(f'frame {number}: ')}"
    if arguments.errors is not None and (error.lines or error.colours):
        from palimar.cli import sprite_marks

        written = sprite_marks.write_marks(arguments.errors, pictures[number], arguments, error)
        message += f"; marked in {written}"
    return CommandError(message)


def report(files: Sequence[tuple[str, bytes]], frames: Sequence[Fitted]) -> str:
    sprites = sum(len(frame.sprites) for frame in frames)
    tiles = frames[0].tiles
    count = len(frames)
    line = (
        f"wrote {', '.join(path for path, _ in files)}: {count} frame{'s' * (count != 1)},"
        f" {sprites} sprite{'s' * (sprites != 1)}, {tiles} tile{'s' * (tiles != 1)}"
    )
    return line + nearest_changes(frames)


def run(arguments: argparse.Namespace) -> int | None:
    from palimar.cli.output import write_all
    from palimar.formats.metasprite_files import TableError, tables

    palette_file = (
        None if arguments.palette is None or "," in arguments.palette else arguments.palette
    )
    one_standard_input(
        [("IMAGE", image) for image in arguments.images]
        + [("--palette", palette_file), ("--master-palette", arguments.master_palette)]
    )
    name = output_stem(arguments.output, arguments.images[0])
    inputs = [*arguments.images, arguments.master_palette]
    if arguments.errors is not None:
        check_inputs_kept([arguments.errors], inputs)
    pictures, names = frames_of(arguments)
    frames = import_all(arguments, pictures, names)
    chr_path = name + ".chr"
    try:
        table = tables(frames, arguments.format, os.path.basename(name), os.path.basename(chr_path))
    except TableError as error:
        raise CommandError(str(error)) from None
    files = [
        (chr_path, frames[0].pattern_table),
        (name + ".pal", frames[0].palette),
        (name + FORMATS[arguments.format], table),
    ]
    check_inputs_kept([path for path, _ in files], inputs)
    write_all(files, "name another file")
    print(report(files, frames))
    return None
