"""What the page of palimar view shows, drawn by the package's own code, and what lies under a
point of it.

The page does not draw: it shows the pixels drawn here, so that a sheet is what ``palimar
sheet`` draws (``draw_numbers`` in the colours of ``sheet_colors``) and a screen what ``palimar
screen`` draws (``render_screen``), pixel for pixel, with no second implementation of their
rules to keep in step. Where a point of a picture lies in the tiles and nametables is worked
out here too, for the same reason.
"""

from collections import namedtuple
from collections.abc import Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from palimar.banks import BANK_BYTES, TILE_BYTES, Bank, BankError, select
from palimar.cli.screen import GREY_PALETTE, HEIGHT, TABLE_BYTES, WIDTH
from palimar.sheet import LAYOUTS, TILE_SIZE, draw_numbers, sheet_colors

Picture = npt.NDArray[np.uint32]

NAMETABLE_BYTES = 1024
COLUMNS = WIDTH // 8
ATTRIBUTE_OFFSET = COLUMNS * HEIGHT // 8
"""A nametable is 32 x 30 tile numbers, then its attribute table."""
WORLD_WIDTH, WORLD_HEIGHT = 2 * WIDTH, 2 * HEIGHT
AREA_TILES = 4
"""An attribute byte covers 4 x 4 tiles, in four areas of 2 x 2 tiles with a palette each."""
PLACES = {
    1024: {"horizontal": (0, 0, 0, 0), "vertical": (0, 0, 0, 0)},
    2048: {"horizontal": (0, 0, 1, 1), "vertical": (0, 1, 0, 1)},
    4096: {"horizontal": (0, 1, 2, 3), "vertical": (0, 1, 2, 3)},
}
"""The nametable of the file shown in each of the world's four places ($2000, $2400, $2800,
$2C00), by the file's size and the mirroring: as render_screen places them."""
MIRRORINGS = ("horizontal", "vertical")
SPRITE_SIZES = (8, 16)
OAM_SPRITES = 64

SheetPlace = namedtuple("SheetPlace", ["tile", "x", "y"])
"""A point of a sheet: the tile there, counted in the CHR drawn, and the pixel of that tile."""
ScreenPlace = namedtuple(
    "ScreenPlace", ["place", "nametable", "column", "row", "tile", "area", "palette"]
)
"""A point of a screen: the world's place ($2000 ... as 0 to 3), the nametable of the file
there, the tile's column and row in it, its number, its attribute area (column, row of 16 x 16
pixel areas) and that area's palette."""


def bank_tiles(chr_data: bytes, bank: int) -> bytes:
    """8 KiB bank ``bank`` of CHR data (the last may be shorter); LookupError past the end."""
    try:
        return bytes(select(Bank(chr_data, "the"), bank).data)
    except BankError as error:
        raise LookupError(str(error)) from None


def pattern_tables(chr_data: bytes, bank: int) -> bytes:
    """The pattern tables of a screen from bank ``bank``: 8 KiB, or 4 KiB used for both, as
    palimar screen --chr takes them; ValueError for a bank of another size."""
    tables = bank_tiles(chr_data, bank)
    if len(tables) not in (TABLE_BYTES, BANK_BYTES):
        raise ValueError(
            f"bank {bank} holds {len(tables):,} bytes of CHR; a screen needs {BANK_BYTES:,}"
            f" (both pattern tables) or {TABLE_BYTES:,} (one for both)"
        )
    return tables


def colored(numbers: npt.NDArray[np.uint8], colors: list[int]) -> Picture:
    """The pixels of colour numbers: the colours that a sheet's PNG gives them."""
    return np.asarray(colors, np.uint32)[numbers]


def sheet(
    tiles: bytes, columns: int, layout: str, palette: Sequence[int], master: Picture | None
) -> Picture:
    """The tile sheet of ``tiles`` as palimar sheet draws it at scale 1."""
    return colored(draw_numbers(tiles, columns, layout), sheet_colors(palette, master))


