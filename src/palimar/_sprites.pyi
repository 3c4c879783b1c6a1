"""The compiled search of palimar.importing.sprite_search: the sprites that draw a picture's
opaque pixels, and the grid's ranking of palette choices for palimar.importing.sprite_palettes,
on buffers."""

from collections.abc import Buffer

def search(
    xs: Buffer,
    ys: Buffer,
    colors: Buffer,
    color_count: int,
    height: int,
    palettes: Buffer,
    budget: int,
    most: int,
    /,
) -> tuple[tuple[tuple[tuple[int, int, int], ...], ...], int, bool]:
    """((placement, ...), nodes, exhausted): the placements of the fewest sprites found, each
    a tuple of (left, top, palette), for the opaque pixels at xs, ys (uint16, by column then
    row) of colors (0 to color_count - 1) with palettes (uint16 sets of colours): the best
    grid's first, then the search's."""

def grid_costs(
    xs: Buffer, ys: Buffer, colors: Buffer, height: int, choices: Buffer, /
) -> list[int]:
    """[cost, ...]: for each choice of palettes (four uint16 sets of colours in choices, 0 for
    a palette it lacks), the sprites of the best 8-pixel grid over the opaque pixels at xs, ys
    (by column then row) of colors, each cell costing the fewest of its palettes that hold its
    colours (5 where none do)."""

def distinct_words(pixels: Buffer, /) -> tuple[int, ...]:
    """(word, ...): the distinct uint32 words of pixels, in the order of their first."""

def words_through(pixels: Buffer, keys: Buffer, values: Buffer, /) -> bytes | None:
    """bytes of one byte a uint32 word of pixels, values[k] for the word keys[k] (uint32);
    None where a word is not among the keys."""
