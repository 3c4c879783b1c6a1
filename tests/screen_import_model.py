"""A plain model of how import_screen chooses a screen's backdrop and palettes, written from
the rules in the README ("Pictures into screens") by brute force: every colour of the picture
and one it lacks as the backdrop, every assignment of the areas' largest colour sets to the
four palettes, every order of every palette, every spare palette in every order, and the
tiles counted from the colour numbers drawn. It is slow, so the cases given to it have few
distinct areas.

Pictures here are 240 lists of 256 master-palette indices, the screen's areas in reading
order, each area's pixels row by row.
"""

import collections
import itertools

EMPTY = 64
PALETTES, ENTRIES = 4, 3


def areas_of(indices):
    """The 240 areas of a (240, 256) picture of indices (any nested sequence)."""
    return [
        [indices[row * 16 + y][column * 16 + x] for y in range(16) for x in range(16)]
        for row in range(15)
        for column in range(16)
    ]


def first_colors(pixels):
    return list(dict.fromkeys(pixels))


def tiles_of_area(numbers):
    """The four 8 x 8 tiles of an area's 256 colour numbers, as tuples, in reading order."""
    return [
        tuple(numbers[(top + y) * 16 + left + x] for y in range(8) for x in range(8))
        for top in (0, 8)
        for left in (0, 8)
    ]


def shape(tile):
    order = {}
    return tuple(order.setdefault(c, len(order)) for c in tile)


def number_of(table, palette, color):
    """The colour number of ``color`` in palette ``palette`` of ``table``, or None."""
    if color == table[0]:
        return 0
    entries = table[1 + 3 * palette : 4 + 3 * palette]
    return entries.index(color) + 1 if color in entries else None


def palette_of(table, area):
    """The palette an area takes: of those holding its colours, the one giving its colours, as
    they first appear, the smallest numbers; the lowest on a tie. None if none holds it."""
    best = None
    for palette in range(PALETTES):
        numbers = [number_of(table, palette, c) for c in first_colors(area)]
        if None not in numbers and (best is None or numbers < best[0]):
            best = (numbers, palette)
    return None if best is None else best[1]


def draw(table, areas):
    """Each area's palette and colour numbers under ``table``."""
    result = []
    for area in areas:
        palette = palette_of(table, area)
        result.append((palette, [number_of(table, palette, c) for c in area]))
    return result


def tile_count(table, areas):
    return len({tile for _, numbers in draw(table, areas) for tile in tiles_of_area(numbers)})


def used(table):
    return sum(any(e != EMPTY for e in table[1 + 3 * p : 4 + 3 * p]) for p in range(PALETTES))


def placements(colors):
    result = []
    for slots in itertools.permutations(range(ENTRIES), len(colors)):
        entries = [EMPTY] * ENTRIES
        for color, slot in zip(colors, slots, strict=True):
            entries[slot] = color
        result.append(tuple(entries))
    return result


def largest(sets):
    distinct = list(dict.fromkeys(s for s in sets if s))
    return [s for s in distinct if not any(s < t for t in distinct)]


def groupings(sets):
    """Every assignment of the sets to palette numbers, the palettes numbered again by the
    first set each holds, as the palettes' sorted colours."""
    found = []
    for assignment in itertools.product(range(PALETTES), repeat=len(sets)):
        renumber = {}
        for p in assignment:
            renumber.setdefault(p, len(renumber))
        unions = [frozenset()] * len(renumber)
        for s, p in zip(sets, assignment, strict=True):
            unions[renumber[p]] |= s
        if all(len(u) <= ENTRIES for u in unions):
            grouping = tuple(tuple(sorted(u)) for u in unions)
            if grouping not in found:
                found.append(grouping)
    return found


