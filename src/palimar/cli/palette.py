"""palimar palette: the 64 master-palette colours, as a table or as a file for paint programs."""

import argparse
import sys

from palimar.cli.command import load_master_palette

HELP = "print the 64 master-palette pixels, or write them for paint programs"
DESCRIPTION = (
    "Print the 64 master-palette pixels, 0xAARRGGBB, as a 4 x 16 table, or write them as a"
    " palette file: GIMP's (also read by Aseprite and Krita), Photoshop's colour table, or an"
    " emulator's 192-byte .pal."
)
EPILOG = (
    "Exit status: 0 when the palette is written; 2 for bad options or an unwritable output; 141"
    " when standard output is a pipe that was closed."
)

FORMAT_NAMES = {
    "txt": "the table of pixels",
    "gpl": "a GIMP palette",
    "act": "a Photoshop colour table",
    "pal": "a 192-byte .pal",
}
"""The formats, in the order of the help (their writers: palimar.formats.palette_files)."""
TABLE = "txt"
STDOUT = "-"


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--format",
        choices=list(FORMAT_NAMES),
        help="txt: the table; gpl: a GIMP palette; act: a Photoshop colour table (.act); pal:"
        " 64 RGB triples as emulators read them (default: from -o's ending, else txt)",
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="FILE",
        help="the file to write, - for standard output (default: standard output for txt and"
        " gpl, else palette.act or palette.pal here)",
    )
    parser.add_argument(
        "--master-palette",
        metavar="FILE.pal",
        help="the colours of a .pal file instead of the built-in ones",
    )


def chosen_format(arguments: argparse.Namespace) -> str:
    """--format, else the ending of -o where it names a format, else the table."""
    if arguments.format is not None:
        return str(arguments.format)
    output = arguments.output or ""
    ending = output.rpartition(".")[2].lower() if "." in output else ""
    return ending if ending in FORMAT_NAMES else TABLE


def run(arguments: argparse.Namespace) -> int | None:
    from palimar.cli.output import writing
    from palimar.formats.palette_files import FORMATS

    form = chosen_format(arguments)
    if arguments.master_palette is not None:
        pixels = [int(pixel) for pixel in load_master_palette(arguments.master_palette)]
    else:
        from palimar.tilvex import get_color

        pixels = [get_color(index) for index in range(64)]
    write, binary = FORMATS[form]
    data = write(pixels)
    if arguments.output in (None, STDOUT) and not binary:
        sys.stdout.write(data.decode("ascii"))  # as the table always was: to a terminal too
        return None
    with writing(arguments.output, f"palette.{form}") as file:
        file.write(data)
    report = f"wrote {file.name}: {FORMAT_NAMES[form]} of {len(pixels)} colours"
    print(report, file=sys.stderr if arguments.output == STDOUT else sys.stdout)
    return None
