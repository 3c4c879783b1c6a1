"""import_screen and import_screens in-process on screens made to test the search: screens that
fit, one that fits only one way, one that cannot fit, and several screens that share their
tiles, each held to its target time.

A screen that fits should import in at most 20 ms; the one-way screen (16 colour sets, none
inside another, each inside one of four palettes, some with the backdrop) and the one that
cannot fit at most 200 ms each, as should a screen of areas of one colour each, where every
colour may be the backdrop and the search is at its widest; a few screens together at most
500 ms, and 1 s where they are refused for too many tiles after passes from other orders of
the pictures. Pictures built to make the search branch (areas of black and two of a few
colours, every pair inside two palettes, drawn with a few tile shapes in changing orders of
the colours) are held to the same targets. Every screen that fits is checked to draw back
exactly before it is timed. Run on its own or from bench/run.py; it prints and asserts nothing.
"""

import statistics
import time

import numpy as np

from palimar import ScreenFitError, import_screen, import_screens, render_screen
from palimar.master_palette import BUILT_IN

HEIGHT, WIDTH = 240, 256
ROUNDS = 7  # the median of this many bests ...
REPEATS = 5  # ... each the best of this many calls
FITS_MS, HARD_MS, SEVERAL_MS, REFUSED_MS = 20, 200, 500, 1000
# Entries of distinct colours, none of them black but 0F, so that each is the entry the data
# uses for its colour.
COLORS = [0x0F, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
          0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x21,
          0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28]  # fmt: skip

rng = np.random.default_rng(2212)


def random_tiles(tiles):
    return rng.integers(0, 256, 16 * tiles, dtype=np.uint8).tobytes().ljust(4096, b"\0")


def random_scene(tiles, pattern=None):
    """A screen drawn from ``tiles`` random tiles (the first of ``pattern``, if given) with
    random attributes and four palettes of distinct colours."""
    colors = rng.permutation(COLORS)[:13]
    palette = bytes(int(c) for p in range(4) for c in (colors[0], *colors[1 + 3 * p : 4 + 3 * p]))
    pattern = random_tiles(tiles) if pattern is None else pattern
    names = rng.integers(0, tiles, 960, dtype=np.uint8).tobytes()
    return render_screen(pattern, names + rng.integers(0, 256, 64, np.uint8).tobytes(), palette)


def sharing_screens(count, tiles):
    """``count`` random screens, each of ``tiles`` tiles of one pattern table in palettes of
    its own."""
    pattern = random_tiles(tiles)
    return [random_scene(tiles, pattern) for _ in range(count)]


def title_screen():
    """A title screen: a black backdrop, a logo of 8 x 6 areas in three palettes, and lines of
    letters in white and in grey, each letter a tile of two colours."""
    indices = np.full((HEIGHT, WIDTH), 0x0F, np.int64)
    logo = rng.integers(0, 4, (96, 128))
    for band, colors in enumerate(([0x0F, 0x16, 0x27, 0x28], [0x0F, 0x12, 0x22, 0x32],
                                   [0x0F, 0x1A, 0x2A, 0x28])):  # fmt: skip
        rows = slice(32 * band, 32 * band + 32)
        indices[32 + 32 * band : 64 + 32 * band, 64:192] = np.array(colors)[logo[rows]]
    glyphs = rng.random((40, 8, 8)) < 0.4
    for line, color in ((0, 0x20), (1, 0x10), (2, 0x20)):
        top = 160 + 24 * line
        for column in range(4, 28):
            glyph = glyphs[rng.integers(0, 40)]
            indices[top : top + 8, 8 * column : 8 * column + 8] = np.where(glyph, color, 0x0F)
    return BUILT_IN[indices]


def palette_sets(backdrop, palettes):
    """Per palette of three colours, the four sets that fill it, none inside another: the
    three pairs with the backdrop, and the three colours alone."""
    sets = []
    for x, y, z in palettes:
        sets += [(backdrop, x, y), (backdrop, y, z), (backdrop, x, z), (x, y, z)]
    return sets


