"""The one reader of iNES headers: where an image's PRG ROM and CHR ROM lie, in all three formats.

Every iNES image starts with a 16-byte header: the magic "NES" 0x1A, the sizes of PRG ROM and
CHR ROM in bytes 4 and 5, flags in bytes 6 and 7. A 512-byte trainer may follow the header,
then PRG ROM, then CHR ROM. What byte 7 and the bytes after it mean depends on the format:

- NES 2.0 (byte 7 & 0x0C == 0x08): byte 9 holds the upper four bits of each ROM size, and an
  upper nibble of 0xF switches that size to the exponent-multiplier notation of byte 4 or 5;
- iNES 1.0 (byte 7 & 0x0C == 0 and bytes 12 to 15 zero): sizes are bytes 4 and 5 alone;
- archaic iNES (anything else): old dumping tools wrote their names and other junk into bytes
  7 to 15, so only bytes 4 to 6 are trusted and read as iNES 1.0 reads them.
"""

from collections import namedtuple

INES_MAGIC = b"NES\x1a"
HEADER_BYTES = 16
TRAINER_BYTES = 512
PRG_UNIT = 16 * 1024
CHR_UNIT = 8 * 1024

HAS_TRAINER = 0x04
"""Bit of byte 6 that puts a trainer between the header and PRG ROM."""
FORMAT_BITS = 0x0C
"""Bits of byte 7 that tell NES 2.0 (0x08) from the older formats."""
NES2_FORMAT = 0x08
EXPONENT_NOTATION = 0x0F
"""An upper size nibble (byte 9) that makes the low byte an exponent and a multiplier."""

SIZE_UNITS = [(1 << 60, "EiB"), (1 << 50, "PiB"), (1 << 40, "TiB"), (1 << 30, "GiB")]
SIZE_UNITS += [(1 << 20, "MiB"), (1 << 10, "KiB")]

NES2 = "NES 2.0"
INES = "iNES"
ARCHAIC = "archaic iNES"


class HeaderError(ValueError):
    """A header that cannot be read, or sizes that do not fit the file; the message says why."""


# A named tuple, as banks.Bank is: the commands' parser is built without dataclasses.
class RomLayout(
    namedtuple(
        "RomLayout",
        ["format", "has_trainer", "prg_offset", "prg_size", "chr_offset", "chr_size", "mapper"],
    )
):
    """Where the parts of an iNES image lie, as its header gives them, in bytes: ``format`` is
    NES2, INES or ARCHAIC; a ``chr_size`` of 0 means that the cartridge has CHR RAM, and its
    tiles are drawn by the program."""

    __slots__ = ()

    @property
    def end(self) -> int:
        """The offset just past CHR ROM: the least size of a file that holds the whole image."""
        end: int = self.chr_offset + self.chr_size  # the named tuple's fields are untyped
        return end


def is_ines(data: bytes) -> bool:
    return data.startswith(INES_MAGIC)


def header_format(header: bytes) -> str:
    """NES2, INES or ARCHAIC for a 16-byte header."""
    if header[7] & FORMAT_BITS == NES2_FORMAT:
        return NES2
    if header[7] & FORMAT_BITS == 0 and not any(header[12:16]):
        return INES
    return ARCHAIC


def nes2_rom_size(low: int, high: int, unit: int) -> int:
    """A NES 2.0 ROM size from its low byte (4 or 5) and its upper nibble of byte 9."""
    if high == EXPONENT_NOTATION:
        exponent, multiplier = low >> 2, low & 0x03
        return (1 << exponent) * (2 * multiplier + 1)
    return ((high << 8) | low) * unit


def describe_size(size: int) -> str:
    """A size in bytes as people write it: "24 KiB", "2 MiB", or "1,000 bytes"."""
    for unit, name in SIZE_UNITS:
        if size >= unit and size % unit == 0:
            return f"{size // unit:,} {name}"
    return "1 byte" if size == 1 else f"{size:,} bytes"


def read_layout(data: bytes) -> RomLayout:
    """The layout of the iNES image ``data``; HeaderError if it is not one or does not fit."""
    if not is_ines(data):
        raise HeaderError("no iNES header: the file does not start with 'NES' 0x1A")
    if len(data) < HEADER_BYTES:
        raise HeaderError(f"truncated iNES header: {describe_size(len(data))} of {HEADER_BYTES}")
    header = data[:HEADER_BYTES]
    format = header_format(header)
    if format == NES2:
        prg_size = nes2_rom_size(header[4], header[9] & 0x0F, PRG_UNIT)
        chr_size = nes2_rom_size(header[5], header[9] >> 4, CHR_UNIT)
        mapper = (header[8] & 0x0F) << 8 | header[7] & 0xF0 | header[6] >> 4
    else:
        prg_size, chr_size = header[4] * PRG_UNIT, header[5] * CHR_UNIT
        mapper = header[6] >> 4 if format == ARCHAIC else header[7] & 0xF0 | header[6] >> 4
    has_trainer = bool(header[6] & HAS_TRAINER)
    prg_offset = HEADER_BYTES + TRAINER_BYTES * has_trainer
    layout = RomLayout(
        format=format,
        has_trainer=has_trainer,
        prg_offset=prg_offset,
        prg_size=prg_size,
        chr_offset=prg_offset + prg_size,
        chr_size=chr_size,
        mapper=mapper,
    )
    if len(data) < layout.end:
        trainer = " and a trainer" if has_trainer else ""
        raise HeaderError(
            f"the {format} header gives {describe_size(prg_size)} of PRG ROM and"
            f" {describe_size(chr_size)} of CHR ROM{trainer} ({describe_size(layout.end)} with"
            f" the header), but the file holds only {describe_size(len(data))}"
        )
    return layout
