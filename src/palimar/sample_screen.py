"""The built-in sample screen: a scene laid out from the sample bank's tiles, with its sprites.

It is what ``palimar screen`` draws without input, and a small whole example of what the
console's screen is made of: one nametable of tile numbers and its attribute table, palette
RAM, and the object attribute memory of 64 sprites.
"""

from dataclasses import dataclass

from palimar.sample_bank import FONT_FIRST, SAMPLE_BANK

COLUMNS, ROWS = 32, 30
ATTRIBUTE_OFFSET = COLUMNS * ROWS

BLANK = 0x00  # the font's space
SPRITE_TILES = 0x40  # top halves; the bottom halves follow 0x10 further on
BRICK, BLOCK, GRASS, WATER = 0x64, 0x65, 0x66, 0x67
FRAME = {"top left": 0x68, "top": 0x69, "top right": 0x6A, "left": 0x6B, "right": 0x6C,
         "bottom left": 0x6D, "bottom": 0x6E, "bottom right": 0x6F}  # fmt: skip

# Palette RAM: sky blue behind everything, then the four background and four sprite palettes.
PALETTE = bytes([
    0x21, 0x0F, 0x10, 0x30,   0x21, 0x07, 0x16, 0x27,   0x21, 0x09, 0x1A, 0x2A,
    0x21, 0x0C, 0x1C, 0x3C,   # background palettes 0 to 3: greys, bricks, grass, water
    0x21, 0x0F, 0x16, 0x30,   0x21, 0x0F, 0x27, 0x38,   0x21, 0x0F, 0x2A, 0x30,
    0x21, 0x0F, 0x12, 0x31,   # sprite palettes 0 to 3
])  # fmt: skip


@dataclass(frozen=True)
class Screen:
    pattern_tables: bytes
    nametable: bytes
    palette: bytes
    oam: bytes


def _text_tiles(text: str) -> bytes:
    return bytes(ord(character) - FONT_FIRST for character in text)


def _nametable() -> bytes:
    tiles = bytearray([BLANK]) * ATTRIBUTE_OFFSET
    palettes = [[0] * COLUMNS for _ in range(ROWS)]

    def put(row: int, column: int, tile: int, palette: int = 0) -> None:
        tiles[row * COLUMNS + column] = tile
        palettes[row][column] = palette

    # A frame with the package's name and what it draws.
    top, bottom, left, right = 3, 9, 5, 26
    for column in range(left + 1, right):
        put(top, column, FRAME["top"])
        put(bottom, column, FRAME["bottom"])
    for row in range(top + 1, bottom):
        put(row, left, FRAME["left"])
        put(row, right, FRAME["right"])
    corners = {"top left": (top, left), "top right": (top, right),
               "bottom left": (bottom, left), "bottom right": (bottom, right)}  # fmt: skip
    for corner, (row, column) in corners.items():
        put(row, column, FRAME[corner])
    for row, text in ((5, "PALIMAR"), (7, "WHOLE SCREENS")):
        start = (COLUMNS - len(text)) // 2
        for offset, tile in enumerate(_text_tiles(text)):
            put(row, start + offset, tile)
    # Floating blocks, then grass over bricks with a pool of water.
    for column in range(8, 16):
        put(16, column, BLOCK, 3)
    for row in range(22, ROWS):
        for column in range(COLUMNS):
            water = 20 <= column < 28 and row >= 22
            tile = WATER if water else GRASS if row < 24 else BRICK
            put(row, column, tile, 3 if water else 2 if row < 24 else 1)
    # Each attribute byte holds the palettes of its 4 x 4 tiles, 2 x 2 at a time; the palette of
    # a group's top-left tile stands for the group.
    attributes = bytearray(64)
    for row in range(0, ROWS, 2):
        for column in range(0, COLUMNS, 2):
            shift = ((row % 4) // 2) * 4 + ((column % 4) // 2) * 2
            attributes[(row // 4) * 8 + column // 4] |= palettes[row][column] << shift
    return bytes(tiles + attributes)


GROUND = 22 * 8  # the grass's top scanline
BLOCKS = 16 * 8
# The sample bank's sprites by number, where each stands (x, y of its top-left tile) and its
# attributes: palette, flipped left-right (0x40), behind the background (0x20). No scanline
# crosses more than eight of their tiles, so all of them show.
SPRITES = [
    (0, 16, GROUND - 17, 0),  # heart
    (1, 48, GROUND - 17, 1),  # face
    (2, 80, GROUND - 17, 2 | 0x40),  # ghost
    (6, 120, GROUND - 9, 1 | 0x20),  # cat, behind the grass
    (3, 72, BLOCKS - 17, 2),  # flask
    (4, 100, BLOCKS - 17, 1),  # star
    (5, 200, 100, 2 | 0x40),  # tree
    (7, 192, GROUND + 8, 3),  # robot, in front of the water
]


def _oam() -> bytes:
    """The sample sprites of 2 x 2 tiles, then sprites out of view (below the screen)."""
    oam = bytearray()
    for number, x, y, attributes in SPRITES:
        top = SPRITE_TILES + 2 * number
        tiles = [top, top + 1, top + 0x10, top + 0x11]
        if attributes & 0x40:  # a flipped sprite swaps its left and right tiles
            tiles = [tiles[1], tiles[0], tiles[3], tiles[2]]
        for quarter, tile in enumerate(tiles):
            dy, dx = divmod(quarter, 2)
            oam += bytes([y + 8 * dy, tile, attributes, x + 8 * dx])
    oam += bytes([0xFF, 0, 0, 0]) * (64 - len(oam) // 4)
    return bytes(oam)


SAMPLE_SCREEN = Screen(SAMPLE_BANK.ljust(4096, b"\0"), _nametable(), PALETTE, _oam())
