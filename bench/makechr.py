"""palimar nametable against makechr, both as whole processes on the same screens.

makechr (on PyPI, GPL) is installed by ``make bench`` into a venv of its own under build/ and
only ever run as a command; nothing of it is imported here. It accepts only the colours of its
own RGB tables, so the screens are drawn with the table it uses by default, found by running
it: it draws a PPU memory dump whose palettes hold every master-palette index, and the
colours of its picture are the table. Then each screen is converted by both commands (best
of a few runs; makechr stopped after 20 s and counted as a failure), and palimar's files are
drawn back and compared with the screen, pixel for pixel. Prints a table; asserts nothing.

Run by ``make bench`` after the import's own figures (bench/run.py), or alone by
``make bench-makechr``; ``bench/makechr.py MAKECHR`` runs another makechr command.
"""

import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from palimar import render_screen
from palimar.formats.screen_text import INDEX_MASK
from palimar.sample_screen import SAMPLE_SCREEN

PALIMAR = Path(sys.executable).with_name("palimar")
MAKECHR = Path(__file__).resolve().parent.parent / "build" / "makechr-venv" / "bin" / "makechr"
"""Where ``make bench`` installs makechr."""
ROUNDS = 5
TIMEOUT = 20.0
TARGET_SPEEDUP = 2.0
TILE_BYTES = 16
TABLE_BYTES = 4096
ATTRIBUTES = 960

rng = np.random.default_rng(22)


# --- makechr's colours ------------------------------------------------------------------------


def probe_dump(indices):
    """A 16 KiB PPU dump whose 16 areas across the top show the 12 colours of ``indices``
    (three a palette, four palettes), each area colour numbers 1 and 2 above 3."""
    dump = bytearray(16384)
    for number in (1, 2, 3):
        low, high = (0xFF if number & 1 else 0), (0xFF if number & 2 else 0)
        dump[number * TILE_BYTES : (number + 1) * TILE_BYTES] = bytes([low] * 8 + [high] * 8)
    nametable = bytearray(1024)
    nametable[0:32] = bytes([1, 2] * 16)
    nametable[32:64] = bytes([3] * 32)
    for column in range(8):  # areas 2k and 2k + 1 of the top row: palettes 2k % 4, (2k+1) % 4
        nametable[ATTRIBUTES + column] = (2 * column) % 4 | ((2 * column + 1) % 4) << 2
    dump[0x2000:0x2400] = nametable
    palettes = b"".join(bytes([0x0F, *indices[3 * k : 3 * k + 3]]) for k in range(4))
    dump[0x3F00:0x3F10] = palettes
    return bytes(dump)


def makechr_table(makechr, folder):
    """The 64 colours, 0xFFRRGGBB, that makechr draws the master-palette indices with."""
    from PIL import Image

    table = np.zeros(64, np.uint32)
    for start in range(0, 64, 12):
        indices = [(start + k) & INDEX_MASK for k in range(12)]
        (folder / "probe.bin").write_bytes(probe_dump(indices))
        subprocess.run(
            [makechr, "-m", folder / "probe.bin", "-o", folder / "probe.png"],
            check=True,
            capture_output=True,
            timeout=TIMEOUT,
        )
        with Image.open(folder / "probe.png") as image:
            rgb = np.asarray(image.convert("RGB")).astype(np.uint32)
        for area in range(16):
            for number, (y, x) in enumerate(((2, 2), (2, 10), (10, 2)), start=1):
                red, green, blue = rgb[y, 16 * area + x]
                table[indices[3 * (area % 4) + number - 1]] = (
                    0xFF000000 | red << 16 | green << 8 | blue
                )
    return table


# --- the screens ------------------------------------------------------------------------------


def distinct_colors(master, count, avoid=()):
    """``count`` master-palette indices of different colours in ``master``, none of the
    colour of an index of ``avoid``."""
    taken = {int(master[index]) for index in avoid}
    usable = {}
    for index in range(64):  # each colour's lowest index
        usable.setdefault(int(master[index]), index)
    chosen = [index for color, index in usable.items() if color not in taken]
    return [int(index) for index in rng.choice(chosen, count, replace=False)]


def tiles_of(count):
    return rng.integers(0, 256, (count, TILE_BYTES), dtype=np.uint8)


def screen(tiles, numbers, attributes, palette, master):
    pattern = np.zeros(TABLE_BYTES, np.uint8)
    pattern[: tiles.size] = tiles.reshape(-1)
    nametable = np.concatenate([numbers.astype(np.uint8), attributes.astype(np.uint8)])
    return render_screen(
        pattern.tobytes(), nametable.tobytes(), bytes(palette), master_palette=master
    )


