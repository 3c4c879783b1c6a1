"""Drawn characters into metasprites, the work of palimar.importing.metasprites: the pictures
read, the palettes chosen and the compiled search called for each frame, the tiles made with
their mirror images, and the reasons of a picture that does not fit. It loads neither NumPy,
typing nor dataclasses unless a picture needs them, so that ``palimar sprites`` turns a PNG
into a metasprite in a process that starts quickly."""

from collections import namedtuple
from collections.abc import Sequence

from palimar.importing import sprite_palettes
from palimar.importing.pictures import Master
from palimar.importing.screen_fit import _palette_bytes
from palimar.importing.sprite_palettes import Palettes
from palimar.importing.sprite_pictures import CLEAR, Entries, UnknownColors, read_entries
from palimar.importing.sprite_search import NODE_BUDGET, WIDTH, Picture, Sprite, search

SIZES = (8, 16)
MAX_SPRITES = 64
SCANLINE_SPRITES = 8
PATTERN_TABLE_BYTES = 4096
MAX_TILES = 256
PALETTE_BYTES = 16
UNUSED = 0x0F
"""The entry written where no sprite shows one."""
OFFSETS = range(-128, 128)
SCREEN_X = range(256)
SCREEN_Y = range(1, 240)
"""Where a sprite's top-left may be on the screen: the console draws a sprite on the scanline
after its OAM y, and hides one whose y is $EF or more."""
HIDDEN = bytes([0xFF, 0, 0, 0])
FLIPS = {"horizontal": 0x40, "vertical": 0x80}
SMALL_BOX = 16
"""Frames within this many pixels both ways have every palette choice searched in full."""
SEARCHED_CHOICES = 4
"""The choices, best ranked by the grid, searched in full on larger frames."""
EXACT_BOX = (24, 16)
"""Frames whose opaque pixels lie within this many pixels across and down are searched with
EXACT_BUDGET nodes, which such a frame never needs: the search ends and is exact."""
EXACT_BUDGET = 1_000_000

SpriteEntry = tuple[int, int, int, int]


class SpriteFitError(ValueError):
    """A picture that no metasprite draws: the message names the first problem and how large
    it is; ``lines`` are the picture's rows whose sprites are more than the console draws on
    a scanline, ``colours`` the colours at fault (master-palette entries, or 0xRRGGBB for
    colours the master palette lacks), ``sprites`` how many sprites the picture needs (0
    where its colours fail first) and ``frame`` which picture it is, for import_metasprites."""

    def __init__(
        self,
        message: str,
        *,
        lines: Sequence[int] = (),
        colours: Sequence[int] = (),
        sprites: int = 0,
        frame: int | None = None,
    ) -> None:
        super().__init__(message)
        self.lines = tuple(lines)
        self.colours = tuple(colours)
        self.sprites = sprites
        self.frame = frame


class Fitted(
    namedtuple(
        "Fitted",
        [
            "sprites",
            "pattern_table",
            "tiles",
            "palette",
            "busiest_line",
            "size",
            "changed_pixels",
            "largest_difference",
        ],
    )
):
    """A frame's metasprite, the fields of palimar.Metasprite."""

    __slots__ = ()


# --- arguments -------------------------------------------------------------------------------


def _check_int(name: str, value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} is an int, not {type(value).__name__}")
    return value


def _check_origin(origin: object) -> tuple[int, int]:
    if not isinstance(origin, tuple | list) or len(origin) != 2:
        raise TypeError(f"origin is a pair (x, y) of ints, not {origin!r}")
    return _check_int("origin's x", origin[0]), _check_int("origin's y", origin[1])


def _check_size(size: object) -> int:
    _check_int("size", size)
    if size not in SIZES:
        raise ValueError(f"size is 8 (8 x 8 sprites) or 16 (8 x 16), not {size}")
    assert isinstance(size, int)
    return size


def _check_transparent(transparent: object) -> int | None:
    if transparent is None:
        return None
    value = _check_int("transparent", transparent)
    if not 0 <= value <= 0xFFFFFF:
        raise ValueError(f"transparent is a colour 0xRRGGBB, not {value:#x}")
    return value


# --- the search ------------------------------------------------------------------------------


class Frame:
    """A picture read and searched: its pixels, and the placements of its fewest sprites."""

    def __init__(self, entries: Entries, picture: Picture) -> None:
        self.entries = entries
        self.picture = picture

    @property
    def exact(self) -> bool:
        p = self.picture
        return p.right - p.left < EXACT_BOX[0] and p.bottom - p.top < EXACT_BOX[1]

    @property
    def small(self) -> bool:
        p = self.picture
        return p.right - p.left < SMALL_BOX and p.bottom - p.top < SMALL_BOX


