"""palimar rom: an iNES image that shows screens, and a metasprite, on the console.

The screens come from pictures, imported together as palimar nametable imports them, or from
the files that command writes (--chr, --nametable, --palette-file); the metasprite from its
frames' pictures (--sprites, --sprite-frames) or the files of palimar sprites (--metasprite).
The program is the viewer of palimar.rom, its data laid below it.
"""

from __future__ import annotations

import argparse
import sys

from palimar.cli.command import (
    CommandError,
    bounded_int,
    one_standard_input,
    pair_argument,
    read_input,
    stem,
)
from palimar.cli.nametable import add_import_arguments
from palimar.cli.sprites import add_import_option

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    from palimar.rom import RomSprites

HELP = "build an NES ROM that shows screens and a metasprite"
DESCRIPTION = (
    "Build an iNES image (mapper 0, NROM) that shows the screens on the console, or in any"
    " emulator, exactly as palimar screen draws them: each in turn, for --screen-time frames or"
    " until A or Start is pressed, with a metasprite stepping through its frames in front."
)
EPILOG = (
    "Exit status: 0 when the ROM is written; 1 when an image needs Pillow, which is missing; 2"
    " for data that does not fit, bad input or options, or an unwritable output, in which case"
    " nothing is written; 130 when interrupted before the output was replaced."
)

SPRITE_FILES = {"pattern_table": ".chr", "palette": ".pal", "frames": ".bin"}
"""The files of a metasprite as palimar sprites writes them, by what they hold."""
DATA_OPTIONS = ("chr", "nametable", "palette_file")


def _frame_size(text: str) -> tuple[int, int]:
    from palimar.cli.sprites import frame_size

    try:
        return frame_size(text)
    except argparse.ArgumentTypeError:
        raise CommandError(
            f"--sprite-frames: a frame's size is WxH in pixels, not '{text}'"
        ) from None


SPRITE_IMPORT_OPTIONS = ("--palette", "--nearest", "--scale")
"""The options of palimar sprites' import whose names the screens' import takes already: here
--sprite-palette, --sprite-nearest and --sprite-scale. --master-palette, the console's colours,
serves both; --allow-overflow is not taken, as the console draws eight sprites a scanline."""


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "images",
        nargs="*",
        metavar="IMAGE",
        help="a picture of the screen, as palimar nametable takes it; several share one pattern"
        " table and show one after another",
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="NAME.nes",
        help="the ROM to write, - for standard output (default: the first image's or"
        " nametable's name, .nes, here)",
    )
    data = parser.add_argument_group("screens from files, instead of images")
    data.add_argument("--chr", metavar="FILE", help="the screens' tiles: raw CHR or an iNES ROM")
    data.add_argument("--nametable", nargs="+", metavar="FILE", help="a .nam file a screen")
    data.add_argument(
        "--palette-file",
        nargs="+",
        metavar="FILE",
        help="palette RAM (16 or 32 bytes; the background's 16 are taken) for each nametable,"
        " or one for all (default: greys)",
    )
    sprites = parser.add_argument_group("the metasprite")
    sprites.add_argument(
        "--sprites", nargs="+", metavar="FRAME.png", help="the metasprite's frames, a picture each"
    )
    sprites.add_argument(
        "--sprite-frames",
        nargs=2,
        metavar=("SHEET.png", "WxH"),
        help="the metasprite's frames cut from a sheet, W x H pixels each",
    )
    sprites.add_argument(
        "--metasprite",
        metavar="NAME",
        help="the files of palimar sprites --format bin: NAME.chr, NAME.pal, NAME.bin",
    )
    sprites.add_argument(
        "--sprite-size",
        type=int,
        choices=(8, 16),
        default=8,
        help="8 x 8 or 8 x 16 sprites (default: 8)",
    )
    sprites.add_argument(
        "--origin",
        type=pair_argument("an origin"),
        default=(0, 0),
        metavar="X,Y",
        help="the metasprite's origin in its pictures (default: 0,0)",
    )
    sprites.add_argument(
        "--at",
        type=pair_argument("a place"),
        default=(128, 120),
        metavar="X,Y",
        help="where the origin goes on the screen (default: 128,120)",
    )
    sprites.add_argument(
        "--frame-time",
        type=bounded_int(1, 255),
        default=8,
        metavar="N",
        help="frames each metasprite frame shows, 1 to 255 (default: 8)",
    )
    import_options = parser.add_argument_group("the import of the metasprite's pictures")
    add_import_option(import_options, "--transparent")
    for option in SPRITE_IMPORT_OPTIONS:
        add_import_option(import_options, option, "--sprite-" + option[2:])
    parser.add_argument(
        "--screen-time",
        type=bounded_int(0, 65535),
        default=0,
        metavar="N",
        help="frames each screen shows before the next, 0 for until A or Start is pressed"
        " (default: 0)",
    )
    parser.add_argument(
        "--rle",
        action="store_true",
        help="keep the nametables in the run-length format of palimar nametable --rle, unpacked"
        " by the program",
    )
    add_import_arguments(parser.add_argument_group("the import of images"))  # type: ignore[arg-type]


