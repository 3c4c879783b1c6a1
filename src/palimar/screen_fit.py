"""The search for a screen's backdrop and palettes, and the count of the tiles each choice needs.

Colours here are master-palette indices 0 to 63, and sets of them are ints with bit ``c`` for
colour ``c``. An area's colours, less the backdrop, must lie inside one palette of three.

A choice is a palette table: the backdrop and four palettes of three entries, each a colour or
EMPTY. Its lookup table gives each colour the colour number it takes in each palette (0 for
the backdrop, NOT_HELD for a colour the palette lacks); each area then takes, of the palettes
that hold its colours, the one that gives its colours, in the order they first appear in it,
the smallest colour numbers (the lowest palette on a tie). That makes two areas drawn alike in
colours of the same palette, or of two orders of it, share their tiles wherever the palettes
let them.
"""

import dataclasses
import itertools
import sys
from collections.abc import Iterator, Sequence
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

COLORS = 64
EMPTY = COLORS
"""An empty palette entry, and the backdrop when it is a colour that no pixel shows: also the
colour that pads an area's or a tile's list of colours, which is colour number 0 everywhere."""
PALETTES = 4
ENTRIES = 3
MOST_SETS = PALETTES * ENTRIES
"""A fitting screen's largest colour sets, none inside another, number at most 3 a palette."""
MAX_GROUPINGS = 32
"""The ways of sharing the largest colour sets among the palettes searched, over all the
backdrops that fit: every backdrop's first, then every backdrop's second, and so on."""
MAX_STARTS = 8
"""The orders of the pictures whose first passes a joint search of several pictures tries, the
given order first, before it refuses them for more tiles than a pattern table holds."""
CORE_TESTS = 2000
"""The sets of areas tried in the search for a smallest set that cannot fit, before the
search settles for a set that has no smaller one inside it."""
MOST_PALETTES_COUNTED = 16
"""The most palettes that a misfit's message counts as needed; beyond, it says more than 4."""
PACKING_STEPS = 5_000
"""The steps of the search for the fewest palettes, before the message says more than 4."""
NOT_HELD = -1
AREA_COLORS = 4  # an area's colours, backdrop included; a tile's too, since it lies in one
_BYTE_BITS = np.array([bin(k).count("1") for k in range(256)], np.int64)

Table = tuple[int, ...]  # the backdrop, then palette 0's three entries, then palette 1's...
Lookup = npt.NDArray[np.int8]
Grid = npt.NDArray[np.intp]  # rows of choices: for each palette, the number of its option
Keys = npt.NDArray[np.int64]


def _count_bits(words: npt.NDArray[np.uint64]) -> npt.NDArray[np.int64]:
    """The set bits of each row of words (NumPy 2 counts them itself, older ones by bytes)."""
    if hasattr(np, "bitwise_count"):
        counted: npt.NDArray[np.int64] = np.bitwise_count(words).sum(axis=1, dtype=np.int64)
        return counted
    return _BYTE_BITS[words.view(np.uint8)].sum(axis=1)


def bit(color: int) -> int:
    return 0 if color == EMPTY else 1 << color


def colors_of(mask: int) -> list[int]:
    return [color for color in range(COLORS) if mask >> color & 1]


def largest_sets(sets: Sequence[int]) -> list[int]:
    """The distinct non-empty sets that lie inside no other, in the order they first come."""
    distinct = list(dict.fromkeys(s for s in sets if s))
    inside = set()
    for s in distinct:  # every non-empty set inside s but s (sets here have few colours)
        part = (s - 1) & s
        while part:
            inside.add(part)
            part = (part - 1) & s
    return [s for s in distinct if s not in inside]


def _groupings(sets: Sequence[int]) -> Iterator[tuple[int, ...]]:
    """Every way to share ``sets`` among at most four palettes of three colours, as the
    palettes' colours, each palette numbered by the first set it holds."""
    unions: list[int] = []

    def place(index: int) -> Iterator[tuple[int, ...]]:
        if index == len(sets):
            yield tuple(unions)
            return
        s = sets[index]
        for k, union in enumerate(unions):
            merged = union | s
            if merged.bit_count() <= ENTRIES:
                unions[k] = merged
                yield from place(index + 1)
                unions[k] = union
        if len(unions) < PALETTES:
            unions.append(s)
            yield from place(index + 1)
            unions.pop()

    seen: set[tuple[int, ...]] = set()
    for grouping in place(0):
        if grouping not in seen:
            seen.add(grouping)
            yield grouping


