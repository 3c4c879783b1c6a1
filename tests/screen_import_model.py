"""A plain model of how import_screen chooses a screen's backdrop and palettes, written from
the rules of docs/api/screen-import.md and docs/design/screen-import.md by brute force: every
colour of the picture and one it lacks as the backdrop, every assignment of the areas' largest
colour sets to the four palettes, every order of every palette, every spare palette in every
order, and the tiles counted from the colour numbers drawn. It is slow, so the cases given to
it have few distinct areas.

Pictures here are 240 lists of 256 master-palette indices, the screen's areas in reading
order, each area's pixels row by row.
"""

import collections
import functools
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


def entry_number_of(table, palette, color):
    """The colour number of ``color`` among the entries of palette ``palette`` alone, or None:
    how the backdrop's colour is numbered where an entry is that colour too."""
    entries = table[1 + 3 * palette : 4 + 3 * palette]
    return entries.index(color) + 1 if color in entries else None


def palette_of(table, area, number_of=number_of):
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


@functools.cache
def _parts(area):
    """An area's colours as they first appear, and its four tiles as (shape, colours)."""
    tiles = tiles_of_area(area)
    return first_colors(area), [(shape(tile), tuple(first_colors(tile))) for tile in tiles]


def tiles_of(table, areas):
    """The tiles of distinct areas (tuples) under ``table``, each as its shape and its colours'
    numbers, which give its pixels' numbers: equal tiles, equal pairs."""
    found = set()
    for area in areas:
        colors, tiles = _parts(area)
        palette = palette_of(table, colors)  # the colours, as they first appear, of the area
        number = {c: number_of(table, palette, c) for c in colors}
        found.update((form, tuple(number[c] for c in used)) for form, used in tiles)
    return found


def best_choice(areas, pixels, backdrops=None, before=frozenset()):
    """The chosen table (backdrop, then the four palettes' entries) for the distinct areas, or
    None when no backdrop and four palettes hold them. ``pixels`` counts each colour's pixels
    in the whole picture; the tiles are counted with those ``before``, of other pictures."""

    def key(table, areas):
        tiles = len(before | tiles_of(table, areas))
        return (tiles, used(table), -pixels.get(table[0], 0), table)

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


def candidates(areas, backdrops=None):
    """Every table the search may choose for the distinct areas: every backdrop, grouping and
    order, and every spare palette in every order of the others' colours."""
    present = {c for area in areas for c in area}
    for backdrop in sorted(present) + [EMPTY] if backdrops is None else backdrops:
        sets = [frozenset(area) - {backdrop} for area in areas]
        if any(len(s) > ENTRIES for s in sets):
            continue
        for grouping in groupings(largest(sets)):
            orders = [placements(colors) for colors in grouping]
            copies = [(EMPTY,) * ENTRIES] + [o for options in orders for o in options]
            spare = PALETTES - len(grouping)
            for entries in itertools.product(*orders, *[copies] * spare):
                yield (backdrop, *itertools.chain(*entries))


def fewest_shared(pictures):
    """By brute force: the fewest tiles that the pictures (lists of rows of indices) need
    together, over every product of each one's candidate tables."""
    choices = []
    for indices in pictures:
        areas = list(dict.fromkeys(tuple(area) for area in areas_of(indices)))
        found = {frozenset(tiles_of(table, areas)) for table in candidates(areas)}
        choices.append([t for t in found if not any(u < t for u in found)])
    return min(len(frozenset().union(*chosen)) for chosen in itertools.product(*choices))


def _starts(count):
    given = list(range(count))
    seen = []
    for turn in range(count):
        for order in (given[turn:] + given[:turn], given[::-1][turn:] + given[::-1][:turn]):
            if order not in seen:
                seen.append(order)
    return seen[:8]


def fewest_possible(distinct):
    """A floor on the tiles of pictures (each a list of its distinct areas), whatever their
    choices: each shape has at least as many tiles as it has colour lists in the areas of one
    colour list of one picture, which all take one palette."""
    lists = collections.defaultdict(set)
    for k, areas in enumerate(distinct):
        for area in areas:
            colors, tiles = _parts(area)
            for form, used in tiles:
                lists[form, k, tuple(colors)].add(used)
    most = collections.Counter()
    for (form, _, _), found in lists.items():
        most[form] = max(most[form], len(found))
    return sum(most.values())


