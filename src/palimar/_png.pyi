"""The compiled half of palimar.formats.png_pixels: inflated PNG scanlines into pixels.

What is not read is answered with the reason, as a str, so that the caller can turn to Pillow.
"""

from collections.abc import Buffer

def header(ihdr: Buffer, /) -> tuple[int, int, int] | str:
    """(width, height, bytes of the inflated scanlines) of IHDR's body, or why not read."""

def pixels(
    ihdr: Buffer,
    scanlines: Buffer,
    plte: Buffer | None,
    trns: Buffer | None,
    out: Buffer | None = None,
    /,
) -> bytes | str | None:
    """The native 0xAARRGGBB pixels as bytes, or written into out and None; or why not read."""
