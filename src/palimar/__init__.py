"""Pixel work for pictures of the NES: palette lookup, tile decoding and transparent blits."""

from palimar.tiles import decode_tiles, encode_tiles
from palimar.tilvex import blit, get_color, render_tile

__all__ = ["blit", "decode_tiles", "encode_tiles", "get_color", "render_tile"]
