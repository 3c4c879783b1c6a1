"""Whole screens: ``palimar screen`` draws the console's screen, background and sprites, as a PNG.

The parts come from a dump of the PPU's address space (--ppu), or one by one: the pattern
tables from raw CHR data or an iNES ROM (--chr), the nametables from a .nam file
(--nametable) and palette RAM from a file of its bytes (--palette-file); the sprites from a
dump of object attribute memory (--oam). Without any of them the built-in sample screen is
drawn. The PPU's control and mask registers (--ctrl, --mask), or greyscale and colour
emphasis alone, say how.
"""

import argparse
import string
import sys
from collections import namedtuple

from palimar.banks import (
    BANK_BYTES,
    MAX_INPUT_BYTES,
    NOT_A_BANK,
    BankError,
    NoChrRom,
    read_bank,
    select,
)
from palimar.cli.command import (
    CommandError,
    add_scale_argument,
    bounded_int,
    load_master_palette,
    one_standard_input,
    pair_argument,
    read_input,
    stem,
)
from palimar.formats.ines import HeaderError
from palimar.formats.screen_text import screen_text
from palimar.sheet import enlarge

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

HELP = "draw the screen, nametables and sprites, into a PNG"
DESCRIPTION = (
    "Draw the console's screen, the background laid out by nametables and attribute tables and"
    " the sprites of object attribute memory, into a PNG. Without --ppu, --chr or --nametable,"
    " draw the built-in sample screen."
)
EPILOG = (
    "Exit status: 0 when the screen is written; 1 when there is nothing to draw (a ROM with CHR"
    " RAM); 2 for bad input or an unwritable output; 130 when interrupted before the output was"
    " replaced; 141 when standard output is a pipe that was closed."
)

TABLE_BYTES = 4096
PPU_DUMP_BYTES = 16384
WIDTH, HEIGHT = 256, 240

# Where the parts lie in a dump of the PPU's address space: start and length.
PPU_PARTS = {
    "pattern_tables": (0x0000, 0x2000),
    "nametables": (0x2000, 0x1000),  # all four, as the cartridge's mirroring shows them
    "palette": (0x3F00, 0x20),
}
# The sizes each part's file may have, and what they mean.
FILE_SIZES = {
    "--nametable": {1024: "one nametable", 2048: "two nametables", 4096: "four nametables"},
    "--palette-file": {16: "the background palettes", 32: "palette RAM"},
    "--oam": {256: "64 sprites"},
    "--ppu": {PPU_DUMP_BYTES: "the PPU's address space"},
}
GREY_PALETTE = bytes([0x0F, 0x00, 0x10, 0x30] * 8)
"""Palette RAM when none is given: black, greys and white in every palette."""
EMPHASIS_BITS = {"r": 1, "g": 2, "b": 4}
# The options that each register's bits set too: (render_screen's keyword, option, bits).
COVERED_OPTIONS = {
    "ctrl": [
        ("background_table", "--background-table", "bit 4"),
        ("sprite_table", "--sprite-table", "bit 3"),
        ("sprite_size", "--sprite-size", "bit 5"),
    ],
    "mask": [("greyscale", "--greyscale", "bit 0"), ("emphasis", "--emphasis", "bits 5 to 7")],
}


class Parts(namedtuple("Parts", ["pattern_tables", "nametables", "palette", "oam", "source"])):
    """The bytes of the screen's parts (``oam`` None for no sprites), and ``source``, where they
    came from in words, for the report."""

    __slots__ = ()


def read_part(option: str, name: str) -> bytes:
    """The file of an option whose size must be one of FILE_SIZES[option]."""
    sizes = FILE_SIZES[option]
    allowed = ", ".join(f"{size} ({meaning})" for size, meaning in sizes.items())
    data = read_input(name, max(sizes), f"{option} expects {allowed}")
    if len(data) not in sizes:
        raise CommandError(f"{option} '{name}' is {len(data)} bytes; expected {allowed}")
    return data


def chr_tables(name: str, bank: int) -> bytes:
    """Pattern tables from raw CHR data or an iNES ROM: its 8 KiB bank ``bank``, which may be a
    4 KiB pattern table alone when it is all there is."""
    try:
        tables: bytes = select(read_bank(read_input(name, MAX_INPUT_BYTES, NOT_A_BANK)), bank).data
    except NoChrRom as error:
        raise CommandError(f"'{name}': {error}: no tiles to show", status=1) from None
    except (BankError, HeaderError) as error:
        raise CommandError(f"--chr '{name}': {error}") from None
    if len(tables) not in (TABLE_BYTES, BANK_BYTES):
        raise CommandError(
            f"--chr '{name}': bank {bank} holds {len(tables)} bytes of CHR; a screen needs"
            f" {BANK_BYTES} (both pattern tables) or {TABLE_BYTES} (one for both)"
        )
    return tables


