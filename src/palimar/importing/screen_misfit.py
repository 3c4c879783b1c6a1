"""Why a picture's areas cannot share four palettes: the sets of colours they need, whether
some backdrop and four palettes of three hold them, how many palettes they would need, and a
smallest set of areas that cannot fit, for the messages of pictures that do not fit.

Colours are master-palette indices 0 to 63, and sets of them are ints with bit ``c`` for
colour ``c``; the search itself, which finds the palettes of pictures that fit, is compiled
(palimar._fit).
"""

import itertools
import sys
from collections.abc import Iterator, Sequence

COLORS = 64
EMPTY = COLORS
"""A backdrop that is a colour no pixel shows."""
PALETTES = 4
ENTRIES = 3
MOST_SETS = PALETTES * ENTRIES
"""A fitting screen's largest colour sets, none inside another, number at most 3 a palette."""
CORE_TESTS = 2000
"""The sets of areas tried in the search for a smallest set that cannot fit, before the
search settles for a set that has no smaller one inside it."""
MOST_PALETTES_COUNTED = 16
"""The most palettes that a misfit's message counts as needed; beyond, it says more than 4."""
PACKING_STEPS = 5_000
"""The steps of the search for the fewest palettes, before the message says more than 4."""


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
