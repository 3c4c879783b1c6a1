"""The compiled codec of palimar.tiles: C-contiguous buffers of bytes, lengths in whole tiles."""

from collections.abc import Buffer

def decode(chr: Buffer, numbers: Buffer, /) -> None:
    """Writes the colour numbers of chr's tiles (16 bytes each) into numbers (64 each)."""

def encode(numbers: Buffer, /) -> bytes | int:
    """The CHR bytes of tiles of 64 colour numbers, or the index of the first above 3."""
