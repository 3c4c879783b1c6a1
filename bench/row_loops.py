"""The blits of bench/run.py timed with every vector row loop side by side, in one process.

Run through `make bench-row-loops`, which builds the module once for each loop (as `make
row-loops` does) and passes the folders on the command line. A machine picks one loop at import;
this shows what the others would cost on it, each build's module loaded under a name of its own
and timed round after round with the floor and the alternatives, so that the figures compare
within one run. Nothing here asserts: it measures and says.
"""

import importlib.util
import sys
from pathlib import Path

import run  # bench/run.py: the cases, the timing and the floors

KEPT = ("floor", "np.copyto (plain copy)", "pygame colour key")


def load(folder):
    """palimar.tilvex as built in folder, under a name of its own."""
    (path,) = Path(folder, "palimar").glob("tilvex*.so")
    spec = importlib.util.spec_from_file_location(f"{Path(folder).parent.name}.tilvex", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main(folders):
    loops = {Path(folder).parent.name: load(folder) for folder in folders}
    cases = [case for case in run.build_cases() if case.name.startswith("blit")]
    for case in cases:
        palimar = case.rows[0]
        kept = [row for row in case.rows if row.name in KEPT]
        case.rows = [
            run.Row(f"palimar, {name}", module.blit, palimar.argument_sets)
            for name, module in loops.items()
        ] + kept
    print(f"palimar.tilvex row loops side by side: {run.machine()}")
    run.run_cases(cases)
    for case in cases:
        floor = next((row for row in case.rows if row.name == "floor"), None)
        print(case.name)
        apart = [
            run.Row(f"without Python, {row.name}", None, [], times=row.times) for row in case.apart
        ]
        for row in case.rows + apart:
            beside = f"{row.over(floor):7.2f} × the floor" if floor else ""
            print(f"  {row.name:28} {run.nanoseconds(row.per_call):>12}  {beside}")


if __name__ == "__main__":
    main(sys.argv[1:])
