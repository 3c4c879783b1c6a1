"""The frames of a metasprite as ``palimar sprites --format bin`` writes them (NAME.bin).

The frames follow one another; each is its sprites in OAM order, four bytes a sprite (the x
offset from the origin as a signed byte, the y offset as a signed byte, the tile, the
attributes), then the byte 128 where the next x offset would be. An x offset of -128 would
read as that end, so offsets across are -127 to 127.
"""

from collections.abc import Sequence

FRAME_END = 0x80
SPRITE_BYTES = 4

Sprite = tuple[int, int, int, int]


def signed(byte: int) -> int:
    return byte - 256 if byte >= 128 else byte


def pack_frames(frames: Sequence[Sequence[Sprite]]) -> bytes:
    """The table of ``frames``, each a sequence of (dx, dy, tile, attributes); ValueError for
    a value that is not a byte of its kind."""
    table = bytearray()
    for number, frame in enumerate(frames):
        for index, (dx, dy, tile, attributes) in enumerate(frame):
            if not (-127 <= dx <= 127 and -128 <= dy <= 127 and 0 <= tile <= 255
                    and 0 <= attributes <= 255):  # fmt: skip
                raise ValueError(
                    f"sprite {index} of frame {number} is ({dx}, {dy}, {tile}, {attributes}):"
                    " offsets are -127 to 127 across and -128 to 127 down, tile and attributes"
                    " bytes"
                )
            table += bytes([dx & 0xFF, dy & 0xFF, tile, attributes])
        table.append(FRAME_END)
    return bytes(table)


def unpack_frames(data: bytes) -> list[list[Sprite]]:
    """The frames of the table ``data``; ValueError where it is cut short."""
    frames: list[list[Sprite]] = []
    frame: list[Sprite] = []
    position = 0
    while position < len(data):
        if data[position] == FRAME_END:
            frames.append(frame)
            frame = []
            position += 1
            continue
        if position + SPRITE_BYTES > len(data):
            break
        dx, dy, tile, attributes = data[position : position + SPRITE_BYTES]
        frame.append((signed(dx), signed(dy), tile, attributes))
        position += SPRITE_BYTES
    if frame or position != len(data):
        raise ValueError(
            f"it ends inside frame {len(frames)}, after {len(frame)} sprites: each frame ends"
            f" with the byte {FRAME_END}"
        )
    if not frames:
        raise ValueError("it holds no frame")
    return frames
