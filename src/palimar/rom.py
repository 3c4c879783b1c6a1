"""iNES images that show screens, and a metasprite in front of them, on the console.

The program is the viewer (``rom_viewer.bin``, assembled from ``nes/viewer.s`` in the source
tree), in the last kilobyte of PRG ROM; the data goes below it, from $8000, starting with the
directory that the program reads (nes/viewer.s describes it). The cartridge is NROM: mapper 0,
16 KiB of PRG ROM where the data fits (NROM-128, seen at both $8000 and $C000), else 32 KiB
(NROM-256), and one 8 KiB bank of CHR ROM: the screens' pattern table at $0000, the
sprites' at $1000.
"""

import os
from collections import namedtuple
from collections.abc import Sequence

from palimar.formats import rle
from palimar.formats.ines import INES_MAGIC, PRG_UNIT
from palimar.formats.metasprite_table import pack_frames

PROGRAM_BYTES = 1024
PATTERN_TABLE_BYTES = 4096
NAMETABLE_BYTES = 1024
PALETTE_BYTES = 16
DATA_ADDRESS = 0x8000
PRG_SIZES = (PRG_UNIT, 2 * PRG_UNIT)
"""NROM-128 and NROM-256."""
DIRECTORY_BYTES = 14
SCREEN_ENTRY_BYTES = 4
MAX_SCREENS = 64
MAX_FRAMES = 128
MAX_SPRITES = 64
SPRITE_ENTRY = 4  # a sprite in a frame's table: x offset, y offset, tile, attribute
TILE_BYTE = 2
MAX_FRAME_TABLE_BYTES = MAX_FRAMES * (SPRITE_ENTRY * MAX_SPRITES + 1)
"""The largest .bin of frames the ROM can show: each sprite four bytes, each frame one more."""
SPRITES_A_LINE = 8
MAX_SCREEN_TIME = 0xFFFF
PACKED, TALL_SPRITES = 0x01, 0x02
SPRITE_SIZES = (8, 16)
SCREEN_WIDTH, SCREEN_HEIGHT = 256, 240
UNUSED_PALETTE = bytes([0x0F]) * PALETTE_BYTES
"""The sprite palettes of a ROM without a metasprite: no sprite shows them."""
FILL = 0xFF
"""What PRG ROM holds where there is no data, as an erased EPROM does."""


class RomError(ValueError):
    """Data that the viewer cannot show: the message names the sizes or the place at fault;
    ``screen`` is the number of the screen at fault, where one is."""

    def __init__(self, message: str, screen: int | None = None) -> None:
        super().__init__(message)
        self.screen = screen


class RomSprites(
    namedtuple("RomSprites", ["frames", "pattern_table", "palette", "size"], defaults=[8])
):
    """A metasprite for the ROM: ``frames``, each a sequence of (dx, dy, tile, attributes)
    in OAM order, offsets from the origin in pixels; ``pattern_table``, its 4,096 bytes of
    tiles at $1000; ``palette``, the 16 bytes of sprite palette RAM; ``size``, 8 or 16 (8 × 16
    sprites take their tile's bit 0 as the pattern table: the ROM sets it in each tile byte,
    so the even tiles of an import, numbered as of $0000, show from $1000)."""

    __slots__ = ()


class Rom(namedtuple("Rom", ["image", "data_bytes", "capacity"])):
    """An iNES image, and how many bytes of PRG ROM its data takes of the ``capacity`` below
    the program."""

    __slots__ = ()


def viewer_program() -> bytes:
    with open(os.path.join(os.path.dirname(__file__), "rom_viewer.bin"), "rb") as file:
        return file.read()


def _sized(value: bytes, size: int, what: str, screen: int | None = None) -> bytes:
    value = bytes(value)
    if len(value) != size:
        raise RomError(f"{what} is {len(value):,} bytes, not {size:,}", screen)
    return value


def _laid(frame: bytes, size: int) -> bytes:
    """A frame's table as the program reads it. 8 x 16 sprites take their pattern table from
    the tile's bit 0, and the ROM's sprite tiles are at $1000: each tile byte gets bit 0, so
    the even tiles of an import, numbered as of $0000, show from there."""
    if size != 16:
        return frame
    laid = bytearray(frame)
    laid[TILE_BYTE:-1:SPRITE_ENTRY] = bytes(tile | 1 for tile in frame[TILE_BYTE:-1:SPRITE_ENTRY])
    return bytes(laid)


def _check_frames(sprites: RomSprites, at: tuple[int, int]) -> None:
    """Refuse a metasprite that the console cannot show at ``at`` as it is drawn: more than 64
    sprites, more than 8 on a scanline, or a sprite off the screen."""
    if sprites.size not in SPRITE_SIZES:
        raise RomError(f"the sprite size is {sprites.size}: sprites are 8 or 16 pixels tall")
    if not 1 <= len(sprites.frames) <= MAX_FRAMES:
        raise RomError(
            f"the metasprite has {len(sprites.frames)} frames: the ROM shows 1 to {MAX_FRAMES}"
        )
    x, y = at
    for number, frame in enumerate(sprites.frames):
        if len(frame) > MAX_SPRITES:
            raise RomError(
                f"frame {number} of the metasprite has {len(frame)} sprites: the console shows"
                f" at most {MAX_SPRITES}"
            )
        lines = [0] * SCREEN_HEIGHT
        for index, (dx, dy, _tile, _attributes) in enumerate(frame):
            left, top = x + dx, y + dy
            if not (0 <= left < SCREEN_WIDTH and 1 <= top < SCREEN_HEIGHT):
                raise RomError(
                    f"sprite {index} of frame {number} lies at x={left} y={top} with the origin"
                    f" at {x},{y}: off the screen, where a sprite's corner is x 0 to 255 and"
                    " y 1 to 239"
                )
            for line in range(top, min(top + sprites.size, SCREEN_HEIGHT)):
                lines[line] += 1
        crowded = max(range(SCREEN_HEIGHT), key=lines.__getitem__)
        if lines[crowded] > SPRITES_A_LINE:
            raise RomError(
                f"frame {number} of the metasprite has {lines[crowded]} sprites on scanline"
                f" {crowded}: the console draws at most {SPRITES_A_LINE} a scanline"
            )


