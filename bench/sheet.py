"""Figures of palimar sheet's stages on banks of a few sizes: drawing the colour numbers,
scaling, encoding the PNG, and the same picture encoded by Pillow beside it (as RGB, the way
sheets were written before, and indexed). Prints a table; asserts nothing.

Run with the module built: ``make bench-sheet``.
"""

import io
import platform
import time

import numpy as np

from palimar import sheet
from palimar.png import write_png

try:
    from PIL import Image
except ImportError:  # the Pillow rows are left out
    Image = None

BANKS = {"8 KiB": 8 * 1024, "256 KiB": 256 * 1024, "2 MiB": 2 * 1024 * 1024}
SCALE = 2
ROUNDS = 3
RUNS = [0x00, 0x00, 0xFF, 0xF0, 0x0F, 0x3C, 0x81, 0x18]
"""Bit-plane bytes that the bank's rows are made of."""


def best(work):
    """The best of ROUNDS timings of ``work()``, in seconds, and its last result."""
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - start)
    return min(times), result


def pillow(picture, colors, indexed):
    buffer = io.BytesIO()
    if indexed:
        image = Image.fromarray(picture, "P")
        image.putpalette(b"".join(color.to_bytes(4, "big")[1:] for color in colors))
    else:
        image = Image.fromarray(
            np.asarray(colors, np.uint32)[picture]
            .view(np.uint8)
            .reshape(*picture.shape, 4)[:, :, 2::-1]
            .copy()
        )
    image.save(buffer, format="PNG")
    return buffer.getvalue()


def ours(picture, colors):
    buffer = io.BytesIO()
    write_png(buffer, picture, colors, sheet.sheet_text((15, 0, 16, 48), colors, 2, 0, "8x8"))
    return buffer.getvalue()


def main():
    print(
        f"palimar sheet stages: Python {platform.python_version()}, NumPy {np.__version__},"
        f" {platform.machine()}; best of {ROUNDS}; scale {SCALE}"
    )
    print()
    print("| bank    | tiles   | stage                    | time      | per tile | PNG bytes  |")
    print("|---------|--------:|--------------------------|----------:|---------:|-----------:|")
    rng = np.random.default_rng(1)
    colors = sheet.sheet_colors(sheet.DEFAULT_PALETTE)
    for name, size in BANKS.items():
        # Rows of runs rather than noise, so that the encoders see pictures like real sheets.
        bank = rng.choice(np.array(RUNS, np.uint8), size).tobytes()
        tiles = size // 16
        drawn, numbers = best(lambda bank=bank: sheet.draw_numbers(bank))
        scaled, picture = best(lambda numbers=numbers: sheet.enlarge(numbers, SCALE))
        stages = [("draw the colour numbers", drawn, None), ("scale", scaled, None)]
        encoded, data = best(lambda picture=picture: ours(picture, colors))
        stages.append(("PNG, palimar (indexed)", encoded, len(data)))
        if Image is not None:
            for label, indexed in (("PNG, Pillow (RGB)", False), ("PNG, Pillow (indexed)", True)):
                seconds, data = best(lambda p=picture, i=indexed: pillow(p, colors, i))
                stages.append((label, seconds, len(data)))
        for stage, seconds, length in stages:
            per_tile = f"{seconds / tiles * 1e9:,.0f} ns"
            length = "" if length is None else f"{length:,}"
            print(
                f"| {name:7} | {tiles:7,} | {stage:24} | {seconds * 1e3:6.1f} ms | {per_tile:>8} "
                f"| {length:>10} |"
            )


if __name__ == "__main__":
    main()