def _rows_used(sprites: Sequence[tuple[int, ...]], height: int) -> dict[int, int]:
    rows: dict[int, int] = {}
    for top in (sprite[1] for sprite in sprites):
        for row in range(top, top + height):
            rows[row] = rows.get(row, 0) + 1
    return rows


def _busiest(sprites: Sequence[tuple[int, ...]], height: int) -> int:
    """The most sprites on one scanline: the busiest is some sprite's top line, and on it
    are the sprites whose tops lie less than ``height`` above."""
    tops = sorted([sprite[1] for sprite in sprites])
    most = first = 0
    for n, top in enumerate(tops):
        while tops[first] <= top - height:
            first += 1
        if n - first >= most:
            most = n - first + 1
    return most


def _ordered(sprites: Sequence[Sprite]) -> list[Sprite]:
    """OAM order: top to bottom, left to right, a place's sprites by palette."""
    return sorted(sprites, key=lambda s: (s[1], s[0], s[2]))


class Tiles:
    """The blocks of colour numbers the sprites draw, each one tile with its mirror images."""

    def __init__(self, height: int) -> None:
        self.height = height
        self.blocks: list[bytes] = []
        self.known: dict[bytes, tuple[int, int]] = {}

    def flipped(self, block: bytes) -> dict[int, bytes]:
        rows = [block[r * WIDTH : (r + 1) * WIDTH] for r in range(self.height)]
        mirrored = [row[::-1] for row in rows]
        return {
            0: block,
            FLIPS["horizontal"]: b"".join(mirrored),
            FLIPS["vertical"]: b"".join(rows[::-1]),
            FLIPS["horizontal"] | FLIPS["vertical"]: b"".join(mirrored[::-1]),
        }

    def key(self, block: bytes) -> bytes:
        """The same for a block and its mirror images."""
        return min(self.flipped(block).values())

    def add(self, block: bytes) -> tuple[int, int]:
        """The block's tile and flip bits, the tile made where none of its images is one."""
        found = self.known.get(block)
        if found is None:
            number = len(self.blocks)
            self.blocks.append(block)
            for flips, image in self.flipped(block).items():
                self.known.setdefault(image, (number, flips))
            found = self.known[block]
        return found


def _block(
    picture: Picture, palette: tuple[int | None, ...], sprite: tuple[int, ...]
) -> tuple[bytes, bytes]:
    """The sprite's colour numbers, and their key: every pixel of its window in a colour of
    its palette, those that other sprites draw too (in the same colour, whichever is in
    front), so that placements alike make tiles alike, as mirror images of a symmetric
    character do."""
    left, top = sprite[:2]
    place = (left, top, palette)
    found = picture.blocks.get(place)
    if found is not None:
        return found
    numbers = picture.numbers(palette)
    entries = picture.entries
    data, width, height = entries.data, entries.width, picture.height
    block = bytearray(WIDTH * height)
    first, last = max(left, 0), min(left + WIDTH, width)
    if first < last:
        for row in range(max(top, 0), min(top + height, entries.height)):
            at = (row - top) * WIDTH - left
            line = data[row * width + first : row * width + last]
            block[at + first : at + last] = line.translate(numbers)
    found = bytes(block), Tiles(height).key(bytes(block))
    picture.blocks[place] = found
    return found


class Keys(dict[Sprite, bytes]):
    """The key of each sprite's block, by its place and palette, for one choice of palettes:
    made once, as the ties and the mirrored places weigh the same sprites again and again."""

    def __init__(self, picture: Picture, palettes: Palettes) -> None:
        super().__init__()
        self.picture = picture
        self.palettes = palettes

    def __missing__(self, sprite: Sprite) -> bytes:
        key = _block(self.picture, self.palettes[sprite[2]], sprite)[1]
        self[sprite] = key
        return key


def _own_tiles(keys: Keys, sprites: Sequence[Sprite]) -> int:
    return len({keys[s] for s in sprites})