def shared_tables(pictures, most_tiles=256):
    """The tables chosen for several pictures (lists of rows of indices) by the rules: a pass
    in order, each counting its tiles with those before it, then passes re-choosing each
    given all the others, a change kept where it saves a tile, until a pass saves none;
    over ``most_tiles``, the same from the first passes in other orders (8 at most), the
    fewest kept, unless no choices can need fewer (fewest_possible)."""
    distinct, pixels = [], []
    for indices in pictures:
        areas = areas_of(indices)
        distinct.append(list(dict.fromkeys(tuple(area) for area in areas)))
        pixels.append(collections.Counter(c for area in areas for c in area))

    def tiles(k, table):
        return tiles_of(table, distinct[k])

    def attempt(order):
        tables, before = [None] * len(pictures), set()
        for k in order:
            tables[k] = best_choice(distinct[k], pixels[k], None, frozenset(before))
            before |= tiles(k, tables[k])
        saved = len(pictures) > 1
        while saved:
            saved = False
            for k in range(len(pictures)):
                others = set().union(*(tiles(j, t) for j, t in enumerate(tables) if j != k))
                found = best_choice(distinct[k], pixels[k], None, frozenset(others))
                if len(others | tiles(k, found)) < len(others | tiles(k, tables[k])):
                    tables[k], saved = found, True
        return len(set().union(*(tiles(k, t) for k, t in enumerate(tables)))), tables

    best = attempt(list(range(len(pictures))))
    for order in _starts(len(pictures))[1:]:
        if best[0] <= most_tiles or fewest_possible(distinct) > most_tiles:
            break
        best = min(best, attempt(order), key=lambda found: found[0])
    return best[1]


def _drawn_tiles(drawn):
    return [tiles_of_area(numbers) for _, numbers in drawn]


def _needed(drawn, before):
    return len(set(before).union(*_drawn_tiles(drawn)))


def fewest_drawing(table, areas, before=()):
    """Each area's palette and colour numbers under a table whose backdrop's colour may be an
    entry of an area's palette too, its pixels of that colour then taking 0 or the entry's
    number (in each palette, of the entries that are the colour, those of the fewest tiles for
    all areas, the earlier on a tie). The better of the two numberings of all areas at once
    starts (the entries' on a tie); then areas that show the same tiles both ways are switched
    together, in reading order, where that saves a tile beside those ``before`` (tiles as
    tuples), pass after pass until a pass saves none."""
    zero_first = draw(table, areas)
    entries_first = None
    for slots in itertools.product(*_backdrop_entries(table)):

        def number(table, palette, color, slots=slots):
            if color == table[0]:
                held = table[1 + 3 * palette + slots[palette]] == color
                return slots[palette] + 1 if held else None
            return entry_number_of(table, palette, color)

        drawn = []
        for area, zero in zip(areas, zero_first, strict=True):
            palette = palette_of(table, area, number)
            if palette is None:
                drawn.append(zero)
            else:
                drawn.append((palette, [number(table, palette, c) for c in area]))
        if entries_first is None or _needed(drawn, before) < _needed(entries_first, before):
            entries_first = drawn
    zero_first = [
        z if z[0] is not None else e for z, e in zip(zero_first, entries_first, strict=True)
    ]
    own = _needed(zero_first, before) >= _needed(entries_first, before)
    drawn = list(entries_first if own else zero_first)
    groups = {}
    for a, (e, z) in enumerate(zip(entries_first, zero_first, strict=True)):
        both = (tuple(tiles_of_area(e[1])), tuple(tiles_of_area(z[1])))
        if both[0] != both[1] or e[0] != z[0]:
            groups.setdefault(both, []).append(a)
    choice = dict.fromkeys(groups, own)
    saved = True
    while saved:
        saved = False
        for group, members in groups.items():
            was = _needed(drawn, before)
            for a in members:
                drawn[a] = zero_first[a] if choice[group] else entries_first[a]
            if _needed(drawn, before) < was:
                choice[group], saved = not choice[group], True
            else:
                for a in members:
                    drawn[a] = entries_first[a] if choice[group] else zero_first[a]
    return drawn


def _backdrop_entries(table):
    """For each palette, the entries (0 to 2) whose number the backdrop's colour may take:
    those that are the colour, else the first alone."""
    return [
        [e for e in range(ENTRIES) if table[1 + 3 * p + e] == table[0]] or [0]
        for p in range(PALETTES)
    ]


def table_of(ram):
    """The table (backdrop, then the palettes' entries) of palette RAM given back."""
    return (ram[0], *(ram[4 * p + 1 + e] for p in range(PALETTES) for e in range(ENTRIES)))


def unused_entry(areas, table):
    """The colour of palette RAM's entries that no area uses: $0F, or where black is an entry
    of a palette (shown, the backdrop another colour or none), the lowest colour the picture
    does not show, never $0D; so that given back, no area can take a palette for an entry the
    search left unused."""
    shown = {c for area in areas for c in area}
    if table[0] == 0x0F or 0x0F not in shown:
        return 0x0F
    return min(c for c in range(64) if c not in shown and c != 0x0D)


