"""Plain-Python model of CHR tiles as colour numbers: one pixel at a time, straight from the
rule that a pixel's number is its high-plane bit times two plus its low-plane bit."""


def decode(data):
    """Colour numbers as nested lists: tiles of 8 rows of 8."""
    tiles = []
    for start in range(0, len(data), 16):
        rows = []
        for y in range(8):
            low, high = data[start + y], data[start + 8 + y]
            rows.append([((high >> (7 - x)) & 1) * 2 + ((low >> (7 - x)) & 1) for x in range(8)])
        tiles.append(rows)
    return tiles


def encode(tiles):
    out = bytearray()
    for rows in tiles:
        low = [sum((rows[y][x] & 1) << (7 - x) for x in range(8)) for y in range(8)]
        high = [sum((rows[y][x] >> 1) << (7 - x) for x in range(8)) for y in range(8)]
        out += bytes(low) + bytes(high)
    return bytes(out)


def first_out_of_range(tiles):
    """The (tile, row, column) of the first colour number outside 0 to 3, in index order, or
    None if every one is in range."""
    for n, rows in enumerate(tiles):
        for y, row in enumerate(rows):
            for x, number in enumerate(row):
                if not 0 <= number <= 3:
                    return n, y, x
    return None
