"""The chunks of a PNG file as they are read, for its text and for its pixels alike."""

import struct

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    from collections.abc import Iterator

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHUNK_HEAD = struct.Struct(">I4s")
"""A chunk's length and kind; its body and a CRC of kind and body follow."""
CRC = struct.Struct(">I")


def chunks(png: bytes) -> "Iterator[tuple[bytes, memoryview, int | None]]":
    """The chunks of the PNG file ``png`` after its signature, as (kind, body, the CRC
    stored, or None where the file ends inside it), IEND last; where the file ends inside
    a chunk's head or body, the chunks before it."""
    data = memoryview(png)
    position = len(SIGNATURE)
    while position + CHUNK_HEAD.size <= len(data):
        length, kind = CHUNK_HEAD.unpack_from(data, position)
        start = position + CHUNK_HEAD.size
        end = start + length
        if end > len(data):
            return
        checksum = CRC.unpack_from(data, end)[0] if end + CRC.size <= len(data) else None
        yield kind, data[start:end], checksum
        if kind == b"IEND":
            return
        position = end + CRC.size
