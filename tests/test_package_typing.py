"""The package's types: mypy --strict passes on the whole of it, the stubs of the compiled modules
match them, and take what the functions take."""

import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import palimar

pytest.importorskip("mypy")

# Calls that the module accepts: the stubs must accept each of them.
ACCEPTED = """
    from decimal import Decimal
    from fractions import Fraction

    import numpy as np
    import numpy.typing as npt

    from palimar import blit, get_color, render_tile

    picture: npt.NDArray[np.uint32] = np.zeros((8, 8), dtype=np.uint32)
    large = np.zeros((16, 16), dtype=np.uint32)
    tile = bytes(32)

    pixel: int = get_color(0x16)
    get_color(True)
    get_color(np.uint8(5))
    get_color(index=np.int64(63))

    render_tile(tile, 0, b"\\x16\\x2a\\x30", picture)
    try:
        render_tile(bytearray(tile), 3.9, bytearray(b"\\x16"), None)
    except IndexError:  # None stands for a picture of no pixels
        pass
    render_tile(tile, np.uint16(0), b"", large[::2, ::-1])
    render_tile(rom=tile, address=Fraction(1, 2), colors=b"", destination=picture.T)
    render_tile(tile, Decimal("1.5"), b"", np.empty((8, 8), np.uint32))

    blit(picture, picture, (0, 1))
    blit(picture.T, picture, [1.9, -2.7])
    blit(source=picture, destination=picture, coordinate={0: 5, 1: 6})
    blit(picture, picture, (np.int32(1), np.float64(2.5), "ignored"))

    from palimar import render_screen, to_image

    screen: npt.NDArray[np.uint32] = render_screen(bytes(8192), bytearray(2048), bytes(16))
    render_screen(
        np.zeros(4096, np.uint8), memoryview(bytes(4096)), bytes(32), bytes(256),
        scroll=np.zeros((240, 2), np.int16), mirroring="vertical", background_table=1,
        sprite_table=1, sprite_size=16, sprite_limit=None, show_left_background=False,
        show_left_sprites=False, rows=(0, 120), out=screen,
        master_palette=np.zeros(64, np.uint32),
    )  # fmt: skip
    render_screen(
        bytes(8192), bytes(2048), bytes(32), greyscale=True, emphasis=5, show_background=False,
        show_sprites=False, master_palette=np.zeros((8, 64), np.uint32),
    )  # fmt: skip
    to_image(screen)

    from palimar import ScreenEvents, screen_events

    events: ScreenEvents = screen_events(bytes(8192), bytes(2048), bytes(32), bytes(256), mask=30)
    hit: tuple[int, int] | None = events.sprite_zero_hit
    overflow: int | None = events.overflow_row
    screen_events(bytes(4096), bytes(1024), bytes(32), ctrl=np.uint8(0x90), rows=(8, 16))

    # Enlarged pictures keep their pixels' type: palimar nametable --errors marks 0xAARRGGBB
    # pixels, which colour numbers (uint8) could not hold.
    from palimar.cli.fit_marks import marked_picture
    from palimar.sheet import enlarge

    marked: npt.NDArray[np.uint32] = marked_picture([screen], 0, [(0, 0, None)], 1)
    numbers: npt.NDArray[np.uint8] = enlarge(np.zeros((8, 8), np.uint8), 2)
    enlarged: npt.NDArray[np.uint32] = enlarge(screen, 3)
"""

# Calls that the module refuses: the stubs must refuse each of them.
REFUSED = """
    import numpy as np

    from palimar import blit, get_color, render_tile

    picture = np.zeros((8, 8), dtype=np.uint32)
    signed = np.zeros((8, 8), dtype=np.int32)
    real = np.zeros((8, 8), dtype=np.float32)

    get_color(1.0)  # type: ignore[arg-type]
    get_color("1")  # type: ignore[arg-type]
    get_color(None)  # type: ignore[arg-type]
    render_tile("abc", 0, b"", picture)  # type: ignore[arg-type]
    render_tile(bytes(16), "3", b"", picture)  # type: ignore[arg-type]
    render_tile(bytes(16), 0, None, picture)  # type: ignore[arg-type]
    render_tile(bytes(16), 0, b"", [[0] * 8] * 8)  # type: ignore[arg-type]
    render_tile(bytes(16), 0, b"", signed)  # type: ignore[arg-type]
    blit(picture, None, (0, 0))  # type: ignore[arg-type]
    blit(real, picture, (0, 0))  # type: ignore[arg-type]
    blit(picture, picture, 7)  # type: ignore[arg-type]
    blit(picture, picture, ("1", "2"))  # type: ignore[arg-type]
    blit(picture, picture)  # type: ignore[call-arg]
    text: str = get_color(1)  # type: ignore[assignment]

    from palimar import render_screen, screen_events

    render_screen(bytes(8192), bytes(2048), "palette")  # type: ignore[arg-type]
    render_screen(bytes(8192), bytes(2048), bytes(32), sprite_size=12)  # type: ignore[arg-type]
    render_screen(bytes(4096), bytes(1024), bytes(32), mirroring="up")  # type: ignore[arg-type]
    render_screen(bytes(4096), bytes(1024), bytes(32), emphasis=9)  # type: ignore[arg-type]
    screen_events(bytes(4096), bytes(1024), bytes(32), out=None)  # type: ignore[call-arg]
"""


def mypy(tmp_path, *arguments):
    return subprocess.run(
        [sys.executable, "-m", *arguments],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=600,
    )


@pytest.mark.parametrize(
    "module",
    [
        "palimar.tilvex",
        "palimar._screen",
        "palimar._chr",
        "palimar._fit",
        "palimar._png",
        "palimar._sprites",
    ],
)
def test_stubs_match_the_module(tmp_path, module):
    result = mypy(tmp_path, "mypy.stubtest", module)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_installed_package_passes_mypy_strict(tmp_path):
    # Strict includes --warn-unused-ignores: an ignore that no longer hides an error fails too.
    result = mypy(tmp_path, "mypy", "--strict", "--cache-dir", str(tmp_path / "c"), "-p", "palimar")
    assert result.returncode == 0, result.stdout + result.stderr


def test_every_ignore_names_its_error_code():
    package = Path(palimar.__file__).parent
    bare = [
        f"{path.relative_to(package)}:{number}"
        for path in sorted([*package.rglob("*.py"), *package.rglob("*.pyi")])
        for number, line in enumerate(path.read_text().splitlines(), 1)
        if re.search(r"#\s*type:\s*ignore(?!\[)", line)
    ]
    assert bare == []


def test_the_samples_run_as_they_claim():
    exec(textwrap.dedent(ACCEPTED), {})
    setup, calls = [], []
    for line in textwrap.dedent(REFUSED).splitlines():
        (calls if "# type: ignore[a" in line or "[call-arg]" in line else setup).append(line)
    namespace: dict[str, object] = {}
    exec("\n".join(setup), namespace)
    for call in calls:
        if "[assignment]" in call:
            continue
        with pytest.raises((TypeError, ValueError)):
            exec(call, namespace)


def test_stubs_take_what_the_functions_take(tmp_path):
    # An unused "type: ignore" is an error too, so every refused call must really be refused.
    (tmp_path / "accepted.py").write_text(textwrap.dedent(ACCEPTED))
    (tmp_path / "refused.py").write_text(textwrap.dedent(REFUSED))
    result = mypy(
        tmp_path,
        "mypy",
        "--strict",
        "--warn-unused-ignores",
        "--cache-dir",
        str(tmp_path / "c"),
        "accepted.py",
        "refused.py",
    )
    assert result.returncode == 0, result.stdout + result.stderr
