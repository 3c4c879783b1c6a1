"""What ``palimar nametable --errors`` draws: the picture that does not fit, enlarged, with each
offending area outlined and each tile past the 256th crossed, so that whoever drew it sees
where to mend it."""

from collections.abc import Sequence
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from palimar.cli.output import writing
from palimar.formats.png import write_picture
from palimar.importing.pictures import Pixels
from palimar.sheet import enlarge

if TYPE_CHECKING:
    from PIL.Image import Image as PillowImage

WIDTH, HEIGHT = 256, 240
TILE = 8
AREA = 16
PATTERN_TABLE_TILES = 256
ERRORS_SCALE = 3
"""Every pixel of the picture in the --errors image is this many across and down."""
AREA_MARK = 0xFFFF00FF
"""Magenta: the outline of an area whose colours do not fit."""
TILE_MARK = 0xFF00FFFF
"""Cyan: the cross over a tile past the 256th."""
EDGE = 0xFF000000
"""Black, along each mark, so that a mark shows on any colour."""
LABEL_INK = 0xFFFFFFFF
"""White: the names of an area's colours, on black."""
LABELS_A_LINE = 2
CHARACTER_WIDTH = 6  # a glyph of the sample font and a column between
LINE_HEIGHT = 9
LABEL_INSET = 5
"""Where the names start inside an outline, past its frame and edge."""

Picture = npt.NDArray[np.uint32]
MarkedArea = tuple[int, int, Sequence[int] | None]
"""An area at fault: its x, y and the master-palette indices of its colours, or None where
they are not known, as for an area that a caller names only by its place."""


def write_marks(
    target: str,
    screens: Sequence[tuple["PillowImage | Pixels", int]],
    index: int,
    areas: Sequence[MarkedArea],
    tiles: int,
) -> str:
    """Write the marks of picture ``index`` of ``screens`` (images, or a PNG file's pixels,
    and their scales) to the PNG ``target``; the name written."""
    pictures = [screen_pixels(image, scale) for image, scale in screens]
    with writing(target, "errors.png", "name another file for the errors") as file:
        write_picture(file, marked_picture(pictures, index, areas, tiles))
    return file.name


def screen_pixels(image: "PillowImage | Pixels", scale: int) -> Picture:
    """The picture of a screen image drawn at ``scale``, one pixel a screen pixel, 0xFFRRGGBB."""
    if isinstance(image, Pixels):
        pixels = np.frombuffer(image.pixels, np.uint32).reshape(image.height, image.width)
        picture = pixels[::scale, ::scale] | np.uint32(0xFF000000)
    else:
        rgb = np.asarray(image.convert("RGB"), np.uint32)[::scale, ::scale]
        picture = 0xFF000000 | rgb[..., 0] << 16 | rgb[..., 1] << 8 | rgb[..., 2]
    # A picture of the NTSC area is shown where it is on the screen, whose places marks give.
    margin = (HEIGHT - picture.shape[0]) // 2
    return np.pad(picture, ((margin, margin), (0, 0)), constant_values=EDGE)