def imported_screens(arguments: argparse.Namespace) -> tuple[bytes, list[tuple[bytes, bytes]]]:
    """The pattern table and the (nametable, palette) of each image, imported together."""
    from palimar.cli.nametable import import_all, read_screens

    screens = read_screens(arguments.images, arguments.scale)
    data = import_all(arguments, screens)
    return bytes(data[0].pattern_table), [
        (bytes(screen.nametable), bytes(screen.palette)) for screen in data
    ]


def screens_from_files(arguments: argparse.Namespace) -> tuple[bytes, list[tuple[bytes, bytes]]]:
    """The pattern table and the screens of --chr, --nametable and --palette-file."""
    from palimar.cli.screen import GREY_PALETTE, TABLE_BYTES, chr_tables, read_part
    from palimar.rom import NAMETABLE_BYTES, PALETTE_BYTES

    if arguments.chr is None or arguments.nametable is None:
        raise CommandError("--chr and --nametable are both needed for screens from files")
    names = arguments.palette_file or []
    if len(names) not in (0, 1, len(arguments.nametable)):
        raise CommandError(
            f"{len(names)} palette files for {len(arguments.nametable)} nametables: give one"
            " for each, or one for all"
        )
    palettes = [read_part("--palette-file", name)[:PALETTE_BYTES] for name in names]
    palettes = palettes or [GREY_PALETTE[:PALETTE_BYTES]]
    nametables = []
    for name in arguments.nametable:
        nametable = read_part("--nametable", name)
        if len(nametable) != NAMETABLE_BYTES:
            raise CommandError(
                f"--nametable '{name}' is {len(nametable):,} bytes: a screen of the ROM is one"
                f" nametable, {NAMETABLE_BYTES:,} bytes"
            )
        nametables.append(nametable)
    if len(palettes) == 1:
        palettes *= len(nametables)
    # The background's pattern table: the first of a bank of two.
    pattern_table = chr_tables(arguments.chr, 0)[:TABLE_BYTES]
    return pattern_table, list(zip(nametables, palettes, strict=True))


def metasprite_files(name: str, size: int) -> RomSprites:
    """The metasprite of the files NAME.chr, NAME.pal and NAME.bin of palimar sprites."""
    from palimar.formats.metasprite_table import unpack_frames
    from palimar.rom import MAX_FRAME_TABLE_BYTES, PALETTE_BYTES, PATTERN_TABLE_BYTES, RomSprites

    sizes = {"pattern_table": PATTERN_TABLE_BYTES, "palette": PALETTE_BYTES}
    parts: dict[str, bytes] = {}
    for part, suffix in SPRITE_FILES.items():
        path = name + suffix
        limit = sizes.get(part, MAX_FRAME_TABLE_BYTES)
        data = read_input(path, limit, f"--metasprite's {suffix} is {limit:,} bytes at most")
        if part in sizes and len(data) != sizes[part]:
            raise CommandError(f"--metasprite '{path}' is {len(data):,} bytes, not {sizes[part]:,}")
        parts[part] = data
    try:
        frames = unpack_frames(parts.pop("frames"))
    except ValueError as error:
        raise CommandError(f"--metasprite '{name}.bin': {error}") from None
    return RomSprites(frames, size=size, **parts)


def imported_sprites(arguments: argparse.Namespace) -> RomSprites:
    """The metasprite of --sprites or --sprite-frames, through palimar's import of sprites."""
    from palimar import import_metasprites, split_frames
    from palimar.cli.nametable import master_palette
    from palimar.cli.sprites import fit_failure, read_picture, sheet_of, sprite_palette
    from palimar.importing.sprite_fit import SpriteFitError
    from palimar.rom import RomSprites

    scale = arguments.sprite_scale
    pictures: list[object] = []
    if arguments.sprite_frames is not None:
        sheet, size = arguments.sprite_frames
        width, height = (side * scale for side in _frame_size(size))
        try:
            pictures = split_frames(
                sheet_of(read_picture(sheet)), width, height, transparent=arguments.transparent
            )
        except ValueError as error:
            raise CommandError(f"--sprite-frames '{sheet}': {error}") from None
        if not pictures:
            raise CommandError(f"--sprite-frames '{sheet}': every frame is entirely clear")
        names = [f"frame {n} of '{sheet}'" for n in range(len(pictures))]
    else:
        pictures = [read_picture(path) for path in arguments.sprites]
        names = [f"'{path}'" for path in arguments.sprites]
    palette = arguments.sprite_palette
    try:
        # The console's limit of eight sprites a scanline holds: no overflow is allowed here.
        metasprites = import_metasprites(
            pictures,
            size=arguments.sprite_size,
            origin=arguments.origin,
            transparent=arguments.transparent,
            palette=None if palette is None else sprite_palette(palette),
            master_palette=master_palette(arguments.master_palette),  # type: ignore[arg-type]
            nearest=arguments.sprite_nearest,
            scale=scale,
        )
    except SpriteFitError as error:
        raise fit_failure(error, pictures, names, argparse.Namespace(errors=None)) from None
    except (ValueError, TypeError) as error:
        raise CommandError(f"the metasprite's pictures: {error}") from None
    first = metasprites[0]
    return RomSprites(
        [metasprite.sprites for metasprite in metasprites],
        first.pattern_table,
        first.palette,
        arguments.sprite_size,
    )


