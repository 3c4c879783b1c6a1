"""The text chunk of the screens that ``palimar screen`` writes: their palette RAM.

A screen drawn from data can then be turned back into the same data: ``palimar nametable``
tries the palette RAM recorded here before it chooses palettes of its own.
"""

import re

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    from collections.abc import Mapping

PALETTE_RAM_KEY = "palimar:palette-ram"
PALETTE_RAM_SIZES = (16, 32)
"""The background palettes, or all of palette RAM with the sprites' too."""
INDEX_MASK = 0x3F
"""Palette RAM holds six bits an entry: the master-palette index."""

_ENTRY = re.compile(r"[0-9A-Fa-f]{2}")


def screen_text(palette_ram: bytes) -> dict[str, str]:
    """The text chunks of a screen drawn with ``palette_ram``."""
    return {PALETTE_RAM_KEY: ",".join(f"{value & INDEX_MASK:02X}" for value in palette_ram)}


def text_chunks(png: bytes) -> dict[str, str]:
    """The tEXt chunks of the PNG file ``png``, keyword to text; {} for any other file, and
    as far as the chunks are whole for a damaged one (its pixels are refused elsewhere)."""
    from palimar.formats.png_chunks import SIGNATURE, chunks

    if not png.startswith(SIGNATURE):
        return {}
    text: dict[str, str] = {}
    for kind, body, _ in chunks(png):
        if kind == b"tEXt" and 0 in body:
            keyword, value = bytes(body).split(b"\0", 1)
            text.setdefault(keyword.decode("latin-1"), value.decode("latin-1"))
    return text


def recorded_palette_ram(text: "Mapping[str, str]") -> bytes | None:
    """The palette RAM that a screen's text records, or None where it records none (or
    something that is not palette RAM, which only a hand could have written)."""
    value = text.get(PALETTE_RAM_KEY)
    if value is None:
        return None
    entries = [entry.strip() for entry in value.split(",")]
    if len(entries) not in PALETTE_RAM_SIZES or not all(map(_ENTRY.fullmatch, entries)):
        return None
    return bytes(int(entry, 16) & INDEX_MASK for entry in entries)