def screen_of_sets(sets):
    """Every area one of the colour sets in turn, drawn the same in every area of that set:
    its pixels of those colours at random, each colour at least once."""
    drawings = []
    for colors in map(np.array, sets):
        pixels = colors[rng.integers(0, len(colors), 256)]
        pixels[: len(colors)] = colors
        drawings.append(pixels.reshape(16, 16))
    indices = np.empty((HEIGHT, WIDTH), np.int64)
    for area in range(240):
        row, column = divmod(area, 16)
        indices[16 * row : 16 * row + 16, 16 * column : 16 * column + 16] = drawings[
            area % len(sets)
        ]
    return BUILT_IN[indices]


def one_way_screen():
    colors = rng.permutation(COLORS)[:13].tolist()
    return screen_of_sets(
        palette_sets(colors[0], [colors[1 + 3 * p : 4 + 3 * p] for p in range(4)])
    )


def misfit_screen():
    """Five palettes' worth of the one-way screen's sets."""
    colors = rng.permutation(COLORS)[:16].tolist()
    return screen_of_sets(
        palette_sets(colors[0], [colors[1 + 3 * p : 4 + 3 * p] for p in range(5)])
    )


def solid_areas():
    """Every area one colour of 13: every colour may be the backdrop, and the largest colour
    sets, all of one colour, can share the palettes in the most ways."""
    colors = np.array(rng.permutation(COLORS)[:13])
    return BUILT_IN[colors[rng.integers(0, 13, (15, 16))].repeat(16, 0).repeat(16, 1)]


def scattered_colors(colors, each):
    """Every area ``each`` colours of ``colors`` at random, its pixels of them at random: far
    too many colours for four palettes, and many largest sets to search for a smallest misfit."""
    pool = rng.permutation(COLORS)[:colors]
    indices = np.empty((HEIGHT, WIDTH), np.int64)
    for area in range(240):
        chosen = rng.choice(pool, each, replace=False)
        row, column = divmod(area, 16)
        block = chosen[rng.integers(0, each, (16, 16))]
        indices[16 * row : 16 * row + 16, 16 * column : 16 * column + 16] = block
    return BUILT_IN[indices]


def areas_screen(blocks):
    """Area k of the screen the block k modulo their number."""
    grid = np.array(blocks)[np.arange(240).reshape(15, 16) % len(blocks)]
    return BUILT_IN[grid.transpose(0, 2, 1, 3).reshape(HEIGHT, WIDTH)]


def four_colour_blocks(count, colors=(0x0F, 0x12, 0x22, 0x32)):
    blocks = np.array(colors)[rng.integers(0, 4, (count, 16, 16))]
    blocks[:, 0, :4] = colors
    return list(blocks)


def backdrop_trap(shared=30, own=8, third=False):
    """Two screens of the same 30 areas of black shapes on red (120 tiles), the second with 8
    areas of black and three blues beside: alone, the first takes red for its backdrop, the
    second must take black, and only together do they share those 120 tiles. ``third`` adds a
    screen of the same areas beside 8 areas of red and three greens, which must take red: it
    shares none of them with the second, whatever the first takes."""
    common = list(np.where(rng.random((shared, 16, 16)) < 0.3, 0x0F, 0x16))
    screens = [areas_screen(common), areas_screen(common + four_colour_blocks(own))]
    if third:
        greens = four_colour_blocks(own, (0x16, 0x1A, 0x2A, 0x3A))
        screens.append(areas_screen(common + greens))
    return screens