def late_tiles(pictures: Sequence[Picture], index: int, tiles: int) -> list[tuple[int, int]]:
    """The top-left x, y of each 8 x 8 block of picture ``index`` whose contents are among the
    fewest used of those that no earlier picture shows, as many as ``tiles`` is past 256: the
    blocks whose merging into others would bring the pictures down to a pattern table (of
    blocks used as often, the later to appear first)."""
    per_picture = (HEIGHT // TILE) * (WIDTH // TILE)
    blocks = np.concatenate(
        [
            picture.reshape(HEIGHT // TILE, TILE, WIDTH // TILE, TILE)
            .transpose(0, 2, 1, 3)
            .reshape(-1, TILE * TILE)
            for picture in pictures[: index + 1]
        ]
    )
    _, first, inverse, uses = np.unique(
        blocks, axis=0, return_index=True, return_inverse=True, return_counts=True
    )
    inverse = inverse.reshape(-1)
    fresh = np.flatnonzero(first >= index * per_picture)
    fresh = fresh[np.lexsort((-first[fresh], uses[fresh]))]
    over = min(max(tiles - PATTERN_TABLE_TILES, 0), len(fresh))
    late = np.isin(inverse[index * per_picture :], fresh[:over])
    rows = WIDTH // TILE
    return [(block % rows * TILE, block // rows * TILE) for block in np.flatnonzero(late).tolist()]


def marked_picture(
    pictures: Sequence[Picture],
    index: int,
    areas: Sequence[MarkedArea],
    tiles: int,
) -> Picture:
    """Picture ``index`` enlarged, each area of ``areas`` outlined and, where more than 256
    tiles are needed, each tile of the fewest used past the 256th crossed."""
    marked = enlarge(pictures[index] | np.uint32(0xFF000000), ERRORS_SCALE)
    for x, y, *_ in areas:
        outline(marked, int(x), int(y), AREA)
    if tiles <= PATTERN_TABLE_TILES:  # the colours at fault, named inside each outline
        for x, y, colors in areas:
            if colors is not None:
                label(marked, int(x), int(y), [f"{c:02X}" for c in colors])
    if tiles > PATTERN_TABLE_TILES:
        for x, y in late_tiles(pictures, index, tiles):
            cross(marked, x, y)
    return marked


def outline(marked: Picture, x: int, y: int, side: int) -> None:
    """A frame two pixels wide along the inside of the square at x, y, black inside it."""
    left, top, size = x * ERRORS_SCALE, y * ERRORS_SCALE, side * ERRORS_SCALE
    square = marked[top : top + size, left : left + size]
    square[2:-2, 2:-2][[0, -1], :] = EDGE
    square[2:-2, 2:-2][:, [0, -1]] = EDGE
    square[:2, :] = square[-2:, :] = square[:, :2] = square[:, -2:] = AREA_MARK


def label(marked: Picture, x: int, y: int, names: Sequence[str]) -> None:
    """The names written inside the outline of the area at x, y, two to a line in the sample
    bank's font, white on black; as many lines as the area holds, the last ending in .. where
    more names are left."""
    from palimar.sample_bank import GLYPH_HEIGHT, GLYPH_WIDTH, GLYPHS

    lines = [" ".join(names[k : k + LABELS_A_LINE]) for k in range(0, len(names), LABELS_A_LINE)]
    room = (AREA * ERRORS_SCALE - 2 * LABEL_INSET) // LINE_HEIGHT
    if len(lines) > room:
        lines = lines[: room - 1] + [lines[room - 1][:3] + ".."]
    left, top = x * ERRORS_SCALE + LABEL_INSET, y * ERRORS_SCALE + LABEL_INSET
    for number, text in enumerate(lines):
        row = top + number * LINE_HEIGHT
        box = marked[row : row + LINE_HEIGHT, left : left + len(text) * CHARACTER_WIDTH + 1]
        box[:] = EDGE
        for k, character in enumerate(text):
            ink = np.array([[c == "#" for c in line] for line in GLYPHS[character].split()])
            place = box[1 : 1 + GLYPH_HEIGHT, 1 + k * CHARACTER_WIDTH :][:, :GLYPH_WIDTH]
            place[ink] = LABEL_INK


def cross(marked: Picture, x: int, y: int) -> None:
    """Both diagonals of the tile at x, y, edged in black."""
    left, top, size = x * ERRORS_SCALE, y * ERRORS_SCALE, TILE * ERRORS_SCALE
    tile = marked[top : top + size, left : left + size]
    steps = np.arange(size)
    for shift, color in ((-1, EDGE), (1, EDGE), (0, TILE_MARK)):
        across = np.clip(steps + shift, 0, size - 1)
        tile[steps, across] = color
        tile[steps, size - 1 - across] = color
