"""A brute-force model of how few sprites draw a picture: every placement at every pixel
offset, every palette of every choice, in plain Python over dicts of pixels.

A picture here is a dict {(x, y): colour} of its opaque pixels. A sprite at (left, top) with a
palette (a set of colours) can draw any of the pixels inside its 8 wide, ``height`` tall
window whose colours the palette holds; a placement draws the picture when every pixel is
drawn by some sprite. The fewest sprites over every placement is found by memoised search:
whichever pixel comes first (row by row) must be drawn, by one of the sprites whose window
covers it, at any of the 8 x ``height`` places that do.
"""

from functools import cache
from itertools import combinations


def fewest_sprites(pixels, palettes, height):
    """The fewest sprites that draw ``pixels`` with ``palettes`` (sets of colours), or None
    where some colour is in none."""
    order = sorted(pixels, key=lambda p: (p[1], p[0]))
    number = {p: k for k, p in enumerate(order)}
    if any(not any(pixels[p] in palette for palette in palettes) for p in order):
        return None
    drawable = {}
    for x, y in order:
        for left in range(x - 7, x + 1):
            for top in range(y - height + 1, y + 1):
                for k, palette in enumerate(palettes):
                    if (left, top, k) in drawable:
                        continue
                    drawable[left, top, k] = sum(
                        1 << number[q]
                        for q in order
                        if left <= q[0] < left + 8
                        and top <= q[1] < top + height
                        and pixels[q] in palette
                    )

    by_pixel = {}
    for mask in drawable.values():
        m = mask
        while m:
            low = m & -m
            by_pixel.setdefault(low.bit_length() - 1, set()).add(mask)
            m ^= low

    @cache
    def fewest(left):
        if not left:
            return 0
        first = (left & -left).bit_length() - 1
        return 1 + min(fewest(left & ~mask) for mask in by_pixel[first])

    return fewest((1 << len(order)) - 1)


def fewest_over_palettes(pixels, height):
    """The fewest sprites over every choice of four palettes of three colours (a palette of
    fewer colours draws no pixel that one holding more cannot)."""
    colors = sorted(set(pixels.values()))
    if len(colors) <= 3:
        return fewest_sprites(pixels, [set(colors)], height)
    triples = [set(t) for t in combinations(colors, 3)]
    best = None
    for group in combinations(triples, min(4, len(triples))):
        if set().union(*group) != set(colors):
            continue
        count = fewest_sprites(pixels, list(group), height)
        best = count if best is None else min(best, count)
    return best


def grid_sprites(pixels, palettes, height):
    """What a grid tool makes: the fewest over the grid's 8 x ``height`` offsets of, for each
    cell, the fewest palettes that hold its colours."""
    best = None
    for dx in range(8):
        for dy in range(height):
            cells = {}
            for (x, y), color in pixels.items():
                cells.setdefault(((x + dx) // 8, (y + dy) // height), set()).add(color)
            total = 0
            for colors in cells.values():
                total += next(
                    size
                    for size in range(1, len(palettes) + 1)
                    if any(set().union(*g) >= colors for g in combinations(palettes, size))
                )
            best = total if best is None else min(best, total)
    return best
