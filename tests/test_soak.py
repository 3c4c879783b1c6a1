"""Accounting under load: every path of every function, many times over.

Each path (every success and every message) is called many times with the same argument
objects. Afterwards no argument has gained or lost a reference, memory traced by tracemalloc
has not grown, and every view that an exporter granted was released exactly once, the last
granted first.
The function objects take part in the cyclic collector as Python functions do.
"""

import gc
import subprocess
import sys
import textwrap
import tracemalloc
import warnings

import exporters
import numpy as np
import pytest
from accounting import count
from exporters import ExportingArray, ViewSpec

import palimar.tilvex as tilvex

WARM_UP = 1000
CALLS_PER_PATH = 1500
PyBUF_WRITABLE = 0x0001


class CountingArray(ExportingArray):
    """Exports the view of its spec and keeps only counts, so that it costs no memory per
    call: views granted, views released, and the labels of the views held, which a release
    must find on top (views are released last granted first)."""

    held = []  # shared by all instances: (array, flags) of the views now held

    def __array_finalize__(self, obj):
        super().__array_finalize__(obj)
        self.grants = 0
        self.releases = 0

    def __buffer__(self, flags):
        if self.refuse is not None:
            raise self.refuse
        if self.spec.readonly and flags & PyBUF_WRITABLE:
            raise BufferError("memoryview: underlying buffer is not writable")
        view = self.spec.memoryview()
        self.grants += 1
        CountingArray.held.append(id(view))
        return view

    def __release_buffer__(self, view):
        assert CountingArray.held and CountingArray.held[-1] == id(view), "release out of order"
        CountingArray.held.pop()
        self.releases += 1
        view.release()


def counting(
    shape=(4, 4),
    *,
    format=b"I",
    view_shape=None,
    strides=None,
    itemsize=4,
    readonly=False,
    refuse=None,
    memory=None,
):
    """A CountingArray of `shape` (no memory of its own) exporting a view of `memory`."""
    if memory is None:
        memory = np.arange(1, 17, dtype=np.uint32).reshape(4, 4)
    dummy = np.lib.stride_tricks.as_strided(np.zeros(1, np.uint32), shape, (0,) * len(shape))
    array = dummy.view(CountingArray)
    array.spec = ViewSpec(
        memory,
        format=format,
        shape=view_shape or memory.shape,
        strides=strides or memory.strides,
        itemsize=itemsize,
        readonly=readonly,
    )
    array.refuse = refuse
    array.memory = memory
    return array


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Raising:
    def __index__(self):
        raise ArithmeticError("no index")

    def __int__(self):
        raise ArithmeticError("no int")


class IntTo:
    def __init__(self, result):
        self.result = result

    def __int__(self):
        return self.result


class Flag(int):
    pass


class Name(str):
    """A keyword name that the binding compares with __eq__."""

    def __eq__(self, other):
        return str.__eq__(self, other)

    __hash__ = str.__hash__


class BadName(str):
    def __eq__(self, other):
        raise LookupError("cannot compare")

    __hash__ = str.__hash__


def tile(low, high):
    return bytes([low] * 8 + [high] * 8)


ROM = tile(0x55, 0x33)
COLORS = b"\x16\x2a\x30"


