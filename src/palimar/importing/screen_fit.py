"""Pictures into screens, the work of palimar.screen_import: the pictures read, their colours
named, the search for the backdrop and the palettes (compiled, palimar._fit), and the reasons
of a picture that does not fit put into words.

The screen is 16 × 15 areas of 16 × 16 pixels, each drawn with one of four palettes of three
colours beside the backdrop that the whole screen shares. This module loads neither NumPy nor
typing nor dataclasses unless a picture needs them (NumPy arrays, Pillow images, pictures at a
scale, the nearest colours), so that ``palimar nametable`` converts a PNG file in a process
that starts quickly.
"""

import re
from array import array
from collections import namedtuple
from collections.abc import Buffer, Iterable, Sequence

from palimar import _fit
from palimar.importing import pictures as reading
from palimar.importing import screen_misfit
from palimar.importing.pictures import Pixels, transparent
from palimar.importing.screen_misfit import EMPTY, ENTRIES, PALETTES

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    pass

HEIGHT, WIDTH = 240, 256
NTSC_HEIGHT = 224
NTSC_MARGIN = (HEIGHT - NTSC_HEIGHT) // 2
AREA = 16
AREA_ROWS, AREA_COLUMNS = HEIGHT // AREA, WIDTH // AREA
AREAS = AREA_ROWS * AREA_COLUMNS
AREA_COLORS = 4  # an area's colours, backdrop included
PALETTE_BYTES = 16
MAX_TILES = 256
TILE_BYTES = 16
PATTERN_TABLE_BYTES = MAX_TILES * TILE_BYTES
RGB = 0xFFFFFF
OPAQUE = 0xFF000000
MAX_ENTRY = 0x3F
MASTER_COLORS = 64

NEAREST_OPTION = "nearest=True"
"""How a message names the option that takes the nearest master colours; the command names its
own."""

BLACKER_BLACK = 0x0D
"""The master-palette entry whose black is below the signal's black level."""
BLACKER_BLACK_RISK = (
    "its black is darker than black, which upsets some televisions (0F is the black games use)"
)

_HEX_ENTRY = re.compile(r"(?:0[xX]|\$)?([0-9A-Fa-f]{1,2})")


class Fitted(
    namedtuple(
        "Fitted",
        ["pattern_table", "nametable", "palette", "tiles", "changed_pixels", "largest_difference"],
    )
):
    """A screen's data, the fields of palimar.ScreenData."""

    __slots__ = ()


Area = tuple[int, int, tuple[int, ...]]


class ScreenFitError(ValueError):
    """A picture that no screen draws: the message names the first problem, ``areas`` lists
    the areas at fault as (x, y, their master-palette indices), ``tiles`` is how many tiles
    the picture needs (0 where the colours fail first) and ``picture`` which picture it is,
    for ``import_screens``."""

    def __init__(
        self, message: str, areas: Sequence[Area] = (), tiles: int = 0, picture: int | None = None
    ) -> None:
        super().__init__(message)
        self.areas = list(areas)
        self.tiles = tiles
        self.picture = picture


def _hex(colors: Iterable[int]) -> str:
    return " ".join(f"{color:02X}" for color in colors)


def _place(area: int) -> tuple[int, int]:
    row, column = divmod(area, AREA_COLUMNS)
    return column * AREA, row * AREA


def _plural(count: int, one: str, many: str) -> str:
    return f"{count} {one if count == 1 else many}"


def _areas_of(found: Iterable[tuple[int, bytes]]) -> list[Area]:
    return [(*_place(area), tuple(colors)) for area, colors in found]


# --- reading pictures ------------------------------------------------------------------------

SIZES = ((WIDTH, HEIGHT), (WIDTH, NTSC_HEIGHT))
"""The pictures of a screen, width by height: the whole screen, or the part that NTSC
televisions show, with NTSC_MARGIN lines of the backdrop above and below."""


