"""Reading a tile sheet image back into colour numbers, exactly or not at all.

The image is a grid of tiles, each pixel of a tile drawn as a scale × scale block of one
colour. Every block must be one colour, and every colour one of the four of the palette (or,
with no palette given, one of the image's own four at most); anything else is refused with
the place and colour of the first pixel that does not fit, since a guess would change the
tiles silently.
"""

import re
import warnings
from collections import namedtuple
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, BinaryIO

import numpy as np
import numpy.typing as npt

from palimar.banks import BANK_BYTES, MAX_INPUT_BYTES, TILE_BYTES
from palimar.sheet import (
    LAYOUTS,
    MAX_SCALE,
    MAX_SHEET_PIXELS,
    TILE_SIZE,
    parse_palette,
    sheet_shape,
)

if TYPE_CHECKING:
    from PIL.Image import Image as PillowImage

MAX_IMAGE_PIXELS = MAX_SHEET_PIXELS
"""The largest image read: the largest sheet that ``palimar sheet`` draws."""

TRANSPARENT = 1 << 24
"""The key of a pixel whose alpha is 0, which is colour number 0 whatever its RGB."""

READ_MODES = {"1", "L", "LA", "P", "PA", "RGB", "RGBA", "RGBX"}
"""Pillow modes whose pixels are 8-bit colours, read through conversion to RGBA; the others
(16-bit and 32-bit grey, floats, premultiplied alpha, CMYK, YCbCr, LAB, HSV) have no exact RGB
to compare."""

NUMBERED_ENTRIES = 4
"""An indexed image whose pixels use only its first this many palette entries holds colour
numbers as its indices, however long its palette: paint programs pad theirs to 256."""
SHOWN_BLOCKS = 2
"""The blocks that are not one colour named in a message, before "and N more"."""
FEW_SPOILT = 16
"""An image reads at a scale "except a few blocks" where at most one block in this many, of the
tiles drawn at that scale, is not one colour: an edit made with a pencil of one pixel."""

HELD_COLORS: dict[str, Callable[[int], bool]] = {
    "1": lambda color: color in (0x000000, 0xFFFFFF),
    "L": lambda color: color == (color & 0xFF) * 0x010101,
    "LA": lambda color: color == (color & 0xFF) * 0x010101,
}
"""The colours that an image of each of these modes can hold; one converted into them from
other colours has lost which pixel was which."""

METADATA_PREFIX = "palimar:"

Keys = npt.NDArray[np.uint32]
Describe = Callable[[int], str]


class ImageError(ValueError):
    """An image that cannot be read back exactly; the message, one line, says why."""


@dataclass(frozen=True)
class SheetText:
    """What ``palimar sheet`` records in a sheet's text metadata; None where it is missing."""

    colors: tuple[int, int, int, int] | None = None  # 0xRRGGBB, backdrop first
    palette: tuple[int, int, int, int] | None = None  # the master-palette indices drawn
    scale: int | None = None
    tiles: int | None = None
    layout: str | None = None
    bank: int | None = None  # the 8 KiB bank of the CHR data that the first tile is in
    offset: int | None = None  # the first tile's byte in that bank
    first_tile: int | None = None  # its number in the CHR data, where it starts a tile
    recorded: bool = False  # whether the image has any palimar text chunk at all


@dataclass(frozen=True)
class SheetImage:
    """An image read for its tiles: the keys of its pixels and what else tells how to read it."""

    name: str
    keys: Keys
    text: SheetText
    mode: str
    # The indices of an indexed image whose pixels use only entries 0 to NUMBERED_ENTRIES - 1,
    # whose clear pixels (if any) are all of entry 0, and the colours of those entries (of as
    # many as it has); None and () for any other image.
    indices: Keys | None = None
    entries: tuple[int, ...] = ()

    def holds(self, color: int) -> bool:
        """Whether a pixel of this image's mode can be ``color`` (0xRRGGBB)."""
        held = HELD_COLORS.get(self.mode)
        return held is None or held(color)


def describe(key: int) -> str:
    return "transparent" if key == TRANSPARENT else f"{key:06X}"


def describe_index(index: int) -> str:
    return f"palette entry {index}"


def _shown(value: str, most: int = 40) -> str:
    """A text chunk's value for a message: quoted, and cut short if it is long."""
    return f"'{value}'" if len(value) <= most else f"'{value[:most]}...' ({len(value)} characters)"