def palette_sets(sets: Sequence[int], backdrop: int) -> list[int] | None:
    """The largest colour sets of the areas once ``backdrop`` is taken out, or None when no
    four palettes can hold them."""
    remaining = [s & ~bit(backdrop) for s in sets]
    union = 0
    for s in remaining:
        union |= s
    if union.bit_count() > MOST_SETS or any(s.bit_count() > ENTRIES for s in remaining):
        return None
    largest = largest_sets(remaining)
    return None if len(largest) > MOST_SETS else largest


def backdrops_of(sets: Sequence[int]) -> list[int]:
    """The backdrops that may fit: each colour of the sets, and EMPTY for any colour that none
    of them has; only colours of every set of four colours, where there are such sets."""
    union, full = 0, -1
    for s in sets:
        union |= s
        if s.bit_count() > ENTRIES:
            full &= s
    if full != -1:
        return colors_of(full)
    return [*colors_of(union), EMPTY]


def packs(sets: Sequence[int]) -> bool:
    """Whether some four palettes hold ``sets``, largest first for a quick answer."""
    ordered = sorted(sets, key=int.bit_count, reverse=True)
    return bool(_packs_in(ordered, PALETTES, [sys.maxsize]))


def fits(sets: Sequence[int], backdrops: Sequence[int] | None = None) -> bool:
    """Whether some backdrop (of ``backdrops``, or any) and four palettes hold every set."""
    union = 0
    for s in sets:
        union |= s
    if union.bit_count() > MOST_SETS + 1:  # the palettes' colours and the backdrop
        return False
    for backdrop in backdrops_of(sets) if backdrops is None else backdrops:
        largest = palette_sets(sets, backdrop)
        if largest is not None and packs(largest):
            return True
    return False


