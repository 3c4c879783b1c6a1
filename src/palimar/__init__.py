"""Pixel work for pictures of the NES: palette lookup, tile decoding and transparent blits."""

from palimar.tilvex import blit, get_color, render_tile

__all__ = ["__version__", "blit", "get_color", "render_tile"]


def __getattr__(name: str) -> str:
    # The version is read from the installed package's metadata when it is first asked for,
    # so that importing palimar does not import importlib.metadata and all that it needs.
    if name == "__version__":
        from importlib.metadata import version

        return version("palimar")
    raise AttributeError(f"module 'palimar' has no attribute '{name}'")
