"""The pixels of PNG files read without NumPy or Pillow, whose imports would take longer than
the whole of a command's work on one screen.

Only what is read here exactly as Pillow's ``convert("RGBA")`` reads it is read: any other file
gives None, and the caller opens it with Pillow, whose path then says what is wrong with it.
The chunks are walked and their CRCs checked here, and the image data inflated no further than
the header's rows reach; ``palimar._png`` undoes the row filters and widens every pixel.
"""

import zlib
from collections import namedtuple

from palimar import _png
from palimar.formats.png_chunks import SIGNATURE, chunks


class PngPixels(namedtuple("PngPixels", ["width", "height", "pixels"])):
    """A picture of ``width`` × ``height`` pixels, as the bytes of native uint32 0xAARRGGBB
    pixels, row-major."""

    __slots__ = ()


NOT_A_PNG = "not a PNG file"
NOT_IHDR_FIRST = "no IHDR chunk first"
BAD_CRC = "a chunk whose CRC does not match"
NO_IEND = "the file ends before IEND"
UNKNOWN_CRITICAL = "a critical chunk of a kind not read"
OUT_OF_ORDER = "IHDR, PLTE or tRNS again, or out of order, or IDAT chunks apart"
NO_IDAT = "no IDAT chunk"
TOO_MANY_PIXELS = "more pixels than the caller reads"
NOT_INFLATED = "image data that do not inflate"
UNENDED = "image data whose zlib stream does not end"
NOT_LETTERS = "a chunk kind that is not four letters"
SHORT = "a {kind} chunk shorter than its {size} bytes"
ANIMATED = "an APNG animation"
NOT_DEFLATE = "a {kind} chunk compressed by a method other than 0"
LONG_TEXT = "text past Pillow's limits"
"""Why a file is not read here; ``palimar._png`` says why of its header and its pixels."""

PLACES = {b"IHDR": 0, b"PLTE": 1, b"tRNS": 2, b"IDAT": 3}
"""The chunks that the pixels are read from, in the order that they come in: none after one of a
later place, none twice but IDAT, whose chunks follow one another."""
ANCILLARY = 0x20
"""The bit of the first letter of a chunk's kind (lower case) that says a reader may skip it."""

# Pillow refuses these files, where a reader of the pixels alone could skip the chunk: they are
# left to it, so that its refusal is what the caller meets.
SHORTEST = {b"gAMA": 4, b"cHRM": 32, b"sRGB": 1, b"pHYs": 9}
"""The bytes of the ancillary chunks whose values Pillow reads: a shorter one it refuses."""
ANIMATION = {b"acTL", b"fcTL", b"fdAT"}
"""APNG's chunks: which frame Pillow gives, and whether it refuses the frames, is its own."""
TEXT_CHUNK_LIMIT = 1024 * 1024
"""Pillow's MAX_TEXT_CHUNK: the most it inflates one compressed text or ICC profile to."""
TEXT_MEMORY_LIMIT = 64 * TEXT_CHUNK_LIMIT
"""Pillow's MAX_TEXT_MEMORY: the most text it keeps from all text chunks together."""


def _letters(kind: bytes) -> bool:
    return all(0x41 <= letter <= 0x5A or 0x61 <= letter <= 0x7A for letter in kind)


def _inflated_length(data: bytes | memoryview) -> int:
    """How many bytes ``data`` inflates to, up to one past Pillow's limit; 0 for data that
    do not inflate, which Pillow takes as empty."""
    try:
        return len(zlib.decompressobj().decompress(data, TEXT_CHUNK_LIMIT + 1))
    except zlib.error:
        return 0


