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
    """Whether the image's indices are its colour numbers: an indexed image whose pixels use
    only entries 0 to 3, each an entry of its palette, no clear pixel but of entry 0."""
    indices, entries = image.get("indices"), image.get("entries") or []
    if image["mode"] != "P" or indices is None or not entries:
        return False
    for row, index_row in zip(image["pixels"], indices, strict=True):
        for key, index in zip(row, index_row, strict=True):
            if index >= min(4, len(entries)) or (key == TRANSPARENT and index != 0):
                return False
    return True


def numbering(image, palette_option, master):
    """(keys, palette, the key of colour number 0) to read the image by, or None where
    nothing tells the numbers; Refusal(kind) for colours that cannot be."""
    text = image["text"]
    if palette_option == "auto":
        pixels = image["pixels"]
        keys = {key for row in pixels for key in row}
        blank = TRANSPARENT if TRANSPARENT in keys else min(keys, key=luma)
        return pixels, None, blank
    if palette_option is not None:
        colors = [master[index] for index in palette_option]
    elif "palimar:colors" in text:
        colors = [int(entry, 16) for entry in text["palimar:colors"].split(",")]
    elif "palimar:palette" in text:
        colors = [master[int(entry, 16)] for entry in text["palimar:palette"].split(",")]
    elif numbered_by_index(image):
        return image["indices"], [0, 1, 2, 3], 0
    else:
        return None
    if len(set(colors)) < 4 and list(image.get("entries") or [])[:4] == colors:
        if numbered_by_index(image):
            return image["indices"], [0, 1, 2, 3], 0
    held = HELD.get(image["mode"], lambda key: True)
    if not all(held(color) for color in colors):
        raise Refusal("converted", None, None)
    if len(set(colors)) < 4:
        raise Refusal("same colour", None, None)
    pixels = [[colors[0] if key == TRANSPARENT else key for key in row] for row in image["pixels"]]
    return pixels, colors, colors[0]


def fits(pixels, scale, per_cell):
    height, width = len(pixels), len(pixels[0])
    return not (width % (8 * scale) or height % (8 * per_cell * scale))


def uniform_blocks(pixels, scale, per_cell):
    return fits(pixels, scale, per_cell) and not uneven_blocks(pixels, scale)


def uneven_blocks(pixels, scale):
    """The blocks at ``scale`` with a pixel unlike the block's top-left one."""
    height, width = len(pixels), len(pixels[0])
    return {
        (x - x % scale, y - y % scale)
        for y in range(height)
        for x in range(width)
        if pixels[y][x] != pixels[y - y % scale][x - x % scale]
    }


def few_uneven(pixels, scale):
    """Whether the image reads at ``scale`` but for a few blocks: at most one in 16 of those
    in tiles (8 x 8 blocks) that are not of one colour."""
    uneven = uneven_blocks(pixels, scale)
    side = 8 * scale
    drawn = 0
    for top in range(0, len(pixels), side):
        for left in range(0, len(pixels[0]), side):
            corner = pixels[top][left]
            if any(
                pixels[y][x] != corner
                for y in range(top, top + side)
                for x in range(left, left + side)
            ):
                drawn += 64
    return 0 < len(uneven) and 16 * len(uneven) <= drawn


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


def last_drawn(pixels, scale, per_cell, blank):
    drawn = [n for n, tile in enumerate(tile_keys(pixels, scale, per_cell)) if set(tile) != {blank}]
    return drawn[-1] if drawn else -1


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


PER_CELL = {"8x8": 1, "8x16": 2}


def place_and_count(text, options, target, pixels, blank, scale, layout):
    """(place or None, count or None, the options needed) at one scale and layout, or
    Refusal("no room")."""
    grid = (len(pixels) // (8 * scale)) * (len(pixels[0]) // (8 * scale))
    count = options.get("tiles")
    if count is None and "palimar:tiles" in text:
        count = int(text["palimar:tiles"])
    last = (
        None
        if count is not None or blank is None
        else last_drawn(pixels, scale, PER_CELL[layout], blank)
    )
    needs = set()
    at = None
    if target is not None:
        rom_tiles, low, high = target
        if options.get("at") is not None:
            at = options["at"]
        elif options.get("bank") is not None:
            at = low
        elif "palimar:first-tile" in text:
            at = int(text["palimar:first-tile"])
        elif "palimar:offset" not in text and (grid if count is None else count) == rom_tiles:
            at = 0
        else:
            needs.add("at")
    if count is None:
        if target is None or (at is not None and at + grid == high):
            count = grid
        else:
            room = high - (low if at is None else at)
            if grid > room and last is not None and last >= room:
                raise Refusal("no room", None, None)
            if grid > room and at is not None:
                needs.add("tiles")
            elif last == grid - 1:
                count = grid
            else:
                needs.add("tiles")
    return at, count, needs


def settle(image, options, master, target=None):
    """What palimar chr reads from ``image`` (its "pixels" as keys, "mode", "indices" and
    "entries" if indexed, and "text", its text chunks) with ``options`` (any of "palette",
    "scale", "tiles", "layout", "at", "bank") into ``target`` (None, or the CHR ROM's tiles and
    the first and end tiles the sheet's may go to): (colour numbers as nested lists, the
    place or None); or Refusal(kind, x, y), or Refusal("needs", the options named)."""
    text = image["text"]
    needs = set()
    numbered = numbering(image, options.get("palette"), master)
    if numbered is None:
        needs.add("palette")
        keys, palette, blank = image["pixels"], None, None
    else:
        keys, palette, blank = numbered
    layout = options.get("layout") or text.get("palimar:layout")
    scale = options.get("scale") or int(text.get("palimar:scale", 0))
    if scale:
        scales = [scale]
    else:
        per_cell = PER_CELL[layout or "8x8"]
        scales = [s for s in range(16, 0, -1) if uniform_blocks(keys, s, per_cell)] or [1]
        near = any(
            fits(keys, s, per_cell) and few_uneven(keys, s) for s in range(scales[0] + 1, 17)
        )
        if len(scales) > 1 or near:
            needs.add("scale")
    if layout is not None:
        layouts = [layout]
    elif any(
        uniform_blocks(keys, s, 2) and tile_keys(keys, s, 1) != tile_keys(keys, s, 2)
        for s in scales
    ):
        needs.add("layout")
        layouts = ["8x8", "8x16"]
    else:
        layouts = ["8x8"]
    recorded = text.get("palimar:tiles")
    if recorded is not None and (options.get("tiles") is None or options.get("scale") is None):
        size = (len(keys[0]), len(keys))
        for s in scales:
            if (
                drawn_size(int(recorded), size[0], s, text.get("palimar:layout", layouts[0]))
                != size
            ):
                raise Refusal("size", None, None)
    fitting, later = [], set()
    for s in scales:
        found = []
        for lay in layouts:
            try:
                found.append(place_and_count(text, options, target, keys, blank, s, lay)[2])
            except Refusal:
                pass
        if found:
            fitting.append(s)
            later |= set().union(*found)
    if not fitting:
        raise Refusal("no room", None, None)
    needs |= later
    if needs:
        raise Refusal("needs", frozenset(needs), None)
    (scale,), (layout,) = scales, layouts
    at, count, _ = place_and_count(text, options, target, keys, blank, scale, layout)
    numbers = read(keys, palette, scale, layout, count)
    if last_drawn(keys, scale, PER_CELL[layout], blank) >= count:
        raise Refusal("dropped", None, None)
    if target is not None and at + count > target[2]:
        raise Refusal("fit", None, None)
    return numbers, at