def _text_int(text: dict[str, str], name: str, low: int, high: int) -> int | None:
    value = text.get(METADATA_PREFIX + name)
    if value is None:
        return None
    if not re.fullmatch(r"[0-9]{1,9}", value.strip()) or not low <= int(value) <= high:
        raise ImageError(
            f"its {METADATA_PREFIX}{name} text is {_shown(value)}, not a whole number"
            f" {low} to {high}"
        )
    return int(value)


def _text_colors(text: dict[str, str]) -> tuple[int, int, int, int] | None:
    value = text.get(METADATA_PREFIX + "colors")
    if value is None:
        return None
    entries = [entry.strip() for entry in value.split(",")]
    colors = [int(entry, 16) for entry in entries if re.fullmatch(r"[0-9A-Fa-f]{6}", entry)]
    if len(colors) != 4 or len(entries) != 4:
        raise ImageError(
            f"its {METADATA_PREFIX}colors text is {_shown(value)}, not four RRGGBB colours"
            " separated by commas"
        )
    backdrop, first, second, third = colors
    return backdrop, first, second, third


def sheet_text(text: dict[str, str]) -> SheetText:
    """The sheet's own record of how it was drawn, from the image's text chunks."""
    layout = text.get(METADATA_PREFIX + "layout")
    if layout is not None and layout not in LAYOUTS:
        raise ImageError(
            f"its {METADATA_PREFIX}layout text is {_shown(layout)}, not one of "
            + " or ".join(LAYOUTS)
        )
    palette = text.get(METADATA_PREFIX + "palette")
    try:
        indices = None if palette is None else parse_palette(palette)
    except ValueError as error:
        raise ImageError(f"its {METADATA_PREFIX}palette text: {error}") from None
    bank = _text_int(text, "bank", 0, MAX_INPUT_BYTES // BANK_BYTES)
    offset = _text_int(text, "offset", 0, BANK_BYTES - 1)
    first_tile = _text_int(text, "first-tile", 0, MAX_INPUT_BYTES // TILE_BYTES)
    if None not in (bank, offset, first_tile) and (
        (bank or 0) * BANK_BYTES + (offset or 0) != (first_tile or 0) * TILE_BYTES
    ):
        raise ImageError(
            f"its {METADATA_PREFIX}first-tile text, {first_tile}, is not the tile at byte"
            f" {offset} of bank {bank}"
        )
    return SheetText(
        colors=_text_colors(text),
        palette=indices,
        scale=_text_int(text, "scale", 1, MAX_SCALE),
        tiles=_text_int(text, "tiles", 0, MAX_IMAGE_PIXELS // (TILE_SIZE * TILE_SIZE)),
        layout=layout,
        bank=bank,
        offset=offset,
        first_tile=first_tile,
        recorded=any(key.startswith(METADATA_PREFIX) for key in text),
    )


def open_image(path: str | BinaryIO, name: str | None = None) -> SheetImage:
    """The colour keys of an image file's pixels (0xRRGGBB, or TRANSPARENT), its metadata and,
    for an indexed image of few entries, its indices. ``name`` is how messages name the image
    (by default its path; a file object read from standard input has none of its own).

    Raises ImageError for a file that is not an image Pillow can read whole, one too large,
    or one of a mode with no exact 8-bit colours.
    """
    # Pillow warns of damaged metadata and of images past its bomb limit; the command has one
    # line to say what is wrong, and says it in its own words.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return _read_image(path, name if name is not None else str(path))


def pillow_image(path: str | BinaryIO) -> "PillowImage":
    """The image file at ``path`` as Pillow opens it, its pixels not yet read; ImageError for
    a file that is not an image Pillow can read."""
    from PIL import Image, UnidentifiedImageError

    try:
        return Image.open(path)
    except UnidentifiedImageError:
        raise ImageError("not an image that Pillow can read") from None
    except OSError as error:
        raise ImageError(f"cannot read it: {error.strerror or error}") from None
    except Exception as error:  # Pillow's plugins raise many kinds for a damaged header
        raise ImageError(f"not a readable image: {_first_line(error)}") from None


def check_mode(image: "PillowImage") -> None:
    """Refuse an image whose mode has no exact 8-bit colours."""
    if image.mode not in READ_MODES:
        raise ImageError(
            f"its mode, {image.mode}, has no exact 8-bit colours: save it as RGB, RGBA,"
            " greyscale or indexed colour"
        )


def damaged(error: Exception) -> ImageError:
    """The refusal of an image whose pixels could not be read."""
    return ImageError(f"damaged image data: {_first_line(error)}")


def _read_image(path: str | BinaryIO, name: str) -> SheetImage:
    image = pillow_image(path)
    with image:
        width, height = image.size
        if width * height > MAX_IMAGE_PIXELS:
            raise ImageError(
                f"its {width} x {height} pixels are more than the {MAX_IMAGE_PIXELS} read"
            )
        check_mode(image)
        try:
            image.load()
            rgba = np.asarray(image.convert("RGBA"))
            indexed = _few_entries(image)
        except Exception as error:  # truncated or corrupt data, in whichever plugin
            raise damaged(error) from None
        text = {str(key): str(value) for key, value in getattr(image, "text", {}).items()}
        mode = image.mode
    keys = rgba_keys(rgba)
    if indexed is None:
        return SheetImage(name, keys, sheet_text(text), mode)
    indices, entries = indexed
    if bool(((keys == TRANSPARENT) & (indices != 0)).any()):
        # Clear pixels are colour number 0, so clear entries other than 0 say two things.
        return SheetImage(name, keys, sheet_text(text), mode)
    return SheetImage(name, keys, sheet_text(text), mode, indices, entries)


def _few_entries(image: "PillowImage") -> tuple[Keys, tuple[int, ...]] | None:
    """The indices and the first entries' colours of an indexed image whose pixels use only
    entries 0 to NUMBERED_ENTRIES - 1, all of them entries of its palette; None for any other
    image."""
    if image.mode != "P":
        return None
    palette = image.getpalette() or []
    count = min(len(palette) // 3, NUMBERED_ENTRIES)
    indices = np.asarray(image, np.uint32)
    if count == 0 or int(indices.max(initial=0)) >= count:
        return None
    entries = tuple(int.from_bytes(bytes(palette[3 * n : 3 * n + 3]), "big") for n in range(count))
    return indices, entries


def _first_line(error: BaseException) -> str:
    lines = str(error).strip().splitlines()
    return lines[0] if lines else type(error).__name__


def rgba_keys(rgba: npt.NDArray[np.uint8]) -> Keys:
    """One key a pixel of a (rows, columns, 4) RGBA array: 0xRRGGBB, or TRANSPARENT."""
    # Read as big-endian words, a pixel's bytes are 0xRRGGBBAA: one shift leaves its RGB.
    words = np.ascontiguousarray(rgba).view(">u4")[..., 0]
    keys: Keys = np.right_shift(words, 8, dtype=np.uint32)
    keys[rgba[..., 3] == 0] = TRANSPARENT
    return keys


def clear_as(keys: Keys, backdrop: int) -> Keys:
    """``keys`` with the clear pixels given the colour of colour number 0, which they are."""
    clear = keys == TRANSPARENT
    if not clear.any():
        return keys
    return np.where(clear, np.uint32(backdrop), keys)


def check_blocks(keys: Keys, scale: int, layout: str, name: Describe = describe) -> Keys:
    """One key a block: the image shrunk by ``scale``, once its sides and blocks are checked.
    ``name`` says what a key is in a message."""
    height, width = keys.shape
    cell_height = TILE_SIZE * LAYOUTS[layout]
    if width % (TILE_SIZE * scale) or height % (cell_height * scale):
        raise ImageError(
            f"the image is {width} x {height} pixels, but {layout} cells at scale {scale} need"
            f" a width that is a multiple of {TILE_SIZE * scale} and a height that is a"
            f" multiple of {cell_height * scale}"
        )
    return one_key_a_block(keys, scale, name)


def one_key_a_block(keys: Keys, scale: int, name: Describe = describe) -> Keys:
    """One key a block of ``scale`` x ``scale`` of an image whose sides are multiples of it,
    once every block is one colour; ImageError naming the first that is not."""
    if scale == 1:
        return keys
    height, width = keys.shape
    blocks = keys.reshape(height // scale, scale, width // scale, scale)
    corners = blocks[:, 0, :, 0]
    differs = blocks != corners[:, None, :, None]
    if differs.any():
        y, x = np.unravel_index(int(np.argmax(differs)), keys.shape)
        top, left = y - y % scale, x - x % scale
        raise ImageError(
            f"the {scale} x {scale} block at x {left}, y {top} is not one colour: x {x}, y {y}"
            f" is {name(int(keys[y, x]))} where x {left}, y {top} is"
            f" {name(int(keys[top, left]))}"
        )
    return np.ascontiguousarray(corners)


def readable_scales(keys: Keys, layout: str) -> list[int]:
    """Every scale, smallest first, at which the image's sides and blocks read as a sheet.

    A sheet drawn at scale N also reads at scale 1, as N x N times the tiles, and at every
    divisor of N; when more than one scale reads, the image alone does not say which was drawn.
    """
    readable: list[int] = []
    failed: list[int] = []
    for scale in range(1, MAX_SCALE + 1):
        # Blocks of one colour at a scale are so at its divisors too: skip multiples of a miss.
        if any(scale % miss == 0 for miss in failed):
            continue
        try:
            check_blocks(keys, scale, layout)
        except ImageError:
            failed.append(scale)
        else:
            readable.append(scale)
    return readable


class Spoilt(namedtuple("Spoilt", ["count", "drawn", "first"])):
    """The blocks of an image at a scale that are not one colour: how many, how many blocks
    the tiles hold that are not one colour at that scale, and the (x, y) of the first few."""

    __slots__ = ()

    def few(self) -> bool:
        """Whether the image reads at the scale but for a few blocks, as an edit leaves it."""
        return bool(0 < self.count and self.count * FEW_SPOILT <= self.drawn)

    def places(self) -> str:
        """The spoilt blocks for a message: "the block at x=32 y=16", or the first few."""
        shown = [f"x={x} y={y}" for x, y in self.first]
        if self.count == 1:
            return f"the block at {shown[0]}"
        more = self.count - len(shown)
        listed = ", ".join(shown) if more else " and ".join(shown)
        return f"the blocks at {listed}" + (f" and {more:,} more" if more else "")


def spoilt_blocks(keys: Keys, scale: int, layout: str) -> Spoilt | None:
    """The blocks of ``keys`` at ``scale`` that are not one colour, or None where the image's
    sides are not whole cells of ``layout`` at that scale."""
    height, width = keys.shape
    cell, tile = TILE_SIZE * LAYOUTS[layout] * scale, TILE_SIZE * scale
    if width % tile or height % cell:
        return None
    blocks = keys.reshape(height // scale, scale, width // scale, scale)
    uneven = (blocks != blocks[:, :1, :, :1]).any(axis=(1, 3))
    tiles = keys.reshape(height // tile, tile, width // tile, tile)
    drawn = (tiles != tiles[:, :1, :, :1]).any(axis=(1, 3))
    rows, columns = np.nonzero(uneven)
    first = [
        (int(x) * scale, int(y) * scale)
        for y, x in zip(rows[:SHOWN_BLOCKS], columns[:SHOWN_BLOCKS], strict=True)
    ]
    return Spoilt(len(rows), int(drawn.sum()) * TILE_SIZE * TILE_SIZE, first)


def grid_count(keys: Keys, scale: int) -> int:
    """The tiles of the grid of an image at ``scale``, in either layout."""
    height, width = keys.shape
    return int(height // (TILE_SIZE * scale)) * int(width // (TILE_SIZE * scale))


def last_drawn(keys: Keys, scale: int, layout: str, blank: int) -> int:
    """The number of the grid's last tile with a pixel other than ``blank`` (read at each
    block's top-left pixel), or -1 where every tile is blank."""
    small = np.ascontiguousarray(keys[::scale, ::scale])
    rows = small.shape[0] // (TILE_SIZE * LAYOUTS[layout]) * TILE_SIZE * LAYOUTS[layout]
    columns = small.shape[1] // TILE_SIZE * TILE_SIZE
    grid = grid_tiles(np.ascontiguousarray(small[:rows, :columns]), layout)
    drawn = np.flatnonzero((grid != blank).any(axis=(1, 2)))
    return int(drawn[-1]) if len(drawn) else -1


def tile_place(keys: Keys, scale: int, layout: str, tile: int) -> str:
    """Where the grid's tile number ``tile`` starts in the image, as "x X, y Y"."""
    columns = keys.shape[1] // (TILE_SIZE * scale)
    return _Placer(columns, scale, layout)(tile * TILE_SIZE * TILE_SIZE)


def darkest(keys: Keys) -> int:
    """The key that ``--palette auto`` numbers 0: transparent if any pixel is, else the image's
    darkest colour."""
    found = np.unique(keys)
    if len(found) and int(found[-1]) == TRANSPARENT:
        return TRANSPARENT
    return min((int(key) for key in found), key=luma_order, default=0)


def drawn_size(tiles: int, width: int, scale: int, layout: str) -> tuple[int, int] | None:
    """The width and height of the sheet that ``palimar sheet`` draws of ``tiles`` tiles at
    ``scale`` in cells as wide as ``width`` allows, or None if no sheet of them is that wide."""
    cell = TILE_SIZE * scale
    if width % cell:
        return None
    height, drawn = sheet_shape(tiles, width // cell, layout)
    return drawn * scale, height * scale


def layouts_differ(keys: Keys, scale: int) -> bool:
    """Whether the image's tiles read in another order as 8x8 cells than as 8x16 ones."""
    try:
        small = check_blocks(keys, scale, "8x16")
    except ImageError:
        return False  # it does not read as 8x16 at all
    return not np.array_equal(grid_tiles(small, "8x8"), grid_tiles(small, "8x16"))


def grid_tiles(small: Keys, layout: str) -> Keys:
    """The (N, 8, 8) keys of every tile of the grid, cells left to right, top to bottom."""
    per_cell = LAYOUTS[layout]
    rows, columns = small.shape[0] // (TILE_SIZE * per_cell), small.shape[1] // TILE_SIZE
    cells = small.reshape(rows, TILE_SIZE * per_cell, columns, TILE_SIZE).transpose(0, 2, 1, 3)
    return cells.reshape(-1, TILE_SIZE, TILE_SIZE)


class _Placer:
    """Where a pixel of the grid's tiles sits in the image, as "x X, y Y", for messages."""

    def __init__(self, columns: int, scale: int, layout: str) -> None:
        self.columns, self.scale, self.per_cell = columns, scale, LAYOUTS[layout]

    def __call__(self, index: int) -> str:
        """``index`` counts the pixels of the (N, 8, 8) tiles in order."""
        tile, pixel = divmod(index, TILE_SIZE * TILE_SIZE)
        y, x = divmod(pixel, TILE_SIZE)
        cell, part = divmod(tile, self.per_cell)
        row, column = divmod(cell, self.columns)
        top = (row * self.per_cell + part) * TILE_SIZE + y
        left = column * TILE_SIZE + x
        return f"x {left * self.scale}, y {top * self.scale}"


def luma_order(key: int) -> tuple[int, int]:
    """Darker first: Rec. 601 luma, then the RGB value itself for colours of equal luma."""
    red, green, blue = key >> 16, (key >> 8) & 0xFF, key & 0xFF
    return 299 * red + 587 * green + 114 * blue, key


def image_palette(tiles: Keys, place: _Placer) -> list[int]:
    """The tiles' own colours, darkest first, for numbering when no palette is given.

    Transparent pixels are colour number 0, so beside them at most three colours are numbered,
    from 1.
    """
    found: list[int] = []
    remaining = tiles != TRANSPARENT
    limit = 3 if not remaining.all() else 4
    while remaining.any():
        index = int(np.argmax(remaining))
        key = int(tiles.reshape(-1)[index])
        if len(found) == limit:
            listed = ", ".join(describe(color) for color in sorted(found, key=luma_order))
            if limit == 3:
                listed = "transparent, " + listed
            raise ImageError(
                f"more than four colours: {listed} and {describe(key)} at {place(index)};"
                " give the palette with --palette"
            )
        found.append(key)
        remaining &= tiles != key
    found.sort(key=luma_order)
    return [TRANSPARENT, *found] if limit == 3 else found


def color_numbers(
    keys: Keys,
    palette: Sequence[int] | None,
    scale: int = 1,
    layout: str = "8x8",
    tiles: int | None = None,
    name: Describe = describe,
) -> npt.NDArray[np.uint8]:
    """The (N, 8, 8) colour numbers of the first ``tiles`` tiles of a sheet (all by default).

    ``keys`` are the image's pixels as from ``rgba_keys``; ``palette`` the four colours
    (0xRRGGBB) of colour numbers 0 to 3, or None to number the image's own colours from
    darkest to lightest. A transparent pixel is colour number 0, so with a palette it is of
    one block with the pixels of colour 0 around it. ``name`` says what a key is in a message.
    """
    if palette is not None:
        keys = clear_as(keys, palette[0])
    small = check_blocks(keys, scale, layout, name)
    grid = grid_tiles(small, layout)
    if tiles is not None:
        if tiles > len(grid):
            raise ImageError(f"the image holds {len(grid)} tiles, not {tiles}")
        grid = grid[:tiles]
    place = _Placer(small.shape[1] // TILE_SIZE, scale, layout)
    if palette is None:
        palette = image_palette(grid, place)
    numbers = np.full(grid.shape, 0xFF, dtype=np.uint8)
    for number, color in enumerate(palette):
        numbers[grid == color] = number
    unmatched = numbers == 0xFF
    if unmatched.any():
        index = int(np.argmax(unmatched))
        listed = ", ".join(describe(color) for color in palette)
        raise ImageError(
            f"the pixel at {place(index)} is {name(int(grid.reshape(-1)[index]))},"
            f" none of the palette's colours {listed}"
        )
    return numbers
