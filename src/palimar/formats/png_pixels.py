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
"""Why a file is not read here; ``palimar._png`` says why of its header and its pixels."""

PLACES = {b"IHDR": 0, b"PLTE": 1, b"tRNS": 2, b"IDAT": 3}
"""The chunks that the pixels are read from, in the order that they come in: none after one of a
later place, none twice but IDAT, whose chunks follow one another."""
ANCILLARY = 0x20
"""The bit of the first letter of a chunk's kind (lower case) that says a reader may skip it."""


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
    for kind, body, checksum in chunks(data):
        if checksum is None:
            return NO_IEND
        if checksum != zlib.crc32(body, zlib.crc32(kind)):
            return BAD_CRC
        if place < 0 and kind != b"IHDR":
            return NOT_IHDR_FIRST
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
