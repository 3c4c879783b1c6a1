"""Pixel work for pictures of the NES: palette lookup, tile decoding and transparent blits."""

from palimar.tilvex import blit, get_color, render_tile

__all__ = ["blit", "get_color", "render_tile"]
