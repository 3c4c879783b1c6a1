"""A reader of the ROMs of palimar rom written from their documented layout alone
(docs/commands/rom.md): the directory at $8000, the tables it points at, the data they point
at, and the run-length format unpacked as the page words it."""

from collections import namedtuple

Layout = namedtuple(
    "Layout",
    "prg_units packed tall screen_time frame_time at sprite_palette screens frames chr",
)
HEADER = 16


def unpack(data, start):
    """The bytes of the run-length data at ``start``: a tag, bytes that stand for themselves,
    the tag and a count repeating the byte before, the tag and 0 ending it."""
    tag, out, at = data[start], bytearray(), start + 1
    while True:
        if data[at] != tag:
            out.append(data[at])
            at += 1
        elif data[at + 1] == 0:
            return bytes(out)
        else:
            out += bytes([out[-1]]) * data[at + 1]
            at += 2


def read(image):
    prg_units = image[4]
    prg = image[HEADER : HEADER + 0x4000 * prg_units]

    def byte(address):
        return prg[(address - 0x8000) % len(prg)]

    def word(address):
        return byte(address) | byte(address + 1) << 8

    def block(address, size):
        return bytes(byte(address + k) for k in range(size))

    flags = byte(0x8001)
    screens = []
    for index in range(byte(0x8000)):
        entry = word(0x800C) + 4 * index
        palette, nametable = word(entry), word(entry + 2)
        if flags & 1:
            packed = block(nametable, min(3 * 1024, 0x10000 - nametable))
            screens.append((unpack(packed, 0), block(palette, 16)))
        else:
            screens.append((block(nametable, 1024), block(palette, 16)))
    frames = []
    for index in range(byte(0x8005)):
        address, sprites = word(word(0x800A) + 2 * index), []
        while byte(address) != 0x80:
            dx, dy, tile, attributes = block(address, 4)
            sprites.append((dx - 256 * (dx > 127), dy - 256 * (dy > 127), tile, attributes))
            address += 4
        frames.append(sprites)
    return Layout(
        prg_units=prg_units,
        packed=bool(flags & 1),
        tall=bool(flags & 2),
        screen_time=word(0x8002),
        frame_time=byte(0x8004),
        at=(byte(0x8006), byte(0x8007)),
        sprite_palette=block(word(0x8008), 16),
        screens=screens,
        frames=frames,
        chr=image[HEADER + len(prg) :],
    )
