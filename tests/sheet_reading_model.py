"""Plain-Python model of reading a tile sheet back: pixel by pixel, in the order a person
would check a sheet by hand. Pixels are keys: 0xRRGGBB, or TRANSPARENT for alpha 0."""

TRANSPARENT = 1 << 24


class Refusal(Exception):
    """What the reader refuses, and where: (kind, x, y)."""


def luma(key):
    red, green, blue = key >> 16, (key >> 8) & 0xFF, key & 0xFF
    return (299 * red + 587 * green + 114 * blue, key)


def read(pixels, palette, scale, layout, tiles=None):
    """The colour numbers of the sheet's tiles as nested lists, or Refusal(kind, x, y).

    With a palette, a clear pixel is a pixel of colour 0 in every way, blocks included."""
    if palette is not None:
        pixels = [[palette[0] if key == TRANSPARENT else key for key in row] for row in pixels]
    height, width = len(pixels), len(pixels[0])
    per_cell = 2 if layout == "8x16" else 1
    if width % (8 * scale) or height % (8 * per_cell * scale):
        raise Refusal("sides", None, None)
    for y in range(height):
        for x in range(width):
            if pixels[y][x] != pixels[y - y % scale][x - x % scale]:
                raise Refusal("block", x, y)
    columns = width // (8 * scale)
    rows = height // (8 * per_cell * scale)
    places = []  # per tile, the image's top-left pixel of each of its 64 pixels
    for row in range(rows):
        for column in range(columns):
            for part in range(per_cell):
                top = (row * per_cell + part) * 8
                places.append(
                    [
                        ((column * 8 + x) * scale, (top + y) * scale)
                        for y in range(8)
                        for x in range(8)
                    ]
                )
    if tiles is not None:
        if tiles > len(places):
            raise Refusal("count", None, None)
        places = places[:tiles]
    if palette is None:
        seen = []
        for tile in places:
            for x, y in tile:
                if pixels[y][x] not in seen:
                    seen.append(pixels[y][x])
        opaque = [key for key in seen if key != TRANSPARENT]
        limit = 3 if TRANSPARENT in seen else 4
        if len(opaque) > limit:
            x, y = next((x, y) for tile in places for x, y in tile if pixels[y][x] == opaque[limit])
            raise Refusal("colours", x, y)
        palette = sorted(opaque, key=luma)
        if limit == 3:
            palette = [TRANSPARENT, *palette]
    numbers = []
    for tile in places:
        values = []
        for x, y in tile:
            key = pixels[y][x]
            if key == TRANSPARENT:
                values.append(0)
            elif key in palette:
                values.append(palette.index(key))
            else:
                raise Refusal("colour", x, y)
        numbers.append([values[k : k + 8] for k in range(0, 64, 8)])
    return numbers
