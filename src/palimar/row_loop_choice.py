"""The row loops that the pixel core runs: the kind the table of CPUs picked at import for
this CPU, or the one that ``PALIMAR_ROW_LOOPS`` named."""

CHOSEN_BY = {
    "cpu": "picked for this CPU",
    "PALIMAR_ROW_LOOPS": "set by PALIMAR_ROW_LOOPS",
    "build": "fixed by the build",
}


def row_loops() -> str:
    """The kind of row loops in use: "scalar", "masked_stores", "blends" or "avx512".

    Picked for this CPU when the compiled modules load, or named by ``PALIMAR_ROW_LOOPS``
    (see the performance page on row loops)."""
    from palimar import _screen

    return _screen.row_loops_in_use()[0]


def row_loops_line() -> str:
    """One line naming the loops in use, what chose them and the CPU, for ``--version -v``."""
    from palimar import _screen

    loops, chosen_by, vendor, family, model = _screen.row_loops_in_use()
    return f"row loops: {loops}, {CHOSEN_BY[chosen_by]} ({vendor} family {family} model {model})"