def best_choice(areas, pixels, backdrops=None):
    """The chosen table (backdrop, then the four palettes' entries) for the distinct areas, or
    None when no backdrop and four palettes hold them. ``pixels`` counts each colour's pixels
    in the whole picture."""

    def key(table, areas):
        return (tile_count(table, areas), used(table), -pixels.get(table[0], 0), table)

    present = {c for area in areas for c in area}
    if backdrops is None:
        backdrops = sorted(present) + [EMPTY]
    best = None
    for backdrop in backdrops:
        sets = [frozenset(area) - {backdrop} for area in areas]
        if any(len(s) > ENTRIES for s in sets):
            continue
        for grouping in groupings(largest(sets)):
            orders = [placements(colors) for colors in grouping]
            empty = [(EMPTY,) * ENTRIES] * (PALETTES - len(grouping))
            choice = min(
                (
                    key((backdrop, *itertools.chain(*entries, *empty)), areas)
                    for entries in itertools.product(*orders)
                ),
                default=None,
            )
            table = choice[3]
            spare = PALETTES - len(grouping)
            if spare and grouping:
                chosen = [table[1 + 3 * p : 4 + 3 * p] for p in range(len(grouping))]
                copies = [(EMPTY,) * ENTRIES] + [
                    o for p, options in enumerate(orders) for o in options if o != chosen[p]
                ]
                for spares in itertools.product(copies, repeat=spare):
                    candidate = (backdrop, *itertools.chain(*chosen, *spares))
                    choice = min(choice, key(candidate, areas))
            if best is None or choice < best:
                best = choice
    return None if best is None else best[3]


def fits(sets, backdrops=None):
    """Whether some backdrop and four palettes of three hold every colour set."""
    present = set().union(*sets)
    for backdrop in sorted(present) + [EMPTY] if backdrops is None else backdrops:
        remaining = [frozenset(s) - {backdrop} for s in sets]
        if all(len(s) <= ENTRIES for s in remaining) and groupings(largest(remaining)):
            return True
    return False


def fewest_palettes(sets, backdrops=None, most=8):
    """The fewest palettes of three, up to ``most``, that hold every set with some backdrop;
    None if there are none."""
    present = set().union(*sets)
    for count in range(1, most + 1):
        for backdrop in sorted(present) + [EMPTY] if backdrops is None else backdrops:
            remaining = largest([frozenset(s) - {backdrop} for s in sets])
            if any(len(s) > ENTRIES for s in remaining):
                continue
            for assignment in itertools.product(range(count), repeat=len(remaining)):
                unions = [set() for _ in range(count)]
                for s, p in zip(remaining, assignment, strict=True):
                    unions[p] |= s
                if all(len(u) <= ENTRIES for u in unions):
                    return count
    return None


def smallest_misfit(sets, backdrops=None):
    """The size of a smallest choice of the distinct sets that cannot fit."""
    distinct = list(dict.fromkeys(frozenset(s) for s in sets))
    for size in range(1, len(distinct) + 1):
        for chosen in itertools.combinations(distinct, size):
            if not fits(chosen, backdrops):
                return size
    return None


def screen(indices, backdrops=None, written_backdrop=None):
    """(tiles as tuples in order, nametable, palette RAM) that the rules give for a picture of
    master-palette indices, or None when it does not fit."""
    areas = areas_of(indices)
    distinct = list(dict.fromkeys(tuple(area) for area in areas))
    pixels = collections.Counter(c for area in areas for c in area)
    table = best_choice(distinct, pixels, backdrops)
    if table is None:
        return None
    drawn = draw(table, areas)
    numbered = {}
    names = []
    for row in range(30):
        for column in range(32):
            palette, numbers = drawn[row // 2 * 16 + column // 2]
            tile = tiles_of_area(numbers)[row % 2 * 2 + column % 2]
            names.append(numbered.setdefault(tile, len(numbered)))
    attributes = []
    for row in range(8):
        for column in range(8):
            byte = 0
            for k, (dy, dx) in enumerate(((0, 0), (0, 1), (1, 0), (1, 1))):
                y, x = 2 * row + dy, 2 * column + dx
                if y < 15:
                    byte |= drawn[y * 16 + x][0] << (2 * k)
            attributes.append(byte)
    ram = [0x0F] * 16
    if table[0] != EMPTY:
        ram[0] = table[0]
    if written_backdrop is not None:
        ram[0] = written_backdrop
    for area, (palette, _) in zip(areas, drawn, strict=True):
        for color in set(area) - {table[0]}:
            entries = table[1 + 3 * palette : 4 + 3 * palette]
            ram[4 * palette + 1 + entries.index(color)] = color
    return list(numbered), bytes(names + attributes), bytes(ram)