def fewest_palettes(sets: Sequence[int], backdrops: Sequence[int] | None = None) -> int | None:
    """The fewest palettes of three, up to MOST_PALETTES_COUNTED, that hold every set with some
    backdrop (of ``backdrops``, or any); None beyond that, when no backdrop leaves every set
    three colours, or when PACKING_STEPS steps of the search do not tell."""
    steps = [PACKING_STEPS]
    fewest = None
    for backdrop in backdrops_of(sets) if backdrops is None else backdrops:
        remaining = [s & ~bit(backdrop) for s in sets]
        union = 0
        for s in remaining:
            union |= s
        least = max(-(-union.bit_count() // ENTRIES), 1)
        most = fewest or MOST_PALETTES_COUNTED + 1
        if least >= most or any(s.bit_count() > ENTRIES for s in remaining):
            continue
        largest = sorted(largest_sets(remaining), key=int.bit_count, reverse=True)
        for count in range(least, most):
            held = _packs_in(largest, count, steps)
            if held is None:
                return None
            if held:
                fewest = count
                break
    return fewest


def _packs_in(sets: Sequence[int], count: int, steps: list[int]) -> bool | None:
    """Whether ``count`` palettes of three hold ``sets``; None once ``steps[0]`` runs out."""
    unions: list[int] = []

    def place(index: int) -> bool:
        steps[0] -= 1
        if steps[0] < 0:
            raise TimeoutError
        if index == len(sets):
            return True
        s = sets[index]
        for k, union in enumerate(unions):
            if (union | s).bit_count() <= ENTRIES and union not in unions[:k]:
                unions[k] = union | s
                if place(index + 1):
                    return True
                unions[k] = union
        if len(unions) < count:
            unions.append(s)
            if place(index + 1):
                return True
            unions.pop()
        return False

    try:
        return place(0)
    except TimeoutError:
        return None


def smallest_misfit(sets: Sequence[int], backdrops: Sequence[int] | None = None) -> list[int]:
    """A smallest choice of ``sets`` (distinct, largest, that do not fit) that cannot fit.

    Sets of three colours or fewer fit four at a time, so a misfit of four or fewer holds one
    of four colours (one alone, with a backdrop given that it lacks). Beyond CORE_TESTS tries the
    answer is a misfit with no smaller misfit inside it, found by leaving out each set that
    the rest does without.
    """
    core = list(sets)
    for s in sets:
        rest = [t for t in core if t != s]
        if not fits(rest, backdrops):
            core = rest
    full = [k for k, s in enumerate(sets) if s.bit_count() > ENTRIES]
    # With a backdrop given, five pairs of colours that it is not in cannot share four.
    wide = [k for k, s in enumerate(sets) if s.bit_count() >= ENTRIES or backdrops is not None]
    for tests, chosen in enumerate(_choices(len(sets), full, wide, len(core) - 1)):
        if tests == CORE_TESTS:
            break
        if not fits([sets[k] for k in chosen], backdrops):
            return [sets[k] for k in chosen]
    return core


def _choices(count: int, full: list[int], wide: list[int], most: int) -> Iterator[tuple[int, ...]]:
    """Choices of at most ``most`` of ``count`` sets, fewest first, that may not fit: of four
    or fewer, only those with one of the sets ``full`` of four colours; of five, only those
    with one of the sets ``wide`` (five sets of two colours or fewer fit with a backdrop of
    one of them, which then shares a palette). Each is found once, by the first such set it
    has."""
    for size in range(1, most + 1):
        needed = full if size <= PALETTES else wide if size == PALETTES + 1 else None
        if needed is None:
            yield from itertools.combinations(range(count), size)
            continue
        earlier = set()
        for first in needed:
            earlier.add(first)
            others = [k for k in range(count) if k not in earlier]
            for rest in itertools.combinations(others, size - 1):
                yield tuple(sorted((first, *rest)))


def _placements(mask: int) -> list[tuple[int, ...]]:
    """Every way to put a palette's colours into its three entries, as the entries."""
    colors = colors_of(mask)
    result = []
    for slots in itertools.permutations(range(ENTRIES), len(colors)):
        entries = [EMPTY] * ENTRIES
        for color, slot in zip(colors, slots, strict=True):
            entries[slot] = color
        result.append(tuple(entries))
    return result


def lookup_row(backdrop: int, entries: Sequence[int]) -> Lookup:
    """The colour number of each colour (and of EMPTY) in one palette of ``entries``."""
    row = np.full(COLORS + 1, NOT_HELD, np.int8)
    row[EMPTY] = 0
    row[backdrop] = 0
    for number, color in enumerate(entries, start=1):
        if color != EMPTY and row[color] == NOT_HELD:
            row[color] = number
    return row


def unique_rows[T: np.generic](rows: npt.NDArray[T]) -> tuple[npt.NDArray[T], npt.NDArray[np.intp]]:
    """The distinct rows of a 2-D array, sorted, and the index of each row's among them:
    np.unique with axis=0, several times faster, since each row is compared as one value."""
    rows = np.ascontiguousarray(rows)
    whole = rows.view(np.dtype((np.void, rows.dtype.itemsize * rows.shape[1]))).reshape(-1)
    _, first, inverse = np.unique(whole, return_index=True, return_inverse=True)
    return rows[first], inverse.reshape(-1)


def lookup_rows(backdrop: int, options: Sequence[Table]) -> Lookup:
    """``lookup_row`` of each entry list of ``options``, whose entries are distinct colours
    other than the backdrop, or EMPTY."""
    entries = np.array(options, np.intp).reshape(len(options), ENTRIES)
    rows = np.full((len(options), COLORS + 1), NOT_HELD, np.int8)
    rows[np.arange(len(options))[:, None], entries] = np.arange(1, ENTRIES + 1, dtype=np.int8)
    rows[:, [backdrop, EMPTY]] = 0
    return rows


def _rank(numbers: npt.NDArray[np.integer], base: int = 4) -> npt.NDArray[np.int64]:
    """Colour numbers (..., 4) packed into one int, the first most significant."""
    n = numbers.astype(np.int64)
    packed: npt.NDArray[np.int64] = ((n[..., 0] * base + n[..., 1]) * base + n[..., 2]) * base
    return packed + n[..., 3]


def area_palettes(lookups: Lookup, area_colors: npt.NDArray[np.int16]) -> npt.NDArray[np.intp]:
    """For lookups (N, 4, 65) and areas' colours (A, 4), each area's palette (N, A), or -1
    where no palette holds an area."""
    numbers = lookups[:, :, area_colors]  # (N, 4, A, 4)
    held = (numbers >= 0).all(axis=3)
    rank = np.where(held, _rank(numbers), np.iinfo(np.int64).max)
    choice = rank.argmin(axis=1)
    return np.where(held.any(axis=1), choice, -1)


@dataclass(frozen=True)
class Scene:
    """What the search needs of a picture: its areas' colour sets and, for counting tiles,
    its tiles' shapes and colours."""

    area_sets: list[int]  # 240 sets, reading order
    area_colors: npt.NDArray[np.int16]  # (240, 4): each area's colours as they first appear
    tile_shape: npt.NDArray[np.int64]  # (960,): which pixels of a tile share a colour
    tile_colors: npt.NDArray[np.int16]  # (960, 4): each tile's colours as they first appear
    tile_area: npt.NDArray[np.intp]  # (960,): the area of each tile
    color_pixels: npt.NDArray[np.int64]  # (65,): how many pixels each colour has, EMPTY none


def tile_keys(scene: Scene, lookups: Lookup, palettes: npt.NDArray[np.intp]) -> Keys:
    """The key of every tile, its shape and colour numbers, under one choice's lookups (4, 65)
    and areas' palettes (240,): two tiles are one tile when their keys are equal."""
    numbers = lookups[palettes[scene.tile_area][:, None], scene.tile_colors]
    return scene.tile_shape * 256 + _rank(numbers)


class _Counter:
    """Counts the tiles of many choices at once, over the picture's distinct tiles (a tile
    with its colours and its area's colours).

    Tiles of a shape that no other tile of the picture (or of the pictures before it) has
    count one each whatever the choice, so a count of choices in any palettes looks only at
    the others. Where each area has one palette that can hold it, a tile's key depends on its
    palette's order alone, and the count of every combination of orders is put together from
    the keys of each palette in each order."""

    def __init__(self, scene: Scene, before: npt.NDArray[np.int64]) -> None:
        # A tile's colours and its area's, seven bits each, in one int beside its shape.
        colors = np.column_stack([scene.tile_colors, scene.area_colors[scene.tile_area]])
        places = np.arange(2 * AREA_COLORS, dtype=np.int64) * 7
        packed = (colors.astype(np.int64) << places).sum(axis=1)
        distinct, _ = unique_rows(np.column_stack([scene.tile_shape, packed]))
        self.shape = distinct[:, 0]
        unpacked = ((distinct[:, 1:] >> places) & 0x7F).astype(np.int16)
        self.colors = unpacked[:, :AREA_COLORS]
        self.area_colors = unpacked[:, AREA_COLORS:]
        _, inverse, counts = np.unique(self.shape, return_inverse=True, return_counts=True)
        self.varying = (counts[inverse] > 1) | np.isin(self.shape, before >> 8)
        self.fixed = int((~self.varying).sum())
        self.new_shapes = len(np.setdiff1d(self.shape, before >> 8))
        self.before = before
        self.palette_keys: dict[tuple[int, int], Keys] = {}
        areas, self.area_of = unique_rows(self.area_colors)
        bits = np.left_shift(np.uint64(1), np.minimum(areas, COLORS - 1).astype(np.uint64))
        self.area_sets = np.bitwise_or.reduce(np.where(areas < EMPTY, bits, 0), axis=1)

    def lower_bound(self) -> int:
        """No choice needs fewer tiles: one a shape, beside the tiles before."""
        return self.new_shapes + len(self.before)

    def __call__(self, lookups: Lookup) -> npt.NDArray[np.int64]:
        """The tiles of each choice of lookups (N, 4, 65), with those before."""
        shape, colors = self.shape[self.varying], self.colors[self.varying]
        areas, tile_area = unique_rows(self.area_colors[self.varying])
        if not len(shape):
            return np.full(len(lookups), self.fixed + len(self.before), np.int64)
        palettes = area_palettes(lookups, areas)[:, tile_area]
        choices = np.arange(len(lookups))[:, None, None]
        numbers = lookups[choices, palettes[:, :, None], colors[None]]
        keys = np.sort(shape * 256 + _rank(numbers), axis=1)
        new = np.ones(keys.shape, bool)
        new[:, 1:] = keys[:, 1:] != keys[:, :-1]
        if len(self.before):
            new &= ~np.isin(keys, self.before)
        counts: npt.NDArray[np.int64] = new.sum(axis=1) + self.fixed + len(self.before)
        return counts

    def _keys(self, backdrop: int, mine: npt.NDArray[np.bool_], options: list[Table]) -> Keys:
        """The keys of the tiles ``mine`` in each order of ``options``, one order after another."""
        # Within one palette of one order, tiles of one shape and colours are one tile.
        code = self.shape[mine] * 65**4 + _rank(self.colors[mine], 65)
        _, first = np.unique(code, return_index=True)
        shape, colors = self.shape[mine][first], self.colors[mine][first]
        rows = lookup_rows(backdrop, options)
        found: Keys = (shape * 256 + _rank(rows[:, colors])).reshape(-1)
        return found

    def by_orders(
        self, backdrop: int, grouping: Sequence[int], orders: list[list[Table]], grid: Grid
    ) -> npt.NDArray[np.int64] | None:
        """The tiles of each combination of orders (rows of ``grid``) of palettes of the
        colours ``grouping``, the rest empty; None when some area fits two of them."""
        if not grouping:  # every area is of the backdrop alone, and so every tile
            return np.full(len(grid), len(np.union1d(self.before, self.shape * 256)), np.int64)
        sets = self.area_sets & ~np.uint64(bit(backdrop))
        unions = np.array(grouping, np.uint64)
        held = ((sets[:, None] & ~unions[None]) == 0) & (sets[:, None] != 0)
        if (held.sum(axis=1) > 1).any():
            return None
        palette = np.where(held.any(axis=1), held.argmax(axis=1), -1)[self.area_of]
        # Tiles of areas of the backdrop alone are the same in every palette.
        fixed = np.union1d(self.before, self.shape[palette < 0] * 256)
        keys, where = [], []
        most = max(len(options) for options in orders)
        for p, options in enumerate(orders):
            # A palette's tiles, those of the areas inside its colours, are the same in every
            # grouping that has it: its keys are found once.
            found = self.palette_keys.get((backdrop, grouping[p]))
            if found is None:
                found = self.palette_keys[backdrop, grouping[p]] = self._keys(
                    backdrop, palette == p, options
                )
            keys.append(found)
            where.append(np.repeat(p * most + np.arange(len(options)), len(found) // len(options)))
        all_keys, at = np.concatenate(keys), np.concatenate(where)
        kept = ~np.isin(all_keys, fixed)
        all_keys, at = all_keys[kept], at[kept]
        ids, inverse = np.unique(all_keys, return_inverse=True)
        inverse = inverse.reshape(-1)
        # A key that one palette alone can have counts once for each order that has it; keys
        # that several palettes can have are counted once, as bits of masks joined over them.
        holding = np.zeros((len(ids), len(orders)), bool)
        holding[inverse, at // most] = True
        shared = holding.sum(axis=1) > 1
        number = np.cumsum(shared) - 1
        alone = np.bincount(at[~shared[inverse]], minlength=len(orders) * most)
        words = (int(shared.sum()) + 63) // 64
        bits = np.zeros((len(orders) * most, 64 * words), bool)
        on = shared[inverse]
        bits[at[on], number[inverse[on]]] = True
        masks = np.packbits(bits, axis=1).view(np.uint64).reshape(len(orders), most, words)
        alone_of = alone.reshape(len(orders), most)
        joined = np.zeros((len(grid), words), np.uint64)
        counts: npt.NDArray[np.int64] = np.full(len(grid), len(fixed), np.int64)
        for p in range(len(orders)):
            joined |= masks[p][grid[:, p]]
            counts += alone_of[p][grid[:, p]]
        return counts + _count_bits(joined)


@dataclass(frozen=True)
class Choice:
    tiles: int
    table: Table
    shown: int = 0  # the pixels of the backdrop's colour

    @property
    def order(self) -> tuple[int, ...]:
        """Fewest tiles first, then fewest palettes, then the backdrop of most pixels, then
        the smallest table."""
        used = sum(any(e != EMPTY for e in self.palette(p)) for p in range(PALETTES))
        return (self.tiles, used, -self.shown, *self.table)

    def palette(self, number: int) -> Table:
        return self.table[1 + ENTRIES * number : 1 + ENTRIES * (number + 1)]

    def lookups(self) -> Lookup:
        backdrop = self.table[0]
        return np.stack([lookup_row(backdrop, self.palette(p)) for p in range(PALETTES)])


def _choice(backdrop: int, palettes: list[list[Table]], grid: Grid, counts: Keys) -> Choice:
    """The best of the choices ``grid`` (N, 4): rows of an option of each palette."""
    fewest = counts == counts.min()
    grid = grid[fewest]
    entries = [np.array(options, np.int64)[grid[:, p]] for p, options in enumerate(palettes)]
    tables = np.column_stack([np.full(len(grid), backdrop), *entries])
    used = sum((e != EMPTY).any(axis=1) for e in entries)
    best = np.lexsort([*tables.T[::-1], used])[0]
    return Choice(int(counts.min()), tuple(int(v) for v in tables[best]))


def _lookups(backdrop: int, palettes: list[list[Table]], grid: Grid) -> Lookup:
    rows = [lookup_rows(backdrop, options) for options in palettes]
    return np.stack([rows[p][grid[:, p]] for p in range(PALETTES)], axis=1)


def _spare_grid(used: int, copies: int) -> Grid:
    """Each set of copies for the spare palettes, as option numbers (0 empty, then copies)
    in rising order: the order of the spares changes no count, and this one is the smallest
    table."""
    spare = PALETTES - used
    rows = []
    for size in range(spare + 1):
        for chosen in itertools.combinations(range(1, copies + 1), size):
            rows.append([0] * used + list(chosen) + [0] * (spare - size))
    return np.array(rows, np.intp)


def _with_orders(count: _Counter, backdrop: int, grouping: Sequence[int]) -> Choice:
    """The best order of each palette of ``grouping``, then the best spare copies."""
    orders = [_placements(mask) for mask in grouping]
    empty = [(EMPTY,) * ENTRIES]
    spare = PALETTES - len(orders)
    palettes = orders + [empty] * spare
    grid = np.indices([len(options) for options in palettes]).reshape(PALETTES, -1).T
    counts = count.by_orders(backdrop, grouping, orders, grid)
    if counts is None:
        counts = count(_lookups(backdrop, palettes, grid))
    choice = _choice(backdrop, palettes, grid, counts)
    if not spare or not orders or choice.tiles == count.lower_bound():
        return choice
    chosen = [choice.palette(p) for p in range(len(orders))]
    copies = sorted(o for p, options in enumerate(orders) for o in options if o != chosen[p])
    palettes = [[entries] for entries in chosen] + [empty + copies] * spare
    grid = _spare_grid(len(orders), len(copies))
    return _choice(backdrop, palettes, grid, count(_lookups(backdrop, palettes, grid)))


def search(scene: Scene, backdrops: Sequence[int], before: npt.NDArray[np.int64]) -> Choice | None:
    """The choice of fewest tiles (counted with the tiles ``before``, keys of earlier pictures)
    over the given backdrops, their groupings of the largest colour sets (MAX_GROUPINGS in
    all, taken in turn from each backdrop that fits) and every order of each palette's
    entries; then, for the best orders of each grouping, spare palettes holding another's
    colours in another order. None when no backdrop fits."""
    count = _Counter(scene, before)
    ways = []
    for backdrop in backdrops:
        largest = palette_sets(scene.area_sets, backdrop)
        if largest is not None:
            ways.append((backdrop, _groupings(largest)))
    best: Choice | None = None
    for backdrop, grouping in itertools.islice(_in_turn(ways), MAX_GROUPINGS):
        choice = _with_orders(count, backdrop, grouping)
        choice = dataclasses.replace(choice, shown=int(scene.color_pixels[backdrop]))
        if best is None or choice.order < best.order:
            best = choice
    return best


def _in_turn(
    ways: list[tuple[int, Iterator[tuple[int, ...]]]],
) -> Iterator[tuple[int, tuple[int, ...]]]:
    """(backdrop, grouping): each backdrop's first grouping, then each one's second..."""
    while ways:
        remaining = []
        for backdrop, groupings in ways:
            grouping = next(groupings, None)
            if grouping is not None:
                yield backdrop, grouping
                remaining.append((backdrop, groupings))
        ways = remaining


def choice_keys(scene: Scene, choice: Choice) -> Keys:
    """The distinct keys of a picture's tiles under ``choice``."""
    lookups = choice.lookups()
    palettes = area_palettes(lookups[None], scene.area_colors)[0]
    return np.unique(tile_keys(scene, lookups, palettes))


def _joined(keys: Sequence[Keys]) -> Keys:
    return np.unique(np.concatenate(keys)) if keys else np.zeros(0, np.int64)


class _Together:
    """The searches of several pictures that share their tiles, each picture's choice given
    the tiles of others kept, since passes from other orders ask for many of them again."""

    def __init__(self, scenes: Sequence[Scene], backdrops: Sequence[Sequence[int]]) -> None:
        self.scenes, self.backdrops = scenes, backdrops
        self.found: dict[tuple[int, bytes], tuple[Choice, Keys]] = {}
        # Tiles of two shapes are two tiles, whatever the choice.
        self.least = len(_joined([scene.tile_shape for scene in scenes]))

    def choose(self, k: int, before: Keys) -> tuple[Choice, Keys]:
        """Picture ``k``'s choice of fewest tiles with the tiles ``before``, and its keys."""
        made = self.found.get((k, before.tobytes()))
        if made is None:
            choice = search(self.scenes[k], self.backdrops[k], before)
            assert choice is not None, "each picture was searched once and fits"
            made = self.found[k, before.tobytes()] = choice, choice_keys(self.scenes[k], choice)
        return made

    def first_pass(self, order: Sequence[int]) -> list[Choice]:
        """Each picture's choice, in ``order``, counting its tiles with those chosen before."""
        choices: dict[int, Choice] = {}
        before = np.zeros(0, np.int64)
        for k in order:
            choices[k], keys = self.choose(k, before)
            before = np.union1d(before, keys)
        return [choices[k] for k in range(len(self.scenes))]

    def settle(self, choices: list[Choice]) -> tuple[list[Choice], int]:
        """The choices re-made one picture at a time, each given the tiles of all the others
        and kept where it saves a tile, until no picture's saves one or they need no more
        than the fewest possible; and the tiles they need."""
        keys = [choice_keys(s, c) for s, c in zip(self.scenes, choices, strict=True)]
        # A picture whose others are unchanged since it was last chosen given them would
        # choose the same again.
        stale = [True] * len(self.scenes)
        while any(stale) and len(_joined(keys)) > self.least:
            for k in range(len(self.scenes)):
                if not stale[k]:
                    continue
                stale[k] = False
                others = _joined(keys[:k] + keys[k + 1 :])
                found, found_keys = self.choose(k, others)
                if len(np.union1d(others, found_keys)) < len(np.union1d(others, keys[k])):
                    choices[k], keys[k] = found, found_keys
                    stale = [j != k for j in range(len(self.scenes))]
        return choices, len(_joined(keys))


def _starts(count: int) -> Iterator[list[int]]:
    """The orders of the pictures for first passes: the given one, its reverse, then each
    rotation of it and of its reverse."""
    given = list(range(count))
    seen = []
    for turn in range(count):
        for line in (given, given[::-1]):
            order = line[turn:] + line[:turn]
            if order not in seen:
                seen.append(order)
                yield order


def search_together(
    scenes: Sequence[Scene],
    backdrops: Sequence[Sequence[int]],
    first: list[Choice],
    most_tiles: int,
) -> list[Choice]:
    """The choices of several pictures that share their tiles, from ``first``, the first pass
    in the given order (each picture's tiles counted with those of the pictures before it),
    settled; then, while the tiles are more than ``most_tiles``, the same from the first
    passes in other orders (MAX_STARTS in all), the fewest tiles kept, the earliest on a tie;
    no other order where the tiles' shapes alone are more than ``most_tiles``."""
    if len(scenes) == 1:
        return first
    together = _Together(scenes, backdrops)
    best = together.settle(list(first))
    for order in itertools.islice(_starts(len(scenes)), 1, MAX_STARTS):
        if best[1] <= most_tiles or together.least > most_tiles:
            break
        settled = together.settle(together.first_pass(order))
        if settled[1] < best[1]:
            best = settled
    return best[0]