def gather_parts(arguments: argparse.Namespace) -> Parts:
    one_standard_input(
        [
            ("--ppu", arguments.ppu),
            ("--chr", arguments.chr),
            ("--nametable", arguments.nametable),
            ("--palette-file", arguments.palette_file),
            ("--oam", arguments.oam),
            ("--master-palette", arguments.master_palette),
        ]
    )
    oam = None if arguments.oam is None else read_part("--oam", arguments.oam)
    separate = [arguments.chr, arguments.chr_bank, arguments.nametable, arguments.palette_file]
    if arguments.ppu is not None:
        if any(given is not None for given in separate):
            raise CommandError(
                "--ppu gives every part: --chr, --chr-bank, --nametable and --palette-file go"
                " without it"
            )
        dump = read_part("--ppu", arguments.ppu)
        parts = {key: dump[start : start + size] for key, (start, size) in PPU_PARTS.items()}
        return Parts(**parts, oam=oam, source=f"the screen of PPU dump '{arguments.ppu}'")
    if all(given is None for given in separate):
        from palimar.sample_screen import SAMPLE_SCREEN

        sample = SAMPLE_SCREEN
        return Parts(sample.pattern_tables, sample.nametable, sample.palette,
                     sample.oam if oam is None else oam, "the built-in sample screen")  # fmt: skip
    if arguments.chr is None and arguments.chr_bank is not None:
        raise CommandError("--chr-bank needs --chr: it says which bank of that file to draw with")
    if arguments.chr is None or arguments.nametable is None:
        raise CommandError("--chr and --nametable are both needed (or --ppu for a whole dump)")
    palette = (
        GREY_PALETTE
        if arguments.palette_file is None
        else read_part("--palette-file", arguments.palette_file)
    )
    if oam is not None and len(palette) < 32:
        raise CommandError(
            f"--oam needs the sprite palettes: --palette-file '{arguments.palette_file}' holds"
            " only the background half (16 bytes of 32)"
        )
    return Parts(
        chr_tables(arguments.chr, arguments.chr_bank or 0),
        read_part("--nametable", arguments.nametable),
        palette,
        oam,
        f"the screen of '{arguments.nametable}'",
    )


def register_keywords(arguments: argparse.Namespace) -> dict[str, int | bool]:
    """render_screen's keywords of the registers and of the options they cover, as given;
    CommandError for a register given with an option that it sets."""
    keywords: dict[str, int | bool] = {}
    for register, covered in COVERED_OPTIONS.items():
        byte = getattr(arguments, register)
        if byte is not None:
            keywords[register] = byte
        for keyword, option, bits in covered:
            value = getattr(arguments, keyword)
            if value is None:
                continue
            if byte is not None:
                raise CommandError(f"--{register} sets {option} ({bits}): give one or the other")
            keywords[keyword] = value
    return keywords


def draw(parts: Parts, arguments: argparse.Namespace) -> "npt.NDArray[np.uint32]":
    from palimar._screen import render_screen

    keywords = register_keywords(arguments)
    master = None
    if arguments.master_palette is not None:
        # All eight blocks of a file that has them: the emphasis picks its own.
        master = load_master_palette(arguments.master_palette, blocks=True)
    return render_screen(
        parts.pattern_tables,
        parts.nametables,
        parts.palette,
        parts.oam,
        scroll=arguments.scroll,
        mirroring=arguments.mirroring,
        sprite_limit=None if arguments.all_sprites else 8,
        master_palette=master,
        # Each value is one that its option's choices or type allow, which the dict's type
        # cannot say keyword by keyword.
        **keywords,  # type: ignore[arg-type]
    )


def default_output(arguments: argparse.Namespace) -> str:
    """NAME-screen.png for the dump or nametable NAME.EXT, else screen.png."""
    name = arguments.ppu or arguments.nametable
    return "screen.png" if name is None else f"{stem(name)}-screen.png"


def _register_argument(text: str) -> int:
    digits = text[2:] if text[:2].lower() == "0x" else text
    if not 1 <= len(digits) <= 2 or any(digit not in string.hexdigits for digit in digits):
        raise argparse.ArgumentTypeError(
            f"a register is a byte in hexadecimal, 00 to FF, not '{text}'"
        )
    return int(digits, 16)


