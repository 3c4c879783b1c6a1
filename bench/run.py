"""Times palimar.tilvex against its floors and against what users would pick instead.

Run through `make bench`, which builds the floor extension (bench/floors.cpp) and the blitter
without Python (bench/loop_times.cpp) into build/bench first and installs the optional
comparison packages. Prints one table from this one run: for each case and each implementation
the time per call (the median, over several rounds, of the best of several repeats), the time
per pixel where the case copies pixels, and the time as a multiple of palimar's (the median of
the rounds' own ratios); then the targets that the figures are held to, the blits without
Python, and whether the calls allocate. Nothing here asserts: it measures and says.
"""

import gc
import importlib
import os
import platform
import statistics
import sys
import time
import tracemalloc
from dataclasses import dataclass, field
from itertools import repeat
from pathlib import Path

# NumPy's BLAS keeps worker threads that spin beside the timings; nothing here needs them.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import makechr  # noqa: E402  (bench/makechr.py: palimar nametable against makechr)
import numpy as np  # noqa: E402
import screen  # noqa: E402
import screen_import  # noqa: E402  (bench/screen_import.py: pictures into screens)
import tiles  # noqa: E402  (bench/tiles.py: whole banks through decode_tiles and encode_tiles)

from palimar import tilvex  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "build" / "bench"))
sys.path.insert(0, str(ROOT / "tests"))
from exporters import ViewSpec  # noqa: E402

try:
    import floors
except ImportError:
    sys.exit("bench/run.py: the floor extension is missing; run it through `make bench`")

# picture::blit built with each kind of row loops and timed in C++ (bench/loop_times.cpp), and
# with the loops this CPU gets; built beside the floors.
LOOP_KINDS = ("scalar", "masked_stores", "blends", "avx512")
try:
    loop_times = {kind: importlib.import_module(f"loop_times_{kind}") for kind in LOOP_KINDS}
    PICKED_LOOPS = importlib.import_module("loop_times_picked").loops()
except ImportError:
    sys.exit("bench/run.py: the blitter without Python is missing; run it through `make bench`")

os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")
MISSING = {}  # package name -> why its rows are skipped
try:
    import numba
except Exception as error:  # an import that fails for any reason leaves its rows out
    numba = None
    MISSING["numba"] = f"{type(error).__name__}: {error}"
try:
    import PIL
    from PIL import Image
except Exception as error:
    PIL = Image = None
    MISSING["Pillow"] = f"{type(error).__name__}: {error}"
try:
    import pygame
except Exception as error:
    pygame = None
    MISSING["pygame"] = f"{type(error).__name__}: {error}"

ROUNDS = 7  # the median is taken over this many bests ...
REPEATS = 5  # ... each the best of this many timings
TIMING_SECONDS = 0.002  # the least that one timing runs
HEIGHT, WIDTH = 240, 256  # the console's picture
OPAQUE = 0xFF000000
# The blits held to 1.25 × their floor.
SMALL_BLITS = (
    "blit 8 x 8 tile",
    "blit 16 x 16 sprite, half transparent",
    "blit 16 x 16 sprite at the right edge (16 x 6)",
)
OPAQUE_PALETTE = np.array([tilvex.get_color(k) for k in range(64)], dtype=np.uint32)

rng = np.random.default_rng(1985)


# --- pictures ------------------------------------------------------------------------------


def colours(shape):
    """Opaque pixels of the console's colours, opaque black among them."""
    return OPAQUE_PALETTE[rng.integers(0, 64, size=shape)]


def blob(side, fill):
    """A sprite of side x side pixels: an ellipse of colours on transparent ground, about
    `fill` of it opaque, each row one opaque run (or none)."""
    i, j = np.mgrid[0:side, 0:side] + 0.5
    while True:
        centre = rng.uniform(0.35, 0.65, 2) * side
        radii = rng.uniform(0.3, 0.7, 2) * side
        inside = ((i - centre[0]) / radii[0]) ** 2 + ((j - centre[1]) / radii[1]) ** 2 <= 1
        if abs(inside.mean() - fill) < 0.08:
            return np.where(inside, colours((side, side)), 0).astype(np.uint32)


