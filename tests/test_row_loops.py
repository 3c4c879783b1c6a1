"""Which row loops run: the table of CPUs picks them at import, PALIMAR_ROW_LOOPS overrides it
or is refused in one line where it names no kind or one whose instructions this CPU lacks, and
palimar.row_loops() and ``palimar --version -v`` name them."""

import os
import platform
import subprocess
import sys
from pathlib import Path

import pytest

import palimar
from palimar import _screen
from palimar.cli import main

# The instructions of each kind, as /proc/cpuinfo names them, and as the refusal does.
NEEDS = {
    "scalar": ((), ""),
    "masked_stores": (("avx2",), "AVX2"),
    "blends": (("avx2",), "AVX2"),
    "avx512": (("avx2", "avx512f", "avx512bw", "avx512vl"), "AVX-512 F, BW and VL"),
}
MODULES = ("palimar.tilvex", "palimar._screen", "palimar._chr")


def cpu_info():
    """vendor, family, model and flags of the first CPU, read from Linux rather than CPUID."""
    fields = {}
    try:
        lines = Path("/proc/cpuinfo").read_text().splitlines()
    except OSError:
        return None
    for line in lines:
        key, _, value = line.partition(":")
        if not key.strip():
            break
        fields.setdefault(key.strip(), value.strip())
    vendors = {"AuthenticAMD": "AMD", "GenuineIntel": "Intel"}
    return (
        vendors.get(fields.get("vendor_id"), "other"),
        int(fields.get("cpu family", 0)),
        int(fields.get("model", 0)),
        set(fields.get("flags", "").split()),
    )


CPU = cpu_info() if platform.machine() == "x86_64" else None
needs_x86 = pytest.mark.skipif(CPU is None, reason="the vector loops are x86-64's")


def table_model(vendor, family, model):
    """The table of CPUs: blends up to Zen 3, AVX-512 from Zen 4 on, masked stores for Intel's
    and every other CPU."""
    if vendor == "AMD":
        zen_4 = family == 0x19 and (0x10 <= model <= 0x1F or model >= 0x60)
        return "avx512" if family >= 0x1A or zen_4 else "blends"
    return "masked_stores"


def with_loops(loops, code):
    """python -c code with PALIMAR_ROW_LOOPS=loops."""
    environment = {**os.environ, "PALIMAR_ROW_LOOPS": loops}
    return subprocess.run(
        [sys.executable, "-c", code], env=environment, capture_output=True, text=True, timeout=60
    )


@needs_x86
def test_the_table_picks_for_this_cpu():
    # The CPU as CPUID gave it to the module agrees with Linux's reading, and the loops with
    # the table; a CPU without the kind's instructions takes the next kind it has.
    vendor, family, model, flags = CPU
    picked = table_model(vendor, family, model)
    if picked == "avx512" and not set(NEEDS["avx512"][0]) <= flags:
        picked = "masked_stores"
    if not set(NEEDS[picked][0]) <= flags:
        picked = "scalar"
    child = with_loops("", "from palimar import _screen; print(*_screen.row_loops_in_use())")
    assert child.stdout.split() == [picked, "cpu", vendor, str(family), str(model)]


@needs_x86
@pytest.mark.parametrize("loops", NEEDS)
def test_each_kind_taken_or_refused(loops):
    flags, instructions = NEEDS[loops]
    child = with_loops(loops, "import palimar; print(palimar.row_loops())")
    if set(flags) <= CPU[3]:
        assert (child.returncode, child.stdout) == (0, f"{loops}\n")
    else:
        assert child.returncode == 1
        refusal = f"ImportError: PALIMAR_ROW_LOOPS={loops}: this CPU has no {instructions}"
        assert child.stderr.splitlines()[-1] == refusal


@pytest.mark.parametrize("module", MODULES)
def test_an_unknown_kind_is_refused_by_every_module_that_runs_loops(module):
    child = with_loops("avx1024", f"import {module}")
    assert child.returncode == 1
    assert child.stderr.splitlines()[-1] == (
        "ImportError: PALIMAR_ROW_LOOPS=avx1024: no such row loops "
        "(scalar, masked_stores, blends or avx512)"
    )


@pytest.mark.parametrize("arguments", [["--version", "-v"], ["--verbose", "--version"]])
def test_version_with_verbose_names_the_loops(capsys, arguments):
    assert main(arguments) == 0
    version, loops = capsys.readouterr().out.splitlines()
    name, chosen_by, vendor, family, model = _screen.row_loops_in_use()
    assert version == f"palimar {palimar.__version__}"
    assert loops.startswith(f"row loops: {palimar.row_loops()}, ")
    assert loops.endswith(f" ({vendor} family {family} model {model})")


def test_the_variable_shows_as_what_chose_the_loops():
    child = with_loops("scalar", "from palimar.cli import main; main(['--version', '-v'])")
    assert child.stdout.splitlines()[1].startswith("row loops: scalar, set by PALIMAR_ROW_LOOPS (")
