"""The compiled search of palimar.importing.screens: pictures of master-palette entries into the
data of screens, on buffers and bytes."""

from collections.abc import Buffer, Sequence
from typing import Any

def master_entries(master_palette: Buffer | None, /) -> tuple[tuple[int, ...], bytes]:
    """The 64 colours 0xRRGGBB and the entry the data uses for the colour of each."""

def entries(keys: Buffer, master_palette: Buffer | None, /) -> tuple[bytes, int, int]:
    """Each pixel's data entry (64 where not a master colour), how many are not, and the
    first pixel of alpha below 255 (-1 for none)."""

def import_screens(
    pictures: Sequence[Buffer],
    table: Buffer | None,
    backdrop: int | None,
    tiles: Buffer | None = None,
    first_tile: int = 0,
    blank_tile: bool = False,
    /,
) -> tuple[Any, ...]:
    """('ok', pattern_table, tiles, ((nametable, palette), ...)), or the first reason why not:
    (reason, picture, ((area, colours), ...), tiles needed, whether earlier pictures had
    tiles). ``tiles`` is a pattern table whose drawn tiles are kept at their numbers, new ones
    filling its all-zero tiles from ``first_tile`` on (tile 0 kept blank with ``blank_tile``);
    all three or none."""
