"""Whole screens of the console: nametables, attribute tables and sprites composed."""

from typing import Literal, SupportsIndex

import numpy as np
import numpy.typing as npt

# bytes, bytearray, memoryview or a one-dimensional uint8 array.
_Bytes = bytes | bytearray | memoryview | npt.NDArray[np.uint8]
_Picture = npt.NDArray[np.uint32]

def render_screen(
    pattern_tables: _Bytes,
    nametables: _Bytes,
    palette: _Bytes,
    oam: _Bytes | None = None,
    *,
    scroll: tuple[SupportsIndex, SupportsIndex] | list[SupportsIndex] | npt.NDArray[np.integer] = (
        0,
        0,
    ),
    mirroring: Literal["horizontal", "vertical"] = "horizontal",
    background_table: Literal[0, 1] = 0,
    sprite_table: Literal[0, 1] = 0,
    sprite_size: Literal[8, 16] = 8,
    sprite_limit: SupportsIndex | None = 8,
    show_left_background: bool = True,
    show_left_sprites: bool = True,
    rows: tuple[SupportsIndex, SupportsIndex] | None = None,
    out: _Picture | None = None,
    master_palette: npt.NDArray[np.uint32] | None = None,
) -> _Picture:
    """The 240 x 256 picture of the screen, drawn into ``out`` when given."""
