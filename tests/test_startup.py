"""What the commands import before they work: the parser is built, the version and every help
shown, and bad options refused, without NumPy, Pillow or the compiled modules (whose loading is
most of a start-up; ``make bench`` prints the times)."""

import json
import subprocess
import sys

import pytest

from palimar.cli import COMMANDS

HEAVY = ("numpy", "PIL", "palimar.tilvex", "palimar._screen", "palimar._chr", "palimar._png")

SLOW_IMPORTS = ("numpy", "PIL", "palimar.tilvex", "palimar._screen")
"""What a conversion of a PNG into a screen does without: the import's own compiled modules
load in a few milliseconds."""

# Runs ``python -m palimar ARGUMENTS`` as it runs from a shell, then writes, last on standard
# error, the heavy modules that the run left loaded.
CHILD = """
import atexit, json, runpy, sys

arguments, heavy = json.loads(sys.argv[1]), tuple(json.loads(sys.argv[2]))

def report():
    loaded = {name for name in sys.modules if name.split(".")[0] in heavy or name in heavy}
    sys.stderr.write("\\n" + json.dumps(sorted(loaded)))

atexit.register(report)
sys.argv = ["palimar", *arguments]
runpy.run_module("palimar", run_name="__main__", alter_sys=True)
"""


def heavy_modules_loaded(arguments, cwd, heavy=HEAVY):
    child = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps(arguments), json.dumps(heavy)],
        capture_output=True,
        text=True,
        cwd=cwd,
        timeout=60,
    )
    *_, loaded = child.stderr.splitlines()
    return child.returncode, child.stdout, json.loads(loaded)


@pytest.mark.parametrize(
    ("arguments", "status", "output"),
    [
        pytest.param(["--version"], 0, "palimar 0", id="--version"),
        pytest.param(["--help"], 0, "usage: palimar [-h]", id="--help"),
        *(
            pytest.param([name, "--help"], 0, f"usage: palimar {name}", id=f"{name} --help")
            for name in COMMANDS
        ),
        pytest.param(["sheet", "--scale", "0"], 2, "", id="a bad option"),
    ],
)
def test_the_parser_loads_nothing_heavy(tmp_path, arguments, status, output):
    done, stdout, loaded = heavy_modules_loaded(arguments, tmp_path)
    assert (done, loaded) == (status, [])
    assert stdout.startswith(output) and bool(stdout) == bool(output)


def test_a_command_that_draws_loads_them(tmp_path):
    # The check above sees them when they are there.
    done, stdout, loaded = heavy_modules_loaded(["palette"], tmp_path)
    assert done == 0 and stdout.startswith("    ")
    assert {"numpy", "palimar.tilvex"} <= set(loaded)


@pytest.fixture
def screen_files(tmp_path):
    """A PNG of a screen that fits, one of a screen that does not, and a .pal file."""
    import numpy as np

    from palimar import render_screen
    from palimar.formats.png import write_picture
    from palimar.master_palette import BUILT_IN
    from palimar.sample_screen import SAMPLE_SCREEN

    fits = render_screen(
        SAMPLE_SCREEN.pattern_tables, SAMPLE_SCREEN.nametable, SAMPLE_SCREEN.palette
    )
    misfit = np.full((240, 256), BUILT_IN[0x0F], np.uint32)
    for area, trio in enumerate([(0x01, 0x02, 0x03), (0x11, 0x12, 0x13), (0x21, 0x22, 0x23),
                                 (0x14, 0x15, 0x16), (0x27, 0x28, 0x29)]):  # fmt: skip
        misfit[16 * area : 16 * area + 16, :16] = BUILT_IN[list(trio)][np.arange(256) % 3].reshape(
            16, 16
        )
    for name, picture in (("fits.png", fits), ("misfit.png", misfit)):
        with open(tmp_path / name, "wb") as file:
            write_picture(file, picture)
    (tmp_path / "master.pal").write_bytes(
        b"".join(int(color).to_bytes(4, "big")[1:] for color in BUILT_IN)
    )
    return tmp_path


@pytest.mark.parametrize(
    ("arguments", "status"),
    [
        pytest.param(["fits.png"], 0, id="a screen"),
        pytest.param(["fits.png", "--rle", "--master-palette", "master.pal"], 0, id="options"),
        pytest.param(["misfit.png"], 2, id="a refusal"),
    ],
)
def test_a_png_into_a_screen_loads_nothing_heavy(screen_files, arguments, status):
    # The conversion of a PNG needs neither NumPy nor Pillow, whose imports would take longer
    # than the rest of the command together.
    done, _, loaded = heavy_modules_loaded(["nametable", *arguments], screen_files, SLOW_IMPORTS)
    assert (done, loaded) == (status, [])
