"""Command line of palimar.

palimar palette      print the 64 master-palette pixels
palimar sheet [FILE] draw every tile of a CHR bank or iNES ROM into a PNG tile sheet
palimar chr IMAGE    turn a tile sheet back into CHR data, or write it into an iNES ROM
palimar screen       draw the console's screen, background and sprites, into a PNG
"""

import functools
import sys
from typing import TYPE_CHECKING

# Only this, before the handler of Ctrl-C is in place: the rest is imported in main().
from palimar import interrupts

if TYPE_CHECKING:
    from palimar.command import ArgumentParser

PALETTE_ROWS = 4
PALETTE_COLUMNS = 16
NEGATIVE_VALUES = ("--scroll",)
"""Options whose values may start with "-", as "--scroll -8,-8" does."""


def print_palette() -> None:
    from palimar.tilvex import get_color

    header = "    " + " ".join(f"      +{column:X}" for column in range(PALETTE_COLUMNS))
    print(header)
    for row in range(PALETTE_ROWS):
        base = row * PALETTE_COLUMNS
        pixels = " ".join(f"{get_color(base + column):08X}" for column in range(PALETTE_COLUMNS))
        print(f"{base:02X}: {pixels}")


# Built once a process: a program that calls main() again and again (the tests do) pays for
# argparse's construction once.
@functools.cache
def build_parser() -> "ArgumentParser":
    from palimar import chr_command, screen, sheet
    from palimar.command import ArgumentParser, VersionAction

    parser = ArgumentParser(
        prog="palimar",
        description="Pictures of the NES: the master palette, tile sheets, whole screens, and"
        " tile sheets turned back into CHR data.",
    )
    parser.add_argument(
        "--version", action=VersionAction, help="show program's version number and exit"
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    commands.add_parser(
        "palette",
        help="print the 64 master-palette pixels as a 4 x 16 table",
        description="Print the 64 master-palette pixels, 0xAARRGGBB, as a 4 x 16 table.",
    )
    sheet_parser = commands.add_parser(
        "sheet",
        help="draw every 8 x 8 tile of CHR data or an iNES ROM into a PNG",
        description="Draw every 8 x 8 tile of raw CHR data or of an iNES ROM's CHR ROM (NES 2.0,"
        " iNES 1.0 or archaic header) into an indexed PNG tile sheet. Without FILE, draw the"
        " built-in sample bank.",
        epilog="Exit status: 0 when the sheet is written; 1 when there is nothing to draw (a ROM"
        " with CHR RAM); 2 for bad input or options, or an unwritable output; 130 when"
        " interrupted before the output was replaced; 141 when standard output is a pipe that"
        " was closed.",
    )
    sheet.add_arguments(sheet_parser)
    chr_parser = commands.add_parser(
        "chr",
        help="turn a tile sheet image back into CHR data, or write it into an iNES ROM",
        description="Turn a tile sheet image back into raw CHR data, exactly: every block of"
        " N x N pixels one colour, every colour one of the palette's four. A sheet written by"
        " palimar sheet needs no options. With --into, write the tiles into the CHR ROM of an"
        " iNES image.",
        epilog="Exit status: 0 when the tiles are written; 1 when Pillow is missing; 2 for an"
        " image that cannot be read back exactly, bad options or an unwritable output, in"
        " which case nothing is written; 130 when interrupted before anything was replaced;"
        " 141 when standard output is a pipe that was closed.",
    )
    chr_command.add_arguments(chr_parser)
    screen_parser = commands.add_parser(
        "screen",
        help="draw the screen, nametables and sprites, into a PNG",
        description="Draw the console's screen, the background laid out by nametables and"
        " attribute tables and the sprites of object attribute memory, into a PNG. Without"
        " --ppu, --chr or --nametable, draw the built-in sample screen.",
        epilog="Exit status: 0 when the screen is written; 1 when there is nothing to draw (a"
        " ROM with CHR RAM); 2 for bad input or an unwritable output; 130 when interrupted"
        " before the output was replaced; 141 when standard output is a pipe that was"
        " closed.",
    )
    screen.add_arguments(screen_parser)
    return parser


def joined_values(argv: list[str]) -> list[str]:
    """``argv`` with "--scroll -8,-8" as "--scroll=-8,-8", which argparse would take for two
    options."""
    joined: list[str] = []
    for argument in argv:
        if joined and joined[-1] in NEGATIVE_VALUES and argument.startswith("-"):
            joined[-1] += "=" + argument
        else:
            joined.append(argument)
    return joined


def main(argv: list[str] | None = None) -> int:
    with interrupts.handled():
        try:
            with interrupts.held():
                interrupts.moment("imports")
                from palimar import chr_command, command, screen, sheet
            given = sys.argv[1:] if argv is None else argv
            arguments = build_parser().parse_args(joined_values(given))
            if arguments.command == "palette":
                return command.run_command("palette", print_palette, quiet_pipe=True)
            commands = {"sheet": sheet.run, "chr": chr_command.run, "screen": screen.run}
            return command.run_command(
                arguments.command, lambda: commands[arguments.command](arguments)
            )
        except KeyboardInterrupt:
            interrupts.finishing()
            print("palimar: interrupted", file=sys.stderr)
            return interrupts.INTERRUPTED


if __name__ == "__main__":
    sys.exit(main())