def random_half(shape):
    picture = colours(shape)
    picture[rng.random(shape) < 0.5] = 0
    return picture


def transparent_runs(shape):
    """Rows of alternate transparent and opaque runs of 1 to 32 pixels, as a sprite layer."""
    flat = colours(shape).ravel()
    start, opaque = 0, bool(rng.integers(2))
    while start < flat.size:
        length = int(rng.integers(1, 33))
        if not opaque:
            flat[start : start + length] = 0
        start, opaque = start + length, not opaque
    return flat.reshape(shape)


def plane_bytes(picture):
    """The 16 bytes of two-bit-plane tile data whose colour numbers are picture (8 x 8)."""
    weights = 1 << np.arange(7, -1, -1)
    low = ((picture & 1) * weights).sum(axis=1)
    high = ((picture >> 1 & 1) * weights).sum(axis=1)
    return bytes(np.concatenate([low, high]).astype(np.uint8))


def tile_rom(count):
    """count tiles of shapes in colour numbers 1 to 3 on colour 0."""
    tiles = []
    for _ in range(count):
        numbers = rng.integers(1, 4, size=(8, 8))
        numbers[blob(8, 0.6) == 0] = 0
        tiles.append(plane_bytes(numbers))
    return b"".join(tiles)


# --- the alternatives ------------------------------------------------------------------------


def numpy_get_color(index):
    return int(OPAQUE_PALETTE[index])


def numpy_render_tile(rom, address, colors, destination):
    bits = np.unpackbits(np.frombuffer(rom, np.uint8, 16, address)).reshape(2, 8, 8)
    choices = np.array([0, *OPAQUE_PALETTE[list(colors[:3])]], np.uint32)
    np.take(choices, bits[0] | bits[1] << 1, out=destination[:8, :8], mode="clip")


def numpy_blit(source, destination, coordinate):
    y, x = coordinate
    rows, columns = destination.shape
    top, left = max(-y, 0), max(-x, 0)
    bottom = min(source.shape[0], rows - y)
    right = min(source.shape[1], columns - x)
    if top >= bottom or left >= right:
        return
    part = source[top:bottom, left:right]
    np.copyto(destination[top + y : bottom + y, left + x : right + x], part, where=part != 0)


if numba is not None:

    @numba.njit
    def numba_get_color(index):
        return OPAQUE_PALETTE[index]

    @numba.njit
    def numba_render_tile(rom, address, colors, destination):
        for y in range(8):
            low = rom[address + y]
            high = rom[address + y + 8]
            for x in range(8):
                number = ((high >> (7 - x)) & 1) << 1 | ((low >> (7 - x)) & 1)
                destination[y, x] = 0 if number == 0 else OPAQUE_PALETTE[colors[number - 1]]

    @numba.njit
    def numba_blit(source, destination, coordinate):
        y, x = coordinate
        top, left = max(-y, 0), max(-x, 0)
        bottom = min(source.shape[0], destination.shape[0] - y)
        right = min(source.shape[1], destination.shape[1] - x)
        for i in range(top, bottom):
            for j in range(left, right):
                value = source[i, j]
                if value != 0:
                    destination[i + y, j + x] = value


def pillow_image(picture):
    """An RGBA image holding the same 4 bytes per pixel as picture."""
    height, width = picture.shape
    raw = np.ascontiguousarray(picture).tobytes()
    return Image.frombuffer("RGBA", (width, height), raw, "raw", "RGBA", 0, 1).copy()


def pillow_pixels(image):
    width, height = image.size
    return np.frombuffer(image.tobytes(), np.uint32).reshape(height, width).copy()


def pygame_surface(picture, colour_key=False):
    height, width = picture.shape
    surface = pygame.Surface((width, height), 0, 32)
    pixels = pygame.surfarray.pixels2d(surface)
    pixels[...] = picture.T
    del pixels  # unlocks the surface
    if colour_key:
        surface.set_colorkey(0, pygame.RLEACCEL)
    return surface


def pygame_pixels(surface):
    return pygame.surfarray.array2d(surface).T.astype(np.uint32)


# --- timing ----------------------------------------------------------------------------------


