"""Finding the CHR bank in a file: raw CHR data or the CHR ROM of an iNES image."""

from dataclasses import dataclass

TILE_BYTES = 16
"""Bytes per 8 x 8 tile: eight bytes of the low bit plane, then eight of the high one."""

INES_MAGIC = b"NES\x1a"
INES_HEADER_BYTES = 16
INES_TRAINER_BYTES = 512
INES_PRG_UNIT = 16 * 1024
INES_CHR_UNIT = 8 * 1024
INES_HAS_TRAINER = 0x04
"""Bit of header byte 6 that says a trainer sits between the header and PRG ROM."""


class BankError(ValueError):
    """The data holds no CHR bank that can be read; the message says why."""


class NoChrRom(BankError):
    """An iNES image whose cartridge has CHR RAM: its tiles are drawn by the program."""


@dataclass(frozen=True)
class Bank:
    """A CHR bank and where it came from."""

    data: bytes
    kind: str  # what held it, in words: "iNES", "raw" or "built-in"

    @property
    def tile_count(self) -> int:
        return len(self.data) // TILE_BYTES


def _plural(count: int, unit: str) -> str:
    return f"{count} {unit}" if count == 1 else f"{count} {unit}s"


def ines_chr(data: bytes) -> bytes:
    """The CHR ROM of an iNES image, which starts with the magic bytes "NES" 0x1A.

    Header byte 4 counts PRG ROM in 16 KiB units and byte 5 CHR ROM in 8 KiB units; bit 2 of
    byte 6 puts a 512-byte trainer before PRG ROM. Whatever follows the CHR ROM is ignored.
    """
    if len(data) < INES_HEADER_BYTES:
        raise BankError(
            f"truncated iNES header: {_plural(len(data), 'byte')} of {INES_HEADER_BYTES}"
        )
    prg_units, chr_units, flags = data[4], data[5], data[6]
    if chr_units == 0:
        raise NoChrRom("the iNES header gives no CHR ROM (the cartridge uses CHR RAM)")
    start = INES_HEADER_BYTES + INES_PRG_UNIT * prg_units
    if flags & INES_HAS_TRAINER:
        start += INES_TRAINER_BYTES
    stop = start + INES_CHR_UNIT * chr_units
    if len(data) < stop:
        raise BankError(
            f"the iNES header promises {chr_units * 8} KiB of CHR ROM at offset {start} (up to"
            f" {stop}), but the file holds only {_plural(len(data), 'byte')}"
        )
    return data[start:stop]


def read_bank(data: bytes) -> Bank:
    """Take ``data`` as an iNES image if it starts with the iNES magic, else as raw CHR data."""
    if data.startswith(INES_MAGIC):
        return Bank(ines_chr(data), "iNES")
    if data.startswith(INES_MAGIC[:3]) and len(data) > 3:
        raise BankError(f"bad iNES magic: 'NES' followed by 0x{data[3]:02X} where 0x1A belongs")
    if not data:
        raise BankError("the file is empty: no tiles")
    if len(data) % TILE_BYTES:
        raise BankError(
            f"neither an iNES ROM (no 'NES' 0x1A magic) nor raw CHR data "
            f"({_plural(len(data), 'byte')} is not a multiple of {TILE_BYTES})"
        )
    return Bank(data, "raw")