def _keys(picture: object, scale: object) -> tuple[Buffer, bool, int]:
    """The pixels of a picture, one a block of ``scale`` × ``scale`` (where given, else the
    scale its size leaves) as uint32 whose low 24 bits are the colour; whether their alpha
    needs no more checking (all but a PNG file's pixels at scale 1, whose alpha is checked
    with the colours in one pass); and their height, HEIGHT or NTSC_HEIGHT."""
    scale, _, height = reading.scale_of(picture, SIZES, scale)
    if isinstance(picture, Pixels):
        if scale == 1:
            pixels = memoryview(picture.pixels).cast("B").cast("I")
            return pixels, False, height
        import numpy as np

        words = np.frombuffer(picture.pixels, np.uint32).reshape(height * scale, WIDTH * scale)
        reading.refuse_clear(words)
        keys = words & np.uint32(RGB)
    else:
        keys = reading.opaque_keys(picture)
    return reading.shrink(keys, scale), True, height


# The reading's names as this module gave them before palimar.pictures held them.
_Master = reading.Master
_check_scale = reading.check_scale


# A picture's 61,440 master-palette entries, row by row, the pixels whose colours became the
# nearest master colour and the largest difference among them.
_Indexed = namedtuple("_Indexed", ["entries", "changed", "largest"])


def _index(
    keys: Buffer, alpha_checked: bool, height: int, master: _Master, nearest: bool
) -> _Indexed:
    """The picture's entries on the whole screen (a picture of the NTSC area between lines
    drawn with the backdrop, EMPTY); unless its alpha is checked, a ValueError for the first
    pixel whose alpha is below 255."""
    if height != HEIGHT:  # the lines around it, of a master colour until they are named
        margin = array("I", [OPAQUE | master.rgb[0]]) * (WIDTH * NTSC_MARGIN)
        keys = margin + array("I", memoryview(keys).cast("B").cast("I")) + margin
    indexed = _indexed(keys, alpha_checked, master, nearest)
    if height == HEIGHT:
        return indexed
    lines = bytes([EMPTY]) * (WIDTH * NTSC_MARGIN)
    inside = indexed.entries[len(lines) : -len(lines)]
    return indexed._replace(entries=lines + bytes(inside) + lines)


def _indexed(keys: Buffer, alpha_checked: bool, master: _Master, nearest: bool) -> _Indexed:
    entries, missing, clear = _fit.entries(keys, master.pixels)
    if not alpha_checked and clear >= 0:
        y, x = divmod(clear, WIDTH)
        raise transparent(x, y, memoryview(keys).cast("B").cast("I")[clear] >> 24)
    if not missing:
        return _Indexed(entries, 0, 0.0)
    if not nearest:
        _refuse_colors(keys, entries, master)
    import numpy as np

    colors = np.frombuffer(keys, np.uint32) & np.uint32(RGB)
    indices = np.frombuffer(entries, np.uint8).copy()
    unknown = indices == EMPTY
    found, inverse = np.unique(colors[unknown], return_inverse=True)
    nearest_entries, differences = master.nearest(found)
    indices[unknown] = nearest_entries[inverse.reshape(-1)]
    return _Indexed(indices.tobytes(), missing, float(differences.max()))


def _refuse_colors(keys: Buffer, entries: bytes, master: _Master) -> None:
    colors = memoryview(keys).cast("B").cast("I")
    first = entries.index(EMPTY)
    y, x = divmod(first, WIDTH)
    unknown = {colors[k] & RGB for k, entry in enumerate(entries) if entry == EMPTY}
    areas = []
    for area in range(AREAS):
        left, top = _place(area)
        found: set[int] = set()
        for row in range(top, top + AREA):
            found.update(entries[row * WIDTH + left : row * WIDTH + left + AREA])
        if EMPTY in found:
            areas.append((left, top, tuple(sorted(found - {EMPTY}))))
    import numpy as np

    (entry,), (difference,) = master.nearest(np.array([colors[first] & RGB], np.uint32))
    nearest = master.rgb[entry]
    raise ScreenFitError(
        f"{_plural(len(unknown), 'colour is', 'colours are')} not in the master palette; the"
        f" first, {colors[first] & RGB:06X}, is at x={x} y={y}, and the master colour nearest"
        f" to it is {entry:02X}, {nearest:06X} (a difference of {difference:.1f}):"
        f" {NEAREST_OPTION} puts every such colour on its nearest",
        areas,
    )