def unrolled(function, argument_sets):
    """A loop(rounds) that calls function once with each argument set per round, the calls
    written out so that rotating among the sets costs nothing."""
    names, calls = [], []
    for k, arguments in enumerate(argument_sets):
        own = [f"a{k}_{m}" for m in range(len(arguments))]
        names += own
        calls.append(f"        f({', '.join(own)})\n")
    source = f"def loop(rounds, f, {', '.join(names)}):\n"
    source += "    for _ in repeat(None, rounds):\n" + "".join(calls)
    space = {"repeat": repeat}
    exec(source, space)
    loop = space["loop"]
    flat = [value for arguments in argument_sets for value in arguments]
    return lambda rounds: loop(rounds, function, *flat)


@dataclass
class Row:
    name: str
    function: object
    argument_sets: list
    check: object = None  # () -> (pixels after the first call, the reset it needs)
    note: str = ""
    times: list = field(default_factory=list)
    loop: object = None
    rounds: int = 1

    def make_loop(self):
        return unrolled(self.function, self.argument_sets)

    def calibrate(self):
        self.loop = self.make_loop()
        self.rounds = 1
        while True:
            start = time.perf_counter()
            self.loop(self.rounds)
            if time.perf_counter() - start >= TIMING_SECONDS:
                return
            self.rounds *= 2

    def time_best(self):
        best = float("inf")
        for _ in range(REPEATS):
            start = time.perf_counter_ns()
            self.loop(self.rounds)
            best = min(best, time.perf_counter_ns() - start)
        self.times.append(best / (self.rounds * len(self.argument_sets)))

    @property
    def per_call(self):
        return statistics.median(self.times)

    def over(self, other):
        """This row's time over other's, taken round by round and the median of those: both
        are timed in every round, close together, so that a machine whose speed changes while
        the run goes on (a shared one) moves both times of a round alike."""
        return statistics.median(a / b for a, b in zip(self.times, other.times, strict=True))


class LoopRow(Row):
    """A row whose function runs the calls itself, function(argument_sets, rounds), in a loop
    of its own outside the interpreter."""

    def make_loop(self):
        function, argument_sets = self.function, list(self.argument_sets)
        return lambda rounds: function(argument_sets, rounds)


@dataclass
class Case:
    name: str
    pixels: int | None  # copied or written per call, where the case has pixels
    rows: list
    apart: list = field(
        default_factory=list
    )  # timed with the rows, shown in a section of their own


def run_cases(cases):
    """Calibrates every row, then times round after round of all of them, so that a change
    of the clock while the run goes on touches one round of each case rather than all
    rounds of some."""
    for case in cases:
        for row in case.rows + case.apart:
            row.calibrate()
    gc.disable()
    try:
        for _ in range(ROUNDS):
            for case in cases:
                for row in case.rows + case.apart:
                    row.time_best()
    finally:
        gc.enable()


# --- checks: every alternative is run once from the same start as palimar -------------------


def differs(expected, got):
    if got.shape != expected.shape:
        return f"gives a picture of shape {got.shape}"
    wrong = int(np.count_nonzero(got != expected))
    if wrong == 0:
        return ""
    return f"different pixels: {wrong} of {expected.size}"


TYPED_FLOOR = "floor as a vectorcall object"


