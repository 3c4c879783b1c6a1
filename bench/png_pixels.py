"""Figures of reading a screen's PNG without NumPy or Pillow (palimar.formats.png_pixels): the
sample screen as palimar screen writes it (indexed, 4 bits a pixel) and as an editor would save
it (8-bit RGB, Pillow's filters), and a screen of random colours in RGB, which is mostly zlib's
work; read_png in-process, the best of many calls, beside Pillow's open, convert("RGBA") and
NumPy array; then the whole process of reading one beside the interpreter starting alone and
beside the same read through NumPy and Pillow. The rounds go through every row in turn, so that
a busy moment of the machine falls on all of them alike. Prints a table; asserts nothing.

Run with the package installed: ``make bench-png``.
"""

import io
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

from palimar import render_screen
from palimar.formats.png import write_picture
from palimar.formats.png_pixels import read_png
from palimar.sample_screen import SAMPLE_SCREEN

CALLS = 2000
"""In-process: the best of this many calls."""
ROUNDS = 20
"""Whole processes: the best of this many rounds."""
MAX_PIXELS = 1 << 20

READ = "from palimar.formats.png_pixels import read_png; read_png(open({!r}, 'rb').read(), {})"
PILLOW_READ = (
    "import io, numpy as np; from PIL import Image;"
    " np.asarray(Image.open(io.BytesIO(open({!r}, 'rb').read())).convert('RGBA'))"
)


def screens():
    """The PNG files: name to bytes."""
    screen = render_screen(
        SAMPLE_SCREEN.pattern_tables, SAMPLE_SCREEN.nametable, SAMPLE_SCREEN.palette
    )
    indexed = io.BytesIO()
    write_picture(indexed, screen)
    rgb = np.ascontiguousarray(screen.view(np.uint8).reshape(240, 256, 4)[..., 2::-1])
    noise = np.random.default_rng(2025).integers(0, 256, (240, 256, 3), np.uint8)
    return {
        "sample screen, indexed": indexed.getvalue(),
        "sample screen, RGB": pillow_png(rgb),
        "random colours, RGB": pillow_png(noise),
    }


def pillow_png(rgb):
    file = io.BytesIO()
    Image.fromarray(rgb, "RGB").save(file, "PNG")
    return file.getvalue()


def best_call(call):
    best = float("inf")
    for _ in range(CALLS):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def pillow_pixels(data):
    return np.asarray(Image.open(io.BytesIO(data)).convert("RGBA"))


def seconds(command):
    """The wall-clock time of ``command`` run as a process."""
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start


def main():
    files = screens()
    print(f"read_png in-process, best of {CALLS} calls")
    print()
    print("| screen                  |   bytes | read_png | Pillow and NumPy |")
    print("|-------------------------|--------:|---------:|-----------------:|")
    for name, data in files.items():
        assert read_png(data, MAX_PIXELS) is not None, name
        ours = best_call(lambda data=data: read_png(data, MAX_PIXELS))
        pillow = best_call(lambda data=data: pillow_pixels(data))
        print(f"| {name:23} | {len(data):7,} | {ours * 1e3:5.2f} ms | {pillow * 1e3:13.2f} ms |")

    with tempfile.TemporaryDirectory() as folder:
        rows = [("python -c pass", [sys.executable, "-c", "pass"])]
        for name, data in files.items():
            path = Path(folder) / f"{len(rows)}.png"
            path.write_bytes(data)
            rows.append(
                (f"read_png: {name}", [sys.executable, "-c", READ.format(str(path), MAX_PIXELS)])
            )
            rows.append((f"Pillow: {name}", [sys.executable, "-c", PILLOW_READ.format(str(path))]))
        best = {label: float("inf") for label, _ in rows}
        for _ in range(ROUNDS):
            for label, command in rows:
                best[label] = min(best[label], seconds(command))
    start = best["python -c pass"]
    print()
    print(f"Whole processes, best of {ROUNDS} rounds")
    print()
    print("| process                                 |    time | over python -c pass |")
    print("|-----------------------------------------|--------:|--------------------:|")
    for label, _ in rows:
        extra = best[label] - start
        print(f"| {label:39} | {best[label] * 1e3:4.0f} ms | {extra * 1e3:16.0f} ms |")


if __name__ == "__main__":
    main()
