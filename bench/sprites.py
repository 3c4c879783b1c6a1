"""Drawn characters into metasprites: import_metasprite and import_metasprites in-process, and
palimar sprites against makechr's sprite mode as whole processes.

The characters are drawn here: a figure of head, body and legs with a black outline in five
colours (and in three, outline, skin and shirt), a walk of 16 frames of it whose legs and arms
swing, and a ball 23 pixels across. In-process, each figure is the median of 7 bests of 3
calls, checked to draw back exactly first. Against makechr (installed by ``make bench`` into a
venv of its own and only ever run as a command, as for palimar nametable, see
bench/makechr.py), each character is drawn on a 256 x 240 picture of makechr's backdrop,
off the 8-pixel grid, in the colours makechr draws with by default; both commands convert it
(best of a few runs), makechr's failures are counted, and the sprites of each are counted
(makechr's from its sprite list, four bytes a sprite). Prints tables; asserts nothing.

Run by ``make bench`` and ``make bench-sprites``.
"""

import statistics
import sys
import tempfile
import time
from pathlib import Path

import makechr  # bench/makechr.py: its colours, its runs and its failures' reasons
import numpy as np

from palimar import import_metasprite, import_metasprites, render_screen
from palimar.master_palette import BUILT_IN

REPEATS, ROUNDS = 3, 7
CLEAR = -1
OUTLINE, SKIN, SHIRT, LEGS, EYES = 0x0F, 0x27, 0x16, 0x12, 0x30
TARGETS = {"one": 0.005, "walk": 0.050}
"""Seconds: a 32 x 32 character, and 16 frames of 32 x 32 sharing tiles."""
BACKDROP = 0x21


def disc(canvas, cx, cy, radius, color):
    yy, xx = np.mgrid[: canvas.shape[0], : canvas.shape[1]]
    canvas[(yy - cy) ** 2 + (xx - cx) ** 2 <= radius**2] = color


def box(canvas, left, top, width, height, color):
    canvas[max(top, 0) : top + height, max(left, 0) : left + width] = color


def outlined(canvas):
    """A black line around every shape: the clear pixels beside a coloured one."""
    filled = canvas != CLEAR
    grown = filled.copy()
    grown[1:] |= filled[:-1]
    grown[:-1] |= filled[1:]
    grown[:, 1:] |= filled[:, :-1]
    grown[:, :-1] |= filled[:, 1:]
    canvas[grown & ~filled] = OUTLINE
    return canvas


