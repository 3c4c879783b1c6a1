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


# --- what a sheet's reading is decided by ------------------------------------------------------


def grey(key):
    return key == (key & 0xFF) * 0x010101


HELD = {"1": lambda key: key in (0x000000, 0xFFFFFF), "L": grey, "LA": grey}
"""The colours an image of these modes can hold at all."""


def numbered_by_index(image):
    """Whether the image's indices are its colour numbers: an indexed image of one to four
    entries, every index one of them, no clear pixel but of entry 0."""
    indices, entries = image.get("indices"), image.get("entries") or []
    if image["mode"] != "P" or indices is None or not 1 <= len(entries) <= 4:
        return False
    for row, index_row in zip(image["pixels"], indices, strict=True):
        for key, index in zip(row, index_row, strict=True):
            if index >= len(entries) or (key == TRANSPARENT and index != 0):
                return False
    return True


def numbering(image, palette_option, master):
    """(keys, palette) to read the image by, or Refusal(kind)."""
    text = image["text"]
    if palette_option == "auto":
        return image["pixels"], None
    if palette_option is not None:
        colors = [master[index] for index in palette_option]
    elif "palimar:colors" in text:
        colors = [int(entry, 16) for entry in text["palimar:colors"].split(",")]
    elif "palimar:palette" in text:
        colors = [master[int(entry, 16)] for entry in text["palimar:palette"].split(",")]
    elif numbered_by_index(image):
        return image["indices"], [0, 1, 2, 3]
    else:
        raise Refusal("numbers", None, None)
    if len(set(colors)) < 4 and list(image.get("entries") or []) == colors:
        if numbered_by_index(image):
            return image["indices"], [0, 1, 2, 3]
    held = HELD.get(image["mode"], lambda key: True)
    if not all(held(color) for color in colors):
        raise Refusal("converted", None, None)
    if len(set(colors)) < 4:
        raise Refusal("same colour", None, None)
    pixels = [[colors[0] if key == TRANSPARENT else key for key in row] for row in image["pixels"]]
    return pixels, colors


def uniform_blocks(pixels, scale, per_cell):
    height, width = len(pixels), len(pixels[0])
    if width % (8 * scale) or height % (8 * per_cell * scale):
        return False
    return all(
        pixels[y][x] == pixels[y - y % scale][x - x % scale]
        for y in range(height)
        for x in range(width)
    )


def tile_keys(pixels, scale, per_cell):
    """Each tile's keys, cells left to right and top to bottom."""
    columns = len(pixels[0]) // (8 * scale)
    rows = len(pixels) // (8 * per_cell * scale)
    return [
        [
            pixels[((row * per_cell + part) * 8 + y) * scale][(column * 8 + x) * scale]
            for y in range(8)
            for x in range(8)
        ]
        for row in range(rows)
        for column in range(columns)
        for part in range(per_cell)
    ]


def drawn_size(tiles, width, scale, layout):
    """(width, height) of the sheet palimar draws of ``tiles`` at ``scale`` as wide as
    ``width`` allows, or None."""
    per_cell = 2 if layout == "8x16" else 1
    if width % (8 * scale):
        return None
    cells = -(-tiles // per_cell)
    columns = max(1, min(width // (8 * scale), cells))
    rows = -(-cells // columns)
    return columns * 8 * scale, rows * 8 * per_cell * scale


def decide(image, options, master):
    """The colour numbers that palimar chr reads from ``image`` (its "pixels" as keys, "mode",
    "indices" and "entries" if indexed, and "text", its text chunks) with ``options`` (any of
    "palette", "scale", "tiles", "layout"), as nested lists; or Refusal(kind, x, y)."""
    text = image["text"]
    keys, palette = numbering(image, options.get("palette"), master)
    layout = options.get("layout") or text.get("palimar:layout")
    scale = options.get("scale") or int(text.get("palimar:scale", 0))
    if not scale:
        per_cell = 2 if layout == "8x16" else 1
        readable = [s for s in range(1, 17) if uniform_blocks(keys, s, per_cell)]
        if len(readable) > 1:
            raise Refusal("scale", None, None)
        scale = readable[0] if readable else 1
    if layout is None:
        layout = "8x8"
        if uniform_blocks(keys, scale, 2) and tile_keys(keys, scale, 1) != tile_keys(
            keys, scale, 2
        ):
            raise Refusal("layout", None, None)
    tiles = options.get("tiles")
    recorded = text.get("palimar:tiles")
    if recorded is not None and (tiles is None or options.get("scale") is None):
        size = (len(keys[0]), len(keys))
        if drawn_size(int(recorded), size[0], scale, text.get("palimar:layout", layout)) != size:
            raise Refusal("size", None, None)
    if tiles is None and recorded is not None:
        tiles = int(recorded)
    return read(keys, palette, scale, layout, tiles), tiles is not None


def place(text, at, tiles, counted, rom_tiles):
    """The first tile of the CHR ROM that ``tiles`` tiles read from a sheet go to under --into,
    or Refusal(kind)."""
    if at is None and "palimar:first-tile" in text:
        at = int(text["palimar:first-tile"])
    if at is None and "palimar:offset" not in text and tiles == rom_tiles:
        at = 0
    if at is None:
        raise Refusal("place", None, None)
    if not counted and (at, tiles) != (0, rom_tiles):
        raise Refusal("count unknown", None, None)
    if at + tiles > rom_tiles:
        raise Refusal("fit", None, None)
    return at