def paths():
    """(name, function, positional, keywords, exception type or None)."""
    s = np.arange(1, 17, dtype=np.uint32).reshape(4, 4)
    d = np.zeros((6, 6), np.uint32)
    read_only = np.zeros((4, 4), np.uint32)
    read_only.flags.writeable = False
    picture = np.zeros((8, 8), np.uint32)
    small = np.zeros((8, 5), np.uint32)
    flat = np.zeros(16, np.uint32)
    signed = np.zeros((8, 8), np.int32)
    cs, cd = counting(), counting((6, 6), memory=np.zeros((6, 6), np.uint32))
    same = counting()
    c8 = counting((8, 8), memory=np.zeros((8, 8), np.uint32))
    formats = {
        "big endian": b">I",
        "Z without its letter": b"Zx",
        "T without brace": b"Tx",
        "not understood": b"\tI",
        "wrong element": b"i",
        "surplus": b"2I",
        "offset": b"xI",
        "repeated array": b"2(1)I",
        "comma": b"(1 x)I",
        "dimensions": b"(1)I",
        "open dimensions": b"(1",
        "open record": b"T{I",
        "open name": b"I:a",
        "count at end": b"I1",
        "too deep": b"T{" * 65,
        "no format": None,
    }
    table = [
        ("get_color", tilvex.get_color, (5,), {}, None),
        ("get_color bool", tilvex.get_color, (True,), {}, None),
        ("get_color __index__", tilvex.get_color, (Index(7),), {}, None),
        ("get_color keyword", tilvex.get_color, (), {"index": 9}, None),
        ("get_color str subclass keyword", tilvex.get_color, (), {Name("index"): 9}, None),
        ("get_color none given", tilvex.get_color, (), {}, TypeError),
        ("get_color two given", tilvex.get_color, (1, 2), {}, TypeError),
        ("get_color multiple values", tilvex.get_color, (1,), {"index": 1}, TypeError),
        ("get_color unexpected keyword", tilvex.get_color, (), {"idx": 1}, TypeError),
        ("get_color failing __eq__", tilvex.get_color, (), {BadName("index"): 1}, LookupError),
        ("get_color float", tilvex.get_color, (1.5,), {}, TypeError),
        ("get_color overflow", tilvex.get_color, (2**64,), {}, OverflowError),
        ("get_color out of range", tilvex.get_color, (64,), {}, IndexError),
        ("get_color negative", tilvex.get_color, (-1,), {}, IndexError),
        ("get_color raising __index__", tilvex.get_color, (Raising(),), {}, ArithmeticError),
        ("blit", tilvex.blit, (s, d, (1, 2)), {}, None),
        ("blit clipped", tilvex.blit, (s, d, (-2, 4)), {}, None),
        ("blit outside", tilvex.blit, (s, d, (-(2**31), 2**31 - 1)), {}, None),
        (
            "blit keywords",
            tilvex.blit,
            (),
            {"coordinate": [0, 0], "source": s, "destination": d},
            None,
        ),
        ("blit exporters", tilvex.blit, (cs, cd, (1, 1)), {}, None),
        ("blit same exporter", tilvex.blit, (same, same, (0, 1)), {}, None),
        ("blit read-only source", tilvex.blit, (read_only, d, (0, 0)), {}, None),
        ("blit mapping coordinate", tilvex.blit, (s, d, {0: 1, 1: 1}), {}, None),
        ("blit float coordinate", tilvex.blit, (s, d, (1.5, IntTo(2))), {}, None),
        ("blit two given", tilvex.blit, (s, d), {}, TypeError),
        ("blit four given", tilvex.blit, (s, d, (0, 0), 1), {}, TypeError),
        ("blit multiple values", tilvex.blit, (s, d, (0, 0)), {"source": s}, TypeError),
        ("blit source type", tilvex.blit, ([[1]], d, (0, 0)), {}, TypeError),
        ("blit destination None", tilvex.blit, (cs, None, (0, 0)), {}, TypeError),
        ("blit read-only destination", tilvex.blit, (cs, read_only, (0, 0)), {}, ValueError),
        (
            "blit refusing destination",
            tilvex.blit,
            (cs, counting(refuse=KeyError), (0, 0)),
            {},
            KeyError,
        ),
        (
            "blit read-only view",
            tilvex.blit,
            (cs, counting(readonly=True), (0, 0)),
            {},
            BufferError,
        ),
        ("blit dimensions", tilvex.blit, (cs, flat, (0, 0)), {}, ValueError),
        (
            "blit item size",
            tilvex.blit,
            (counting(format=b"T{I:a:xxxx}", itemsize=8), d, (0, 0)),
            {},
            ValueError,
        ),
        ("blit not subscriptable", tilvex.blit, (cs, cd, 7), {}, TypeError),
        ("blit short coordinate", tilvex.blit, (cs, cd, (1,)), {}, IndexError),
        ("blit missing key", tilvex.blit, (cs, cd, {}), {}, KeyError),
        ("blit str offset", tilvex.blit, (cs, cd, ("1", 0)), {}, TypeError),
        ("blit y overflow", tilvex.blit, (cs, cd, (2**31, 0)), {}, OverflowError),
        ("blit x beyond a C long", tilvex.blit, (cs, cd, (0, 2**64)), {}, OverflowError),
        ("blit NaN", tilvex.blit, (cs, cd, (float("nan"), 0)), {}, ValueError),
        ("blit __int__ non-int", tilvex.blit, (cs, cd, (IntTo(2.5), 0)), {}, TypeError),
        ("blit __int__ int subclass", tilvex.blit, (cs, cd, (0, IntTo(Flag(1)))), {}, None),
        ("blit raising __int__", tilvex.blit, (cs, cd, (0, Raising())), {}, ArithmeticError),
        (
            "blit read outside view",
            tilvex.blit,
            (counting((4, 4), view_shape=(4, 2)), cd, (0, 0)),
            {},
            IndexError,
        ),
        (
            "blit write outside view",
            tilvex.blit,
            (cs, counting((6, 6), view_shape=(2, 6), memory=np.zeros((6, 6), np.uint32)), (0, 0)),
            {},
            IndexError,
        ),
        ("render_tile", tilvex.render_tile, (ROM, 0, COLORS, picture), {}, None),
        (
            "render_tile bytearrays",
            tilvex.render_tile,
            (bytearray(b"\0" + ROM), 1, bytearray(COLORS), c8),
            {},
            None,
        ),
        (
            "render_tile keywords",
            tilvex.render_tile,
            (),
            {"destination": picture, "colors": COLORS, "rom": ROM, "address": 0},
            None,
        ),
        ("render_tile float address", tilvex.render_tile, (ROM, 0.5, COLORS, picture), {}, None),
        ("render_tile empty tile", tilvex.render_tile, (bytes(16), 0, b"", picture), {}, None),
        ("render_tile three given", tilvex.render_tile, (ROM, 0, COLORS), {}, TypeError),
        (
            "render_tile unexpected keyword",
            tilvex.render_tile,
            (ROM, 0, COLORS),
            {"dest": picture},
            TypeError,
        ),
        ("render_tile rom str", tilvex.render_tile, ("rom", 0, COLORS, picture), {}, TypeError),
        (
            "render_tile negative address",
            tilvex.render_tile,
            (ROM, -1, COLORS, picture),
            {},
            OverflowError,
        ),
        (
            "render_tile large address",
            tilvex.render_tile,
            (ROM, 65536, COLORS, picture),
            {},
            OverflowError,
        ),
        (
            "render_tile address beyond a C long",
            tilvex.render_tile,
            (ROM, 2**64, COLORS, picture),
            {},
            OverflowError,
        ),
        ("render_tile str address", tilvex.render_tile, (ROM, "0", COLORS, picture), {}, TypeError),
        (
            "render_tile __int__ non-int",
            tilvex.render_tile,
            (ROM, IntTo("0"), COLORS, picture),
            {},
            TypeError,
        ),
        ("render_tile colors None", tilvex.render_tile, (ROM, 0, None, picture), {}, TypeError),
        (
            "render_tile destination list",
            tilvex.render_tile,
            (ROM, 0, COLORS, [[0]]),
            {},
            TypeError,
        ),
        ("render_tile read-only", tilvex.render_tile, (ROM, 0, COLORS, read_only), {}, ValueError),
        ("render_tile signed", tilvex.render_tile, (ROM, 0, COLORS, signed), {}, ValueError),
        (
            "render_tile short rom",
            tilvex.render_tile,
            (ROM[:15], 0, COLORS, picture),
            {},
            IndexError,
        ),
        (
            "render_tile short colors",
            tilvex.render_tile,
            (ROM, 0, b"\x16", picture),
            {},
            IndexError,
        ),
        (
            "render_tile colour 64",
            tilvex.render_tile,
            (ROM, 0, b"\x16\x40\x30", picture),
            {},
            IndexError,
        ),
        ("render_tile None", tilvex.render_tile, (ROM, 0, COLORS, None), {}, IndexError),
        ("render_tile narrow", tilvex.render_tile, (ROM, 0, COLORS, small), {}, IndexError),
        ("render_tile short", tilvex.render_tile, (ROM, 0, COLORS, picture[:3]), {}, IndexError),
        (
            "render_tile view smaller than array",
            tilvex.render_tile,
            (
                tile(0xFF, 0xFF),
                0,
                COLORS,
                counting((8, 8), view_shape=(8, 3), memory=np.zeros((8, 8), np.uint32)),
            ),
            {},
            IndexError,
        ),
    ]
    for name, format in formats.items():
        table.append(
            (
                f"blit format: {name}",
                tilvex.blit,
                (counting(format=format), d, (0, 0)),
                {},
                ValueError,
            )
        )
    return table