def blit_rows(sources, coordinates, start, typed_floor=True):
    """The rows of a blit case: palimar, its floor and the alternatives, each checked against
    palimar on every argument set from the same starting destination."""
    destination = start.copy()
    arguments = [(source, destination, c) for source, c in zip(sources, coordinates, strict=True)]
    expected = []
    for source, c in zip(sources, coordinates, strict=True):
        copy = start.copy()
        tilvex.blit(source, copy, c)
        expected.append(copy)

    def numpy_check(function):
        notes = []
        for (source, _, c), want in zip(arguments, expected, strict=True):
            copy = start.copy()
            function(source, copy, c)
            notes.append(differs(want, copy))
        return next((note for note in notes if note), "")

    rows = [Row("palimar", tilvex.blit, arguments), Row("floor", floors.blit, arguments)]
    if typed_floor:
        rows.append(Row(TYPED_FLOOR, floors.typed_blit, arguments))
    rows.append(Row("NumPy copyto(where=)", numpy_blit, arguments, note=numpy_check(numpy_blit)))
    if numba is not None:
        numba_blit(sources[0], start.copy(), coordinates[0])  # compiles it
        rows.append(Row("numba", numba_blit, arguments, note=numpy_check(numba_blit)))
    if Image is not None:
        images = [pillow_image(source) for source in sources]
        masks = [Image.fromarray(np.where(s != 0, 255, 0).astype(np.uint8), "L") for s in sources]
        notes = []
        for image, mask, c, want in zip(images, masks, coordinates, expected, strict=True):
            target = pillow_image(start)
            target.paste(image, (c[1], c[0]), mask)
            notes.append(differs(want, pillow_pixels(target)))
        target = pillow_image(start)
        pasted = [
            (image, (c[1], c[0]), mask)
            for image, mask, c in zip(images, masks, coordinates, strict=True)
        ]
        rows.append(
            Row("Pillow paste(mask)", target.paste, pasted, note=next((n for n in notes if n), ""))
        )
    if pygame is not None:
        surfaces = [pygame_surface(source, colour_key=True) for source in sources]
        notes = []
        for surface, c, want in zip(surfaces, coordinates, expected, strict=True):
            target = pygame_surface(start)
            target.blit(surface, (c[1], c[0]))
            notes.append(differs(want, pygame_pixels(target)))
        target = pygame_surface(start)
        blits = [(surface, (c[1], c[0])) for surface, c in zip(surfaces, coordinates, strict=True)]
        rows.append(
            Row("pygame colour key", target.blit, blits, note=next((n for n in notes if n), ""))
        )
    return rows


def blit_case(name, pixels, rows):
    """A blit case, with picture::blit timed apart from Python on palimar's arguments, once for
    each kind of row loops."""
    arguments = rows[0].argument_sets
    apart = [LoopRow(kind, loop_times[kind].blits, arguments) for kind in LOOP_KINDS]
    return Case(name, pixels, rows, apart)


def render_tile_rows(rom, addresses, palettes, shape, alternatives=True):
    destination = np.zeros(shape, np.uint32)
    arguments = [(rom, a, p, destination) for a, p in zip(addresses, palettes, strict=True)]
    want, got = np.zeros(shape, np.uint32), np.zeros(shape, np.uint32)

    def check(function):
        for a, p in zip(addresses, palettes, strict=True):
            want[...] = got[...] = 0
            tilvex.render_tile(rom, a, p, want)
            function(rom, a, p, got)
            note = differs(want, got)
            if note:
                return note
        return ""

    rows = [
        Row("palimar", tilvex.render_tile, arguments),
        Row("floor", floors.render_tile, arguments),
        Row(TYPED_FLOOR, floors.typed_render_tile, arguments),
    ]
    if not alternatives:
        return rows
    rows.append(Row("NumPy", numpy_render_tile, arguments, note=check(numpy_render_tile)))
    if numba is not None:
        numba_render_tile(rom, addresses[0], palettes[0], np.zeros(shape, np.uint32))
        rows.append(Row("numba", numba_render_tile, arguments, note=check(numba_render_tile)))
    return rows


def get_color_rows():
    indices = [(k,) for k in (0x0F, 0x16, 0x2A, 0x30, 0x01, 0x3C, 0x21, 0x07)]
    want = [tilvex.get_color(*k) for k in indices]

    def check(function):
        got = [function(*k) for k in indices]
        return "" if got == want and all(type(g) is int for g in got) else "different values"

    rows = [
        Row("palimar", tilvex.get_color, indices),
        Row("floor (a new int)", floors.get_color, indices),
        Row(TYPED_FLOOR, floors.typed_get_color, indices),
        Row("NumPy int(table[i])", numpy_get_color, indices, note=check(numpy_get_color)),
    ]
    if numba is not None:
        numba_get_color(0)
        rows.append(Row("numba", numba_get_color, indices, note=check(numba_get_color)))
    return rows