# --- palettes given --------------------------------------------------------------------------


def _palette_bytes(palette: object) -> bytes:
    if isinstance(palette, str):
        entries = palette.split(",")
        if len(entries) != PALETTE_BYTES:
            raise ValueError(
                f"a palette is {PALETTE_BYTES} hexadecimal entries separated by commas, not"
                f" {len(entries)} in '{palette}'"
            )
        values = []
        for position, entry in enumerate(entries, start=1):
            match = _HEX_ENTRY.fullmatch(entry.strip())
            if match is None or int(match[1], 16) > MAX_ENTRY:
                raise ValueError(f"palette entry {position}, '{entry}', is not 00 to 3F")
            values.append(int(match[1], 16))
        return bytes(values)
    if not isinstance(palette, Buffer):
        raise TypeError(f"palette is bytes or text, not {type(palette).__name__}")
    data = bytes(memoryview(palette).cast("B"))
    if len(data) != PALETTE_BYTES:
        raise ValueError(f"palette is {PALETTE_BYTES} bytes, not {len(data)}")
    if max(data) > MAX_ENTRY:
        raise ValueError(f"palette entries are 00 to 3F, not {max(data):02X}")
    return data


def _given_table(data: bytes, master: _Master) -> bytes:
    """The backdrop and the twelve entries of the palettes given, as the data's entries."""
    entries = [master.of_entry(value) for value in data]
    return bytes([entries[0], *[e for k, e in enumerate(entries) if k % 4]])


def blacker_black_notes(
    backdrop: int | None, palette: bytes | None, backdrop_name: str, palette_name: str
) -> list[str]:
    """The notes where a backdrop or a palette given asks for $0D, which the data otherwise
    never holds: an entry the screen never shows (of 4, 8 and 12) is no risk."""
    notes = []
    if backdrop == BLACKER_BLACK:
        notes.append(f"{backdrop_name} {BLACKER_BLACK:02X} taken as given: {BLACKER_BLACK_RISK}")
    shown = [] if palette is None else [v for k, v in enumerate(palette) if k == 0 or k % 4]
    if BLACKER_BLACK in shown:
        notes.append(
            f"{palette_name} holds {BLACKER_BLACK:02X}, taken as given: {BLACKER_BLACK_RISK}"
        )
    return notes


# --- the reasons of pictures that do not fit -------------------------------------------------


def _crowded(areas: list[Area], needed: int, given: int | None, tiles_before: bool) -> str:
    x, y, colors = areas[0]
    return (
        f"{_plural(len(areas), 'area has', 'areas have')} more than {AREA_COLORS} colours;"
        f" the first, at x={x} y={y}, has {_hex(colors)}"
    )


def _unheld(areas: list[Area], needed: int, given: int | None, tiles_before: bool) -> str:
    x, y, colors = areas[0]
    return (
        f"{_plural(len(areas), 'area fits', 'areas fit')} none of the palettes given; the"
        f" first, at x={x} y={y}, has {_hex(colors)}"
    )


def _beside(areas: list[Area], needed: int, given: int | None, tiles_before: bool) -> str:
    x, y, colors = areas[0]
    return (
        f"{_plural(len(areas), 'area has', 'areas have')} more than {ENTRIES} colours besides"
        f" the backdrop {given:02X}; the first, at x={x} y={y}, has {_hex(colors)}"
    )


