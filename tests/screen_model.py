"""A plain-Python account of how a screen of the console is composed, pixel by pixel, against
which `palimar.render_screen` is compared, and of the events its status register reports, for
`palimar.screen_events`.

Arguments are plain bytes and ints, already checked: the model knows the rules of the
picture, not those of the binding. It answers the pixels of the scanlines asked for.
"""

from dataclasses import dataclass
from fractions import Fraction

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

# Emphasis dims the channels that a set bit does not name; bit 0 is red, 1 green, 2 blue.
DIMMING = Fraction("0.816")
CHANNEL_SHIFTS = (16, 8, 0)


@dataclass
class Settings:
    """Every choice of a call, the registers taken apart into the keywords they cover."""

    scroll: object = (0, 0)
    mirroring: str = "horizontal"
    background_table: int = 0
    sprite_table: int = 0
    sprite_size: int = 8
    sprite_limit: int | None = 8
    show_left_background: bool = True
    show_left_sprites: bool = True
    show_background: bool = True
    show_sprites: bool = True
    greyscale: bool = False
    emphasis: int = 0
    rows: tuple = (0, HEIGHT)
    master_palette: object = BUILT_IN_MASTER
    base: tuple = (0, 0)  # whole nametables added to the scroll, (x, y)


def settings_of(ctrl=None, mask=None, **keywords):
    settings = Settings(**keywords)
    if ctrl is not None:
        settings.base = (256 * (ctrl & 1), 240 * (ctrl >> 1 & 1))
        settings.sprite_table = ctrl >> 3 & 1
        settings.background_table = ctrl >> 4 & 1
        settings.sprite_size = 16 if ctrl & 0x20 else 8
    if mask is not None:
        settings.greyscale = bool(mask & 0x01)
        settings.show_left_background = bool(mask & 0x02)
        settings.show_left_sprites = bool(mask & 0x04)
        settings.show_background = bool(mask & 0x08)
        settings.show_sprites = bool(mask & 0x10)
        settings.emphasis = mask >> 5
    return settings


def scroll_of(settings, row):
    """The (x, y) of the world at the screen's top-left corner for scanline row."""
    per_line = len(settings.scroll) == HEIGHT
    x, y = (int(v) for v in (settings.scroll[row] if per_line else settings.scroll))
    return x + settings.base[0], y + settings.base[1]


def emphasised(pixel, index, emphasis):
    """A master pixel under emphasis: each channel dimmed once for every set bit that does not
    name it, the blacks $xE and $xF left alone."""
    if emphasis == 0 or index & 0x0E == 0x0E:
        return pixel
    result = pixel & ~0xFFFFFF
    for bit, shift in enumerate(CHANNEL_SHIFTS):
        others = sum(1 for other in range(3) if other != bit and emphasis >> other & 1)
        result |= round(((pixel >> shift) & 0xFF) * DIMMING**others) << shift
    return result


def colour_of(byte, settings):
    """The pixel of one palette RAM byte: greyscale first, then emphasis."""
    index = byte & (0x30 if settings.greyscale else 0x3F)
    master = settings.master_palette
    if len(master) == 512:
        return master[64 * settings.emphasis + index]
    return emphasised(master[index], index, settings.emphasis)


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


class Scene:
    """The parts of a call, laid out as the console sees them."""

    def __init__(self, pattern_tables, nametables, oam, settings):
        pattern_tables = bytes(pattern_tables)
        self.tables = [pattern_tables[:4096], pattern_tables[4096:] or pattern_tables[:4096]]
        nametables = bytes(nametables)
        given = [nametables[k : k + 1024] for k in range(0, len(nametables), 1024)]
        self.places = [given[k] for k in ARRANGEMENTS[len(nametables), settings.mirroring]]
        self.oam = oam
        self.settings = settings

    def background(self, row, column):
        """(colour number, palette) of the background at a screen pixel, as shown."""
        settings = self.settings
        if not settings.show_background or (column < 8 and not settings.show_left_background):
            return 0, 0
        x, y = scroll_of(settings, row)
        table = self.tables[settings.background_table]
        return background_pixel(table, self.places, (y + row) % 480, (x + column) % 512)

    def sprite(self, n, row, column):
        settings = self.settings
        sprite = self.oam[4 * n : 4 * n + 4]
        found = sprite_pixel(
            self.tables, settings.sprite_table, settings.sprite_size, sprite, row, column
        )
        return None if found is None or found[0] == 0 else found


def render(pattern_tables, nametables, palette, oam=None, **keywords):
    """{row: list of 256 pixels} for every scanline of rows."""
    settings = settings_of(**keywords)
    scene = Scene(pattern_tables, nametables, oam, settings)
    colours = [colour_of(byte, settings) for byte in palette]
    result = {}
    for row in range(*settings.rows):
        drawn = []
        if oam is not None and settings.show_sprites:
            drawn = sprites_on(oam, row, settings.sprite_size, settings.sprite_limit)
        line = []
        for column in range(WIDTH):
            number, bg_palette = scene.background(row, column)
            pixel = colours[4 * bg_palette + number] if number else colours[0]
            if column >= 8 or settings.show_left_sprites:
                for n in drawn:
                    found = scene.sprite(n, row, column)
                    if found is None:
                        continue
                    sprite_number, sprite_palette, behind = found
                    if not behind or number == 0:
                        pixel = colours[16 + 4 * sprite_palette + sprite_number]
                    break
            line.append(pixel)
        result[row] = line
    return result


def events(pattern_tables, nametables, palette, oam=None, **keywords):
    """(sprite_zero_hit, overflow_row) over the scanlines of rows, pixel by pixel."""
    settings = settings_of(**keywords)
    if oam is None or not (settings.show_background or settings.show_sprites):
        return None, None
    scene = Scene(pattern_tables, nametables, oam, settings)
    rows = range(*settings.rows)
    overflow = next(
        (row for row in rows if len(sprites_on(oam, row, settings.sprite_size, None)) > 8), None
    )
    hit = None
    hits_possible = (
        settings.show_background and settings.show_sprites and settings.sprite_limit != 0
    )
    left = 0 if settings.show_left_background and settings.show_left_sprites else 8
    for row in rows if hits_possible else ():
        if 0 not in sprites_on(oam, row, settings.sprite_size, settings.sprite_limit):
            continue
        for column in range(left, WIDTH - 1):
            if scene.sprite(0, row, column) is not None and scene.background(row, column)[0]:
                hit = row, column
                break
        if hit is not None:
            break
    return hit, overflow
