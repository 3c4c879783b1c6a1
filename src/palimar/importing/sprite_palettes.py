"""The choices of sprite palettes weighed for a metasprite's colours.

Four palettes of three colours, a colour in as many as helps. A palette never loses by holding
more colours (a sprite draws only the pixels it is given), so every choice fills its palettes:
for up to five colours, every set of four three-colour palettes that holds each colour is
weighed; past five, a choice is built from the colours that meet in the same 8 x 8 cells and
then bettered one entry at a time. Choices are ranked by what the best 8-pixel grid needs with
them, counted for many at once by palimar._sprites.grid_costs.
"""

from array import array
from collections.abc import Callable, Sequence
from itertools import combinations

from palimar.importing.sprite_search import WIDTH, Picture

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    pass

PALETTES = 4
ENTRIES = 3
MAX_COLORS = PALETTES * ENTRIES
EVERY_CHOICE_COLORS = 5
"""Up to this many colours, every choice of palettes is weighed."""

Palettes = tuple[tuple[int | None, ...], ...]


def every_choice(colors: int) -> list[Palettes]:
    """Every set of up to four full palettes that holds each of ``colors`` colours."""
    if colors <= ENTRIES:
        return [(tuple(range(colors)),)] if colors else [()]
    triples = list(combinations(range(colors), ENTRIES))
    every = set(range(colors))
    return [
        group
        for group in combinations(triples, min(PALETTES, len(triples)))
        if set().union(*group) == every
    ]


def meetings(pictures: Sequence[Picture], colors: int) -> list[list[int]]:
    """How many 8 x 8 cells of the pictures hold each two colours together."""
    together = [[0] * colors for _ in range(colors)]
    for picture in pictures:
        cells: dict[tuple[int, int], set[int]] = {}
        for x, y, c in zip(picture.xs, picture.ys, picture.color, strict=True):
            cells.setdefault((x // WIDTH, y // picture.height), set()).add(c)
        for found in cells.values():
            for a in found:
                for b in found:
                    together[a][b] += 1
    return together


def first_choice(colors: int, uses: Sequence[int], together: list[list[int]]) -> Palettes:
    """Each colour, the most used first, in the palette of room whose colours it meets most;
    then each palette's spare entries filled with the colours its own meet most."""
    palettes: list[list[int]] = [[] for _ in range(PALETTES)]
    for c in sorted(range(colors), key=lambda c: (-uses[c], c)):
        open_ = [p for p in palettes if len(p) < ENTRIES]
        best = max(open_, key=lambda p: (sum(together[c][k] for k in p), -len(p)))
        best.append(c)
    for palette in palettes:
        while len(palette) < ENTRIES and len(palette) < colors:
            spare = [c for c in range(colors) if c not in palette]
            palette.append(max(spare, key=lambda c: (sum(together[c][k] for k in palette), -c)))
    return tuple(tuple(sorted(p)) for p in palettes if p)


def bettered(choice: Palettes, colors: int, cost: Callable[[Palettes], int]) -> Palettes:
    """``choice`` with one entry at a time put in another colour's place while that lowers
    ``cost`` and every colour stays in some palette; two rounds at most."""
    best, best_cost = choice, cost(choice)
    for _ in range(2):
        improved = False
        for p in range(len(best)):
            for slot in range(len(best[p])):
                for c in range(colors):
                    if c in best[p]:
                        continue
                    kept = [k for k in (*best[p][:slot], c, *best[p][slot + 1 :]) if k is not None]
                    palette = tuple(sorted(kept))
                    trial = (*best[:p], palette, *best[p + 1 :])
                    if set().union(*trial) != set(range(colors)):
                        continue
                    trial_cost = cost(trial)
                    if trial_cost < best_cost:
                        best, best_cost, improved = trial, trial_cost, True
        if not improved:
            break
    return best


class GridCost:
    """The sprites the best grid needs with each choice of palettes, over all the frames: for
    each offset of the grid, the cells' sets of colours each cost the fewest of the choice's
    palettes that hold them (palimar._sprites.grid_costs, which loads no NumPy)."""

    def __init__(self, pictures: Sequence[Picture]) -> None:
        self.frames = [
            (array("H", p.xs), array("H", p.ys), bytes(p.color), p.height)
            for p in pictures
            if p.count
        ]

    def __call__(self, choices: Sequence[Palettes]) -> list[int]:
        from palimar import _sprites

        sets = array("H")
        for choice in choices:
            masks = [sum(1 << c for c in set(palette) if c is not None) for palette in choice]
            sets.extend(masks + [0] * (PALETTES - len(masks)))
        total = [0] * len(choices)
        for xs, ys, colors, height in self.frames:
            costs = _sprites.grid_costs(xs, ys, colors, height, sets)
            total = [a + b for a, b in zip(total, costs, strict=True)]
        return total
