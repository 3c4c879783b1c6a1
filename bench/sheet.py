"""Figures of palimar sheet: its stages on banks of a few sizes beside Pillow's encoder of the
same picture, then the whole command against bench/pillow_sheet.py, a short NumPy and Pillow
script that writes the same pixels, each run as a process of its own. Prints tables; asserts
nothing.

Run with the module built: ``make bench-sheet`` (also part of ``make bench``).
"""

import io
import platform
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

from palimar import sheet
from palimar.formats import png
from palimar.formats.png import write_png

try:
    from PIL import Image
except ImportError:  # the Pillow rows are left out
    Image = None

BANKS = {"8 KiB": 8 * 1024, "256 KiB": 256 * 1024, "2 MiB": 2 * 1024 * 1024}
SCALE = 2
ROUNDS = 3
PROCESS_ROUNDS = 5
PROCESS_SCALES = (2, 1)
"""palimar sheet's default scale, which the target is held at, then scale 1 (2 MiB at scale 3
is past the largest sheet drawn)."""
TARGET_SPEEDUP = 2.0
RUNS = [0x00, 0x00, 0xFF, 0xF0, 0x0F, 0x3C, 0x81, 0x18]
"""Bit-plane bytes that the bank's rows are made of."""
HERE = Path(__file__).resolve().parent
PALIMAR = Path(sys.executable).with_name("palimar")


def best(work, rounds=ROUNDS):
    """The best of ``rounds`` timings of ``work()``, in seconds, and its last result."""
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - start)
    return min(times), result


def bank_of(size):
    # Rows of runs rather than noise, so that the encoders see pictures like real sheets.
    rng = np.random.default_rng(1)
    return rng.choice(np.array(RUNS, np.uint8), size).tobytes()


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


def ours(numbers, colors, threads=None):
    buffer = io.BytesIO()
    text = sheet.sheet_text((15, 0, 16, 48), colors, SCALE, 0, "8x8")
    workers = png.workers
    if threads is not None:
        png.workers = lambda: threads
    try:
        write_png(buffer, numbers, colors, text, None, SCALE)
    finally:
        png.workers = workers
    return buffer.getvalue()


def stages():
    print(
        f"palimar sheet stages: Python {platform.python_version()}, NumPy {np.__version__},"
        f" {platform.machine()}, {png.workers()} cores; best of {ROUNDS}; scale {SCALE}"
    )
    print()
    print(
        "| bank    | tiles   | stage                        | time      | per tile | PNG bytes  |"
    )
    print(
        "|---------|--------:|------------------------------|----------:|---------:|-----------:|"
    )
    colors = sheet.sheet_colors(sheet.DEFAULT_PALETTE)
    for name, size in BANKS.items():
        bank = bank_of(size)
        tiles = size // 16
        drawn, numbers = best(lambda bank=bank: sheet.draw_numbers(bank))
        rows = [("draw the colour numbers", drawn, None)]
        for label, threads in (("PNG, palimar (2 bits)", None), ("PNG, palimar, one thread", 1)):
            seconds, data = best(lambda n=numbers, t=threads: ours(n, colors, t))
            rows.append((label, seconds, len(data)))
        if Image is not None:
            picture = sheet.enlarge(numbers, SCALE)
            for label, indexed in (("PNG, Pillow (RGB)", False), ("PNG, Pillow (indexed)", True)):
                seconds, data = best(lambda p=picture, i=indexed: pillow(p, colors, i))
                rows.append((label, seconds, len(data)))
        for stage, seconds, length in rows:
            per_tile = f"{seconds / tiles * 1e9:,.0f} ns"
            length = "" if length is None else f"{length:,}"
            print(
                f"| {name:7} | {tiles:7,} | {stage:28} | {seconds * 1e3:6.1f} ms | {per_tile:>8} "
                f"| {length:>10} |"
            )


def process(command):
    """The best of PROCESS_ROUNDS wall-clock times of ``command`` run as a process."""
    seconds, _ = best(
        lambda: subprocess.run(command, check=True, stdout=subprocess.DEVNULL), PROCESS_ROUNDS
    )
    return seconds


def same_pixels(first, second):
    with Image.open(first) as one, Image.open(second) as other:
        return np.array_equal(np.asarray(one.convert("RGB")), np.asarray(other.convert("RGB")))


def whole_processes():
    print()
    print(
        f"palimar sheet of 2 MiB of CHR as a whole process, against bench/pillow_sheet.py"
        f" (NumPy and Pillow, the same pixels as an indexed PNG); best of {PROCESS_ROUNDS}"
    )
    print()
    print(
        "| scale | palimar sheet | script   | faster | palimar bytes | script bytes | same pixels |"
    )
    print(
        "|------:|--------------:|---------:|-------:|--------------:|-------------:|-------------|"
    )
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        chr_file = folder / "bank.chr"
        chr_file.write_bytes(bank_of(BANKS["2 MiB"]))
        ours_png, theirs_png = folder / "palimar.png", folder / "script.png"
        script = [sys.executable, str(HERE / "pillow_sheet.py"), str(chr_file), str(theirs_png)]
        results = []
        for scale in PROCESS_SCALES:
            mine = process(
                [str(PALIMAR), "sheet", str(chr_file), "-o", str(ours_png), "--scale", str(scale)]
            )
            theirs = process([*script, str(scale)])
            sizes = ours_png.stat().st_size, theirs_png.stat().st_size
            same = same_pixels(ours_png, theirs_png)
            results.append((scale, theirs / mine, sizes))
            print(
                f"| {scale:5} | {mine * 1e3:10.0f} ms | {theirs * 1e3:5.0f} ms"
                f" | {theirs / mine:4.2f} x | {sizes[0]:13,} | {sizes[1]:12,}"
                f" | {'yes' if same else 'NO':11} |"
            )
    scale, speedup, (mine, theirs) = results[0]
    met = speedup >= TARGET_SPEEDUP and mine <= theirs
    print()
    verdict = "met" if met else "NOT met"
    print(
        f"target at scale {scale}: at least {TARGET_SPEEDUP:g} x faster than the script, file no"
        f" larger: {speedup:.2f} x, {mine:,} against {theirs:,} bytes: {verdict}"
    )


def main():
    stages()
    if Image is None:
        print("\nPillow is missing: the whole-process comparison is left out")
    else:
        whole_processes()


if __name__ == "__main__":
    main()
