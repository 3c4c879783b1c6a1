"""palimar palette: the 64 master-palette pixels as a table."""

import argparse

HELP = "print the 64 master-palette pixels as a 4 x 16 table"
DESCRIPTION = "Print the 64 master-palette pixels, 0xAARRGGBB, as a 4 x 16 table."
EPILOG = None

PALETTE_ROWS = 4
PALETTE_COLUMNS = 16


def print_palette() -> None:
    from palimar.tilvex import get_color

    header = "    " + " ".join(f"      +{column:X}" for column in range(PALETTE_COLUMNS))
    print(header)
    for row in range(PALETTE_ROWS):
        base = row * PALETTE_COLUMNS
        pixels = " ".join(f"{get_color(base + column):08X}" for column in range(PALETTE_COLUMNS))
        print(f"{base:02X}: {pixels}")


def add_arguments(parser: argparse.ArgumentParser) -> None:
    """The command takes no arguments."""


def run(arguments: argparse.Namespace) -> int | None:
    print_palette()
    return None