PATHS = paths()


def referenced(value):
    """The objects of an argument whose references must balance: itself and its items."""
    objects = [value]
    if isinstance(value, tuple | list):
        objects += list(value)
    elif isinstance(value, dict):
        objects += list(value.keys()) + list(value.values())
    return objects


def arrays_in(positional, keywords):
    return [
        value for value in (*positional, *keywords.values()) if isinstance(value, CountingArray)
    ]


# What the test's own exporters allocate (through ctypes and NumPy, which cache some of it)
# is not the module's: the module allocates nothing that Python code could be charged with.
NOT_THE_MODULES = [
    tracemalloc.Filter(False, exporters.__file__),
    tracemalloc.Filter(False, tracemalloc.__file__),
]


def kept_since(first, last):
    """Bytes allocated since `first` and still held at `last`, outside NOT_THE_MODULES."""
    last, first = last.filter_traces(NOT_THE_MODULES), first.filter_traces(NOT_THE_MODULES)
    return sum(stat.size_diff for stat in last.compare_to(first, "filename"))


def run(function, positional, keywords, expected):
    try:
        function(*positional, **keywords)
    except Exception as error:
        assert expected is not None and isinstance(error, expected), repr(error)
        return
    assert expected is None


@pytest.mark.alone  # traces the memory of the whole process
@pytest.mark.parametrize(
    "name, function, positional, keywords, expected", PATHS, ids=[path[0] for path in PATHS]
)
def test_path_balances_references_views_and_memory(name, function, positional, keywords, expected):
    watched = [
        obj
        for value in (*positional, *keywords.keys(), *keywords.values())
        for obj in referenced(value)
    ]
    arrays = arrays_in(positional, keywords)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        tracemalloc.start()
        try:
            # NumPy and the interpreter keep small caches that fill over the first calls.
            for _ in range(WARM_UP):
                run(function, positional, keywords, expected)
            gc.collect()
            first = tracemalloc.take_snapshot()
            before = [sys.getrefcount(obj) for obj in watched]
            grants = [array.grants for array in arrays]
            for _ in range(CALLS_PER_PATH):
                run(function, positional, keywords, expected)
            after = [sys.getrefcount(obj) for obj in watched]
            gc.collect()
            growth = kept_since(first, tracemalloc.take_snapshot())
        finally:
            tracemalloc.stop()
    assert after == before, "references gained or lost"
    assert not CountingArray.held
    for array, granted in zip(arrays, grants, strict=True):
        assert array.grants == array.releases, "views outstanding"
        assert array.grants - granted in (0, CALLS_PER_PATH, 2 * CALLS_PER_PATH)
    # A leak of one small object a call would keep tens of kilobytes.
    assert growth < 1024, f"{growth} bytes kept by {CALLS_PER_PATH} calls"
    count("soak calls", WARM_UP + CALLS_PER_PATH)
    count("soak paths")


