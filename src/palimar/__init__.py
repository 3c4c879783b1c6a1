"""Pixel work for pictures of the NES: palette lookup, tile decoding, transparent blits and
whole screens."""

import importlib.metadata  # noqa: I001

# palimar.tilvex first: its import checks the interpreter and NumPy for both modules.
from palimar.tilvex import blit, get_color, render_tile
from palimar._screen import render_screen
from palimar.images import to_image

__version__ = importlib.metadata.version("palimar")

__all__ = ["__version__", "blit", "get_color", "render_screen", "render_tile", "to_image"]
