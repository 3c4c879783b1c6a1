"""Pictures into screens: a picture that keeps to the console's rules becomes the tiles, the
nametable with its attribute table and the background palettes that draw it back exactly.

The screen is 16 × 15 areas of 16 × 16 pixels, each drawn with one of four palettes of three
colours beside the backdrop that the whole screen shares. The search for the backdrop and the
palettes is in screen_fit; here the picture is read, its colours named, and the data written.
"""

import functools
import re
import sys
from collections.abc import Buffer, Callable, Iterable, Sequence
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from palimar import screen_fit
from palimar.screen_fit import EMPTY, ENTRIES, PALETTES, Choice, Scene

HEIGHT, WIDTH = 240, 256
AREA = 16
AREA_ROWS, AREA_COLUMNS = HEIGHT // AREA, WIDTH // AREA
TILE = 8
TILE_ROWS, TILE_COLUMNS = HEIGHT // TILE, WIDTH // TILE
MAX_TILES = 256
PATTERN_TABLE_BYTES = 4096
PALETTE_BYTES = 16
RGB = 0xFFFFFF
BLACK = 0x000000
BLACK_ENTRY = 0x0F  # the black that games use; other blacks of the master palette are not
AVOIDED_ENTRY = 0x0D  # darker than black on some televisions, which can lose the picture
MAX_ENTRY = 0x3F

_HEX_ENTRY = re.compile(r"(?:0[xX]|\$)?([0-9A-Fa-f]{1,2})")


@dataclass(frozen=True)
class ScreenData:
    """A screen's data: the tiles, the nametable with its attributes, and palette RAM."""

    pattern_table: bytes  # 4,096 bytes: the tiles in order, then zeros
    nametable: bytes  # 1,024 bytes: 960 tile numbers row by row, then the attribute table
    palette: bytes  # 16 bytes of background palette RAM, $3F00 to $3F0F
    tiles: int  # how many tiles the pattern table holds
    changed_pixels: int = 0  # pixels whose colour became the nearest master colour
    largest_difference: float = 0.0  # the largest CIEDE2000 difference of a changed pixel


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


# --- reading pictures ------------------------------------------------------------------------


def _pixels(picture: object, scale: int) -> npt.NDArray[np.uint32]:
    """The 240 × 256 colours 0xRRGGBB of a picture, one a block of ``scale`` × ``scale``."""
    if isinstance(scale, bool) or not isinstance(scale, int):
        raise TypeError(f"scale must be an int, not {type(scale).__name__}")
    if scale < 1:
        raise ValueError(f"scale must be 1 or more, not {scale}")
    pillow = sys.modules.get("PIL.Image")
    if isinstance(picture, np.ndarray):
        if picture.dtype.kind not in "ui":
            raise TypeError(f"a picture array holds integer pixels, not {picture.dtype}")
        if picture.shape != (HEIGHT * scale, WIDTH * scale):
            raise ValueError(
                f"a picture array at scale {scale} has shape ({HEIGHT * scale}, {WIDTH * scale}),"
                f" not {picture.shape}"
            )
        keys = (picture & RGB).astype(np.uint32)
    elif pillow is not None and isinstance(picture, pillow.Image):
        keys = _pillow_keys(picture, scale)
    else:
        raise TypeError(
            f"a picture is a NumPy array or a Pillow image, not {type(picture).__name__}"
        )
    if scale == 1:
        return keys
    from palimar.formats.sheet_image import check_blocks

    return check_blocks(keys, scale, "8x8")


def _pillow_keys(image: object, scale: int) -> npt.NDArray[np.uint32]:
    from PIL import Image

    from palimar.formats.sheet_image import READ_MODES, rgba_keys

    assert isinstance(image, Image.Image)
    if image.size != (WIDTH * scale, HEIGHT * scale):
        width, height = image.size
        raise ValueError(
            f"a picture at scale {scale} is {WIDTH * scale} x {HEIGHT * scale} pixels,"
            f" not {width} x {height}"
        )
    if image.mode not in READ_MODES:
        raise ValueError(
            f"the image's mode, {image.mode}, has no exact 8-bit colours: save it as RGB, RGBA,"
            " greyscale or indexed colour"
        )
    rgba = np.asarray(image.convert("RGBA"))
    clear = rgba[..., 3] < 0xFF
    if clear.any():
        y, x = np.unravel_index(int(np.argmax(clear)), clear.shape)
        raise ValueError(
            f"the pixel at x={x} y={y} has alpha {rgba[y, x, 3]}: a screen has no transparent"
            " pixels"
        )
    return rgba_keys(rgba)


