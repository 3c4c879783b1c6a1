"""The search for a metasprite's sprites: where they sit, which palette each draws with, and
which of a picture's pixels each draws.

A picture's opaque pixels are numbered by column, then row, and every set of them is an
int whose bit k is pixel k: a sprite's window, the pixels of a palette's colours, the pixels
left to draw. A sprite draws the pixels left in its window whose colours its palette holds,
so no two sprites draw one pixel and the order of the sprites changes no pixel.

The search is a branch and bound. The leftmost pixel left (the topmost of its column) must be
drawn by some sprite; one that reaches further left only covers pixels already drawn, so the
sprite's left edge is that pixel's column, and its top is one of the rows that cover it (each
moved into the picture's bounds, which loses no pixel). A lower bound is the number of pixels
left that no two share a sprite: each taken, the pixels that could share one with it are
dropped. The first descent takes the largest sprite each time; the best grid placement is the
bound to beat from the start, so the result never has more sprites than it.
"""

from collections.abc import Iterator, Sequence
from itertools import combinations

import numpy as np
import numpy.typing as npt

WIDTH = 8
NODE_BUDGET = 20_000
"""Nodes of the search for one palette choice; past them the best placement found stands."""
TIES_KEPT = 32
"""Placements of the fewest sprites kept for the choice among them."""

# A sprite as placed: its window's left column and top row, its palette (an index into the
# choice's palettes) and the pixels it draws.
Sprite = tuple[int, int, int, int]


def bits(mask: int) -> Iterator[int]:
    while mask:
        low = mask & -mask
        yield low.bit_length() - 1
        mask ^= low


class Picture:
    """A picture's opaque pixels, numbered by column then row, and the sets the search uses."""

    def __init__(
        self, entries: npt.NDArray[np.uint8], clear: int, height: int, index: dict[int, int]
    ) -> None:
        """``index`` numbers the colours (master-palette entries), those of all the frames."""
        # The transpose's nonzero walks columns first: pixel k is (xs[k], ys[k]).
        xs, ys = np.nonzero((entries != clear).T)
        self.xs: list[int] = xs.tolist()
        self.ys: list[int] = ys.tolist()
        self.color: list[int] = [index[value] for value in entries[ys, xs].tolist()]
        self.colors = len(index)
        self.height = height
        self.count = len(self.xs)
        self.color_masks = [0] * self.colors
        columns: dict[int, int] = {}
        rows: dict[int, int] = {}
        for k, (x, y, c) in enumerate(zip(self.xs, self.ys, self.color, strict=True)):
            bit = 1 << k
            self.color_masks[c] |= bit
            columns[x] = columns.get(x, 0) | bit
            rows[y] = rows.get(y, 0) | bit
        self.columns, self.rows = columns, rows
        if self.count:
            self.left, self.right = min(self.xs), max(self.xs)
            self.top, self.bottom = min(self.ys), max(self.ys)
        else:
            self.left = self.right = self.top = self.bottom = 0
        self._column_bands: dict[tuple[int, int], int] = {}
        self._row_bands: dict[tuple[int, int], int] = {}
        self._near: list[int] | None = None
        self.blocks: dict[tuple[int, int, tuple[int | None, ...]], tuple[bytes, bytes]] = {}
        """The colour numbers a sprite draws and their key, by its place and palette."""

    def column_band(self, first: int, last: int) -> int:
        key = (first, last)
        band = self._column_bands.get(key)
        if band is None:
            band = 0
            for x in range(first, last + 1):
                band |= self.columns.get(x, 0)
            self._column_bands[key] = band
        return band

    def row_band(self, first: int, last: int) -> int:
        key = (first, last)
        band = self._row_bands.get(key)
        if band is None:
            band = 0
            for y in range(first, last + 1):
                band |= self.rows.get(y, 0)
            self._row_bands[key] = band
        return band

    def window(self, x: int, y: int) -> int:
        return self.column_band(x, x + WIDTH - 1) & self.row_band(y, y + self.height - 1)

    def near(self) -> list[int]:
        """For each pixel, the pixels close enough to share a sprite with it, colours aside."""
        if self._near is None:
            h = self.height
            self._near = [
                self.column_band(x - WIDTH + 1, x + WIDTH - 1) & self.row_band(y - h + 1, y + h - 1)
                for x, y in zip(self.xs, self.ys, strict=True)
            ]
        return self._near

    def left_edge(self, x: int) -> int:
        return max(min(x, self.right - WIDTH + 1), self.left)

    def tops(self, y: int) -> list[int]:
        """The tops of the windows that cover row ``y``, moved into the picture's rows."""
        lowest = max(self.top, self.bottom - self.height + 1)
        found = {min(max(top, self.top), lowest) for top in range(y - self.height + 1, y + 1)}
        return sorted(found)


