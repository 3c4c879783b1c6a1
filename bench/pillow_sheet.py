"""A tile sheet as a user might write one with NumPy and Pillow: palimar sheet's defaults."""

import sys

import numpy as np
from PIL import Image

COLUMNS, SCALE = 16, int(sys.argv[3]) if len(sys.argv) > 3 else 2
COLORS = bytes.fromhex("000000 545454 989698 ECEEEC")  # palette 0F,00,10,30
planes = np.fromfile(sys.argv[1], np.uint8).reshape(-1, 2, 8, 1)
bits = np.unpackbits(planes, axis=3)
tiles = bits[:, 0] | bits[:, 1] << 1
rows = len(tiles) // COLUMNS
sheet = tiles.reshape(rows, COLUMNS, 8, 8).swapaxes(1, 2).reshape(rows * 8, COLUMNS * 8)
image = Image.fromarray(sheet.repeat(SCALE, axis=0).repeat(SCALE, axis=1), "P")
image.putpalette(COLORS)
image.save(sys.argv[2])