def test_flags_of_the_views_requested():
    source, destination = counting(), counting(memory=np.zeros((4, 4), np.uint32))
    flags = []
    original = CountingArray.__buffer__

    def recording(self, requested):
        flags.append((self is source, requested))
        return original(self, requested)

    CountingArray.__buffer__ = recording
    try:
        tilvex.blit(source, destination, (0, 0))
        tilvex.render_tile(ROM, 0, COLORS, counting((8, 8), memory=np.zeros((8, 8), np.uint32)))
    finally:
        CountingArray.__buffer__ = original
    assert flags == [(True, 28), (False, 29), (False, 29)]


# -- the cyclic collector -------------------------------------------------------------------

FUNCTIONS = [tilvex.get_color, tilvex.blit, tilvex.render_tile]


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
def test_function_is_tracked_and_visits_what_it_holds(function):
    assert gc.is_tracked(function)
    annotations = function.__annotations__
    function.extra = []
    try:
        referents = gc.get_referents(function)
        for held in (
            tilvex.__dict__,
            function.__dict__,
            annotations,
            function.__code__,
            function.__module__,
            function.__name__,
        ):
            assert any(r is held for r in referents), held
        # The namespace refers back: the two form a cycle.
        assert any(r is function for r in gc.get_referents(tilvex.__dict__))
    finally:
        del function.extra


def test_function_objects_in_cycles_are_collected():
    """In a process of its own (the functions are taken out of the module there): a function
    whose attributes refer back to it, alone or in a larger cycle, is collected once nothing
    else holds it, and its weak references are called."""
    script = textwrap.dedent("""
        import gc, sys, weakref
        import palimar.tilvex as tilvex

        collected = []
        for name in ("get_color", "blit", "render_tile"):
            function = getattr(tilvex, name)
            for module in list(sys.modules.values()):
                if getattr(module, name, None) is function:
                    delattr(module, name)

            class Holder:
                pass

            holder = Holder()
            holder.function = function
            function.holder = holder
            function.__annotations__["self"] = function
            function.__dict__["me"] = function
            ref = weakref.ref(function, lambda r, name=name: collected.append(name))
            del function, holder
            gc.collect()
            assert ref() is None, name
        assert collected == ["get_color", "blit", "render_tile"], collected
        # The module itself stays, held for the life of the process.
        assert gc.is_tracked(tilvex.__dict__)
        print("collected", len(collected))
    """)
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 0, result.stderr
    assert "collected 3" in result.stdout