class Choice:
    """A choice of palettes (tuples of colour indices) for a picture: the pixels of each
    palette's colours, and which palettes hold each colour."""

    def __init__(self, picture: Picture, palettes: Sequence[tuple[int, ...]]) -> None:
        self.picture = picture
        self.palettes = list(palettes)
        self.masks = [
            sum(picture.color_masks[c] for c in set(p) if c is not None) for p in self.palettes
        ]
        self.holders = [
            [k for k, p in enumerate(self.palettes) if c in p] for c in range(picture.colors)
        ]
        friends = [0] * picture.colors
        for c, held in enumerate(self.holders):
            for k in held:
                friends[c] |= self.masks[k]
        near = picture.near()
        self.near = [near[k] & friends[c] for k, c in enumerate(picture.color)]

    def lower_bound(self, left: int) -> int:
        count, near = 0, self.near
        while left:
            low = left & -left
            left &= ~near[low.bit_length() - 1]
            count += 1
        return count

    def options(self, left: int) -> list[Sprite]:
        """The sprites that may draw the leftmost pixel left, the largest first, none drawing
        a subset of another's pixels."""
        picture = self.picture
        first = (left & -left).bit_length() - 1
        x = picture.left_edge(picture.xs[first])
        found: list[tuple[int, int, int, int]] = []
        for top in picture.tops(picture.ys[first]):
            window = picture.window(x, top) & left
            for k in self.holders[picture.color[first]]:
                found.append((x, top, k, window & self.masks[k]))
        found.sort(key=lambda sprite: -sprite[3].bit_count())
        kept: list[Sprite] = []
        for sprite in found:
            if not any(sprite[3] & ~other[3] == 0 for other in kept):
                kept.append(sprite)
        return kept


class Covers:
    """For a set of colours (bit c colour c), the fewest palettes that hold them all, the
    lowest-numbered first among the same count: one grid sprite for each."""

    def __init__(self, choice: Choice) -> None:
        sets = [sum(1 << c for c in set(p) if c is not None) for p in choice.palettes]
        self.groups: list[tuple[tuple[int, ...], int]] = []
        for size in range(len(sets) + 1):
            for group in combinations(range(len(sets)), size):
                held = 0
                for k in group:
                    held |= sets[k]
                self.groups.append((group, held))
        self.found: dict[int, tuple[int, ...]] = {}

    def __getitem__(self, wanted: int) -> tuple[int, ...]:
        group = self.found.get(wanted)
        if group is None:
            group = next(group for group, held in self.groups if wanted & ~held == 0)
            self.found[wanted] = group
        return group


def grid_sprites(choice: Choice, x0: int, y0: int, table: Covers) -> list[Sprite]:
    """The sprites of a grid whose cells start at column x0 and row y0 (and every 8 or 16 from
    there), one sprite for each palette of the fewest that hold a cell's colours."""
    picture = choice.picture
    sprites: list[Sprite] = []
    for x in range(x0, picture.right + 1, WIDTH):
        for y in range(y0, picture.bottom + 1, picture.height):
            left = picture.window(x, y)
            if not left:
                continue
            wanted = sum(1 << c for c, mask in enumerate(picture.color_masks) if mask & left)
            for k in table[wanted]:
                drawn = left & choice.masks[k]
                if drawn:
                    sprites.append((x, y, k, drawn))
                    left &= ~drawn
    return sprites


def best_grid(choice: Choice) -> list[Sprite]:
    """The sprites of the grid, over all its offsets, that needs the fewest."""
    picture = choice.picture
    table = Covers(choice)
    best: list[Sprite] | None = None
    for dy in range(picture.height):
        for dx in range(WIDTH):
            sprites = grid_sprites(choice, picture.left - dx, picture.top - dy, table)
            if best is None or len(sprites) < len(best):
                best = sprites
    return best or []


class Search:
    """The placements of the fewest sprites for one choice of palettes: those found within
    the budget, the grid's among them."""

    def __init__(self, choice: Choice, budget: int = NODE_BUDGET, grid: bool = True) -> None:
        """Without ``grid``, the placements found alone, for a quick count."""
        self.choice = choice
        self.budget = budget
        if grid:
            self.found: list[list[Sprite]] = [best_grid(choice)]
            self.best = len(self.found[0])
        else:
            self.found, self.best = [], choice.picture.count
        self.seen: dict[int, int] = {}
        self.nodes = 0
        self.exhausted = True
        full = (1 << choice.picture.count) - 1
        self._visit(full, [])

    def _visit(self, left: int, placed: list[Sprite]) -> None:
        if not left:
            if len(placed) < self.best:
                self.best, self.found = len(placed), []
            if len(self.found) < TIES_KEPT:
                self.found.append(list(placed))
            return
        if self.nodes >= self.budget:
            self.exhausted = False
            return
        self.nodes += 1
        if len(placed) + self.choice.lower_bound(left) > self.best:
            return
        earlier = self.seen.get(left)
        if earlier is not None and earlier <= len(placed):
            return
        self.seen[left] = len(placed)
        for sprite in self.choice.options(left):
            placed.append(sprite)
            self._visit(left & ~sprite[3], placed)
            placed.pop()