# --- colours ---------------------------------------------------------------------------------


# Odd multipliers tried, in turn, for a table of the master palette's colours indexed by the
# top bits of colour × multiplier (a multiplicative hash): one multiplication and one shift a
# pixel, several times faster than a remainder.
_MULTIPLIERS = (
    np.random.default_rng(0x3F00).integers(0, 1 << 31, 64, dtype=np.uint64) * 2 + 1
).astype(np.uint32)


@functools.lru_cache(maxsize=8)
def _hashing(colors: tuple[int, ...]) -> tuple[int, int]:
    """A multiplier and the shift after it that give no two of the colours one place, with
    the fewest places."""
    known = np.array(colors, np.uint32)
    for bits in range(max(1, len(colors) - 1).bit_length(), 25):
        places = (known[None, :] * _MULTIPLIERS[:, None]) >> np.uint32(32 - bits)
        ordered = np.sort(places, axis=1)
        apart = (ordered[:, 1:] != ordered[:, :-1]).all(axis=1)
        if apart.any():
            return int(_MULTIPLIERS[np.argmax(apart)]), 32 - bits
    raise AssertionError("unreachable: 24 bits keep 24-bit colours apart with some multiplier")


@dataclass(frozen=True)
class _Master:
    """The master palette's colours and the entry the data uses for each."""

    rgb: npt.NDArray[np.uint32]  # the 64 colours 0xRRGGBB
    entry: dict[int, int]  # colour to entry: $0F for black, else the lowest, never $0D
    # The colours and their entries in places by a multiplicative hash of the colour, which no
    # two colours share: a pixel's colour is found by one look-up and one comparison.
    colors: npt.NDArray[np.uint32]
    entries: npt.NDArray[np.uint8]
    multiplier: np.uint32
    shift: np.uint32

    @classmethod
    def of(cls, master_palette: object) -> "_Master":
        if master_palette is None:
            from palimar.master_palette import BUILT_IN

            pixels = BUILT_IN
        else:
            pixels = np.asarray(master_palette)
            if pixels.dtype != np.uint32:
                raise TypeError(f"master_palette holds uint32 pixels, not {pixels.dtype}")
            if pixels.shape != (screen_fit.COLORS,):
                raise ValueError(f"master_palette is 64 pixels, not of shape {pixels.shape}")
        rgb = pixels & np.uint32(RGB)
        entry: dict[int, int] = {}
        for index, color in enumerate(rgb.tolist()):
            if index != AVOIDED_ENTRY:
                entry.setdefault(color, index)
        if int(rgb[BLACK_ENTRY]) == BLACK:
            entry[BLACK] = BLACK_ENTRY
        multiplier, shift = _hashing(tuple(sorted(entry)))
        colors = np.full(1 << (32 - shift), 1 << 24, np.uint32)  # no pixel's colour
        entries = np.full(len(colors), EMPTY, np.uint8)
        for color, index in entry.items():
            place = (color * multiplier & 0xFFFFFFFF) >> shift
            colors[place], entries[place] = color, index
        return cls(rgb, entry, colors, entries, np.uint32(multiplier), np.uint32(shift))

    def places(self, keys: npt.NDArray[np.uint32]) -> npt.NDArray[np.uint32]:
        places: npt.NDArray[np.uint32] = (keys * self.multiplier) >> self.shift
        return places

    def of_entry(self, index: int) -> int:
        """The entry the data uses for the colour of entry ``index``; EMPTY if none."""
        return self.entry.get(int(self.rgb[index]), EMPTY)


@dataclass(frozen=True)
class _Indexed:
    indices: npt.NDArray[np.uint8]  # (240, 256) master-palette entries
    changed: int
    largest: float