def figure(step=0, colors=5):
    """A 32 x 32 figure; ``step`` (0 to 15) of its walk swings the legs and arms."""
    canvas = np.full((32, 32), CLEAR)
    swing = int(round(4 * np.sin(step * np.pi / 8)))
    shirt, legs = (SHIRT, LEGS) if colors == 5 else (SHIRT, SHIRT)
    box(canvas, 12 + swing, 22, 4, 9, legs)
    box(canvas, 17 - swing, 22, 4, 9, legs)
    box(canvas, 10, 12, 12, 11, shirt)
    box(canvas, 6 - swing // 2, 13, 4, 8, SKIN)
    box(canvas, 22 + swing // 2, 13, 4, 8, SKIN)
    disc(canvas, 16, 7, 6, SKIN)
    if colors == 5:
        canvas[6, 13] = canvas[6, 18] = EYES
    return outlined(canvas)


def ball():
    canvas = np.full((23, 23), CLEAR)
    disc(canvas, 11, 11, 11, SHIRT)
    return canvas


def pixels(indices, master=BUILT_IN):
    return np.where(indices == CLEAR, np.uint32(0), master[np.maximum(indices, 0)])


def draws_back(metasprite, picture, x=40, y=40):
    table, empty = metasprite.pattern_table, bytes(4096)
    drawn = render_screen(
        empty + table, bytes(1024), bytes([BACKDROP] + [0x0F] * 15) + metasprite.palette,
        metasprite.oam(x, y), sprite_table=1, sprite_limit=None,
    )  # fmt: skip
    expected = np.full((240, 256), BUILT_IN[BACKDROP], np.uint32)
    view = expected[y : y + picture.shape[0], x : x + picture.shape[1]]
    view[picture != 0] = picture[picture != 0]
    return bool(np.array_equal(drawn, expected))


def timed(call):
    bests = []
    for _ in range(ROUNDS):
        times = []
        for _ in range(REPEATS):
            start = time.perf_counter()
            call()
            times.append(time.perf_counter() - start)
        bests.append(min(times))
    return statistics.median(bests)


def in_process():
    print()
    print("Drawn characters into metasprites, in-process (median of 7 bests of 3):")
    print("| character | time | target | sprites | tiles | busiest scanline |")
    print("|---|---:|---:|---:|---:|---:|")
    cases = [
        ("32 x 32 figure, 5 colours", [figure()], "one"),
        ("32 x 32 figure, 3 colours", [figure(colors=3)], "one"),
        ("ball, 23 across", [ball()], "one"),
        ("walk of 16 frames of 32 x 32, 5 colours", [figure(k) for k in range(16)], "walk"),
    ]
    for title, drawings, target in cases:
        pictures = [pixels(d) for d in drawings]
        found = (
            import_metasprites(pictures) if len(pictures) > 1 else (import_metasprite(pictures[0]),)
        )
        exact = all(draws_back(m, p) for m, p in zip(found, pictures, strict=True))
        if len(pictures) > 1:
            seconds = timed(lambda p=pictures: import_metasprites(p))
        else:
            seconds = timed(lambda p=pictures[0]: import_metasprite(p))
        sprites = sum(len(m.sprites) for m in found)
        print(
            f"| {title} | {seconds * 1000:.1f} ms | {TARGETS[target] * 1000:.0f} ms | {sprites} |"
            f" {found[0].tiles} | {max(m.busiest_line for m in found)} |"
            + ("" if exact else " NOT EXACT |")
        )


def against_makechr():
    if not makechr.MAKECHR.exists():
        print()
        print(f"palimar sprites against makechr: left out, {makechr.MAKECHR} is not installed.")
        return
    from palimar.formats.png import write_picture

    print()
    print(
        "palimar sprites against makechr -s, as whole processes (best of"
        f" {makechr.ROUNDS}), each character off the 8-pixel grid on a 256 x 240 picture:"
    )
    print("| character | makechr | sprites | palimar | sprites | makechr ÷ palimar |")
    print("|---|---:|---:|---:|---:|---:|")
    failures = slow = fewer = 0
    with tempfile.TemporaryDirectory() as temporary:
        folder = Path(temporary)
        master = makechr.makechr_table(makechr.MAKECHR, folder)
        palette_file = folder / "makechr.pal"
        palette_file.write_bytes(b"".join(int(c).to_bytes(4, "big")[1:] for c in master))
        cases = [
            ("figure, 5 colours, at 3,5", figure(), 3, 5),
            ("figure, 3 colours, at 101,61", figure(colors=3), 101, 61),
            ("figure, walk step 4, at 50,50", figure(4), 50, 50),
            ("ball, 23 across, at 92,92", ball(), 92, 92),
        ]
        rows = []
        for number, (title, drawing, x, y) in enumerate(cases):
            screen = np.full((240, 256), master[BACKDROP], np.uint32)
            view = screen[y : y + drawing.shape[0], x : x + drawing.shape[1]]
            view[drawing != CLEAR] = master[drawing[drawing != CLEAR]]
            image = folder / f"character{number}.png"
            with open(image, "wb") as file:
                write_picture(file, screen)
            theirs, failure = makechr.timed(
                [makechr.MAKECHR, "-s", "-b", f"{BACKDROP:02x}", image,
                 "-o", folder / f"theirs{number}.%s.dat"]
            )  # fmt: skip
            listed = folder / f"theirs{number}.spritelist.dat"
            their_sprites = (len(listed.read_bytes()) - 1) // 4 if failure is None else None
            ours, refusal = makechr.timed(
                [makechr.PALIMAR, "sprites", image, "-o", folder / f"ours{number}",
                 "--format", "bin", "--master-palette", palette_file,
                 "--transparent", f"{int(master[BACKDROP]) & 0xFFFFFF:06X}"]
            )  # fmt: skip
            table = (folder / f"ours{number}.bin").read_bytes() if refusal is None else b""
            our_sprites = (len(table) - 1) // 4 if refusal is None else None
            failures += failure is not None
            if failure is None and ours:
                slow += theirs / ours < makechr.TARGET_SPEEDUP
                fewer += our_sprites is not None and our_sprites > their_sprites
            rows.append((title, theirs, failure, their_sprites, ours, refusal, our_sprites))
        for title, theirs, failure, their_sprites, ours, refusal, our_sprites in rows:
            ratio = "" if failure or refusal or not ours else f"{theirs / ours:.1f}×"
            reason = failure and makechr.makechr_reason(failure)
            print(
                f"| {title} | {makechr.outcome(theirs, reason)}"
                f" | {their_sprites if their_sprites is not None else '-'}"
                f" | {makechr.outcome(ours, refusal and 'refused')}"
                f" | {our_sprites if our_sprites is not None else '-'} | {ratio} |"
            )
    print(
        f"makechr failures: {failures} of {len(rows)}. Target, at least"
        f" {makechr.TARGET_SPEEDUP:g}× makechr's speed where it converts:"
        f" {'met' if not slow else f'missed on {slow}'}; more sprites than makechr on"
        f" {fewer}."
    )


def main():
    in_process()
    against_makechr()


if __name__ == "__main__":
    main(*sys.argv[1:])