def build_cases():
    # Sources and destinations are made once; the checks keep no pictures of their own.
    screen = colours((HEIGHT, WIDTH))
    rom = tile_rom(64)
    addresses = [16 * k for k in (3, 17, 29, 40, 51, 8, 60, 33)]
    palettes = [bytes(p) for p in ([0x16, 0x2A, 0x30], [0x01, 0x21, 0x31], [0x0F, 0x27, 0x37],
                                   [0x09, 0x19, 0x29], [0x06, 0x16, 0x26], [0x0C, 0x1C, 0x2C],
                                   [0x12, 0x22, 0x32], [0x07, 0x17, 0x27])]  # fmt: skip
    positions = [(17, 40), (96, 200), (3, 5), (150, 77), (224, 131), (61, 9), (200, 232),
                 (120, 120)]  # fmt: skip
    edge = [(y, 250) for y, _ in positions]  # the right edge leaves 6 of 16 columns

    tiles = [blob(8, 0.6) for _ in range(8)]
    sprites = [blob(16, 0.5) for _ in range(8)]
    frames = {
        "opaque": [colours((HEIGHT, WIDTH)) for _ in range(4)],
        "half transparent at random": [random_half((HEIGHT, WIDTH)) for _ in range(4)],
        "sprite-like, transparent runs": [transparent_runs((HEIGHT, WIDTH)) for _ in range(4)],
    }
    giant = [colours((4096, 4096)) for _ in range(2)]
    far = [(-1_000_000, 1_000_000), (3_000_000, -2_000_000)]

    cases = [
        Case("get_color", None, get_color_rows()),
        Case("render_tile into 8 x 8", 64, render_tile_rows(rom, addresses, palettes, (8, 8))),
        Case(
            "render_tile into 240 x 256",
            64,
            render_tile_rows(rom, addresses, palettes, (HEIGHT, WIDTH)),
        ),
        Case(
            "render_tile into 4096 x 4096",
            64,
            render_tile_rows(rom, addresses, palettes, (4096, 4096), alternatives=False),
        ),
        blit_case("blit 8 x 8 tile", 64, blit_rows(tiles, positions, screen)),
        blit_case(
            "blit 16 x 16 sprite, half transparent", 256, blit_rows(sprites, positions, screen)
        ),
        blit_case(
            "blit 16 x 16 sprite at the right edge (16 x 6)", 96, blit_rows(sprites, edge, screen)
        ),
    ]
    for name, pictures in frames.items():
        rows = blit_rows(pictures, [(0, 0)] * len(pictures), screen, typed_floor=False)
        if name == "opaque":
            plain = screen.copy()
            rows.insert(
                2,
                Row(
                    "np.copyto (plain copy)", np.copyto, [(plain, picture) for picture in pictures]
                ),
            )
        cases.append(blit_case(f"blit 240 x 256 frame, {name}", HEIGHT * WIDTH, rows))
    cases.append(blit_case("blit 4096 x 4096 far outside", None, blit_rows(giant, far, screen)))
    return cases


# --- allocation --------------------------------------------------------------------------------


def allocations(function, arguments, calls=100_000):
    """(blocks still allocated, largest transient growth in bytes) over calls calls, less what
    the same loop costs around a call that allocates nothing."""

    def measure(f, args):
        tracemalloc.start()
        try:
            f(*args)
            before = tracemalloc.take_snapshot()
            for _ in repeat(None, calls):
                f(*args)
            after = tracemalloc.take_snapshot()
            # Then, apart, the highest the traced memory rose while the calls ran.
            tracemalloc.reset_peak()
            base = tracemalloc.get_traced_memory()[0]
            for _ in repeat(None, calls):
                f(*args)
            peak = tracemalloc.get_traced_memory()[1] - base
        finally:
            tracemalloc.stop()
        ignore = [tracemalloc.Filter(False, tracemalloc.__file__)]
        grown = after.filter_traces(ignore).compare_to(before.filter_traces(ignore), "traceback")
        return sum(max(stat.count_diff, 0) for stat in grown), peak

    _, empty_peak = measure(len, ((),))
    blocks, peak = measure(function, arguments)
    return blocks, max(peak - empty_peak, 0)


# --- report ----------------------------------------------------------------------------------


