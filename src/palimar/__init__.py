"""Pixel work for pictures of the NES: palette lookup, tile decoding, transparent blits and
whole screens."""

# palimar.tilvex first: its import checks the interpreter and NumPy for both modules.
from palimar.tilvex import blit, get_color, render_tile  # noqa: I001
from palimar._screen import render_screen
from palimar.images import to_image

__all__ = ["__version__", "blit", "get_color", "render_screen", "render_tile", "to_image"]


def __getattr__(name: str) -> str:
    # The version is read from the installed metadata on first use, so that importing the
    # package does not load importlib.metadata and the email and socket modules behind it.
    if name == "__version__":
        import importlib.metadata

        return importlib.metadata.version("palimar")
    raise AttributeError(f"module 'palimar' has no attribute '{name}'")