def _index(keys: npt.NDArray[np.uint32], master: _Master, nearest: bool) -> _Indexed:
    place = master.places(keys)
    missing = np.take(master.colors, place) != keys
    indices = np.take(master.entries, place)
    changed, largest = 0, 0.0
    if missing.any():
        colors, inverse = np.unique(keys[missing], return_inverse=True)
        if not nearest:
            _refuse_colors(keys, missing, master)
        from palimar.color_difference import ciede2000, lab_of_rgb

        known = np.array(sorted(master.entry), np.uint32)
        entries = np.array([master.entry[c] for c in known.tolist()], np.int64)
        differences = ciede2000(lab_of_rgb(colors)[:, None], lab_of_rgb(known)[None])
        indices[missing] = entries[differences.argmin(axis=1)][inverse.reshape(-1)]
        changed = int(missing.sum())
        largest = float(differences.min(axis=1).max())
    return _Indexed(indices, changed, largest)


def _refuse_colors(
    keys: npt.NDArray[np.uint32], missing: npt.NDArray[np.bool_], master: _Master
) -> None:
    y, x = np.unravel_index(int(np.argmax(missing)), missing.shape)
    blocks = missing.reshape(AREA_ROWS, AREA, AREA_COLUMNS, AREA).any(axis=(1, 3)).reshape(-1)
    areas = []
    for area in np.flatnonzero(blocks).tolist():
        left, top = _place(area)
        found = keys[top : top + AREA, left : left + AREA].reshape(-1).tolist()
        colors = {master.entry[c] for c in found if c in master.entry}
        areas.append((left, top, tuple(sorted(colors))))
    count = len(np.unique(keys[missing]))
    raise ScreenFitError(
        f"{_plural(count, 'colour is', 'colours are')} not in the master palette; the first,"
        f" {int(keys[y, x]):06X}, is at x={x} y={y}",
        areas,
    )


# --- the picture's areas and tiles -----------------------------------------------------------


def _first_colors(pixels: npt.NDArray[np.uint8], most: int) -> npt.NDArray[np.int16]:
    """Each row's first ``most`` colours in the order they first appear, EMPTY after the last."""
    rows = len(pixels)
    found = np.full((rows, most), EMPTY, np.int16)
    remaining = np.ones(pixels.shape, bool)
    every = np.arange(rows)
    for k in range(most):
        left = remaining.any(axis=1)
        color = pixels[every, remaining.argmax(axis=1)]
        found[left, k] = color[left]
        remaining &= pixels != color[:, None]
    return found


def _areas(indices: npt.NDArray[np.uint8]) -> npt.NDArray[np.uint8]:
    """(240, 256): each area's pixels row by row, the areas in reading order."""
    blocks = indices.reshape(AREA_ROWS, AREA, AREA_COLUMNS, AREA).transpose(0, 2, 1, 3)
    return blocks.reshape(AREA_ROWS * AREA_COLUMNS, AREA * AREA)


def _tiles(numbers: npt.NDArray[np.uint8]) -> npt.NDArray[np.uint8]:
    """(960, 64): each tile's pixels row by row, the tiles in reading order."""
    blocks = numbers.reshape(TILE_ROWS, TILE, TILE_COLUMNS, TILE).transpose(0, 2, 1, 3)
    return blocks.reshape(TILE_ROWS * TILE_COLUMNS, TILE * TILE)