def _mirrored(picture: Picture, keys: Keys, sprites: Sequence[Sprite]) -> list[Sprite]:
    """``sprites`` with one at a time moved onto the mirror image of a sprite's place (across
    the picture's middle, either way or both) while the pixels stay drawn and that saves
    tiles without crowding a scanline more: the search's placements start at the leftmost
    pixel left, so a symmetric character's are rarely symmetric."""
    height = picture.height
    every = (1 << picture.count) - 1
    masks = []
    for palette in keys.palettes:
        held = 0
        for c in {c for c in palette if c is not None}:
            held |= picture.color_masks[c]
        masks.append(held)
    current = list(sprites)
    drawn_by = [picture.window(x, y) & masks[p] for x, y, p in current]
    score = (_busiest(current, height), _own_tiles(keys, current))
    across = picture.left + picture.right - WIDTH + 1
    down = picture.top + picture.bottom - height + 1
    moved = True
    while moved:
        moved = False
        places = sorted(
            {(across - x, y) for x, y, _ in current}
            | {(x, down - y) for x, y, _ in current}
            | {(across - x, down - y) for x, y, _ in current}
        )
        windows = [picture.window(*place) for place in places]
        for n, (x, y, p) in enumerate(current):
            others = 0
            for m, drawn in enumerate(drawn_by):
                if m != n:
                    others |= drawn
            for place, window in zip(places, windows, strict=True):
                drawn = window & masks[p]
                if others | drawn != every or place == (x, y):
                    continue
                trial = [*current[:n], (*place, p), *current[n + 1 :]]
                trial_score = (_busiest(trial, height), _own_tiles(keys, trial))
                if trial_score < score:
                    current, score, moved = trial, trial_score, True
                    drawn_by[n] = drawn
                    break
            if moved:
                break
    return current


class Weighed:
    """A choice of palettes with each frame's placements of the fewest sprites, the fewest on
    the busiest scanline among them, and the placement of each that shares most tiles."""

    def __init__(
        self, order: int, palettes: Palettes, frames: Sequence[Frame], budget: int
    ) -> None:
        self.order = order
        self.palettes = palettes
        self.placements: list[list[list[Sprite]]] = []
        self.keys = [Keys(frame.picture, palettes) for frame in frames]
        for frame, keys in zip(frames, self.keys, strict=True):
            nodes = EXACT_BUDGET if frame.exact else budget
            found = [list(s) for s in search(frame.picture, palettes, nodes, most=MAX_SPRITES)]
            scored = [(len(s), _busiest(s, frame.picture.height)) for s in found]
            best = min(scored)
            options = [s for s, score in zip(found, scored, strict=True) if score == best]
            fewest = min(options, key=lambda s: _own_tiles(keys, s))
            mirrored = _mirrored(frame.picture, keys, fewest)
            self.placements.append([mirrored, *options] if mirrored != fewest else options)
        self.counts = [len(options[0]) for options in self.placements]
        self.busiest = [
            _busiest(options[0], f.picture.height)
            for options, f in zip(self.placements, frames, strict=True)
        ]
        self.chosen, self.tiles = _sharing(self)

    def key(self) -> tuple[int, int, int, int, int]:
        return (
            sum(self.counts),
            max(self.busiest, default=0),
            sum(self.busiest),
            self.tiles,
            self.order,
        )


def _sharing(weighed: Weighed) -> tuple[list[int], int]:
    """Which placement each frame takes so that the frames need the fewest tiles together:
    each frame in turn the one that adds the fewest to those before it, then pass after pass
    each chooses again against all the others while that saves a tile."""
    keys = [
        [{known[s] for s in option} for option in options]
        for known, options in zip(weighed.keys, weighed.placements, strict=True)
    ]
    chosen: list[int] = []
    held: set[bytes] = set()
    for options in keys:
        pick = min(range(len(options)), key=lambda k: (len(options[k] - held), k))
        chosen.append(pick)
        held |= options[pick]
    improved = any(len(options) > 1 for options in keys)
    while improved:
        improved = False
        for n, options in enumerate(keys):
            others: set[bytes] = set()
            for m, pick in enumerate(chosen):
                if m != n:
                    others |= keys[m][pick]
            pick = min(range(len(options)), key=lambda k: (len(options[k] - others), k))
            if len(options[pick] - others) < len(options[chosen[n]] - others):
                chosen[n], improved = pick, True
    union: set[bytes] = set()
    for options, pick in zip(keys, chosen, strict=True):
        union |= options[pick]
    return chosen, len(union)


def _choices(colors: int, frames: Sequence[Frame]) -> list[Palettes]:
    """The palette choices to search in full, the order of their ties."""
    if colors <= sprite_palettes.EVERY_CHOICE_COLORS:
        every = sprite_palettes.every_choice(colors)
        if len(every) == 1 or all(f.small for f in frames):
            return every
        costs = sprite_palettes.GridCost([f.picture for f in frames])(every)
        ranked = sorted(range(len(every)), key=lambda k: (costs[k], k))
        return [every[k] for k in sorted(ranked[:SEARCHED_CHOICES])]
    uses = [0] * colors
    for f in frames:
        for c in f.picture.color:
            uses[c] += 1
    together = sprite_palettes.meetings([f.picture for f in frames], colors)
    first = sprite_palettes.first_choice(colors, uses, together)
    cost = sprite_palettes.GridCost([f.picture for f in frames])
    return [sprite_palettes.bettered(first, colors, lambda c: cost([c])[0])]


