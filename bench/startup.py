"""Figures of the commands' start-up: ``--version``, ``--help`` and each command's ``--help``,
each run as a whole process, beside the interpreter starting alone, with the modules of
argparse's help, and importing NumPy. The rounds go through every row in turn, so that a busy
moment of the machine falls on all of them alike. Prints a table; asserts nothing.

Run with the package installed: ``make bench-startup`` (also part of ``make bench``).
"""

import subprocess
import sys
import time
from pathlib import Path

ROUNDS = 20
TARGET_SECONDS = 0.1
"""The most that ``--version`` and ``--help`` may take, as the console script and with -m."""
PALIMAR = Path(sys.executable).with_name("palimar")
MODULE = [sys.executable, "-m", "palimar"]
COMMANDS = ("palette", "sheet", "chr", "screen")
HELP_MODULES = "argparse, gettext, locale, shutil, textwrap"
"""What argparse imports to build a parser and show its help, the floor under any command's."""

# (what the row shows, the process, whether the target holds it)
ROWS = [
    ("python -c pass", [sys.executable, "-c", "pass"], False),
    ("python: argparse and its help", [sys.executable, "-c", f"import {HELP_MODULES}"], False),
    ("python -c 'import numpy'", [sys.executable, "-c", "import numpy"], False),
    ("python -m palimar --version", [*MODULE, "--version"], True),
    ("python -m palimar --help", [*MODULE, "--help"], True),
    ("palimar --version", [str(PALIMAR), "--version"], True),
    ("palimar --help", [str(PALIMAR), "--help"], True),
    *((f"palimar {name} --help", [str(PALIMAR), name, "--help"], False) for name in COMMANDS),
]


def seconds(command):
    """The wall-clock time of ``command`` run as a process."""
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    print(f"Start-up as whole processes, best of {ROUNDS} rounds")
    print()
    print("| process                          |    time |")
    print("|----------------------------------|--------:|")
    best = {label: float("inf") for label, _, _ in ROWS}
    for _ in range(ROUNDS):
        for label, command, _ in ROWS:
            best[label] = min(best[label], seconds(command))
    for label, _, _ in ROWS:
        print(f"| {label:32} | {best[label] * 1e3:4.0f} ms |")
    slowest = max(best[label] for label, _, targeted in ROWS if targeted)
    print()
    print(
        f"target: --version and --help within {TARGET_SECONDS * 1e3:.0f} ms: the slowest took"
        f" {slowest * 1e3:.0f} ms: {'met' if slowest <= TARGET_SECONDS else 'NOT met'}"
    )


if __name__ == "__main__":
    main()