def _emphasis_argument(text: str) -> int:
    letters = text.lower()
    if not letters or len(set(letters)) != len(letters) or not set(letters) <= set(EMPHASIS_BITS):
        raise argparse.ArgumentTypeError(
            f"emphasis is letters r, g and b, each at most once, not '{text}'"
        )
    return sum(EMPHASIS_BITS[letter] for letter in letters)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    sources = parser.add_argument_group(
        "where the screen comes from (default: the sample screen; any file may be - for"
        " standard input)"
    )
    sources.add_argument("--ppu", metavar="DUMP", help="a 16 KiB dump of the PPU's address space")
    sources.add_argument("--chr", metavar="FILE", help="the pattern tables: raw CHR or an iNES ROM")
    sources.add_argument(
        "--chr-bank",
        type=bounded_int(0, 4095),
        metavar="N",
        help="the 8 KiB bank of --chr to draw with (default: 0)",
    )
    sources.add_argument(
        "--nametable",
        metavar="FILE",
        help="a .nam file of 1, 2 or 4 KiB: nametables with their attributes",
    )
    sources.add_argument(
        "--palette-file",
        metavar="FILE",
        help="palette RAM, 32 bytes (or the 16 of the background); default: greys",
    )
    sources.add_argument(
        "--oam", metavar="FILE", help="object attribute memory: 256 bytes, 64 sprites"
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="OUT.png",
        help="the PNG to write (default: NAME-screen.png, or screen.png)",
    )
    add_scale_argument(parser)
    parser.add_argument(
        "--scroll",
        type=pair_argument("a scroll", "pixels right and down"),
        default=(0, 0),
        metavar="X,Y",
        help="where the screen's top-left corner lies in the 512 x 480 world (default: 0,0)",
    )
    parser.add_argument(
        "--mirroring",
        choices=["horizontal", "vertical"],
        default="horizontal",
        help="how two nametables fill the world's four places (default: horizontal)",
    )
    # No defaults for the options that the registers cover: render_screen's own apply, and
    # None tells an option not given from one given beside its register.
    for part in ("background", "sprite"):
        parser.add_argument(
            f"--{part}-table",
            type=int,
            choices=[0, 1],
            help=f"the pattern table of the {part} tiles (default: 0)",
        )
    parser.add_argument(
        "--sprite-size",
        type=int,
        choices=[8, 16],
        help="8 x 8 or 8 x 16 sprites (default: 8)",
    )
    parser.add_argument(
        "--all-sprites",
        action="store_true",
        help="draw every sprite on a scanline, not only the first eight as the console does",
    )
    parser.add_argument(
        "--master-palette",
        metavar="FILE.pal",
        help="draw with the colours of a .pal file instead of the built-in ones: 64 (192 bytes),"
        " or 64 for each emphasis (1,536 bytes)",
    )
    registers = parser.add_argument_group(
        "the PPU's registers as the program wrote them, hexadecimal bytes 00 to FF, or greyscale"
        " and emphasis alone"
    )
    registers.add_argument(
        "--ctrl",
        type=_register_argument,
        metavar="XX",
        help="PPUCTRL ($2000): the base nametable (bits 0, 1), the sprite table (3), the"
        " background table (4) and 8 x 16 sprites (5), in place of those options",
    )
    registers.add_argument(
        "--mask",
        type=_register_argument,
        metavar="XX",
        help="PPUMASK ($2001): greyscale (bit 0), the left columns (1, 2), the background (3)"
        " and sprites (4) shown, emphasis (5 to 7: red, green, blue)",
    )
    registers.add_argument(
        "--greyscale",
        action="store_true",
        default=None,
        help="every palette RAM byte taken & 0x30, the grey column of the master palette",
    )
    registers.add_argument(
        "--emphasis",
        type=_emphasis_argument,
        metavar="LETTERS",
        help="colour emphasis: r, g, b or several of them (rgb for all three)",
    )


def make_screen(arguments: argparse.Namespace) -> str:
    """Carry out ``palimar screen``; the result is the line to print on success."""
    from palimar.cli.output import writing
    from palimar.formats.png import write_picture

    register_keywords(arguments)  # options at odds are refused before any file is read
    parts = gather_parts(arguments)
    picture = draw(parts, arguments)
    rom_advice = "name another file for the screen"
    with writing(arguments.output, default_output(arguments), rom_advice) as file:
        write_picture(file, enlarge(picture, arguments.scale), screen_text(parts.palette))
    size = f"{WIDTH * arguments.scale} x {HEIGHT * arguments.scale} pixels"
    return f"wrote {file.name}: {parts.source}, {size}"


def run(arguments: argparse.Namespace) -> int | None:
    from palimar.cli.output import STDOUT

    report = make_screen(arguments)
    print(report, file=sys.stderr if arguments.output == STDOUT else sys.stdout)
    return None