def branching_screen(seed, shapes, colors=4, tile_orders=False):
    """Areas of black and two of ``colors`` colours, every pair of them, drawn with tiles of
    ``shapes`` shapes in an order of the three colours an area (or a tile): every pair lies in
    two palettes, so that many areas fit two of them and the search branches on their orders."""
    local = np.random.default_rng(seed)
    forms = local.integers(0, 3, (shapes, 8, 8))
    chosen = COLORS[1 : colors + 1]
    pairs = [(a, b) for k, a in enumerate(chosen) for b in chosen[k + 1 :]]
    indices = np.empty((HEIGHT, WIDTH), int)
    for top in range(0, HEIGHT, 16):
        for left in range(0, WIDTH, 16):
            trio = np.array([0x0F, *pairs[local.integers(len(pairs))]])
            order = local.permutation(3)
            for y in (top, top + 8):
                for x in (left, left + 8):
                    if tile_orders:
                        order = local.permutation(3)
                    indices[y : y + 8, x : x + 8] = trio[order][forms[local.integers(shapes)]]
    return BUILT_IN[indices]


def import_or_error(picture):
    """import_screen of a picture, import_screens of a list of them; the error if refused."""
    try:
        return import_screens(picture) if isinstance(picture, list) else (import_screen(picture),)
    except ScreenFitError as error:
        return error


def median_best(picture):
    bests = []
    for _ in range(ROUNDS):
        timings = []
        for _ in range(REPEATS):
            start = time.perf_counter()
            import_or_error(picture)
            timings.append(time.perf_counter() - start)
        bests.append(min(timings))
    return statistics.median(bests)


def main():
    screens = [
        ("title screen", title_screen(), FITS_MS),
        ("random, 100 tiles", random_scene(100), FITS_MS),
        ("random, 200 tiles", random_scene(200), FITS_MS),
        ("random, 256 tiles", random_scene(256), FITS_MS),
        ("fits one way only", one_way_screen(), HARD_MS),
        ("areas of one colour, 13 colours", solid_areas(), HARD_MS),
        ("cannot fit", misfit_screen(), HARD_MS),
        ("cannot fit: 3 of 30 colours an area", scattered_colors(30, 3), HARD_MS),
        ("cannot fit: 2 of 35 colours an area", scattered_colors(35, 2), HARD_MS),
        ("4 screens sharing 120 tiles", sharing_screens(4, 120), SEVERAL_MS),
        ("8 screens sharing 60 tiles", sharing_screens(8, 60), SEVERAL_MS),
        ("2 screens that fit only together", backdrop_trap(), SEVERAL_MS),
        ("3 screens of 304 tiles", backdrop_trap(third=True), REFUSED_MS),
        ("branching: 20 shapes, 4 colours", branching_screen(1, 20), FITS_MS),
        ("branching: 20 shapes, 4 colours, tiles", branching_screen(1, 20, 4, True), FITS_MS),
        ("branching: 8 shapes, 5 colours, tiles", branching_screen(1, 8, 5, True), FITS_MS),
        ("branching: 40 shapes, 5 colours", branching_screen(1, 40, 5), HARD_MS),
        (
            "5 branching screens",
            [branching_screen(100 + k, 8 + k % 5) for k in range(5)],
            REFUSED_MS,
        ),
        (
            "16 branching screens",
            [branching_screen(100 + k, 8 + k % 5) for k in range(16)],
            REFUSED_MS,
        ),
    ]
    print()
    print(f"import_screen and import_screens in-process (median of {ROUNDS} bests of {REPEATS}):")
    width = max(len(name) for name, _, _ in screens)
    for name, picture, target in screens:
        result = import_or_error(picture)
        if isinstance(result, ScreenFitError):
            outcome = f"refused: {str(result)[:60]}..."
        else:
            pictures = picture if isinstance(picture, list) else [picture]
            exact = all(
                np.array_equal(render_screen(d.pattern_table, d.nametable, d.palette), p)
                for d, p in zip(result, pictures, strict=True)
            )
            drawn = "drawn back exactly" if exact else "DRAWN DIFFERENTLY"
            outcome = f"{result[0].tiles} tiles, {drawn}"
        milliseconds = median_best(picture) * 1000
        verdict = "met" if milliseconds <= target else "NOT met"
        print(f"  {name:<{width}}  {milliseconds:7.2f} ms  ≤ {target} ms {verdict:<7}  {outcome}")


if __name__ == "__main__":
    main()
