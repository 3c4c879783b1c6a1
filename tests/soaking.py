"""Soaks of calls into the compiled modules: whether many calls keep references or memory."""

import gc
import sys
import tracemalloc


def soaked(calls, watched, warm_up=500, counted=2000):
    """Runs ``calls(warm_up)`` (the interpreter's and NumPy's caches fill first), then
    ``calls(counted)``; gives the reference counts of ``watched`` before and after those, and
    the bytes that tracemalloc saw kept meanwhile."""
    tracemalloc.start()
    try:
        calls(warm_up)
        gc.collect()
        first = tracemalloc.take_snapshot()
        before = [sys.getrefcount(value) for value in watched]
        calls(counted)
        after = [sys.getrefcount(value) for value in watched]
        gc.collect()
        last = tracemalloc.take_snapshot()
    finally:
        tracemalloc.stop()
    ignore = [tracemalloc.Filter(False, tracemalloc.__file__)]
    grown = last.filter_traces(ignore).compare_to(first.filter_traces(ignore), "filename")
    return before, after, sum(stat.size_diff for stat in grown)
