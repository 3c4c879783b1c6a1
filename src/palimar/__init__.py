"""Pixel work for pictures of the NES: palette lookup, tile decoding and transparent blits."""

import importlib.metadata

from palimar.tilvex import blit, get_color, render_tile

__version__ = importlib.metadata.version("palimar")

__all__ = ["__version__", "blit", "get_color", "render_tile"]
