"""What the commands import before they work: the parser is built, the version and every help
shown, and bad options refused, without NumPy, Pillow or the compiled modules (whose loading is
most of a start-up; ``make bench`` prints the times)."""

import json
import subprocess
import sys

import pytest

from palimar.cli import COMMANDS

HEAVY = ("numpy", "PIL", "palimar.tilvex", "palimar._screen", "palimar._chr", "palimar._png")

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


def heavy_modules_loaded(arguments, cwd):
    child = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps(arguments), json.dumps(HEAVY)],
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
