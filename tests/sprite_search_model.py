"""A model of the compiled search for a metasprite's sprites (palimar._sprites, on
ext/picture/sprite_search.cpp) in plain Python, sets of pixels as ints whose bit k is pixel k
of palimar.importing.sprite_search.Picture: the branch and bound, its bound and its options,
the grid to beat and the ties kept, each step as the compiled one takes it, so that the two
give the same placements in the same order."""

from itertools import combinations

from palimar.importing.sprite_search import TIES_KEPT, WIDTH


def near(picture):
    """For each pixel, the pixels close enough to share a sprite with it, colours aside."""
    h = picture.height
    return [
        picture.column_band(x - WIDTH + 1, x + WIDTH - 1) & picture.row_band(y - h + 1, y + h - 1)
        for x, y in zip(picture.xs, picture.ys, strict=True)
    ]


def left_edge(picture, x):
    return max(min(x, picture.right - WIDTH + 1), picture.left)


def tops(picture, y):
    """The tops of the windows that cover row ``y``, moved into the picture's rows."""
    lowest = max(picture.top, picture.bottom - picture.height + 1)
    found = {min(max(top, picture.top), lowest) for top in range(y - picture.height + 1, y + 1)}
    return sorted(found)


class Choice:
    """A choice of palettes (tuples of colour indices) for a picture: the pixels of each
    palette's colours, and which palettes hold each colour."""

    def __init__(self, picture, palettes):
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
        close = near(picture)
        self.near = [close[k] & friends[c] for k, c in enumerate(picture.color)]

    def lower_bound(self, left):
        count, near = 0, self.near
        while left:
            low = left & -left
            left &= ~near[low.bit_length() - 1]
            count += 1
        return count

    def options(self, left):
        """The sprites that may draw the leftmost pixel left, the largest first, none drawing
        a subset of another's pixels."""
        picture = self.picture
        first = (left & -left).bit_length() - 1
        x = left_edge(picture, picture.xs[first])
        found = []
        for top in tops(picture, picture.ys[first]):
            window = picture.window(x, top) & left
            for k in self.holders[picture.color[first]]:
                found.append((x, top, k, window & self.masks[k]))
        found.sort(key=lambda sprite: -sprite[3].bit_count())
        kept = []
        for sprite in found:
            if not any(sprite[3] & ~other[3] == 0 for other in kept):
                kept.append(sprite)
        return kept


class Covers:
    """For a set of colours (bit c colour c), the fewest palettes that hold them all, the
    lowest-numbered first among the same count: one grid sprite for each."""

    def __init__(self, choice):
        sets = [sum(1 << c for c in set(p) if c is not None) for p in choice.palettes]
        self.groups = []
        for size in range(len(sets) + 1):
            for group in combinations(range(len(sets)), size):
                held = 0
                for k in group:
                    held |= sets[k]
                self.groups.append((group, held))
        self.found = {}

    def __getitem__(self, wanted):
        group = self.found.get(wanted)
        if group is None:
            group = next(group for group, held in self.groups if wanted & ~held == 0)
            self.found[wanted] = group
        return group


def grid_sprites(choice, x0, y0, table):
    """The sprites of a grid whose cells start at column x0 and row y0 (and every 8 or 16 from
    there), one sprite for each palette of the fewest that hold a cell's colours."""
    picture = choice.picture
    sprites = []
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


def best_grid(choice):
    """The sprites of the grid, over all its offsets, that needs the fewest."""
    picture = choice.picture
    table = Covers(choice)
    best = None
    for dy in range(picture.height):
        for dx in range(WIDTH):
            sprites = grid_sprites(choice, picture.left - dx, picture.top - dy, table)
            if best is None or len(sprites) < len(best):
                best = sprites
    return best or []


class Search:
    """The placements of the fewest sprites for one choice of palettes: those found within
    the budget, the grid's among them."""

    def __init__(self, choice, budget, most=-1):
        """No search where the bound at the start passes ``most`` (-1: always search)."""
        self.choice = choice
        self.budget = budget
        self.found = [best_grid(choice)]
        self.best = len(self.found[0])
        self.seen = {}
        self.nodes = 0
        self.exhausted = True
        full = (1 << choice.picture.count) - 1
        if most >= 0 and choice.lower_bound(full) > most:
            return
        self._visit(full, [])

    def _visit(self, left, placed):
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