def data(areas, table, numbered, written_backdrop=None, free=None, drawn=None):
    """(nametable, palette RAM) of a picture's 240 areas under ``table`` (drawn as ``drawn``
    where given, else as draw gives it); its new tiles are numbered into ``numbered``, a dict
    of tiles to numbers, taking the numbers of ``free`` in turn (a list, used up), or else the
    next number."""
    if drawn is None:
        drawn = draw(table, areas)
    names = []
    for row in range(30):
        for column in range(32):
            palette, numbers = drawn[row // 2 * 16 + column // 2]
            tile = tiles_of_area(numbers)[row % 2 * 2 + column % 2]
            if tile not in numbered:
                numbered[tile] = len(numbered) if free is None else free.pop(0)
            names.append(numbered[tile])
    attributes = []
    for row in range(8):
        for column in range(8):
            byte = 0
            for k, (dy, dx) in enumerate(((0, 0), (0, 1), (1, 0), (1, 1))):
                y, x = 2 * row + dy, 2 * column + dx
                if y < 15:
                    byte |= drawn[y * 16 + x][0] << (2 * k)
            attributes.append(byte)
    unused = unused_entry(areas, table)
    ram = [0x0F if k % 4 == 0 else unused for k in range(16)]
    if table[0] != EMPTY:
        ram[0] = table[0]
    if written_backdrop is not None:
        ram[0] = written_backdrop
    for area, (palette, _) in zip(areas, drawn, strict=True):
        for color in set(area) - {table[0]}:
            entries = table[1 + 3 * palette : 4 + 3 * palette]
            ram[4 * palette + 1 + entries.index(color)] = color
    return bytes(names + attributes), bytes(ram)


def kept_tiles(tiles, first_tile=0, blank_tile=False):
    """The tiles kept of a pattern table given as 256 tuples of 64 colour numbers: a dict of
    each drawn tile (and the blank tile 0, with ``blank_tile``) to its first number, and the
    numbers of the all-zero tiles from ``first_tile`` on, which new tiles take."""
    blank = (0,) * 64
    numbered, free = {}, []
    for number, tile in enumerate(tiles):
        if tile != blank or (blank_tile and number == 0):
            numbered.setdefault(tile, number)
        elif number >= first_tile:
            free.append(number)
    return numbered, free


def screen(indices, backdrops=None, written_backdrop=None, kept=None):
    """(tiles as tuples in order, nametable, palette RAM) that the rules give for a picture of
    master-palette indices, or None when it does not fit. ``kept`` is what kept_tiles gives:
    the search counts those tiles as there already, and the tiles are then a dict of each tile
    to its number."""
    areas = areas_of(indices)
    distinct = list(dict.fromkeys(tuple(area) for area in areas))
    pixels = collections.Counter(c for area in areas for c in area)
    numbered, free = ({}, None) if kept is None else (dict(kept[0]), list(kept[1]))
    before = frozenset((shape(tile), tuple(first_colors(tile))) for tile in numbered)
    table = best_choice(distinct, pixels, backdrops, before)
    if table is None:
        return None
    nametable, ram = _data_given_back(areas, table, numbered, written_backdrop, free)
    return (list(numbered) if kept is None else numbered), nametable, ram


def _data_given_back(areas, table, numbered, written_backdrop=None, free=None):
    """data, drawn as the palette RAM it writes would be when given back, where that needs no
    more tiles: so that palette RAM written and given back gives the same data."""
    drawn = draw(table, areas)
    _, ram = data(areas, table, {}, written_backdrop, None, drawn)
    back = fewest_drawing(table_of(ram), areas, numbered)
    if _needed(back, numbered) <= _needed(drawn, numbered):
        return data(areas, table_of(ram), numbered, None, free, back)[0], ram
    return data(areas, table, numbered, written_backdrop, free, drawn)


def given(indices, ram, kept=None):
    """(tiles, nametable, palette RAM) of a picture of master-palette indices drawn with the
    palette RAM given, as ``screen`` gives them; None where an area fits no palette."""
    areas = areas_of(indices)
    numbered, free = ({}, None) if kept is None else (dict(kept[0]), list(kept[1]))
    table = table_of(ram)
    drawn = fewest_drawing(table, areas, numbered)
    if any(palette is None for palette, _ in drawn):
        return None
    nametable, _ = data(areas, table, numbered, None, free, drawn)
    return (list(numbered) if kept is None else numbered), nametable, bytes(ram)


def screens(pictures):
    """(tiles as tuples in order, and each picture's nametable and palette RAM) that the rules
    give for several pictures that fit."""
    numbered = {}
    made = [
        _data_given_back(areas_of(indices), table, numbered)
        for indices, table in zip(pictures, shared_tables(pictures), strict=True)
    ]
    return list(numbered), made
