"""Pixel work for pictures of the NES: palette lookup, tile decoding, transparent blits and
whole screens."""

from palimar._screen import render_screen
from palimar.images import to_image
from palimar.tilvex import blit, get_color, render_tile

__all__ = ["blit", "get_color", "render_screen", "render_tile", "to_image"]
