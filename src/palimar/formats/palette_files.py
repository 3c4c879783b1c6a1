"""The master palette written for paint programs: GIMP's palette (which Aseprite and Krita
read too), Photoshop's colour table, an emulator's .pal, or palimar's own table of pixels.

Each writer takes the 64 opaque pixels (0xAARRGGBB) of the master-palette indices in order
and gives the file's bytes. Sizes and headers are the formats' own.
"""

from collections.abc import Callable, Sequence

ENTRIES = 64
TABLE_COLUMNS = 16
ACT_ENTRIES = 256
"""A Photoshop colour table always holds 256 RGB triples; a count after them says how many
are used."""
NO_TRANSPARENT_ENTRY = 0xFFFF
"""The colour table's transparent index when none of its entries is transparent."""


def _rgb(pixel: int) -> bytes:
    return (int(pixel) & 0xFFFFFF).to_bytes(3, "big")


def gpl(pixels: Sequence[int], name: str = "NES master palette") -> bytes:
    """A GIMP palette: a header, then a line "R G B<tab>NAME" for each entry, named by its
    master-palette index in hexadecimal."""
    lines = ["GIMP Palette", f"Name: {name}", f"Columns: {TABLE_COLUMNS}", "#"]
    for index, pixel in enumerate(pixels):
        red, green, blue = _rgb(pixel)
        lines.append(f"{red:3d} {green:3d} {blue:3d}\t{index:02X}")
    return ("\n".join(lines) + "\n").encode("ascii")


def act(pixels: Sequence[int]) -> bytes:
    """A Photoshop colour table of 772 bytes: 256 RGB triples (those after the 64 black),
    then the count of entries used and the transparent index (none), both big-endian."""
    triples = b"".join(_rgb(pixel) for pixel in pixels)
    padding = bytes(3 * (ACT_ENTRIES - len(pixels)))
    tail = len(pixels).to_bytes(2, "big") + NO_TRANSPARENT_ENTRY.to_bytes(2, "big")
    return triples + padding + tail


def pal(pixels: Sequence[int]) -> bytes:
    """An emulator's .pal file: 192 bytes, the 64 RGB triples in order."""
    return b"".join(_rgb(pixel) for pixel in pixels)


def table(pixels: Sequence[int]) -> bytes:
    """The 64 pixels as text, 0xAARRGGBB in hexadecimal, 16 to a row under their column."""
    header = "    " + " ".join(f"      +{column:X}" for column in range(TABLE_COLUMNS))
    rows = [header]
    for base in range(0, len(pixels), TABLE_COLUMNS):
        row = " ".join(f"{int(pixel):08X}" for pixel in pixels[base : base + TABLE_COLUMNS])
        rows.append(f"{base:02X}: {row}")
    return ("\n".join(rows) + "\n").encode("ascii")


FORMATS: dict[str, tuple[Callable[[Sequence[int]], bytes], bool]] = {
    "txt": (table, False),
    "gpl": (gpl, False),
    "act": (act, True),
    "pal": (pal, True),
}
"""Each format's writer, and whether its file is binary (never written to a terminal)."""