def nanoseconds(value):
    if value >= 10_000:
        return f"{value / 1000:,.1f} µs"
    return f"{value:,.1f} ns"


def machine():
    model = platform.processor() or platform.machine()
    family = ""
    flags = set()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            key, _, value = line.partition(":")
            key, value = key.strip(), value.strip()
            if key == "model name":
                model = value
            elif key == "cpu family" and not family:
                family = f"family {value}"
            elif key == "model" and family and "model" not in family:
                family += f" model {value}"
            elif key == "flags":
                flags = set(value.split())
                break
    except OSError:
        pass
    avx2 = "AVX2" if "avx2" in flags else "no AVX2"
    avx512 = [name for name in ("f", "bw", "vl", "vbmi") if f"avx512{name}" in flags]
    if avx512:
        avx2 += f", AVX-512 {' '.join(name.upper() for name in avx512)}"
    described = f"{model} ({family})" if family else model
    return f"{described}, {os.cpu_count()} CPUs, {avx2}; {platform.system()} {platform.release()}"


def versions():
    parts = [f"Python {platform.python_version()}", f"NumPy {np.__version__}"]
    if numba is not None:
        parts.append(f"numba {numba.__version__}")
    if PIL is not None:
        parts.append(f"Pillow {PIL.__version__}")
    if pygame is not None:
        sdl = ".".join(map(str, pygame.get_sdl_version()))
        parts.append(f"pygame {pygame.version.ver} (SDL {sdl})")
    return ", ".join(parts)


def print_table(cases):
    """One Markdown table, so that the README can show a run as it was printed."""
    header = ("case", "implementation", "per call", "per pixel", "÷ palimar", "note")
    lines = []
    for case in cases:
        for k, row in enumerate(case.rows):
            per_pixel = nanoseconds(row.per_call / case.pixels) if case.pixels else ""
            ratio = "1" if k == 0 else f"{row.over(case.rows[0]):.2f}"
            lines.append(
                (
                    case.name if k == 0 else "",
                    row.name,
                    nanoseconds(row.per_call),
                    per_pixel,
                    ratio,
                    row.note,
                )
            )
    widths = [max(len(line[k]) for line in [header, *lines]) for k in range(len(header))]
    right = {2, 3, 4}

    def cells(line):
        return [
            f"{text:>{w}}" if k in right else f"{text:<{w}}"
            for k, (text, w) in enumerate(zip(line, widths, strict=True))
        ]

    print("| " + " | ".join(cells(header)) + " |")
    rules = ["-" * (w + 1) + ":" if k in right else "-" * (w + 2) for k, w in enumerate(widths)]
    print("|" + "|".join(rules) + "|")
    for line in lines:
        print("| " + " | ".join(cells(line)) + " |")


