"""Pixel work for pictures of the NES: palette lookup, tile decoding and transparent blits."""

import importlib.metadata

from palimar.tiles import decode_tiles, encode_tiles
from palimar.tilvex import blit, get_color, render_tile

__version__ = importlib.metadata.version("palimar")

__all__ = ["__version__", "blit", "decode_tiles", "encode_tiles", "get_color", "render_tile"]