def _too_many_tiles(areas: list[Area], needed: int, given: int | None, tiles_before: bool) -> str:
    which = "the pictures so far need" if tiles_before else "the picture needs"
    return f"{which} {needed} different tiles; a pattern table holds {MAX_TILES}"


_REASONS = {
    "crowded": _crowded,
    "beside": _beside,
    "unheld": _unheld,
    "tiles": _too_many_tiles,
}
"""The message of each reason the search gives, by its name; a misfit has its own search."""


def _misfit(every: list[Area], fixed: int | None, given: int | None) -> ScreenFitError:
    """The refusal of a picture that no backdrop (or only ``fixed``, the entry of the colour
    of the ``given`` one) and four palettes can draw, naming a smallest set of its areas."""
    sets = [sum(1 << c for c in colors) for _, _, colors in every]
    largest = screen_misfit.largest_sets(sets)
    backdrops = None if fixed is None else [fixed]
    core = screen_misfit.smallest_misfit(largest, backdrops)
    fewest = screen_misfit.fewest_palettes(largest, backdrops)
    palettes = f"more than {PALETTES}" if fewest is None else str(fewest)
    areas = [every[sets.index(s)] for s in core]
    x, y, colors = areas[0]
    which = "any backdrop" if given is None else f"the backdrop {given:02X}"
    held = (
        f"no backdrop and {PALETTES} palettes of {ENTRIES} hold the colours of these"
        f" {len(areas)} areas together"
        if given is None
        else f"no {PALETTES} palettes of {ENTRIES} hold the colours of these {len(areas)}"
        f" areas together with {which}"
    )
    return ScreenFitError(
        f"the areas' colours need {palettes} palettes of {ENTRIES} with {which}; {held}; the"
        f" first, at x={x} y={y}, has {_hex(colors)}",
        areas,
    )


def _refusal(
    result: tuple[str, int, tuple[tuple[int, bytes], ...], int, bool],
    fixed: int | None,
    backdrop: int | None,
    kept: "Kept | None",
) -> ScreenFitError:
    reason, _, found, needed, tiles_before = result
    areas = _areas_of(found)
    if reason == "misfit":
        return _misfit(areas, fixed, backdrop)
    if reason == "tiles" and kept is not None:
        which = "the pictures so far need" if tiles_before else "the picture needs"
        return ScreenFitError(
            f"{which} {_plural(needed - kept.count, 'new tile', 'new tiles')} beside the"
            f" {kept.count} kept; the pattern table has {kept.free} all-zero slots from tile"
            f" {kept.first} on",
            areas,
            needed,
        )
    return ScreenFitError(_REASONS[reason](areas, needed, backdrop, tiles_before), areas, needed)


# --- the import ------------------------------------------------------------------------------


class Kept(namedtuple("Kept", ["table", "first", "blank", "count", "free"])):
    """The pattern table that the tiles go into: its bytes, the first slot new tiles may take,
    whether tile 0 is the blank tile, how many tiles it keeps and how many slots are free."""

    __slots__ = ()