# --- the import ------------------------------------------------------------------------------


def _given_palettes(data: bytes, master: Master, index: dict[int, int]) -> Palettes:
    """The four palettes of sprite palette RAM given, as colour indices by entry (None for an
    entry no pixel has)."""
    palettes = []
    for p in range(sprite_palettes.PALETTES):
        entries = data[4 * p + 1 : 4 * p + 4]
        palettes.append(tuple(index.get(master.of_entry(e)) for e in entries))
    return tuple(palettes)


def _frame_error(error: SpriteFitError, number: int, several: bool) -> SpriteFitError:
    if not several:
        return error
    return SpriteFitError(
        f"frame {number}: {error}",
        lines=error.lines,
        colours=error.colours,
        sprites=error.sprites,
        frame=number,
    )


def _first_run(rows: list[int]) -> tuple[int, int]:
    end = rows[0]
    for row in rows[1:]:
        if row != end + 1:
            break
        end = row
    return rows[0], end


def fit_metasprites(
    pictures: Sequence[object],
    size: object = 8,
    origin: object = (0, 0),
    transparent: object = None,
    palette: object = None,
    master_palette: object = None,
    nearest: bool = False,
    scale: object = 1,
    allow_overflow: bool = False,
    several: bool = False,
    budget: int = NODE_BUDGET,
) -> tuple[Fitted, ...]:
    """The metasprites of ``pictures``, as import_metasprites gives them (or, without
    ``several``, as import_metasprite does for one)."""
    height = _check_size(size)
    ox, oy = _check_origin(origin)
    key = _check_transparent(transparent)
    master = Master(master_palette)
    given = None if palette is None else _palette_bytes(palette)
    read: list[Entries] = []
    for number, picture in enumerate(pictures):
        try:
            read.append(read_entries(picture, scale, key, master, nearest))
        except UnknownColors as error:
            raise _frame_error(SpriteFitError(str(error)), number, several) from None
    index: dict[int, int] = {}
    first_frame: dict[int, int] = {}
    for number, entries in enumerate(read):
        for value in dict.fromkeys(entries.data):
            if value != CLEAR and value not in index:
                index[value] = len(index)
                first_frame[value] = number
    if len(index) > sprite_palettes.MAX_COLORS:
        extra = list(index)[sprite_palettes.MAX_COLORS :]
        what = "the frames have" if len(read) > 1 else "the picture has"
        raise _frame_error(
            SpriteFitError(
                f"{what} {len(index)} colours; four sprite palettes hold"
                f" {sprite_palettes.MAX_COLORS}",
                colours=extra,
            ),
            first_frame[extra[0]],
            several,
        )
    frames = [Frame(e, Picture(e, height, index)) for e in read]
    if given is not None:
        choices = [_given_palettes(given, master, index)]
        held = set().union(*choices[0]) - {None}
        unheld = [value for value in index if index[value] not in held]
        if unheld:
            raise _frame_error(
                SpriteFitError(
                    f"{len(unheld)} colour{'s' * (len(unheld) != 1)} in none of the palettes"
                    f" given; the first is {unheld[0]:02X}",
                    colours=unheld,
                ),
                first_frame[unheld[0]],
                several,
            )
    else:
        choices = _choices(len(index), frames)
    best = min(
        (Weighed(order, choice, frames, budget) for order, choice in enumerate(choices)),
        key=Weighed.key,
    )
    placed = [
        _ordered(options[pick]) for options, pick in zip(best.placements, best.chosen, strict=True)
    ]
    for number, sprites in enumerate(placed):
        if len(sprites) > MAX_SPRITES:
            raise _frame_error(
                SpriteFitError(
                    f"the picture needs {len(sprites)} sprites; the console has {MAX_SPRITES}",
                    sprites=len(sprites),
                ),
                number,
                several,
            )
    for number, sprites in enumerate(placed):
        rows = _rows_used(sprites, height)
        over = sorted(row for row, count in rows.items() if count > SCANLINE_SPRITES)
        if over and not allow_overflow:
            first, last = _first_run(over)
            most = max(rows[row] for row in range(first, last + 1))
            raise _frame_error(
                SpriteFitError(
                    f"scanlines {first} to {last} need {most} sprites; the console draws"
                    f" {SCANLINE_SPRITES}",
                    lines=over,
                    sprites=len(sprites),
                ),
                number,
                several,
            )
    return _assemble(best, frames, placed, given, list(index), (ox, oy), height)


