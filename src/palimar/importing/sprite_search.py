"""A metasprite's pixels, and the compiled search for its sprites (palimar._sprites, on
ext/picture/sprite_search.cpp): where they sit and which palette each draws with.

A picture's opaque pixels are numbered by column, then row, and every set of them is an int
whose bit k is pixel k: a sprite's window, the pixels of a colour.

The search is a branch and bound. The leftmost pixel left (the topmost of its column) must be
drawn by some sprite; one that reaches further left only covers pixels already drawn, so the
sprite's left edge is that pixel's column, and its top is one of the rows that cover it (each
moved into the picture's bounds, which loses no pixel). A lower bound is the number of pixels
left that no two share a sprite: each taken, the pixels that could share one with it are
dropped. The first descent takes the largest sprite each time; the best grid placement is the
bound to beat from the start, so the result never has more sprites than it. A sprite draws the
pixels left in its window whose colours its palette holds, so no two draw one pixel.
tests/sprite_search_model.py is the search in plain Python, step for step.
"""

import re
from array import array
from collections.abc import Sequence

from palimar.importing.sprite_pictures import CLEAR, Entries

WIDTH = 8
NODE_BUDGET = 2_000
"""Nodes of the search for one palette choice; past them the best placement found stands."""
TIES_KEPT = 32
"""Placements of the fewest sprites kept for the choice among them."""
_OPAQUE = re.compile(b"[^" + re.escape(bytes([CLEAR])) + b"]")

# A sprite as placed: its window's left column and top row, and its palette (an index into the
# choice's palettes).
Sprite = tuple[int, int, int]


class Picture:
    """A picture's opaque pixels, numbered by column then row, and the sets the search uses."""

    def __init__(self, entries: "Entries", height: int, index: dict[int, int]) -> None:
        """``index`` numbers the colours (master-palette entries), those of all the frames."""
        data, width = entries.data, entries.width
        self.entries, self.index = entries, index
        self.xs: list[int] = []
        self.ys: list[int] = []
        columns: dict[int, int] = {}
        for x in range(width):
            # A column's pixels are a run of bits, as the pixels are numbered by column.
            ys = [match.start() for match in _OPAQUE.finditer(data[x::width])]
            if ys:
                columns[x] = ((1 << len(ys)) - 1) << len(self.ys)
                self.xs += [x] * len(ys)
                self.ys += ys
        self.color: list[int] = [
            index[data[y * width + x]] for x, y in zip(self.xs, self.ys, strict=True)
        ]
        self.colors = len(index)
        self.height = height
        self.count = len(self.xs)
        self.color_masks = [0] * self.colors
        rows: dict[int, int] = {}
        for k, (y, c) in enumerate(zip(self.ys, self.color, strict=True)):
            bit = 1 << k
            self.color_masks[c] |= bit
            rows[y] = rows.get(y, 0) | bit
        self.columns, self.rows = columns, rows
        if self.count:
            self.left, self.right = min(self.xs), max(self.xs)
            self.top, self.bottom = min(self.ys), max(self.ys)
        else:
            self.left = self.right = self.top = self.bottom = 0
        self._column_bands: dict[tuple[int, int], int] = {}
        self._row_bands: dict[tuple[int, int], int] = {}
        self._windows: dict[tuple[int, int], int] = {}
        self._numbers: dict[tuple[int | None, ...], bytes] = {}
        self.blocks: dict[tuple[int, int, tuple[int | None, ...]], tuple[bytes, bytes]] = {}
        """The colour numbers a sprite draws and their key, by its place and palette."""

    def numbers(self, palette: tuple[int | None, ...]) -> bytes:
        """A table of bytes.translate from master entries to the colour numbers of
        ``palette`` (1 to 3; 0 for clear pixels and colours it lacks), made once each."""
        table = self._numbers.get(palette)
        if table is None:
            made = bytearray(256)
            for value, c in self.index.items():
                if c in palette:
                    made[value] = palette.index(c) + 1
            table = self._numbers[palette] = bytes(made)
        return table

    def column_band(self, first: int, last: int) -> int:
        return self._band(self.columns, self._column_bands, first, last)

    def row_band(self, first: int, last: int) -> int:
        return self._band(self.rows, self._row_bands, first, last)

    @staticmethod
    def _band(
        lines: dict[int, int], made: dict[tuple[int, int], int], first: int, last: int
    ) -> int:
        """The pixels of lines ``first`` to ``last``, made once each."""
        band = made.get((first, last))
        if band is None:
            band = 0
            for line in range(first, last + 1):
                band |= lines.get(line, 0)
            made[first, last] = band
        return band

    def window(self, x: int, y: int) -> int:
        """The pixels of the sprite whose top-left is (x, y), made once each."""
        found = self._windows.get((x, y))
        if found is None:
            found = self.column_band(x, x + WIDTH - 1) & self.row_band(y, y + self.height - 1)
            self._windows[x, y] = found
        return found


def search(
    picture: Picture,
    palettes: Sequence[tuple[int | None, ...]],
    budget: int = NODE_BUDGET,
    most: int = -1,
) -> tuple[tuple[Sprite, ...], ...]:
    """The placements of the fewest sprites found for ``picture`` with ``palettes`` (tuples
    of colour indices, None for an entry no pixel has), each a tuple of (left, top, palette):
    the best grid's first, then the search's, at most TIES_KEPT; no search
    where the bound at the start passes ``most`` (-1: always search)."""
    from palimar import _sprites

    sets = array("H", [sum(1 << c for c in set(p) if c is not None) for p in palettes])
    found, _, _ = _sprites.search(
        array("H", picture.xs),
        array("H", picture.ys),
        bytes(picture.color),
        picture.colors,
        picture.height,
        sets,
        budget,
        most,
    )
    return found