def _kept_tiles(tiles: object, first_tile: object, blank_tile: object) -> Kept | None:
    """The pattern table given, checked; None for none (every slot free from tile 0)."""
    if isinstance(first_tile, bool) or not isinstance(first_tile, int):
        raise TypeError(f"first_tile is a tile number, not {type(first_tile).__name__}")
    if not 0 <= first_tile < MAX_TILES:
        raise ValueError(f"first_tile is a tile number 0 to 255, not {first_tile}")
    if not isinstance(blank_tile, bool):
        raise TypeError(f"blank_tile is True or False, not {type(blank_tile).__name__}")
    if tiles is None:
        if not first_tile and not blank_tile:
            return None
        table = bytes(PATTERN_TABLE_BYTES)
    elif isinstance(tiles, Buffer):
        table = bytes(memoryview(tiles).cast("B"))
        if len(table) % TILE_BYTES or len(table) > PATTERN_TABLE_BYTES:
            raise ValueError(
                f"tiles is {len(table):,} bytes; a pattern table is 16 bytes a tile, at most"
                f" {PATTERN_TABLE_BYTES:,}"
            )
        table = table.ljust(PATTERN_TABLE_BYTES, b"\0")
    else:
        raise TypeError(f"tiles is a pattern table of bytes, not {type(tiles).__name__}")
    slots = [table[k : k + TILE_BYTES] for k in range(0, PATTERN_TABLE_BYTES, TILE_BYTES)]
    if blank_tile and any(slots[0]):
        raise ValueError("blank_tile keeps tile 0 blank, but tile 0 of tiles is not all zeros")
    blank = bytes(TILE_BYTES)
    count = len({slot for slot in slots if slot != blank}) + blank_tile
    free = sum(
        1
        for k, slot in enumerate(slots)
        if slot == blank and k >= first_tile and not (blank_tile and k == 0)
    )
    return Kept(table, first_tile, blank_tile, count, free)


def fit_screens(
    pictures: list[object],
    palette: object = None,
    backdrop: object = None,
    master_palette: object = None,
    nearest: bool = False,
    scale: object = None,
    several: bool = False,
    tiles: object = None,
    first_tile: object = 0,
    blank_tile: object = False,
    warn: bool = True,
) -> tuple[Fitted, ...]:
    """The data of the screens that draw ``pictures``, as import_screens gives it (or for one
    picture, without ``several``, as import_screen does); with ``warn``, a UserWarning at the
    caller of import_screen(s) where the backdrop or the palette given asks for $0D (the
    command notes it itself)."""
    if scale is not None:
        reading.check_scale(scale)
    kept = _kept_tiles(tiles, first_tile, blank_tile)
    master = _Master(master_palette)
    given = None if palette is None else _palette_bytes(palette)
    if backdrop is not None:
        if isinstance(backdrop, bool) or not isinstance(backdrop, int):
            raise TypeError(f"backdrop is a master-palette index, not {type(backdrop).__name__}")
        if not 0 <= backdrop <= MAX_ENTRY:
            raise ValueError(f"backdrop is a master-palette index 00 to 3F, not {backdrop}")
        if given is not None and given[0] != backdrop:
            raise ValueError(
                f"backdrop {backdrop:02X} is not the palette's own backdrop, {given[0]:02X}"
            )
    if warn:
        import warnings

        for risk in blacker_black_notes(backdrop, given, "backdrop", "palette"):
            warnings.warn(risk, UserWarning, stacklevel=3)
    if not pictures:
        return ()
    indexed = []
    for number, picture in enumerate(pictures):
        try:
            indexed.append(_index(*_keys(picture, scale), master, nearest))
        except ScreenFitError as error:
            raise _of_picture(error, number, several) from None
    fixed = None if backdrop is None else master.of_entry(backdrop)
    table = None if given is None else _given_table(given, master)
    entries = [i.entries for i in indexed]
    if kept is None:
        result = _fit.import_screens(entries, table, fixed)
    else:
        result = _fit.import_screens(entries, table, fixed, kept.table, kept.first, kept.blank)
    if result[0] != "ok":
        named = backdrop if given is None else given[0]
        raise _of_picture(_refusal(result, fixed, named, kept), result[1], several)
    _, pattern_table, tiles, screens = result
    made = []
    for (nametable, ram), picture in zip(screens, indexed, strict=True):
        if given is not None:
            ram = given
        elif backdrop is not None:
            ram = bytes([backdrop]) + ram[1:]
        made.append(Fitted(pattern_table, nametable, ram, tiles, picture.changed, picture.largest))
    return tuple(made)


def _of_picture(error: ScreenFitError, number: int, several: bool) -> ScreenFitError:
    if not several:
        return error
    return ScreenFitError(f"picture {number}: {error}", error.areas, error.tiles, number)