def check_choices(arguments: argparse.Namespace) -> None:
    """Refuse options that go without one another."""
    files = [option for option in DATA_OPTIONS if getattr(arguments, option) is not None]
    if arguments.images and files:
        option = "--" + files[0].replace("_", "-")
        raise CommandError(f"the screens come from images or from files: {option} goes without"
                           " images")  # fmt: skip
    if not arguments.images and not files:
        raise CommandError("no screens: give images, or --chr and --nametable")
    given = [
        option
        for option in ("--sprites", "--sprite-frames", "--metasprite")
        if getattr(arguments, option[2:].replace("-", "_")) is not None
    ]
    if len(given) > 1:
        raise CommandError(f"{given[0]} and {given[1]} both give the metasprite: give one")
    if arguments.sprite_frames is not None:
        _frame_size(arguments.sprite_frames[1])


def input_files(arguments: argparse.Namespace) -> list[tuple[str, str]]:
    """(option, file name) of every file the command reads."""
    palette, sprite_palette = arguments.palette, arguments.sprite_palette
    lists = {
        "IMAGE": arguments.images,
        "--chr": [arguments.chr],
        "--nametable": arguments.nametable or [],
        "--palette-file": arguments.palette_file or [],
        "--sprites": arguments.sprites or [],
        "--sprite-frames": arguments.sprite_frames[:1] if arguments.sprite_frames else [],
        "--sprite-palette": [None if sprite_palette is None or "," in sprite_palette
                             else sprite_palette],
        "--metasprite": [
            arguments.metasprite + suffix for suffix in SPRITE_FILES.values()
        ] if arguments.metasprite is not None else [],
        "--master-palette": [arguments.master_palette],
        "--palette": [None if palette is None or "," in palette else palette],
    }  # fmt: skip
    return [(option, name) for option, names in lists.items() for name in names if name]


def default_output(arguments: argparse.Namespace) -> str:
    first = arguments.images[0] if arguments.images else arguments.nametable[0]
    return stem(first) + ".nes"


def run(arguments: argparse.Namespace) -> int | None:
    from palimar.cli.nametable import check_inputs_kept
    from palimar.cli.output import STDOUT, output_path, writing
    from palimar.rom import RomError, build_rom

    check_choices(arguments)
    named = input_files(arguments)
    inputs = [name for _, name in named]
    one_standard_input(named)
    target = default_output(arguments) if arguments.output is None else arguments.output
    if target != STDOUT:
        check_inputs_kept([output_path(target, default_output(arguments))], inputs)

    if arguments.images:
        pattern_table, screens = imported_screens(arguments)
    else:
        pattern_table, screens = screens_from_files(arguments)
    sprites = None
    if arguments.metasprite is not None:
        sprites = metasprite_files(arguments.metasprite, arguments.sprite_size)
    elif arguments.sprites is not None or arguments.sprite_frames is not None:
        sprites = imported_sprites(arguments)
    try:
        rom = build_rom(
            pattern_table,
            screens,
            sprites,
            at=arguments.at,
            frame_time=arguments.frame_time,
            screen_time=arguments.screen_time,
            rle_nametables=arguments.rle,
        )
    except RomError as error:
        sources = arguments.images or arguments.nametable
        culprit = "" if error.screen is None else f"'{sources[error.screen]}': "
        raise CommandError(f"{culprit}{error}") from None
    # A ROM this command wrote before is what a rebuild replaces.
    with writing(target, default_output(arguments), rom_advice=None) as file:
        file.write(rom.image)
        written = file.name
    kind = "NROM-128" if rom.capacity < 0x4000 else "NROM-256"
    count = len(screens)
    frames = "" if sprites is None else f", a metasprite of {len(sprites.frames)} frames"
    # Beside a ROM on standard output, the report goes to standard error.
    print(
        f"wrote {written}: {kind}, {count} screen{'s' * (count != 1)}{frames};"
        f" {rom.data_bytes:,} of {rom.capacity:,} bytes of PRG ROM used",
        file=sys.stderr if target == STDOUT else sys.stdout,
    )
    return None