def build_rom(
    pattern_table: bytes,
    screens: Sequence[tuple[bytes, bytes]],
    sprites: RomSprites | None = None,
    *,
    at: tuple[int, int] = (128, 120),
    frame_time: int = 8,
    screen_time: int = 0,
    rle_nametables: bool = False,
) -> Rom:
    """The iNES image that shows ``screens``, each (nametable, palette): 1,024 bytes of
    nametable and attribute table and 16 of background palette RAM, all drawn with the 4,096
    bytes of ``pattern_table``. Each screen shows for ``screen_time`` frames (0: until A or
    Start is pressed), the metasprite ``sprites`` with its origin at ``at``, each frame for
    ``frame_time`` frames. With ``rle_nametables`` the nametables are kept in the run-length
    format of palimar.formats.rle and unpacked by the program. RomError for what does not fit.
    """
    pattern_table = _sized(pattern_table, PATTERN_TABLE_BYTES, "the screens' pattern table")
    if not 1 <= len(screens) <= MAX_SCREENS:
        raise RomError(f"{len(screens)} screens: the ROM shows 1 to {MAX_SCREENS}")
    if not 0 <= screen_time <= MAX_SCREEN_TIME:
        raise RomError(f"the screen time is {screen_time} frames: 0 to {MAX_SCREEN_TIME:,}")
    if not 1 <= frame_time <= 255:
        raise RomError(f"the frame time is {frame_time} frames: 1 to 255")
    nametables, palettes = [], []
    for number, (nametable, palette) in enumerate(screens):
        nametable = _sized(nametable, NAMETABLE_BYTES, f"the nametable of screen {number}", number)
        if rle_nametables:
            try:
                nametable = rle.encode(nametable)
            except rle.NoTagError as error:
                raise RomError(
                    f"the nametable of screen {number} cannot be packed: {error}", number
                ) from None
        nametables.append(nametable)
        palettes.append(_sized(palette, PALETTE_BYTES, f"the palette of screen {number}", number))
    if sprites is None:
        sprite_tables, frames, size = bytes(PATTERN_TABLE_BYTES), [], 8
        sprite_palette = UNUSED_PALETTE
    else:
        if not 0 <= at[0] <= 255 or not 0 <= at[1] <= 255:
            raise RomError(f"the origin {at[0]},{at[1]} is off the screen")
        try:
            frames = [_laid(pack_frames([frame]), sprites.size) for frame in sprites.frames]
        except ValueError as error:
            raise RomError(f"the metasprite's {error}") from None
        _check_frames(sprites, at)
        sprite_tables = _sized(sprites.pattern_table, PATTERN_TABLE_BYTES, "the sprites' tiles")
        sprite_palette = _sized(sprites.palette, PALETTE_BYTES, "the sprite palette")
        size = sprites.size

    # The directory, the two tables of addresses, then the data they point at.
    tables = DIRECTORY_BYTES + SCREEN_ENTRY_BYTES * len(screens) + 2 * len(frames)
    address = DATA_ADDRESS + tables
    sprite_palette_address = address
    blobs = [sprite_palette]
    address += PALETTE_BYTES
    screen_table = bytearray()
    for palette, nametable in zip(palettes, nametables, strict=True):
        screen_table += address.to_bytes(2, "little")
        screen_table += (address + PALETTE_BYTES).to_bytes(2, "little")
        blobs += [palette, nametable]
        address += PALETTE_BYTES + len(nametable)
    addresses = bytearray()
    for frame in frames:
        addresses += address.to_bytes(2, "little")
        blobs.append(frame)
        address += len(frame)
    directory = bytearray([len(screens), PACKED * rle_nametables | TALL_SPRITES * (size == 16)])
    directory += screen_time.to_bytes(2, "little")
    directory += bytes([frame_time, len(frames), at[0] & 0xFF, at[1] & 0xFF])
    screen_table_address = DATA_ADDRESS + DIRECTORY_BYTES
    frame_table_address = screen_table_address + len(screen_table)
    for pointer in (sprite_palette_address, frame_table_address, screen_table_address):
        directory += pointer.to_bytes(2, "little")
    data = bytes(directory + screen_table + addresses) + b"".join(blobs)

    for prg_size in PRG_SIZES:
        if len(data) <= prg_size - PROGRAM_BYTES:
            break
    else:
        raise RomError(
            f"the data takes {len(data):,} bytes of PRG ROM ({len(screens)} screens), more"
            f" than the {PRG_SIZES[-1] - PROGRAM_BYTES:,} that NROM-256 holds beside the"
            f" program{'' if rle_nametables else '; packed nametables take less'}"
        )
    prg = data + bytes([FILL]) * (prg_size - PROGRAM_BYTES - len(data)) + viewer_program()
    # Mapper 0, horizontal mirroring (one nametable shows, so either would do), no battery.
    header = INES_MAGIC + bytes([prg_size // PRG_UNIT, 1, 0x00, 0x00]) + bytes(8)
    image = header + prg + pattern_table + sprite_tables
    return Rom(image, len(data), prg_size - PROGRAM_BYTES)