_TILE_AREA = np.array(
    [(row // 2) * AREA_COLUMNS + column // 2 for row in range(TILE_ROWS)
     for column in range(TILE_COLUMNS)], np.intp)  # fmt: skip


def _sets_of(colors: npt.NDArray[np.int16]) -> list[int]:
    """Each row of colours (EMPTY after the last) as a set, bit c for colour c."""
    bits = np.left_shift(np.uint64(1), np.minimum(colors, EMPTY - 1).astype(np.uint64))
    sets = np.bitwise_or.reduce(np.where(colors < EMPTY, bits, np.uint64(0)), axis=1)
    return [int(s) for s in sets.tolist()]


def _too_many_colors(indices: npt.NDArray[np.uint8], colors: npt.NDArray[np.int16]) -> None:
    """Refuses areas whose colours (the first five of each) are more than four."""
    crowded = np.flatnonzero(colors[:, screen_fit.AREA_COLORS] != EMPTY).tolist()
    if not crowded:
        return
    pixels = _areas(indices)
    areas = []
    for area in crowded:
        found, first = np.unique(pixels[area], return_index=True)
        areas.append((*_place(area), tuple(int(c) for c in found[np.argsort(first)])))
    x, y, first_colors = areas[0]
    raise ScreenFitError(
        f"{_plural(len(areas), 'area has', 'areas have')} more than"
        f" {screen_fit.AREA_COLORS} colours; the first, at x={x} y={y}, has {_hex(first_colors)}",
        areas,
    )


def _tile_shapes(
    indices: list[npt.NDArray[np.uint8]],
) -> list[tuple[npt.NDArray[np.int64], npt.NDArray[np.int16]]]:
    """For each picture, its tiles' shapes (which pixels share a colour, as a number that is
    the same for tiles of one shape in every picture) and colours as they first appear."""
    codes, colors = [], []
    for picture in indices:
        pixels = _tiles(picture)
        first = _first_colors(pixels, screen_fit.AREA_COLORS)
        labels = np.zeros(pixels.shape, np.uint8)
        for k in range(1, screen_fit.AREA_COLORS):
            labels += (pixels == first[:, k, None]).view(np.uint8) * np.uint8(k)
        # Four labels of two bits to a byte: a tile's shape is 16 bytes, compared as one.
        packed = (
            labels[:, 0::4] | labels[:, 1::4] << 2 | labels[:, 2::4] << 4 | labels[:, 3::4] << 6
        )
        codes.append(packed)
        colors.append(first)
    joined = np.ascontiguousarray(np.concatenate(codes))
    _, inverse = np.unique(joined.view(np.dtype((np.void, 16))), return_inverse=True)
    inverse = inverse.reshape(-1).astype(np.int64)
    tiles = TILE_ROWS * TILE_COLUMNS
    return [(inverse[k * tiles : (k + 1) * tiles], c) for k, c in enumerate(colors)]


def _scene(
    indices: npt.NDArray[np.uint8], tiles: tuple[npt.NDArray[np.int64], npt.NDArray[np.int16]]
) -> Scene:
    """What the search needs of a picture; ScreenFitError for areas of too many colours."""
    colors = _first_colors(_areas(indices), screen_fit.AREA_COLORS + 1)
    _too_many_colors(indices, colors)
    area_colors = np.ascontiguousarray(colors[:, : screen_fit.AREA_COLORS])
    return Scene(
        area_sets=_sets_of(area_colors),
        area_colors=area_colors,
        tile_shape=tiles[0],
        tile_colors=tiles[1],
        tile_area=_TILE_AREA,
        color_pixels=np.bincount(indices.reshape(-1), minlength=EMPTY + 1).astype(np.int64),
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


def _given_choice(data: bytes, master: _Master) -> Choice:
    entries = [master.of_entry(value) for value in data]
    return Choice(0, (entries[0], *[e for k, e in enumerate(entries) if k % 4]))


# --- the search and the data -----------------------------------------------------------------


def _misfit(scene: Scene, backdrop: int | None, given: int | None) -> None:
    """Refuses a picture that no backdrop (or only ``backdrop``, the entry of the colour of
    the ``given`` one) and four palettes can draw, naming a smallest set of its areas."""
    sets = scene.area_sets
    largest = screen_fit.largest_sets(sets)
    backdrops = None if backdrop is None else [backdrop]
    core = screen_fit.smallest_misfit(largest, backdrops)
    fewest = screen_fit.fewest_palettes(largest, backdrops)
    palettes = f"more than {PALETTES}" if fewest is None else str(fewest)
    areas = []
    for s in core:
        area = sets.index(s)
        colors = scene.area_colors[area]
        areas.append((*_place(area), tuple(int(c) for c in colors[colors != EMPTY])))
    x, y, colors = areas[0]
    which = "any backdrop" if given is None else f"the backdrop {given:02X}"
    raise ScreenFitError(
        f"the areas' colours need {palettes} palettes of {ENTRIES} with {which}; a smallest"
        f" set of areas that cannot share {PALETTES} is {len(areas)}, the first at x={x} y={y}"
        f" with {_hex(colors)}",
        areas,
    )


def _unheld(scene: Scene, palettes: npt.NDArray[np.intp]) -> None:
    unheld = np.flatnonzero(palettes < 0).tolist()
    if not unheld:
        return
    areas = []
    for area in unheld:
        colors = scene.area_colors[area]
        areas.append((*_place(area), tuple(int(c) for c in colors[colors != EMPTY])))
    x, y, colors = areas[0]
    raise ScreenFitError(
        f"{_plural(len(areas), 'area fits', 'areas fit')} none of the palettes given; the"
        f" first, at x={x} y={y}, has {_hex(colors)}",
        areas,
    )


def _attributes(palettes: npt.NDArray[np.intp]) -> bytes:
    """The attribute table: a byte for each 32 × 32 pixels, two bits for each of its areas."""
    grid = np.zeros((AREA_ROWS + 1, AREA_COLUMNS), np.uint8)
    grid[:AREA_ROWS] = palettes.reshape(AREA_ROWS, AREA_COLUMNS)
    quads = grid.reshape(8, 2, 8, 2)
    packed = quads[:, 0, :, 0] | quads[:, 0, :, 1] << 2 | quads[:, 1, :, 0] << 4
    return (packed | quads[:, 1, :, 1] << 6).tobytes()


class _Tiles:
    """The tiles of the pictures so far, numbered as they first appear. A tile's key (its
    shape and colour numbers) is the tile: equal keys, equal colour numbers."""

    def __init__(self) -> None:
        self.number: dict[int, int] = {}
        self.drawn: list[npt.NDArray[np.uint8]] = []
        self.keys = np.zeros(0, np.int64)

    def add(
        self,
        keys: npt.NDArray[np.int64],
        draw: Callable[[npt.NDArray[np.intp]], npt.NDArray[np.uint8]],
    ) -> bytes:
        """The names of a picture's tiles of these keys, numbering the new ones in reading
        order; ``draw`` gives the colour numbers (N, 64) of the tiles at the given places."""
        distinct, first, inverse = np.unique(keys, return_index=True, return_inverse=True)
        name = np.empty(len(distinct), np.uint8)
        new = []
        for k in np.argsort(first).tolist():
            key = int(distinct[k])
            if key not in self.number:
                self.number[key] = len(self.number)
                new.append(int(first[k]))
            name[k] = self.number[key]
        if new:
            self.drawn.append(draw(np.array(new, np.intp)))
        self.keys = np.union1d(self.keys, keys)
        return name[inverse.reshape(-1)].tobytes()

    def pattern_table(self) -> bytes:
        from palimar.tiles import encode_tiles

        if not self.drawn:
            return bytes(PATTERN_TABLE_BYTES)
        tiles = np.concatenate(self.drawn).reshape(-1, TILE, TILE)
        return encode_tiles(tiles).ljust(PATTERN_TABLE_BYTES, b"\0")


def _too_many_tiles(scene: Scene, keys: screen_fit.Keys, tiles: _Tiles, needed: int) -> None:
    """Refuses the picture, naming the areas that show a tile numbered past the 256th."""
    new = keys[~np.isin(keys, tiles.keys)]
    _, first = np.unique(new, return_index=True)
    late = new[np.sort(first)[MAX_TILES - len(tiles.keys) :]]
    areas = []
    for area in np.unique(_TILE_AREA[np.isin(keys, late)]).tolist():
        colors = scene.area_colors[area]
        areas.append((*_place(area), tuple(int(c) for c in colors[colors != EMPTY])))
    which = "the pictures so far need" if len(tiles.keys) else "the picture needs"
    raise ScreenFitError(
        f"{which} {needed} different tiles; a pattern table holds {MAX_TILES}", areas, needed
    )


def _palette_ram(choice: Choice, scene: Scene, palettes: npt.NDArray[np.intp]) -> bytearray:
    """Palette RAM of the choice, with $0F in every entry that no area uses."""
    ram = np.full(PALETTE_BYTES, BLACK_ENTRY, np.int64)
    if choice.table[0] != EMPTY:
        ram[0] = choice.table[0]
    numbers = choice.lookups()[palettes[:, None], scene.area_colors]
    shown = numbers > 0
    places = 4 * np.broadcast_to(palettes[:, None], numbers.shape) + numbers
    ram[places[shown]] = scene.area_colors[shown]
    return bytearray(ram.tolist())


def import_screens(
    pictures: Iterable[object],
    *,
    palette: str | Buffer | None = None,
    backdrop: int | None = None,
    master_palette: npt.NDArray[np.uint32] | None = None,
    nearest: bool = False,
    scale: int = 1,
) -> tuple[ScreenData, ...]:
    """The data of several screens that share one pattern table: each picture as for
    ``import_screen``, the fewest tiles sought over all the pictures together (see the README,
    "Pictures into screens"), the 256 tiles shared by all. A ScreenFitError names the picture
    (``picture``, counted from 0)."""
    return _import(list(pictures), palette, backdrop, master_palette, nearest, scale, True)


def import_screen(
    picture: object,
    *,
    palette: str | Buffer | None = None,
    backdrop: int | None = None,
    master_palette: npt.NDArray[np.uint32] | None = None,
    nearest: bool = False,
    scale: int = 1,
) -> ScreenData:
    """The tiles, nametable and palette RAM that draw ``picture`` exactly (see the README,
    "Pictures into screens"); ScreenFitError when no screen draws it."""
    return _import([picture], palette, backdrop, master_palette, nearest, scale, False)[0]


def _import(
    pictures: list[object],
    palette: object,
    backdrop: object,
    master_palette: object,
    nearest: bool,
    scale: int,
    several: bool,
) -> tuple[ScreenData, ...]:
    master = _Master.of(master_palette)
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
    if not pictures:
        return ()
    indexed = []
    for number, picture in enumerate(pictures):
        try:
            indexed.append(_index(_pixels(picture, scale), master, nearest))
        except ScreenFitError as error:
            raise _of_picture(error, number, several) from None
    shapes = _tile_shapes([i.indices for i in indexed])
    fixed = None if backdrop is None else master.of_entry(backdrop)
    scenes, backdrops, choices = [], [], []
    before = np.zeros(0, np.int64)
    for number, (picture, shape) in enumerate(zip(indexed, shapes, strict=True)):
        try:
            scene = _scene(picture.indices, shape)
            if given is None:
                backdrops.append(
                    screen_fit.backdrops_of(scene.area_sets) if fixed is None else [fixed]
                )
                choice = screen_fit.search(scene, backdrops[-1], before)
                if choice is None:
                    _misfit(scene, fixed, backdrop)
                assert choice is not None
                if several:
                    before = np.union1d(before, screen_fit.choice_keys(scene, choice))
            else:
                choice = _given_choice(given, master)
        except ScreenFitError as error:
            raise _of_picture(error, number, several) from None
        scenes.append(scene)
        choices.append(choice)
    if given is None:
        choices = screen_fit.search_together(scenes, backdrops, choices, MAX_TILES)
    tiles = _Tiles()
    made = []
    for number, (picture, scene, choice) in enumerate(zip(indexed, scenes, choices, strict=True)):
        try:
            made.append(_data(picture, scene, choice, tiles, given, backdrop))
        except ScreenFitError as error:
            raise _of_picture(error, number, several) from None
    table = tiles.pattern_table()
    return tuple(
        ScreenData(table, nametable, ram, len(tiles.number), i.changed, i.largest)
        for (nametable, ram), i in zip(made, indexed, strict=True)
    )


def _of_picture(error: ScreenFitError, number: int, several: bool) -> ScreenFitError:
    if not several:
        return error
    return ScreenFitError(f"picture {number}: {error}", error.areas, error.tiles, number)


def _data(
    picture: _Indexed,
    scene: Scene,
    choice: Choice,
    tiles: _Tiles,
    given: bytes | None,
    backdrop: int | None,
) -> tuple[bytes, bytes]:
    """A picture's nametable and palette RAM under ``choice``, its new tiles added."""
    indices = picture.indices
    lookups = choice.lookups()
    palettes = screen_fit.area_palettes(lookups[None], scene.area_colors)[0]
    _unheld(scene, palettes)
    keys = screen_fit.tile_keys(scene, lookups, palettes)
    needed = len(np.union1d(tiles.keys, keys))
    if needed > MAX_TILES:
        _too_many_tiles(scene, keys, tiles, needed)
    pixels = _tiles(indices)

    def draw(places: npt.NDArray[np.intp]) -> npt.NDArray[np.uint8]:
        numbers: npt.NDArray[np.uint8] = lookups[
            palettes[_TILE_AREA[places]][:, None], pixels[places]
        ]
        return numbers.astype(np.uint8)

    names = tiles.add(keys, draw)
    if given is not None:
        return names + _attributes(palettes), given
    ram = _palette_ram(choice, scene, palettes)
    if backdrop is not None:
        ram[0] = backdrop
    return names + _attributes(palettes), bytes(ram)