def _text_length(kind: bytes, body: memoryview) -> int | str:
    """The bytes of text that Pillow keeps of a text chunk or ICC profile (at most), or why it
    refuses the chunk."""
    _, separator, rest = bytes(body).partition(b"\0")
    if kind == b"tEXt":
        return len(rest)
    if kind == b"iTXt":
        # after the key: compression flag and method, language, translated key, the text
        parts = rest[2:].split(b"\0", 2)
        if len(rest) < 2 or len(parts) < 3:
            return 0  # skipped
        if rest[0] == 0:
            return len(parts[2])
        if rest[1] != 0:
            return 0  # skipped
        text = parts[2]
    else:
        # zTXt or iCCP: after the name, the method, then the deflated text or profile; a zTXt
        # without a method is empty text, an iCCP without one is refused
        empty = b"" if kind == b"zTXt" else b"\0"
        if (not separator and kind == b"iCCP") or rest[:1] not in (b"\0", empty):
            return NOT_DEFLATE.format(kind=kind.decode())
        text = rest[1:]
    length = _inflated_length(text)
    if length > TEXT_CHUNK_LIMIT:
        return LONG_TEXT
    return 0 if kind == b"iCCP" else length


TEXT_CHUNKS = {b"tEXt", b"zTXt", b"iTXt", b"iCCP"}


def _refused_by_pillow(kind: bytes, body: memoryview, text: list[int]) -> str | None:
    """Why Pillow refuses a file with this chunk in it, or None; ``text`` counts the bytes of
    text so far, against Pillow's limit of all of them."""
    if not _letters(kind):
        return NOT_LETTERS
    if kind in ANIMATION:
        return ANIMATED
    shortest = SHORTEST.get(kind)
    if shortest is not None and len(body) < shortest:
        return SHORT.format(kind=kind.decode(), size=shortest)
    if kind in TEXT_CHUNKS:
        length = _text_length(kind, body)
        if isinstance(length, str):
            return length
        text[0] += length
        if text[0] > TEXT_MEMORY_LIMIT:
            return LONG_TEXT
    return None


def read_png(data: bytes, max_pixels: int) -> PngPixels | None:
    """The pixels of the PNG file ``data``, or None for any file that this does not read exactly
    as Pillow would (not a PNG, damaged, or of a kind not read here), or of more than
    ``max_pixels`` pixels: the caller then reads it with Pillow."""
    read = png_pixels(data, max_pixels)
    return read if isinstance(read, PngPixels) else None


def png_pixels(data: bytes, max_pixels: int) -> PngPixels | str:
    """The pixels of the PNG file ``data``, as ``read_png`` gives them, or why they are not
    read here."""
    if not data.startswith(SIGNATURE):
        return NOT_A_PNG
    bodies: dict[bytes, memoryview] = {}
    image_data: list[memoryview] = []
    place = -1
    text = [0]
    for kind, body, checksum in chunks(data):
        if checksum is None:
            return NO_IEND
        if checksum != zlib.crc32(body, zlib.crc32(kind)):
            return BAD_CRC
        if place < 0 and kind != b"IHDR":
            return NOT_IHDR_FIRST
        refused = _refused_by_pillow(kind, body, text)
        if refused is not None:
            return refused
        if kind == b"IEND":
            break
        this = PLACES.get(kind)
        if this is None:
            if not kind[0] & ANCILLARY:
                return UNKNOWN_CRITICAL
            if image_data:
                place = len(PLACES)  # no more IDAT after another chunk
            continue
        if this < place or (this == place and kind != b"IDAT"):
            return OUT_OF_ORDER
        place = this
        if kind == b"IDAT":
            image_data.append(body)
        else:
            bodies[kind] = body
    else:
        return NO_IEND
    header = _png.header(bodies[b"IHDR"])
    if isinstance(header, str):
        return header
    width, height, scanline_bytes = header
    if width * height > max_pixels:
        return TOO_MANY_PIXELS
    if not image_data:
        return NO_IDAT
    # One byte past the rows is enough to tell that there are more, however far they would go.
    inflater = zlib.decompressobj()
    try:
        scanlines = inflater.decompress(b"".join(image_data), scanline_bytes + 1)
    except zlib.error:
        return NOT_INFLATED
    if len(scanlines) <= scanline_bytes and not inflater.eof:
        return UNENDED
    pixels = _png.pixels(bodies[b"IHDR"], scanlines, bodies.get(b"PLTE"), bodies.get(b"tRNS"))
    if isinstance(pixels, str):
        return pixels
    return PngPixels(width, height, pixels)
