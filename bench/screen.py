"""The screen section of the benchmark: palimar.render_screen against what users would write
instead, a plain numba function and the best NumPy version, and against a frame copy; the same
screen under a mask of greyscale and emphasis, and palimar.screen_events of it.

Called by bench/run.py with its timing settings and allocation counter; prints its own table.
Every alternative's pixels are checked equal to palimar's before it is timed.
"""

import statistics
import sys
import time
from dataclasses import dataclass

import numpy as np

from palimar import get_color, render_screen, screen_events
from palimar.sample_bank import SAMPLE_BANK

HEIGHT, WIDTH = 240, 256
MASTER = np.array([get_color(k) for k in range(64)], dtype=np.uint32)

rng = np.random.default_rng(2026)


def scene():
    """One background screen of the sample bank's tiles and 64 sprites, all in view: eight
    rows of eight, so that no scanline holds more than the console's eight."""
    table = SAMPLE_BANK.ljust(4096, b"\0")
    nametables = bytearray(2048)
    for base in (0, 1024):
        nametables[base : base + 960] = rng.integers(0, 112, 960, dtype=np.uint8).tobytes()
        nametables[base + 960 : base + 1024] = rng.integers(0, 256, 64, np.uint8).tobytes()
    palette = bytes([0x0F, 0x00, 0x10, 0x30, 0x0F, 0x06, 0x16, 0x26, 0x0F, 0x09, 0x19, 0x29,
                     0x0F, 0x02, 0x12, 0x22, 0x0F, 0x16, 0x27, 0x18, 0x0F, 0x1A, 0x30, 0x27,
                     0x0F, 0x16, 0x30, 0x27, 0x0F, 0x0F, 0x36, 0x17])  # fmt: skip
    oam = bytearray()
    for k in range(64):
        row, column = divmod(k, 8)
        attributes = int(rng.integers(0, 256)) & 0xE3
        oam += bytes([12 + 28 * row, 0x40 + k % 32, attributes, 10 + 30 * column])
    return (table + table, bytes(nametables), palette, bytes(oam))


SCROLL = (37, 11)
MASKED = "palimar, mask 0xFF (greyscale, emphasis)"
EVENTS = "screen_events of the same scene"
# The same screen drawn by the package's core in a C++ loop (bench/loop_times.cpp), into a
# picture as far past a 64-byte boundary as `out`: what the call's arguments add is the rest.
DRAWING = "palimar's drawing alone, in a C++ loop"
DRAWN_IN_LOOP = 100


def banded_scroll():
    """A status bar that stays put over a playfield in bands of eight scanlines, each band
    scrolled a little further, as a parallax does."""
    scroll = np.zeros((HEIGHT, 2), np.int64)
    scroll[32:, 0] = SCROLL[0] + np.arange(HEIGHT - 32) // 8 * 3
    scroll[32:, 1] = SCROLL[1]
    return scroll


def wave_scroll():
    """A different x on every scanline: a heat-haze wave."""
    scroll = np.zeros((HEIGHT, 2), np.int64)
    scroll[:, 0] = SCROLL[0] + np.round(6 * np.sin(np.arange(HEIGHT) / 5)).astype(np.int64)
    scroll[:, 1] = SCROLL[1]
    return scroll


# --- NumPy -----------------------------------------------------------------------------------


