"""Pixel work for pictures of the NES: palette lookup, tile decoding, transparent blits,
whole screens, and CHR data as colour numbers and back."""

# The compiled module first: without NumPy, its own import error is the one to see; it
# checks the interpreter and NumPy for both compiled modules.
from palimar.tilvex import blit, get_color, render_tile

# isort: split
from palimar._screen import render_screen
from palimar.images import to_image
from palimar.tiles import decode_tiles, encode_tiles

__all__ = [
    "__version__",
    "blit",
    "decode_tiles",
    "encode_tiles",
    "get_color",
    "render_screen",
    "render_tile",
    "to_image",
]


def __getattr__(name: str) -> str:
    # The version is read from the installed metadata on first use, so that importing the
    # package does not load importlib.metadata and the email and socket modules behind it.
    if name == "__version__":
        import importlib.metadata

        return importlib.metadata.version("palimar")
    raise AttributeError(f"module 'palimar' has no attribute '{name}'")
