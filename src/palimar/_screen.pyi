"""Whole screens of the console: nametables, attribute tables and sprites composed, and the
events of the status register."""

from typing import Any, ClassVar, Literal, SupportsIndex, final

import numpy as np
import numpy.typing as npt
from _typeshed import structseq

# bytes, bytearray, memoryview or a one-dimensional uint8 array.
_Bytes = bytes | bytearray | memoryview | npt.NDArray[np.uint8]
_Picture = npt.NDArray[np.uint32]
_Scroll = tuple[SupportsIndex, SupportsIndex] | list[SupportsIndex] | npt.NDArray[np.integer]
_Emphasis = Literal[0, 1, 2, 3, 4, 5, 6, 7]

@final
class ScreenEvents(structseq[Any], tuple[tuple[int, int] | None, int | None]):
    """What the console's status register reports of a screen."""

    __match_args__: ClassVar[tuple[Literal["sprite_zero_hit"], Literal["overflow_row"]]]
    @property
    def sprite_zero_hit(self) -> tuple[int, int] | None: ...
    @property
    def overflow_row(self) -> int | None: ...

def render_screen(
    pattern_tables: _Bytes,
    nametables: _Bytes,
    palette: _Bytes,
    oam: _Bytes | None = None,
    *,
    scroll: _Scroll = (0, 0),
    mirroring: Literal["horizontal", "vertical"] = "horizontal",
    background_table: Literal[0, 1] = 0,
    sprite_table: Literal[0, 1] = 0,
    sprite_size: Literal[8, 16] = 8,
    sprite_limit: SupportsIndex | None = 8,
    show_left_background: bool = True,
    show_left_sprites: bool = True,
    show_background: bool = True,
    show_sprites: bool = True,
    greyscale: bool = False,
    emphasis: _Emphasis = 0,
    ctrl: SupportsIndex | None = None,
    mask: SupportsIndex | None = None,
    rows: tuple[SupportsIndex, SupportsIndex] | None = None,
    out: _Picture | None = None,
    master_palette: npt.NDArray[np.uint32] | None = None,
) -> _Picture:
    """The 240 x 256 picture of the screen, drawn into ``out`` when given."""

def screen_events(
    pattern_tables: _Bytes,
    nametables: _Bytes,
    palette: _Bytes,
    oam: _Bytes | None = None,
    *,
    scroll: _Scroll = (0, 0),
    mirroring: Literal["horizontal", "vertical"] = "horizontal",
    background_table: Literal[0, 1] = 0,
    sprite_table: Literal[0, 1] = 0,
    sprite_size: Literal[8, 16] = 8,
    sprite_limit: SupportsIndex | None = 8,
    show_left_background: bool = True,
    show_left_sprites: bool = True,
    show_background: bool = True,
    show_sprites: bool = True,
    greyscale: bool = False,
    emphasis: _Emphasis = 0,
    ctrl: SupportsIndex | None = None,
    mask: SupportsIndex | None = None,
    rows: tuple[SupportsIndex, SupportsIndex] | None = None,
    master_palette: npt.NDArray[np.uint32] | None = None,
) -> ScreenEvents:
    """The sprite-0 hit and the sprite overflow of the screen that render_screen would draw."""

def row_loops_in_use() -> tuple[str, str, str, int, int]:
    """(loops, chosen_by, vendor, family, model): the row loops that the pixel core runs, what
    chose them ("cpu", "PALIMAR_ROW_LOOPS" or "build") and the CPU."""
