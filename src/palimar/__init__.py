"""Pixel work for pictures of the NES: palette lookup, tile decoding and transparent blits."""

import importlib.metadata

# The compiled module first: without NumPy, its own import error is the one to see.
from palimar.tilvex import blit, get_color, render_tile

# isort: split
from palimar.tiles import decode_tiles, encode_tiles

__version__ = importlib.metadata.version("palimar")

__all__ = ["__version__", "blit", "decode_tiles", "encode_tiles", "get_color", "render_tile"]
