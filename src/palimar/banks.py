"""Finding the CHR bank in a file: raw CHR data or the CHR ROM of an iNES image."""

from collections import namedtuple

from palimar.formats.ines import INES_MAGIC, describe_size, is_ines, read_layout

TILE_BYTES = 16
"""Bytes per 8 x 8 tile: eight bytes of the low bit plane, then eight of the high one."""
BANK_BYTES = 8 * 1024
"""A bank as mappers switch CHR: the two 4 KiB pattern tables that the PPU sees at once."""
MAX_INPUT_BYTES = 128 * 1024 * 1024
"""Larger than any NES 2.0 image of plain sizes (up to about 90 MiB); stops the commands from
swallowing a device or a huge file."""
NOT_A_BANK = "neither a CHR bank nor an iNES ROM"
"""What an input file larger than MAX_INPUT_BYTES cannot be."""


class BankError(ValueError):
    """The data holds no CHR bank that can be read; the message says why."""


class PartTile(BankError):
    """Raw CHR data whose length is not whole tiles."""


class NoChrRom(BankError):
    """An iNES image whose cartridge has CHR RAM: its tiles are drawn by the program."""


# Named tuples rather than dataclasses here and in the modules the commands' parser is built
# from: dataclasses' import would be a fifth of a command's start-up.
class Bank(namedtuple("Bank", ["data", "kind"])):
    """A CHR bank and where it came from: ``data``, its bytes, and ``kind``, what held it, in
    words: a header format ("NES 2.0", ...), "raw" or "built-in"."""

    __slots__ = ()

    @property
    def tile_count(self) -> int:
        return len(self.data) // TILE_BYTES


def ines_chr(data: bytes) -> Bank:
    """The CHR ROM of an iNES image; HeaderError when the header does not fit the file."""
    layout = read_layout(data)
    if layout.chr_size == 0:
        raise NoChrRom(f"the {layout.format} header gives no CHR ROM (the cartridge uses CHR RAM)")
    return Bank(data[layout.chr_offset : layout.end], layout.format)


def raw_chr(data: bytes, whole_tiles: bool = True) -> Bank:
    if not data:
        raise BankError("the file is empty: no tiles")
    if whole_tiles and len(data) % TILE_BYTES:
        raise PartTile(
            f"neither an iNES ROM (no 'NES' 0x1A magic) nor raw CHR data"
            f" ({describe_size(len(data))} is not a multiple of {TILE_BYTES})"
        )
    return Bank(data, "raw")


def read_bank(data: bytes, raw: bool = False) -> Bank:
    """Take ``data`` as an iNES image if it starts with the iNES magic, else as raw CHR data.

    With ``raw``, any data is raw CHR, for a bank whose first tile happens to read "NES" 0x1A,
    and its size is left for ``select`` to judge.
    """
    if raw:
        return raw_chr(data, whole_tiles=False)
    if is_ines(data):
        return ines_chr(data)
    if data.startswith(INES_MAGIC[:3]) and len(data) > 3:
        raise BankError(
            f"bad iNES magic: 'NES' followed by 0x{data[3]:02X} where 0x1A belongs"
            " (--raw reads the file as raw CHR data)"
        )
    return raw_chr(data)


def _count(count: int, unit: str) -> str:
    return f"{count:,} {unit}" if count == 1 else f"{count:,} {unit}s"


def select(
    bank: Bank, number: int | None = None, offset: int = 0, tiles: int | None = None
) -> Bank:
    """The tiles to draw: 8 KiB bank ``number`` of ``bank`` if given, from byte ``offset`` of
    that, ``tiles`` of them if given, else every tile to its end (which must be whole tiles)."""
    data, where = bank.data, f"the {bank.kind} CHR"
    if number is not None:
        banks = -(-len(data) // BANK_BYTES)
        if number >= banks:
            raise BankError(
                f"no bank {number}: {where} holds {_count(banks, 'bank')} of 8 KiB"
                f" (0 to {banks - 1})"
            )
        data, where = data[number * BANK_BYTES : (number + 1) * BANK_BYTES], f"bank {number}"
    if offset >= len(data):
        raise BankError(f"offset {offset} is past the end of {where} ({describe_size(len(data))})")
    data = data[offset:]
    if tiles is None and len(data) % TILE_BYTES:
        raise BankError(
            f"{where} from offset {offset} is {describe_size(len(data))}, not whole tiles of"
            f" {TILE_BYTES} bytes; --tiles N draws N of them"
        )
    if tiles is not None:
        if tiles * TILE_BYTES > len(data):
            raise BankError(
                f"{_count(tiles, 'tile')} need {describe_size(tiles * TILE_BYTES)}, but {where}"
                f" holds {describe_size(len(data))} from offset {offset}"
            )
        data = data[: tiles * TILE_BYTES]
    return Bank(data, bank.kind)
