"""The run-length format that NES programs unpack into VRAM, nametables above all.

The first byte is the tag, a byte value that the data does not hold. Every other byte stands
for itself, except that the tag followed by a count n from 1 to 255 repeats the byte before it
n more times, and the tag followed by 0 ends the data. An unpacker needs a few dozen bytes of
6502 code and no buffer, which is why games load their screens this way.
"""

MAX_COUNT = 255
END = 0
SHORTEST_RUN = 3
"""Repeats of fewer bytes than this are written out: the tag and its count take two."""


class NoTagError(ValueError):
    """Data that holds all 256 byte values: no value is left to be the tag."""


def tag_for(data: bytes) -> int:
    """The lowest byte value that ``data`` does not hold."""
    held = set(data)
    for value in range(256):
        if value not in held:
            return value
    raise NoTagError(
        "it holds all 256 byte values, and the run-length format needs one it does not hold"
        " as its tag"
    )


def encode(data: bytes) -> bytes:
    """``data`` in the run-length format, its tag the lowest byte value it does not hold;
    NoTagError for data that holds every value."""
    tag = tag_for(data)
    packed = bytearray([tag])
    start = 0
    while start < len(data):
        value = data[start]
        end = start + 1
        while end < len(data) and data[end] == value:
            end += 1
        packed.append(value)
        repeats = end - start - 1
        while repeats >= SHORTEST_RUN - 1:
            count = min(repeats, MAX_COUNT)
            packed += bytes([tag, count])
            repeats -= count
        packed += bytes([value]) * repeats
        start = end
    packed += bytes([tag, END])
    return bytes(packed)


def decode(packed: bytes) -> bytes:
    """The bytes that ``packed`` holds in the run-length format; ValueError, saying where,
    for data that is not in it: a run with no byte before it, or no end, or bytes after it."""
    if not packed:
        raise ValueError("it is empty: run-length data starts with its tag byte")
    tag = packed[0]
    data = bytearray()
    position = 1
    while position < len(packed):
        value = packed[position]
        if value != tag:
            data.append(value)
            position += 1
            continue
        if position + 1 == len(packed):
            raise ValueError(f"it ends in its tag at byte {position}, without a count")
        count = packed[position + 1]
        if count == END:
            if position + 2 != len(packed):
                raise ValueError(f"it goes on after its end, at byte {position}")
            return bytes(data)
        if not data:
            raise ValueError(f"the run at byte {position} has no byte before it to repeat")
        data += bytes([data[-1]]) * count
        position += 2
    raise ValueError(f"it has no end: the tag {tag:02X} followed by 00")