def print_targets(cases):
    by_name = {case.name: {row.name: row for row in case.rows} for case in cases}

    def row_of(case, row="palimar"):
        return by_name.get(case, {}).get(row)

    checks = []

    def target(text, value, limit, better="below", unit="×"):
        if value is None:
            checks.append((text, "not measured (a package is missing)", ""))
            return
        met = value <= limit if better == "below" else value >= limit
        checks.append((text, f"{value:.2f}{unit}", "met" if met else "NOT met"))

    def ratio(case, over, under, under_case=None):
        a, b = row_of(case, over), row_of(under_case or case, under)
        return None if a is None or b is None else a.over(b)

    tile8, tile4k = "render_tile into 8 x 8", "render_tile into 4096 x 4096"
    target("render_tile 8 x 8 ≤ 1.25 × its floor", ratio(tile8, "palimar", "floor"), 1.25)
    target("render_tile ≥ 2 × faster than numba", ratio(tile8, "numba", "palimar"), 2, "above")
    target("render_tile ≥ 25 × faster than NumPy", ratio(tile8, "NumPy", "palimar"), 25, "above")
    for case in SMALL_BLITS:
        target(f"{case} ≤ 1.25 × its floor", ratio(case, "palimar", "floor"), 1.25)
        target(
            f"{case}: no slower than pygame (pygame ÷ palimar ≥ 1)",
            ratio(case, "pygame colour key", "palimar"),
            1,
            "above",
        )
    frame = "blit 240 x 256 frame, half transparent at random"
    per_pixel = row_of(frame) and row_of(frame).per_call / (HEIGHT * WIDTH)
    target(f"{frame} ≤ 0.5 ns a pixel", per_pixel, 0.5, unit=" ns")
    target(
        f"{frame}: ≥ 5 × faster than pygame",
        ratio(frame, "pygame colour key", "palimar"),
        5,
        "above",
    )
    target(
        f"{frame}: ≥ 8 × faster than NumPy",
        ratio(frame, "NumPy copyto(where=)", "palimar"),
        8,
        "above",
    )
    opaque = "blit 240 x 256 frame, opaque"
    target(
        f"{frame} ≤ 1.25 × the opaque frame's np.copyto",
        ratio(frame, "palimar", "np.copyto (plain copy)", opaque),
        1.25,
    )
    runs = "blit 240 x 256 frame, sprite-like, transparent runs"
    target(
        f"{runs}: faster than pygame (pygame ÷ palimar > 1)",
        ratio(runs, "pygame colour key", "palimar"),
        1,
        "above",
    )
    target(f"{opaque} ≤ 1.2 × np.copyto", ratio(opaque, "palimar", "np.copyto (plain copy)"), 1.2)
    target(
        "get_color ≤ 1.5 × a floor that returns a new int",
        ratio("get_color", "palimar", "floor (a new int)"),
        1.5,
    )
    spread = abs(ratio(tile4k, "palimar", "palimar", tile8) - 1) * 100
    target("render_tile: 4096 x 4096 within 10 % of 8 x 8", spread, 10, unit=" %")
    far = ratio("blit 4096 x 4096 far outside", "palimar", "palimar", "blit 8 x 8 tile")
    target("blit 4096 x 4096 far outside ≤ blit 8 x 8 tile", far, 1)
    print()
    print("Targets (figures of this run):")
    width = max(len(text) for text, _, _ in checks)
    for text, value, verdict in checks:
        print(f"  {text:<{width}}  {value:>9}  {verdict}")
    # The floor as a builtin is called by a path of the interpreter's own that no object of
    # another type gets; against the floor called the way palimar's functions are called, the
    # ratios show what palimar's own code adds.
    print()
    print(f"Beside the targets, palimar ÷ the {TYPED_FLOOR}:")
    for case in (tile8, *SMALL_BLITS):
        value = ratio(case, "palimar", TYPED_FLOOR)
        print(f"  {case:<{width}}  {value:>8.2f}×")


def print_loops_apart(cases):
    """picture::blit timed without Python beside the floor and palimar's call: floor + loop is
    what a call would cost were the interpreter to add nothing to the two."""
    print()
    print(
        "Blits without Python: picture::blit in a C++ loop on the same arguments, views taken\n"
        "beforehand (bench/loop_times.cpp), with each kind of row loops; this CPU gets "
        f"{PICKED_LOOPS.replace('_', ' ')}.\nFloor + loop adds the time of the CPU's own to "
        "the floor's:"
    )
    names = [kind.replace("_", " ") for kind in LOOP_KINDS]
    header = ["case", *names, "floor + loop", "palimar", "÷ (floor + loop)"]
    lines = []
    limits = []
    for case in cases:
        if not case.apart:
            continue
        loops = {row.name: row for row in case.apart}
        floor = next(row for row in case.rows if row.name == "floor")
        palimar = case.rows[0]
        times = zip(floor.times, loops[PICKED_LOOPS].times, strict=True)
        least = Row("floor + loop", None, [], times=[a + b for a, b in times])
        lines.append(
            [case.name]
            + [nanoseconds(loops[kind].per_call) for kind in LOOP_KINDS]
            + [nanoseconds(least.per_call), nanoseconds(palimar.per_call)]
            + [f"{palimar.over(least):.2f}×"]
        )
        if case.name in SMALL_BLITS:
            limits.append((case.name, least.over(floor), palimar.over(floor)))
    widths = [max(len(str(line[k])) for line in [header, *lines]) for k in range(len(header))]
    for line in [header, *lines]:
        cells = [f"{line[0]:<{widths[0]}}"] + [
            f"{text:>{width}}" for text, width in zip(line[1:], widths[1:], strict=True)
        ]
        print("  " + "  ".join(cells))
    print()
    print(
        "The least that the targets of 1.25 × the floor could be measured at here, "
        "(floor + loop) ÷ floor:"
    )
    width = max(len(name) for name, _, _ in limits)
    for name, least, measured in limits:
        print(f"  {name:<{width}}  {least:5.2f}×  (palimar {measured:.2f}×)")