def _palette_ram(
    given: bytes | None, palettes: Palettes, used: Sequence[int], colors: Sequence[int]
) -> bytes:
    """Sprite palette RAM: as given, or the palettes used in their slots, $0F elsewhere."""
    if given is not None:
        return given
    ram = bytearray([UNUSED] * PALETTE_BYTES)
    for slot, p in enumerate(used):
        for k, c in enumerate(palettes[p]):
            if c is not None:
                ram[4 * slot + 1 + k] = colors[c]
    return bytes(ram)


def _assemble(
    best: Weighed,
    frames: Sequence[Frame],
    placed: list[list[Sprite]],
    given: bytes | None,
    colors: Sequence[int],
    origin: tuple[int, int],
    height: int,
) -> tuple[Fitted, ...]:
    """The metasprites of the placements: tiles numbered as first used, frame after frame in
    OAM order; palettes no sprite uses left out (with palettes given, each keeps its slot)."""
    used = sorted({s[2] for sprites in placed for s in sprites})
    slots = {p: p if given is not None else n for n, p in enumerate(used)}
    tiles = Tiles(height)
    made: list[list[SpriteEntry]] = []
    ox, oy = origin
    for f, sprites in zip(frames, placed, strict=True):
        entries: list[SpriteEntry] = []
        for n, sprite in enumerate(sprites):
            left, top, p = sprite
            number, flips = tiles.add(_block(f.picture, best.palettes[p], sprite)[0])
            dx, dy = left - ox, top - oy
            if dx not in OFFSETS or dy not in OFFSETS:
                raise ValueError(
                    f"sprite {n} lies at dx={dx} dy={dy} from the origin ({ox}, {oy}); an offset"
                    " is -128 to 127: put the origin nearer the picture's middle"
                )
            # An 8 x 16 sprite's tile byte is its pair's even tile: bit 0 is its table, $0000.
            tile = number * 2 if height == 16 else number
            entries.append((dx, dy, tile, slots[p] | flips))
        made.append(entries)
    count = len(tiles.blocks) * (height // WIDTH)
    if count > MAX_TILES:
        raise SpriteFitError(f"the frames need {count} tiles; a pattern table holds {MAX_TILES}")
    from palimar import _chr

    encoded = _chr.encode(b"".join(tiles.blocks))
    assert isinstance(encoded, bytes)  # the blocks hold colour numbers 0 to 3 alone
    table = encoded.ljust(PATTERN_TABLE_BYTES, b"\0")
    ram = _palette_ram(given, best.palettes, used, colors)
    return tuple(
        Fitted(
            tuple(entries),
            table,
            count,
            ram,
            _busiest(sprites, height),
            height,
            f.entries.changed,
            f.entries.largest,
        )
        for f, entries, sprites in zip(frames, made, placed, strict=True)
    )


def split_frames(
    picture: object, width: int, height: int, *, transparent: int | None = None
) -> list[object]:
    """The frames of a sprite sheet: ``picture`` cut into a grid of ``width`` x ``height``
    cells, left to right then down, leaving out those entirely clear (alpha 0, or the colour
    ``transparent``). Each frame is a view of an array, or a Pillow image of the cell."""
    import numpy as np

    from palimar.importing.pictures import TRANSPARENT
    from palimar.importing.sprite_pictures import picture_keys

    for name, value in (("width", width), ("height", height)):
        if _check_int(name, value) < 1:
            raise ValueError(f"a frame's {name} is 1 or more, not {value}")
    key = _check_transparent(transparent)
    keys = picture_keys(picture)
    rows, columns = keys.shape
    if rows % height or columns % width:
        raise ValueError(
            f"a sheet of {columns} x {rows} pixels is not a grid of {width} x {height} frames"
        )
    clear = keys == TRANSPARENT
    if key is not None:
        clear |= keys == key
    frames: list[object] = []
    for top in range(0, rows, height):
        for left in range(0, columns, width):
            if clear[top : top + height, left : left + width].all():
                continue
            if isinstance(picture, np.ndarray):
                frames.append(picture[top : top + height, left : left + width])
            else:
                frames.append(picture.crop((left, top, left + width, top + height)))  # type: ignore[attr-defined]
    return frames