def area_palettes(attributes):
    """The palette of each of the 960 tile places, by its area's bits of ``attributes``."""
    rows, columns = np.divmod(np.arange(ATTRIBUTES), 32)
    byte = attributes[rows // 4 * 8 + columns // 4]
    shift = (rows // 2 % 2 * 2 + columns // 2 % 2) * 2
    return (byte >> shift) & 3


def random_screen(tile_count, master):
    """``tile_count`` random tiles, each in the areas of one of four palettes."""
    colors = distinct_colors(master, 13)
    palette = b"".join(bytes([colors[0], *colors[1 + 3 * k : 4 + 3 * k]]) for k in range(4))
    attributes = rng.integers(0, 256, 64)
    # Tile t belongs to palette t % 4: each place takes one of its area's palette's tiles.
    owned = rng.integers(0, tile_count // 4, ATTRIBUTES) * 4 + area_palettes(attributes)
    return screen(tiles_of(tile_count), owned, attributes, palette, master)


def title_screen(master):
    """The background of the sample screen: a framed title, words and a landscape."""
    sample = SAMPLE_SCREEN
    return render_screen(
        sample.pattern_tables, sample.nametable, sample.palette, master_palette=master
    )


def ordered_screen(master):
    """200 tiles, each drawn in two palettes: it fits in 200 tiles only when the second
    palette's colours are put in the order they were drawn in (which is no order of their
    indices or brightness but by chance), else it needs 400."""
    backdrop, *colors = distinct_colors(master, 7)
    first, second = colors[:3], colors[3:]
    palette = bytes([backdrop, *first, backdrop, second[2], second[0], second[1]] + [backdrop] * 8)
    tiles = tiles_of(200)
    numbers = np.zeros(ATTRIBUTES, np.int64)
    # Areas of palette 0 in the top half, of palette 1 in the bottom half, both the 200 tiles.
    numbers[:400] = np.arange(400) % 200
    numbers[480:880] = np.arange(400) % 200
    attributes = np.array([0x00] * 32 + [0x55] * 32)
    return screen(tiles, numbers, attributes, palette, master)


def one_way_screen(master):
    """16 colour sets, none inside another, each inside one of four palettes, some with the
    backdrop: the only choice that fits is the four palettes themselves."""
    backdrop, *colors = distinct_colors(master, 13)
    sets = []
    for k in range(4):
        a, b, c = colors[3 * k : 3 * k + 3]
        sets += [(a, b), (b, c), (backdrop, a, c), (backdrop, b)]
    picture = np.empty((240, 256), np.uint32)
    patterns = rng.integers(0, 3, (12, 16, 16))  # a few area patterns of colour positions
    for area in range(240):
        chosen = sets[area % 16]
        pattern = patterns[area % 12] % len(chosen)
        y, x = divmod(area, 16)
        picture[16 * y : 16 * y + 16, 16 * x : 16 * x + 16] = master[np.array(chosen)[pattern]]
    return picture


def unfit_screen(master):
    """Five areas of three colours each, no colour shared: five palettes with any backdrop."""
    picture = np.full((240, 256), master[0x0F], np.uint32)
    colors = distinct_colors(master, 15, avoid=(0x0F,))
    for area in range(5):
        trio = master[np.array(colors[3 * area : 3 * area + 3])]
        picture[16 * area : 16 * area + 16, :16] = trio[rng.integers(0, 3, (16, 16))]
    return picture


def screens(master):
    drawn = {"title screen": title_screen(master)}
    for count in (100, 150, 200):
        drawn[f"random, {count} tiles"] = random_screen(count, master)
    drawn["fits only in chosen orders"] = ordered_screen(master)
    drawn["fits only one way"] = one_way_screen(master)
    drawn["cannot fit"] = unfit_screen(master)
    return drawn


# --- the runs ---------------------------------------------------------------------------------


def timed(command):
    """The best time of ``command`` over ROUNDS runs (None for a run stopped past TIMEOUT) and,
    for a run that failed, the last it said; None for one that succeeded."""
    times, said = [], None
    for _ in range(ROUNDS):
        start = time.perf_counter()
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return None, f"past {TIMEOUT:g} s"
        times.append(time.perf_counter() - start)
        said = None if done.returncode == 0 else (done.stderr + done.stdout).strip()
    return min(times), said


def makechr_reason(said):
    """The kind of error makechr names, from the line after its "Found N error" line."""
    lines = said.splitlines()
    found = [n for n, line in enumerate(lines) if line.startswith("Found")]
    if not found or found[0] + 1 == len(lines):
        return "failed"
    return "failed: " + lines[found[0] + 1].split()[0]


def draws_back(folder, name, picture, master):
    """Whether palimar's files of ``name`` draw the screen back exactly."""
    try:
        parts = [(folder / f"{name}{suffix}").read_bytes() for suffix in (".chr", ".nam", ".pal")]
    except FileNotFoundError:
        return False
    drawn = render_screen(*parts, master_palette=master)
    return bool(np.array_equal(drawn & 0xFFFFFF, picture & 0xFFFFFF))


def main(makechr=MAKECHR):
    """The comparison with the makechr command ``makechr``, or a line that says it is left out."""
    if not Path(makechr).exists():
        print()
        print(f"palimar nametable against makechr: left out, {makechr} is not installed.")
        return
    from palimar.formats.png import write_picture

    with tempfile.TemporaryDirectory() as temporary:
        folder = Path(temporary)
        master = makechr_table(makechr, folder)
        palette_file = folder / "makechr.pal"
        palette_file.write_bytes(b"".join(int(c).to_bytes(4, "big")[1:] for c in master))
        print()
        print(
            f"palimar nametable against makechr, as whole processes (best of {ROUNDS};"
            f" makechr stopped after {TIMEOUT:g} s), on screens drawn with the colours makechr"
            " draws by default:"
        )
        rows = []
        for number, (title, picture) in enumerate(screens(master).items()):
            image = folder / f"screen{number}.png"
            with open(image, "wb") as file:
                write_picture(file, picture)
            theirs, failure = timed([makechr, image, "-o", folder / f"theirs{number}.%s.dat"])
            ours, refusal = timed(
                [PALIMAR, "nametable", image, "-o", folder / f"ours{number}",
                 "--master-palette", palette_file]
            )  # fmt: skip
            exact = refusal is None and draws_back(folder, f"ours{number}", picture, master)
            rows.append(Row(title, theirs, failure, ours, refusal, exact))
    print_rows(rows)
    started = [timed([command, "--version"])[0] for command in (makechr, PALIMAR)]
    print(
        f"Start-up alone, --version: makechr {started[0] * 1000:.0f} ms, palimar"
        f" {started[1] * 1000:.0f} ms."
    )


@dataclass(frozen=True)
class Row:
    screen: str
    theirs: float | None  # seconds, None past the time-out
    failure: str | None  # what makechr said when it failed
    ours: float | None
    refusal: str | None  # what palimar said when it refused
    exact: bool  # palimar's files draw the screen back exactly

    @property
    def converted(self):
        return self.theirs is not None and self.failure is None


def outcome(seconds, failure):
    if seconds is None:
        return f"past {TIMEOUT:g} s"
    return f"{seconds * 1000:7.0f} ms" + ("" if failure is None else f" ({failure})")


def print_rows(rows):
    header = ("screen", "makechr", "palimar", "makechr ÷ palimar", "palimar draws back")
    lines = [
        (
            row.screen,
            outcome(row.theirs, row.failure and row.theirs and makechr_reason(row.failure)),
            outcome(row.ours, None if row.refusal is None else "refused"),
            "" if row.theirs is None or row.ours is None else f"{row.theirs / row.ours:.1f}×",
            "-" if row.refusal is not None else ("exactly" if row.exact else "NOT EXACTLY"),
        )
        for row in rows
    ]
    widths = [max(len(line[k]) for line in [header, *lines]) for k in range(len(header))]
    for line in [header, None, *lines]:
        if line is None:
            print("|" + "|".join("-" * (width + 2) for width in widths) + "|")
        else:
            cells = (cell.ljust(width) for cell, width in zip(line, widths, strict=True))
            print("| " + " | ".join(cells) + " |")
    failures = sum(not row.converted for row in rows)
    print(f"makechr failures: {failures} of {len(rows)} screens (the last cannot fit at all).")
    slow = [
        row.screen
        for row in rows
        if row.converted and row.ours is not None and row.theirs / row.ours < TARGET_SPEEDUP
    ]
    verdict = "met" if not slow else "missed on " + ", ".join(slow)
    print(f"Target: at least {TARGET_SPEEDUP:g}× makechr's speed where it converts: {verdict}.")


if __name__ == "__main__":
    main(*sys.argv[1:])
