"""A plain-Python account of a tile sheet: which colour number lands on which pixel, and the
colours that a palette and a master palette give those numbers.

Tiles are decoded here from their bit planes with NumPy, not through the module, so that the
sheets palimar draws can be judged against something that shares none of its code.
"""

import math

import numpy as np
from model import PALETTE

STACKED = {"8x8": 1, "8x16": 2}
"""Tiles in one cell of the sheet, top over bottom."""


def tile_numbers(bank):
    """(tiles, 8, 8) colour numbers: bit 7 of a row's byte is its leftmost pixel, the low
    plane gives bit 0 of the number and the plane eight bytes later bit 1."""
    planes = np.frombuffer(bank, np.uint8).reshape(-1, 2, 8)
    bits = np.unpackbits(planes, axis=2).reshape(-1, 2, 8, 8)
    return bits[:, 0] | bits[:, 1] << 1


def sheet_numbers(bank, columns=16, layout="8x8"):
    tiles = tile_numbers(bank)
    stacked = STACKED[layout]
    cells = math.ceil(len(tiles) / stacked)
    columns = min(columns, cells)
    rows = math.ceil(cells / columns)
    numbers = np.zeros((rows * 8 * stacked, columns * 8), np.uint8)
    for index, tile in enumerate(tiles):
        cell, part = divmod(index, stacked)
        row, column = divmod(cell, columns)
        y, x = (row * stacked + part) * 8, column * 8
        numbers[y : y + 8, x : x + 8] = tile
    return numbers


def master_of_pal(pal):
    """0xRRGGBB colours of the 64 triples of a .pal file."""
    return [int.from_bytes(pal[i : i + 3], "big") for i in range(0, 192, 3)]


def sheet_rgb(bank, palette, columns=16, scale=1, layout="8x8", master=PALETTE):
    """The sheet as (rows, columns, 3) bytes, each pixel ``scale`` x ``scale``."""
    colors = np.array([master[index] for index in palette], np.uint32)
    pixels = colors[sheet_numbers(bank, columns, layout)]
    rgb = np.stack([(pixels >> shift) & 0xFF for shift in (16, 8, 0)], axis=-1).astype(np.uint8)
    return rgb.repeat(scale, axis=0).repeat(scale, axis=1)


def recorded_place(bank, offset):
    """The text chunks of where a sheet's tiles came from: ``--bank`` (None if not given) and
    ``--offset`` as given, told as the 8 KiB bank of the first tile, the byte in it and, at a
    tile's start, the tile's number."""
    start = (bank or 0) * 8192 + offset
    place = {"palimar:bank": str(start // 8192), "palimar:offset": str(start % 8192)}
    if start % 16 == 0:
        place["palimar:first-tile"] = str(start // 16)
    return place
