"""Drawn characters into metasprites: each picture's opaque pixels become hardware sprites
(tiles of a pattern table, sprite palettes, offsets and attributes) that draw it back exactly.
The work is palimar.importing.sprite_fit's; see docs/api/metasprites.md for the rules and how
the choice is made."""

from collections.abc import Buffer, Iterable
from dataclasses import dataclass
from typing import TYPE_CHECKING

from palimar.importing.sprite_fit import (
    HIDDEN,
    MAX_SPRITES,
    SCREEN_X,
    SCREEN_Y,
    SpriteFitError,
    fit_metasprites,
    split_frames,
)

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

__all__ = [
    "Metasprite",
    "SpriteFitError",
    "import_metasprite",
    "import_metasprites",
    "split_frames",
]

SpriteEntry = tuple[int, int, int, int]


@dataclass(frozen=True)
class Metasprite:
    """A frame's sprites, and the tiles and sprite palettes they draw with."""

    sprites: tuple[SpriteEntry, ...]  # (dx, dy, tile, attributes) in OAM order, the front first
    pattern_table: bytes  # 4,096 bytes: the tiles, then zeros
    tiles: int  # how many 8 x 8 tiles the pattern table holds
    palette: bytes  # 16 bytes of sprite palette RAM, $3F10 to $3F1F
    busiest_line: int  # the most sprites on one scanline
    size: int = 8  # 8 for 8 x 8 sprites, 16 for 8 x 16
    changed_pixels: int = 0  # pixels whose colour became the nearest master colour
    largest_difference: float = 0.0  # the largest CIEDE2000 difference of a changed pixel

    def oam(self, x: int, y: int) -> bytes:
        """The 256 bytes of OAM that show the metasprite with its origin at screen pixel
        (x, y): its sprites first, in order, every other entry hidden."""
        for name, value in (("x", x), ("y", y)):
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"{name} is an int, not {type(value).__name__}")
        data = bytearray(HIDDEN * MAX_SPRITES)
        for n, (dx, dy, tile, attributes) in enumerate(self.sprites):
            left, top = x + dx, y + dy
            if left not in SCREEN_X or top not in SCREEN_Y:
                raise ValueError(
                    f"sprite {n} would have its top-left at x={left} y={top} with the origin at"
                    f" ({x}, {y}): a sprite's top-left is at x 0 to 255 and y 1 to 239 (the"
                    " console draws a sprite one line below its OAM y)"
                )
            data[4 * n : 4 * n + 4] = bytes([top - 1, tile, attributes, left])
        return bytes(data)


def import_metasprites(
    pictures: Iterable[object],
    *,
    size: int = 8,
    origin: tuple[int, int] = (0, 0),
    transparent: int | None = None,
    palette: str | Buffer | None = None,
    master_palette: "npt.NDArray[np.uint32] | None" = None,
    nearest: bool = False,
    scale: int = 1,
    allow_overflow: bool = False,
) -> tuple[Metasprite, ...]:
    """The metasprites of several frames of animation, one a picture, sharing one pattern
    table and one set of sprite palettes; a SpriteFitError names the frame (``frame``)."""
    found = fit_metasprites(
        list(pictures),
        size,
        origin,
        transparent,
        palette,
        master_palette,
        nearest,
        scale,
        allow_overflow,
        several=True,
    )
    return tuple(Metasprite(*frame) for frame in found)


def import_metasprite(
    picture: object,
    *,
    size: int = 8,
    origin: tuple[int, int] = (0, 0),
    transparent: int | None = None,
    palette: str | Buffer | None = None,
    master_palette: "npt.NDArray[np.uint32] | None" = None,
    nearest: bool = False,
    scale: int = 1,
    allow_overflow: bool = False,
) -> Metasprite:
    """The sprites, tiles and sprite palettes that draw ``picture`` exactly; SpriteFitError
    when no metasprite draws it."""
    (found,) = fit_metasprites(
        [picture],
        size,
        origin,
        transparent,
        palette,
        master_palette,
        nearest,
        scale,
        allow_overflow,
    )
    return Metasprite(*found)
