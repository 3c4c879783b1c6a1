"""Reading a tile sheet image back into colour numbers, exactly or not at all.

The image is a grid of tiles, each pixel of a tile drawn as a scale × scale block of one
colour. Every block must be one colour, and every colour one of the four of the palette (or,
with no palette given, one of the image's own four at most); anything else is refused with
the place and colour of the first pixel that does not fit, since a guess would change the
tiles silently.
"""

import re
import warnings
from collections.abc import Sequence
from dataclasses import dataclass
from typing import BinaryIO

import numpy as np
import numpy.typing as npt

from palimar.sheet import LAYOUTS, MAX_SCALE, MAX_SHEET_PIXELS, TILE_SIZE, parse_palette

MAX_IMAGE_PIXELS = MAX_SHEET_PIXELS
"""The largest image read: the largest sheet that ``palimar sheet`` draws."""

TRANSPARENT = 1 << 24
"""The key of a pixel whose alpha is 0, which is colour number 0 whatever its RGB."""

READ_MODES = {"1", "L", "LA", "P", "PA", "RGB", "RGBA", "RGBX"}
"""Pillow modes whose pixels are 8-bit colours, read through conversion to RGBA; the others
(16-bit and 32-bit grey, floats, premultiplied alpha, CMYK, YCbCr, LAB, HSV) have no exact RGB
to compare."""

METADATA_PREFIX = "palimar:"

Keys = npt.NDArray[np.uint32]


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


def describe(key: int) -> str:
    return "transparent" if key == TRANSPARENT else f"{key:06X}"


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
    return SheetText(
        colors=_text_colors(text),
        palette=indices,
        scale=_text_int(text, "scale", 1, MAX_SCALE),
        tiles=_text_int(text, "tiles", 0, MAX_IMAGE_PIXELS // (TILE_SIZE * TILE_SIZE)),
        layout=layout,
    )


def open_image(path: str | BinaryIO) -> tuple[Keys, SheetText]:
    """The colour keys of an image file's pixels (0xRRGGBB, or TRANSPARENT) and its metadata.

    Raises ImageError for a file that is not an image Pillow can read whole, one too large,
    or one of a mode with no exact 8-bit colours.
    """
    # Pillow warns of damaged metadata and of images past its bomb limit; the command has one
    # line to say what is wrong, and says it in its own words.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return _read_image(path)


def _read_image(path: str | BinaryIO) -> tuple[Keys, SheetText]:
    from PIL import Image, UnidentifiedImageError

    try:
        image = Image.open(path)
    except UnidentifiedImageError:
        raise ImageError("not an image that Pillow can read") from None
    except OSError as error:
        raise ImageError(f"cannot read it: {error.strerror or error}") from None
    except Exception as error:  # Pillow's plugins raise many kinds for a damaged header
        raise ImageError(f"not a readable image: {_first_line(error)}") from None
    with image:
        width, height = image.size
        if width * height > MAX_IMAGE_PIXELS:
            raise ImageError(
                f"its {width} x {height} pixels are more than the {MAX_IMAGE_PIXELS} read"
            )
        if image.mode not in READ_MODES:
            raise ImageError(
                f"its mode, {image.mode}, has no exact 8-bit colours: save it as RGB, RGBA,"
                " greyscale or indexed colour"
            )
        try:
            image.load()
            rgba = np.asarray(image.convert("RGBA"))
        except Exception as error:  # truncated or corrupt data, in whichever plugin
            raise ImageError(f"damaged image data: {_first_line(error)}") from None
        text = {str(key): str(value) for key, value in getattr(image, "text", {}).items()}
    return rgba_keys(rgba), sheet_text(text)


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


def check_blocks(keys: Keys, scale: int, layout: str) -> Keys:
    """One key a block: the image shrunk by ``scale``, once its sides and blocks are checked."""
    height, width = keys.shape
    cell_height = TILE_SIZE * LAYOUTS[layout]
    if width % (TILE_SIZE * scale) or height % (cell_height * scale):
        raise ImageError(
            f"the image is {width} x {height} pixels, but {layout} cells at scale {scale} need"
            f" a width that is a multiple of {TILE_SIZE * scale} and a height that is a"
            f" multiple of {cell_height * scale}"
        )
    if scale == 1:
        return keys
    blocks = keys.reshape(height // scale, scale, width // scale, scale)
    corners = blocks[:, 0, :, 0]
    differs = blocks != corners[:, None, :, None]
    if differs.any():
        y, x = np.unravel_index(int(np.argmax(differs)), keys.shape)
        top, left = y - y % scale, x - x % scale
        raise ImageError(
            f"the {scale} x {scale} block at x {left}, y {top} is not one colour: x {x}, y {y}"
            f" is {describe(int(keys[y, x]))} where x {left}, y {top} is"
            f" {describe(int(keys[top, left]))}"
        )
    return np.ascontiguousarray(corners)


def blocky_scale(keys: Keys, layout: str) -> int:
    """The largest scale above 1 at which the image reads as a sheet, or 1 if there is none.

    A sheet drawn at scale N also reads at scale 1, as N x N times the tiles, so this is what
    tells a user who left out --scale that the tiles read are likely not the ones drawn. An
    image of one colour reads at every scale and says nothing: 1.
    """
    if keys.size == 0 or bool((keys == keys.flat[0]).all()):
        return 1
    best = 1
    failed: list[int] = []
    for scale in range(2, MAX_SCALE + 1):
        # Blocks of one colour at a scale are so at its divisors too: skip multiples of a miss.
        if any(scale % miss == 0 for miss in failed):
            continue
        try:
            check_blocks(keys, scale, layout)
        except ImageError:
            failed.append(scale)
        else:
            best = scale
    return best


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
) -> npt.NDArray[np.uint8]:
    """The (N, 8, 8) colour numbers of the first ``tiles`` tiles of a sheet (all by default).

    ``keys`` are the image's pixels as from ``rgba_keys``; ``palette`` the four colours
    (0xRRGGBB) of colour numbers 0 to 3, or None to number the image's own colours from
    darkest to lightest. A transparent pixel is colour number 0.
    """
    small = check_blocks(keys, scale, layout)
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
    numbers[grid == TRANSPARENT] = 0
    unmatched = numbers == 0xFF
    if unmatched.any():
        index = int(np.argmax(unmatched))
        listed = ", ".join(describe(color) for color in palette)
        raise ImageError(
            f"the pixel at {place(index)} is {describe(int(grid.reshape(-1)[index]))},"
            f" none of the palette's colours {listed}"
        )
    return numbers
