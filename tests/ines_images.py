"""Synthetic iNES headers for the tests, made byte by byte."""

from palimar.formats.ines import INES_MAGIC


def header(prg=1, chr=1, flags6=0, flags7=0, tail=b""):
    """A 16-byte header: PRG and CHR size bytes, flags 6 and 7, then bytes 8 to 15."""
    return INES_MAGIC + bytes([prg, chr, flags6, flags7]) + tail.ljust(8, b"\0")


def nes2(prg=1, chr=1, flags6=0, size_nibbles=0, mapper_high=0, flags7=0x08):
    """A NES 2.0 header; ``size_nibbles`` is byte 9, the upper bits of both ROM sizes."""
    return header(prg, chr, flags6, flags7, bytes([mapper_high, size_nibbles]))
