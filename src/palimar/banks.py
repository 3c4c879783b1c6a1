"""Finding the CHR bank in a file: raw CHR data or the CHR ROM of an iNES image."""

from dataclasses import dataclass

from palimar.ines import INES_MAGIC, describe_size, is_ines, read_layout

TILE_BYTES = 16
"""Bytes per 8 x 8 tile: eight bytes of the low bit plane, then eight of the high one."""


class BankError(ValueError):
    """The data holds no CHR bank that can be read; the message says why."""


class NoChrRom(BankError):
    """An iNES image whose cartridge has CHR RAM: its tiles are drawn by the program."""


@dataclass(frozen=True)
class Bank:
    """A CHR bank and where it came from."""

    data: bytes
    kind: str  # what held it, in words: a header format ("NES 2.0", ...), "raw" or "built-in"

    @property
    def tile_count(self) -> int:
        return len(self.data) // TILE_BYTES


def ines_chr(data: bytes) -> Bank:
    """The CHR ROM of an iNES image; HeaderError when the header does not fit the file."""
    layout = read_layout(data)
    if layout.chr_size == 0:
        raise NoChrRom(f"the {layout.format} header gives no CHR ROM (the cartridge uses CHR RAM)")
    return Bank(data[layout.chr_offset : layout.end], layout.format)


def raw_chr(data: bytes) -> Bank:
    if not data:
        raise BankError("the file is empty: no tiles")
    if len(data) % TILE_BYTES:
        raise BankError(
            f"neither an iNES ROM (no 'NES' 0x1A magic) nor raw CHR data"
            f" ({describe_size(len(data))} is not a multiple of {TILE_BYTES})"
        )
    return Bank(data, "raw")


def read_bank(data: bytes, raw: bool = False) -> Bank:
    """Take ``data`` as an iNES image if it starts with the iNES magic, else as raw CHR data.

    With ``raw``, any data is raw CHR, for a bank whose first tile happens to read "NES" 0x1A.
    """
    if raw:
        return raw_chr(data)
    if is_ines(data):
        return ines_chr(data)
    if data.startswith(INES_MAGIC[:3]) and len(data) > 3:
        raise BankError(
            f"bad iNES magic: 'NES' followed by 0x{data[3]:02X} where 0x1A belongs"
            " (--raw reads the file as raw CHR data)"
        )
    return raw_chr(data)