def numpy_screen(pattern_tables, nametables, palette, oam, scroll, out):
    """The whole screen in array operations: every tile of the table decoded at once, the
    world laid out from the nametables, the screen taken from it, then the sprites."""
    tables = np.frombuffer(pattern_tables, np.uint8).reshape(2, 256, 2, 8)
    bits = np.unpackbits(tables, axis=-1)  # (table, tile, plane, row * 8 + column)
    numbers = (bits[:, :, 0] | bits[:, :, 1] << 1).reshape(2, 256, 8, 8)
    names = np.frombuffer(nametables, np.uint8).reshape(2, 1024)
    tiles = names[:, :960].reshape(2, 30, 32)
    attributes = names[:, 960:].reshape(2, 8, 8)
    ty, tx = np.arange(30)[:, None], np.arange(32)[None, :]
    shift = ((ty % 4) // 2) * 4 + ((tx % 4) // 2) * 2
    tile_palettes = (attributes[:, ty // 4, tx // 4] >> shift) & 3  # (2, 30, 32)
    world_tiles = np.repeat(tiles, 2, axis=0).reshape(2, 2, 30, 32)  # horizontal mirroring
    world_tiles = world_tiles.transpose(0, 2, 1, 3).reshape(60, 64)
    world_palettes = np.repeat(tile_palettes, 2, axis=0).reshape(2, 2, 30, 32)
    world_palettes = world_palettes.transpose(0, 2, 1, 3).reshape(60, 64)
    rows = (scroll[1] + np.arange(HEIGHT)) % 480
    columns = (scroll[0] + np.arange(WIDTH)) % 512
    screen_tiles = world_tiles[rows[:, None] // 8, columns[None, :] // 8]
    number = numbers[0, screen_tiles, rows[:, None] % 8, columns[None, :] % 8]
    entry = np.where(number != 0, world_palettes[rows[:, None] // 8, columns[None, :] // 8] * 4
                     + number, 0)  # fmt: skip
    colours = MASTER[np.frombuffer(palette, np.uint8) & 0x3F]
    picture = colours[entry]
    # Sprites: every pixel of every sprite at once, those on scanlines where the sprite is
    # among the first eight, opaque and on the screen; at each screen pixel the
    # lowest-numbered of them decides.
    sprite = np.frombuffer(oam, np.uint8).reshape(64, 4).astype(np.int64)
    y, tile, attribute, x = sprite.T
    line = np.arange(HEIGHT)
    covers = (line[None, :] >= y[:, None] + 1) & (line[None, :] <= y[:, None] + 8)
    drawn = covers & (np.cumsum(covers, axis=0) <= 8)
    dy = np.arange(8)
    source_row = np.where(attribute[:, None] & 0x80, 7 - dy, dy)  # (64, 8)
    source_column = np.where(attribute[:, None] & 0x40, 7 - dy, dy)
    pixels = numbers[0, tile[:, None, None], source_row[:, :, None], source_column[:, None, :]]
    row = y[:, None, None] + 1 + dy[None, :, None]
    column = x[:, None, None] + dy[None, None, :]
    on_line = drawn[np.arange(64)[:, None], np.minimum(row[:, :, 0], HEIGHT - 1)] & (
        row[:, :, 0] < HEIGHT
    )
    keep = (pixels != 0) & on_line[:, :, None] & (column < WIDTH)
    k, r, c = np.nonzero(keep)  # in OAM order, so the first of each pixel is the lowest
    place = row[k, r, 0] * WIDTH + column[k, 0, c]
    place, first = np.unique(place, return_index=True)
    k, r, c = k[first], r[first], c[first]
    behind = (attribute[k] & 0x20) != 0
    shows = ~behind | (number.ravel()[place] == 0)
    flat = picture.ravel()
    flat[place[shows]] = colours[16 + (attribute[k] & 3) * 4 + pixels[k, r, c]][shows]
    np.copyto(out, picture)
    return out


# --- numba -----------------------------------------------------------------------------------


def make_numba_screen(numba):
    @numba.njit(cache=False)
    def numba_screen(pattern_tables, nametables, palette, oam, scroll, out):
        colours = np.empty(32, np.uint32)
        for k in range(32):
            colours[k] = MASTER[palette[k] & 0x3F]
        numbers = np.zeros((HEIGHT, WIDTH), np.uint8)
        sx, sy = scroll[0], scroll[1]
        # The background, tile by tile, row by row, pixel by pixel.
        for ty in range(31):
            for tx in range(33):
                for row in range(8):
                    r = ty * 8 + row - sy % 8
                    if r < 0 or r >= HEIGHT:
                        continue
                    wy = (sy + r) % 480
                    for px in range(8):
                        c = tx * 8 + px - sx % 8
                        if c < 0 or c >= WIDTH:
                            continue
                        wx = (sx + c) % 512
                        base = 1024 if wy >= 240 else 0  # horizontal mirroring
                        y, x = wy % 240, wx % 256
                        tile = nametables[base + (y // 8) * 32 + x // 8]
                        attribute = nametables[base + 960 + (y // 32) * 8 + x // 32]
                        shift = ((y // 8 % 4) // 2) * 4 + ((x // 8 % 4) // 2) * 2
                        p = (attribute >> shift) & 3
                        low = pattern_tables[tile * 16 + y % 8]
                        high = pattern_tables[tile * 16 + 8 + y % 8]
                        n = ((low >> (7 - x % 8)) & 1) | (((high >> (7 - x % 8)) & 1) << 1)
                        numbers[r, c] = n
                        out[r, c] = colours[p * 4 + n] if n != 0 else colours[0]
        # The sprites, scanline by scanline: the first eight in OAM order that cover it.
        for r in range(HEIGHT):
            count = 0
            taken = np.zeros(WIDTH, np.bool_)
            for k in range(64):
                y = oam[4 * k]
                if not (y + 1 <= r <= y + 8):
                    continue
                count += 1
                if count > 8:
                    break
                tile, attribute, x = oam[4 * k + 1], oam[4 * k + 2], oam[4 * k + 3]
                dy = r - (y + 1)
                if attribute & 0x80:
                    dy = 7 - dy
                low = pattern_tables[tile * 16 + dy]
                high = pattern_tables[tile * 16 + 8 + dy]
                for dx in range(8):
                    c = x + dx
                    if c >= WIDTH or taken[c]:
                        continue
                    bit = dx if attribute & 0x40 else 7 - dx
                    n = ((low >> bit) & 1) | (((high >> bit) & 1) << 1)
                    if n == 0:
                        continue
                    taken[c] = True
                    if not (attribute & 0x20) or numbers[r, c] == 0:
                        out[r, c] = colours[16 + (attribute & 3) * 4 + n]
        return out

    return numba_screen


# --- timing ----------------------------------------------------------------------------------


@dataclass
class Timing:
    rounds: int
    repeats: int
    seconds: float


def loops_for(call, timing):
    """How many calls in a row take at least `seconds`."""
    loops = 1
    while True:
        start = time.perf_counter()
        for _ in range(loops):
            call()
        if time.perf_counter() - start >= timing.seconds:
            return loops
        loops *= 2


def time_calls(calls, timing):
    """{name: seconds per call}: the median over rounds of the best of repeats timings of at
    least `seconds`, each round taken across all the calls in turn, so that a change of the
    machine's speed meets them all alike; each round starts one call further on, since the
    call that follows the last one of a round was measured slower."""
    loops = {name: loops_for(call, timing) for name, call in calls.items()}
    bests = {name: [] for name in calls}
    names = list(calls)
    for round_number in range(timing.rounds):
        start = round_number % len(names)
        for name in names[start:] + names[:start]:
            call = calls[name]
            best = float("inf")
            for _ in range(timing.repeats):
                start = time.perf_counter()
                for _ in range(loops[name]):
                    call()
                best = min(best, (time.perf_counter() - start) / loops[name])
            bests[name].append(best)
    return {name: statistics.median(times) for name, times in bests.items()}


def time_call(call, timing):
    return time_calls({"": call}, timing)[""]


def print_section(timing, allocations, numba=None):
    pattern_tables, nametables, palette, oam = scene()
    out = np.zeros((HEIGHT, WIDTH), np.uint32)
    ours = render_screen(pattern_tables, nametables, palette, oam, scroll=SCROLL).copy()
    frame = ours.copy()
    arrays = [np.frombuffer(b, np.uint8) for b in (pattern_tables, nametables, palette, oam)]
    scroll_pair = np.array(SCROLL, np.int64)
    rows = [
        ("palimar, one scroll pair", lambda: render_screen(
            pattern_tables, nametables, palette, oam, scroll=SCROLL, out=out)),
        (MASKED, lambda: render_screen(
            pattern_tables, nametables, palette, oam, scroll=SCROLL, mask=0xFF, out=out)),
        (EVENTS, lambda: screen_events(pattern_tables, nametables, palette, oam, scroll=SCROLL)),
    ]  # fmt: skip
    for name, scroll in (("banded", banded_scroll()), ("a wave", wave_scroll())):
        rows.append(
            (
                f"palimar, per-scanline scroll ({name})",
                lambda scroll=scroll: render_screen(
                    pattern_tables, nametables, palette, oam, scroll=scroll, out=out
                ),
            )
        )
    try:
        import loop_times_picked  # built into build/bench by `make bench`
    except ImportError:
        loop_times_picked = None
    if loop_times_picked is not None:
        lead = out.ctypes.data % 64 // 4
        rows.append((DRAWING, lambda: loop_times_picked.screens(
            pattern_tables, nametables, palette, oam, *SCROLL, lead, DRAWN_IN_LOOP)))  # fmt: skip
    checks = {}
    if numba is not None:
        numba_screen = make_numba_screen(numba)
        rows.append(("numba, plain loops", lambda: numba_screen(*arrays, scroll_pair, out)))
        checks["numba, plain loops"] = numba_screen(*arrays, scroll_pair, np.zeros_like(out))
    rows.append(("NumPy", lambda: numpy_screen(*arrays, SCROLL, out)))
    checks["NumPy"] = numpy_screen(*arrays, SCROLL, np.zeros_like(out))
    rows.append(("np.copyto of a 240 x 256 frame", lambda: np.copyto(out, frame)))
    for name, pixels in checks.items():
        if not np.array_equal(pixels, ours):
            wrong = np.argwhere(pixels != ours)
            raise SystemExit(f"bench/screen.py: {name} differs from palimar at {wrong[:3]}")
    times = time_calls(dict(rows), timing)
    if DRAWING in times:
        times[DRAWING] /= DRAWN_IN_LOOP
    base = times["palimar, one scroll pair"]
    print()
    print("Whole screens: one background screen, 64 sprites all in view (8 x 8 each), scroll")
    print(f"{SCROLL}; the pixels of numba and NumPy checked equal to palimar's first; the mask")
    print("0xFF shows both layers everywhere with greyscale and every emphasis bit; its events")
    print(f"are {tuple(screen_events(pattern_tables, nametables, palette, oam, scroll=SCROLL))}.")
    width = max(len(name) for name in times)
    for name, seconds in times.items():
        print(f"  {name:<{width}}  {seconds * 1e6:9.2f} µs  {seconds / base:7.2f} × palimar")
    print()
    print("Screen targets (figures of this run):")

    def target(text, value, limit):
        verdict = "n/a" if value is None else ("met" if value <= limit else "MISSED")
        shown = "n/a" if value is None else f"{value:.2f}×"
        print(f"  {text:<48}  {shown:>9}  {verdict}")

    numba_time = times.get("numba, plain loops")
    target("palimar ≤ 1/2 × numba", None if numba_time is None else base / numba_time, 0.5)
    target("palimar ≤ 1/10 × NumPy", base / times["NumPy"], 0.1)
    target("palimar ≤ 2 × np.copyto", base / times["np.copyto of a 240 x 256 frame"], 2)
    for name in ("banded", "a wave"):
        target(
            f"per-scanline scroll ({name}) ≤ 1.25 × one pair",
            times[f"palimar, per-scanline scroll ({name})"] / base,
            1.25,
        )
    target("mask of greyscale and emphasis ≤ 1.05 × one pair", times[MASKED] / base, 1.05)
    target("screen_events ≤ 0.2 × one pair", times[EVENTS] / base, 0.2)

    def one_screen():
        render_screen(pattern_tables, nametables, palette, oam, scroll=SCROLL, out=out)

    def events():
        screen_events(pattern_tables, nametables, palette, oam, scroll=SCROLL)

    blocks, transient = allocations(one_screen, ())
    print(f"  render_screen with out, 100,000 calls: {blocks} blocks, {transient} B transient")
    blocks, transient = allocations(events, ())
    result = sys.getsizeof(screen_events(pattern_tables, nametables, palette, oam, scroll=SCROLL))
    print(
        f"  screen_events, 100,000 calls: {blocks} blocks, {transient} B transient"
        f" (the result alone is {result} B)"
    )

    try:
        from PIL import Image
    except ImportError:
        print("  to_image: Pillow is not installed")
        return
    from palimar import to_image
    from palimar.formats.png import to_rgb

    times = {
        "to_image, from the picture's buffer": time_call(lambda: to_image(ours), timing),
        "Image.fromarray of NumPy's RGB bytes": time_call(
            lambda: Image.fromarray(to_rgb(ours)), timing
        ),
    }
    print()
    print("A screen as a Pillow image (240 x 256 pixels):")
    width = max(len(name) for name in times)
    for name, seconds in times.items():
        print(f"  {name:<{width}}  {seconds * 1e6:9.2f} µs")
