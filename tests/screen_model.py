"""A plain-Python account of how a screen of the console is composed, pixel by pixel, against
which `palimar.render_screen` is compared.

Arguments are plain bytes and ints, already checked: the model knows the rules of the
picture, not those of the binding. It answers the pixels of the scanlines asked for.
"""

from model import OPAQUE, PALETTE

HEIGHT, WIDTH = 240, 256
BUILT_IN_MASTER = tuple(OPAQUE | colour for colour in PALETTE)

# Which given nametable fills each place: top-left, top-right, bottom-left, bottom-right.
ARRANGEMENTS = {
    (1024, "horizontal"): (0, 0, 0, 0),
    (1024, "vertical"): (0, 0, 0, 0),
    (2048, "horizontal"): (0, 0, 1, 1),
    (2048, "vertical"): (0, 1, 0, 1),
    (4096, "horizontal"): (0, 1, 2, 3),
    (4096, "vertical"): (0, 1, 2, 3),
}


def tile_color_number(pattern_table, tile, row, column):
    """The colour number of pixel (row, column) of a tile, 0 to 3."""
    low = pattern_table[16 * tile + row]
    high = pattern_table[16 * tile + 8 + row]
    bit = 7 - column
    return ((low >> bit) & 1) | (((high >> bit) & 1) << 1)


def background_pixel(tables, places, wy, wx):
    """(colour number, palette) of world pixel (wy, wx) of the 512 x 480 world."""
    nametable = places[(wy >= 240) * 2 + (wx >= 256)]
    y, x = wy % 240, wx % 256
    ty, tx = y // 8, x // 8
    tile = nametable[ty * 32 + tx]
    attribute = nametable[960 + (ty // 4) * 8 + tx // 4]
    shift = ((ty % 4) // 2) * 4 + ((tx % 4) // 2) * 2
    return tile_color_number(tables, tile, y % 8, x % 8), (attribute >> shift) & 3


def sprites_on(oam, row, height, limit):
    """The sprites that cover scanline row, in OAM order, at most limit of them."""
    covering = [n for n in range(64) if oam[4 * n] + 1 <= row <= oam[4 * n] + height]
    return covering if limit is None else covering[:limit]


def sprite_pixel(pattern_tables, sprite_table, height, sprite, row, column):
    """(colour number, palette, behind) of one sprite at a screen pixel, or None outside."""
    y, tile, attributes, x = sprite
    dy, dx = row - (y + 1), column - x
    if not 0 <= dx < 8:
        return None
    if attributes & 0x80:
        dy = height - 1 - dy
    if attributes & 0x40:
        dx = 7 - dx
    if height == 16:
        table = pattern_tables[tile & 1]
        tile = (tile & 0xFE) + dy // 8
    else:
        table = pattern_tables[sprite_table]
    number = tile_color_number(table, tile, dy % 8, dx)
    return number, attributes & 3, bool(attributes & 0x20)


def render(
    pattern_tables,
    nametables,
    palette,
    oam=None,
    *,
    scroll=(0, 0),
    mirroring="horizontal",
    background_table=0,
    sprite_table=0,
    sprite_size=8,
    sprite_limit=8,
    show_left_background=True,
    show_left_sprites=True,
    rows=(0, HEIGHT),
    master_palette=BUILT_IN_MASTER,
):
    """{row: list of 256 pixels} for every scanline of rows."""
    pattern_tables = bytes(pattern_tables)
    tables = [pattern_tables[:4096], pattern_tables[4096:] or pattern_tables[:4096]]
    nametables = bytes(nametables)
    given = [nametables[k : k + 1024] for k in range(0, len(nametables), 1024)]
    places = [given[k] for k in ARRANGEMENTS[len(nametables), mirroring]]
    colours = [master_palette[byte & 0x3F] for byte in palette]
    per_line = len(scroll) == HEIGHT
    result = {}
    for row in range(*rows):
        x, y = (int(v) for v in (scroll[row] if per_line else scroll))
        drawn = [] if oam is None else sprites_on(oam, row, sprite_size, sprite_limit)
        line = []
        for column in range(WIDTH):
            number, bg_palette = background_pixel(
                tables[background_table], places, (y + row) % 480, (x + column) % 512
            )
            if column < 8 and not show_left_background:
                number = 0
            pixel = colours[4 * bg_palette + number] if number else colours[0]
            if column >= 8 or show_left_sprites:
                for n in drawn:
                    found = sprite_pixel(
                        tables, sprite_table, sprite_size, oam[4 * n : 4 * n + 4], row, column
                    )
                    if found is None or found[0] == 0:
                        continue
                    sprite_number, sprite_palette, behind = found
                    if not behind or number == 0:
                        pixel = colours[16 + 4 * sprite_palette + sprite_number]
                    break
            line.append(pixel)
        result[row] = line
    return result