def print_allocations(cases):
    print()
    print("Allocation over 100,000 calls (tracemalloc: blocks left behind, transient growth):")
    screen = np.zeros((HEIGHT, WIDTH), np.uint32)
    sprite = blob(16, 0.5)
    rom = tile_rom(2)
    calls = [
        ("get_color", tilvex.get_color, floors.get_color, (0x16,)),
        ("render_tile", tilvex.render_tile, floors.render_tile, (rom, 16, b"\x16\x2a\x30", screen)),
        ("blit", tilvex.blit, floors.blit, (sprite, screen, (100, 100))),
    ]
    for name, ours, floor, arguments in calls:
        blocks, transient = allocations(ours, arguments)
        floor_blocks, floor_transient = allocations(floor, arguments)
        print(
            f"  {name:<12} palimar: {blocks} blocks, {transient} B transient;"
            f"  floor: {floor_blocks} blocks, {floor_transient} B transient"
        )


class FixedExport(np.ndarray):
    """An array whose export is one view made beforehand, so that a call costs the same
    whatever the view's format string, apart from reading it."""

    def __buffer__(self, flags):
        return self.fixed_view


def format_check_seconds(form):
    """The best time of a blit whose source exports `form` (refused or not)."""
    memory = np.zeros((2, 2), np.uint32)
    spec = ViewSpec(memory, format=form)
    source = memory.view(FixedExport)
    source.fixed_view = spec.memoryview()
    destination = np.zeros((2, 2), np.uint32)

    def call():
        try:
            tilvex.blit(source, destination, (0, 0))
        except ValueError:
            pass

    calls = max(3, 2_000_000 // len(form))
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        for _ in repeat(None, calls):
            call()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def print_format_depths():
    print()
    print("Format check of records nested around the element (best of 5, per call and per byte):")
    shapes = [
        ("T{ ... I ... } (accepted)", b"T{", b"I"),
        ("2T{ ... I ... } (surplus)", b"2T{", b"I"),
    ]
    for text, opening, inner in shapes:
        for depth in (1_000, 10_000, 100_000, 1_000_000):
            form = opening * depth + inner + b"}" * depth
            seconds = format_check_seconds(form)
            print(
                f"  {text:<26} {depth:>9,} deep {len(form):>10,} bytes"
                f"  {nanoseconds(seconds * 1e9):>12}  {seconds / len(form) * 1e9:5.2f} ns a byte"
            )


def main():
    print(f"palimar.tilvex benchmark: {machine()}")
    print(versions())
    for package, reason in MISSING.items():
        print(f"  {package} rows skipped: {reason}")
    print(
        f"Each figure: the median of {ROUNDS} bests of {REPEATS} timings of at least "
        f"{TIMING_SECONDS * 1000:g} ms; sources rotate among several pictures.\n"
        "Each ratio: the median of the rounds' own ratios, both rows timed in every round."
    )
    print()
    cases = build_cases()
    clock_before = floors.clock_rate()
    run_cases(cases)
    clock_after = floors.clock_rate()
    if clock_before is not None:
        print(
            f"Clock, from a chain of dependent additions: {clock_before:.2f} GHz before the "
            f"timings, {clock_after:.2f} GHz after them."
        )
        print()
    print_table(cases)
    print_targets(cases)
    print_loops_apart(cases)
    print_allocations(cases)
    print_format_depths()
    screen.print_section(screen.Timing(ROUNDS, REPEATS, TIMING_SECONDS), allocations, numba)
    print()
    tiles.main()
    screen_import.main()
    makechr.main()


if __name__ == "__main__":
    main()
