"""Pictures into screens: a picture that keeps to the console's rules becomes the tiles, the
nametable with its attribute table and the background palettes that draw it back exactly.
The work is screen_fit.py's; see docs/api/screen-import.md."""

from collections.abc import Buffer, Iterable
from dataclasses import dataclass
from typing import TYPE_CHECKING

from palimar.importing.screen_fit import ScreenFitError, fit_screens

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

__all__ = ["ScreenData", "ScreenFitError", "import_screen", "import_screens"]


@dataclass(frozen=True, repr=False)
class ScreenData:
    """A screen's data: the tiles, the nametable with its attributes, and palette RAM. Its
    repr is short: the tiles, the palette in hexadecimal and the sizes of the bytes."""

    pattern_table: bytes  # 4,096 bytes: the tiles in order, then zeros
    nametable: bytes  # 1,024 bytes: 960 tile numbers row by row, then the attribute table
    palette: bytes  # 16 bytes of background palette RAM, $3F00 to $3F0F
    tiles: int  # how many tiles the pattern table holds
    changed_pixels: int = 0  # pixels whose colour became the nearest master colour
    largest_difference: float = 0.0  # the largest CIEDE2000 difference of a changed pixel

    def __repr__(self) -> str:
        nearest = (
            f", changed_pixels={self.changed_pixels},"
            f" largest_difference={self.largest_difference:.2f}"
            if self.changed_pixels
            else ""
        )
        return (
            f"ScreenData(tiles={self.tiles}, palette='{self.palette.hex(' ').upper()}',"
            f" pattern_table=<{len(self.pattern_table):,} bytes>,"
            f" nametable=<{len(self.nametable):,} bytes>{nearest})"
        )


def import_screens(
    pictures: Iterable[object],
    *,
    palette: str | Buffer | None = None,
    backdrop: int | None = None,
    master_palette: "npt.NDArray[np.uint32] | None" = None,
    nearest: bool = False,
    scale: int | None = None,
    tiles: Buffer | None = None,
    first_tile: int = 0,
    blank_tile: bool = False,
) -> tuple[ScreenData, ...]:
    """The data of several screens that share one pattern table: each picture as for
    ``import_screen``, the fewest tiles sought over all the pictures together (see
    docs/design/screen-import.md), the 256 tiles shared by all. A ScreenFitError names the picture
    (``picture``, counted from 0)."""
    found = fit_screens(
        list(pictures), palette, backdrop, master_palette, nearest, scale, True,
        tiles, first_tile, blank_tile,
    )  # fmt: skip
    return tuple(ScreenData(*screen) for screen in found)


def import_screen(
    picture: object,
    *,
    palette: str | Buffer | None = None,
    backdrop: int | None = None,
    master_palette: "npt.NDArray[np.uint32] | None" = None,
    nearest: bool = False,
    scale: int | None = None,
    tiles: Buffer | None = None,
    first_tile: int = 0,
    blank_tile: bool = False,
) -> ScreenData:
    """The tiles, nametable and palette RAM that draw ``picture`` exactly (see
    docs/api/screen-import.md); ScreenFitError when no screen draws it.

    ``picture`` is an array of 0xAARRGGBB pixels, an RGB or RGBA array, or a Pillow image, of
    256 x 240 or 256 x 224 pixels (the NTSC area) at ``scale`` (None: the one its size
    leaves). ``tiles`` is a pattern table whose drawn tiles keep their numbers and are reused;
    new tiles fill its all-zero tiles from ``first_tile`` on, and ``blank_tile`` keeps tile 0
    the all-zero tile (see docs/api/artwork.md)."""
    (found,) = fit_screens(
        [picture], palette, backdrop, master_palette, nearest, scale, False,
        tiles, first_tile, blank_tile,
    )  # fmt: skip
    return ScreenData(*found)