def sheet_place(x: int, y: int, tile_count: int, columns: int, layout: str) -> SheetPlace | None:
    """The tile at pixel (x, y) of the sheet of ``tile_count`` tiles drawn in ``columns`` cells
    of ``layout``, or None off its tiles."""
    stacked = LAYOUTS[layout]
    cells = -(-tile_count // stacked)
    columns = max(1, min(columns, cells))  # as sheet_shape narrows a short sheet
    cell_height = TILE_SIZE * stacked
    if not (0 <= x < columns * TILE_SIZE and y >= 0):
        return None
    cell = y // cell_height * columns + x // TILE_SIZE
    tile = cell * stacked + y % cell_height // TILE_SIZE
    if tile >= tile_count:
        return None
    return SheetPlace(tile, x % TILE_SIZE, y % TILE_SIZE)


def screen(
    tables: bytes,
    nametables: bytes,
    palette: bytes | None,
    oam: bytes | None,
    master: Picture | None,
    **keywords: Any,
) -> Picture:
    """The screen as palimar screen draws it at scale 1: ``keywords`` are render_screen's."""
    from palimar._screen import render_screen

    palette = GREY_PALETTE if palette is None else palette
    if oam is not None and len(palette) < len(GREY_PALETTE):
        raise ValueError("sprites need the sprite palettes: 32 bytes of palette RAM, not 16")
    return render_screen(tables, nametables, palette, oam, master_palette=master, **keywords)


def sprites(
    tables: bytes, palette: bytes | None, oam: bytes, master: Picture | None, **keywords: Any
) -> Picture:
    """Every sprite of ``oam`` over the backdrop, with no background and no sprite limit."""
    blank = bytes(NAMETABLE_BYTES)
    return screen(
        tables, blank, palette, oam, master, show_background=False, sprite_limit=None, **keywords
    )


def screen_place(
    nametables: bytes, mirroring: str, scroll: tuple[int, int], x: int, y: int
) -> ScreenPlace:
    """What lies under pixel (x, y) of the screen of ``nametables`` at ``scroll``."""
    world_x, world_y = (scroll[0] + x) % WORLD_WIDTH, (scroll[1] + y) % WORLD_HEIGHT
    place = (world_x >= WIDTH) + 2 * (world_y >= HEIGHT)
    nametable = PLACES[len(nametables)][mirroring][place]
    column, row = world_x % WIDTH // TILE_SIZE, world_y % HEIGHT // TILE_SIZE
    base = nametable * NAMETABLE_BYTES
    tile = nametables[base + row * COLUMNS + column]
    attribute = nametables[
        base + ATTRIBUTE_OFFSET + row // AREA_TILES * (COLUMNS // AREA_TILES) + column // AREA_TILES
    ]
    shift = row % AREA_TILES // 2 * 4 + column % AREA_TILES // 2 * 2
    area = (column // 2, row // 2)
    return ScreenPlace(place, nametable, column, row, tile, area, attribute >> shift & 3)


def rgba(picture: Picture) -> bytes:
    """The pixels as a canvas's ImageData holds them: red, green, blue, alpha bytes."""
    channels = np.ascontiguousarray(picture, "<u4").view(np.uint8).reshape(*picture.shape, 4)
    return channels[..., [2, 1, 0, 3]].tobytes()


def tile_offset(chr_offset: int, bank: int, tile: int) -> int:
    """The byte of the file where tile ``tile`` of bank ``bank`` of its CHR starts."""
    return chr_offset + bank * BANK_BYTES + tile * TILE_BYTES


HIDDEN_SPRITE = bytes([0xFF, 0, 0, 0])
"""An OAM entry below the screen, which draws nothing."""


def metasprite_origin(
    frames: Sequence[Sequence[tuple[int, int, int, int]]], size: int
) -> tuple[int, int]:
    """Where the origin of every frame goes on the screen: the box that all of them cover
    centred (kept there from frame to frame, so that the character does not jump), its corner
    kept on the screen."""
    sprites = [sprite for frame in frames for sprite in frame]
    if not sprites:
        return WIDTH // 2, HEIGHT // 2
    left = min(dx for dx, *_ in sprites)
    top = min(dy for _, dy, *_ in sprites)
    right = max(dx for dx, *_ in sprites) + TILE_SIZE
    bottom = max(dy for _, dy, *_ in sprites) + size
    x = max(-left, (WIDTH - left - right) // 2)
    y = max(1 - top, (HEIGHT - top - bottom) // 2)  # a sprite shows a line below its OAM y
    return x, y


def metasprite_oam(
    frames: Sequence[Sequence[tuple[int, int, int, int]]], frame: int, size: int
) -> bytes:
    """The OAM of frame ``frame`` at metasprite_origin: its sprites in order, the rest hidden;
    a sprite that falls off the screen is hidden too."""
    x, y = metasprite_origin(frames, size)
    oam = bytearray()
    for dx, dy, tile, attributes in frames[frame]:
        left, top = x + dx, y + dy
        if 0 <= left < WIDTH and 1 <= top < HEIGHT:
            oam += bytes([top - 1, tile, attributes, left])
        else:
            oam += HIDDEN_SPRITE
    return bytes(oam) + HIDDEN_SPRITE * (OAM_SPRITES - len(frames[frame]))
