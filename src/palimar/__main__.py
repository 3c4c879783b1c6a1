"""Command line: ``python -m palimar palette`` prints the master palette."""

import argparse
import sys

from palimar.tilvex import get_color

PALETTE_ROWS = 4
PALETTE_COLUMNS = 16


def print_palette() -> None:
    header = "    " + " ".join(f"      +{column:X}" for column in range(PALETTE_COLUMNS))
    print(header)
    for row in range(PALETTE_ROWS):
        base = row * PALETTE_COLUMNS
        pixels = " ".join(f"{get_color(base + column):08X}" for column in range(PALETTE_COLUMNS))
        print(f"{base:02X}: {pixels}")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="palimar", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("palette", help="print the 64 master-palette pixels as a 4 x 16 table")
    arguments = parser.parse_args(argv)
    if arguments.command == "palette":
        print_palette()
    return 0


if __name__ == "__main__":
    sys.exit(main())
