"""The module against its model (tests/model.py) on generated calls.

Each case builds one flat buffer and lays pictures over it as NumPy views with their own
offsets and strides (negative, zero, not multiples of 4), or as arrays that export views of
their own choosing; source and destination share the buffer, so they may overlap. The real
call and the model's are then compared: result or exception (type, message with its axis,
traceback line), every byte of every buffer, and the order of the views granted and
released.
"""

import functools
import random

import model
import numpy as np
from accounting import NOT_WRITABLE, READ_FLAGS, WRITE_FLAGS, count, outcome_of, shaped
from exporters import ViewSpec
from hypothesis import given, note
from hypothesis import strategies as st
from hypothesis_profiles import cases

import palimar.tilvex as tilvex

INT32 = (-(2**31), 2**31 - 1)
GIANT = [2**31 - 1, 2**31, 2**31 + 1, 2**32 + 3, 2**40]
SPECIAL_PIXELS = [0x00FFFFFF, 0xFF000000, 1, 0xFFFFFFFF]
GOOD_FORMATS = [b"I", b"=I", b"<I", b"^I", b"@I", b"T{I:value:}", b" I", b"=L", b"()I"]
BAD_FORMATS = [b"i", b"B", b">I", b"2I", b"xI", b"", b"(2)I", b"T{I:a:I:b:}", b"Zf", b"\tI"]
FOREIGN = [None, [[1, 2]], b"\0\0\0\0", bytearray(4), 7, "source"]


@functools.cache
def one_in(n):
    """True about once in n draws. Hypothesis favours the ends of a range, so the true case
    is a value from its middle."""
    return st.integers(0, n - 1).map(lambda k: k == n // 2)


def rarely(usual, rare, n):
    """`rare` about once in `n` draws, else `usual`."""
    return one_in(n).flatmap(lambda now: rare if now else usual)


# -- pictures over one buffer -------------------------------------------------------------


def span(layout):
    """The lowest and one past the highest byte offset from pixel (0, 0) that a layout
    touches; (0, 0) for an empty one."""
    height, width, row_stride, column_stride = layout
    if height == 0 or width == 0:
        return 0, 0
    rows, columns = (height - 1) * row_stride, (width - 1) * column_stride
    return min(0, rows) + min(0, columns), max(0, rows) + max(0, columns) + 4


STRIDES = st.one_of(st.integers(-12, 12).map(lambda k: 4 * k), st.integers(-50, 50), st.just(0))
SIDES = st.integers(0, 6) | st.integers(0, 12)
GIANTS = st.sampled_from(GIANT)
QUARTER = one_in(4)


@st.composite
def layouts(draw, sides=SIDES, giant_rows=False, giant_columns=False):
    height, width = draw(sides), draw(sides)
    row_stride, column_stride = draw(STRIDES), draw(STRIDES)
    if draw(st.booleans()):
        row_stride, column_stride = 4 * width, 4  # C order
    # A zero stride lets an axis be longer than 2^31 pixels over a few bytes.
    if giant_rows and draw(QUARTER):
        row_stride, height = 0, draw(GIANTS)
    elif giant_columns and draw(QUARTER):
        column_stride, width = 0, draw(GIANTS)
    return height, width, row_stride, column_stride


SMALL = st.integers(0, 12)
OWN_FORMS = st.sampled_from(["view"] * 4 + ["other", "1-d", "3-d", "0-d", "giant"])


def own_shape(draw, layout, giant_rows, giant_columns):
    """The extents an exporting array reports for itself, which need not be its view's."""
    form = draw(OWN_FORMS)
    if form == "other":
        return draw(SMALL), draw(SMALL)
    if form == "1-d":
        return (draw(SMALL),)
    if form == "3-d":
        return draw(SMALL), draw(SMALL), 2
    if form == "0-d":
        return ()
    if form == "giant" and giant_rows:
        return draw(GIANTS), draw(SMALL)
    if form == "giant" and giant_columns:
        return draw(SMALL), draw(GIANTS)
    return tuple(layout[:2])


class Buffer:
    """One flat buffer, seen by NumPy (`array`) and by the model (`memory`)."""

    def __init__(self, content):
        self.array = np.frombuffer(bytearray(content), np.uint8)
        self.memory = bytearray(content)

    @classmethod
    def over(cls, shared, memory):
        """A buffer over the bytes of a bytearray argument, which the model sees as `memory`."""
        buffer = cls(b"")
        buffer.array = np.frombuffer(shared, np.uint8)
        buffer.memory = memory
        return buffer

    def unchanged_from_model(self):
        return bytes(self.array) == bytes(self.memory)


SEEDS = st.integers(0, 2**32 - 1)
ZERO_SHARES = st.sampled_from([0.0, 0.3, 0.7, 1.0])


def contents(draw, size):
    """`size` bytes of pixels, a share of them transparent; drawn from a seed, since the
    values matter less than where they lie."""
    rng = random.Random(draw(SEEDS))
    zeros = draw(ZERO_SHARES)
    words = bytearray()
    for _ in range((size + 3) // 4):
        roll = rng.random()
        word = (
            0
            if roll < zeros
            else (rng.choice(SPECIAL_PIXELS) if roll < zeros + 0.05 else rng.getrandbits(32))
        )
        words += word.to_bytes(4, "little")
    return bytes(words[:size])


EIGHTH, TWELFTH, TWENTY_FOURTH, FORTY_EIGHTH = one_in(8), one_in(12), one_in(24), one_in(48)
FORMATS = {True: st.sampled_from(BAD_FORMATS), False: st.sampled_from(GOOD_FORMATS)}
ODD_NDIMS, ODD_ITEMSIZES = st.sampled_from([1, 3, 0]), st.sampled_from([8, 1, 0])


def pictures(draw, buffer, layout, label, logs, giant_rows=False, giant_columns=False):
    """(real argument, model argument) for a picture with `layout` somewhere in `buffer`;
    arrays that log write to logs[0], and the model writes what it expects to logs[1]."""
    log, model_log = logs
    lowest, end = span(layout)
    size = len(buffer.memory)
    offset = draw(st.integers(-lowest, size - end) if end > lowest else st.integers(0, size))
    height, width, row_stride, column_stride = layout
    grid = model.Grid(buffer.memory, offset, height, width, row_stride, column_stride)
    readonly = draw(EIGHTH)
    if draw(st.booleans()):
        real = np.ndarray(
            (height, width),
            np.uint32,
            buffer=buffer.array,
            offset=offset,
            strides=(row_stride, column_stride),
        )
        if readonly:
            real.flags.writeable = False
        return real, model.ArrayArgument(grid, (height, width), readonly=readonly)

    if draw(FORTY_EIGHTH):  # a hand-made view may claim a negative extent
        if draw(st.booleans()):
            height = -height - 1
        else:
            width = -width - 1
        grid = model.Grid(buffer.memory, offset, height, width, row_stride, column_stride)
    format = draw(FORMATS[draw(TWELFTH)])
    ndim = draw(ODD_NDIMS) if draw(TWENTY_FOURTH) else 2
    itemsize = draw(ODD_ITEMSIZES) if draw(TWENTY_FOURTH) else 4
    shape, view_strides = (height, width, 1)[:ndim], (row_stride, column_stride, 4)[:ndim]
    spec = ViewSpec(
        buffer.array,
        format=format,
        shape=shape,
        strides=view_strides,
        itemsize=itemsize,
        readonly=readonly,
        offset=offset,
    )
    own = own_shape(draw, layout, giant_rows, giant_columns)
    real = shaped(own, label, log, spec)
    argument = model.ArrayArgument(
        grid,
        own[:2] if len(own) >= 2 else None,
        ndim=ndim,
        format=format,
        itemsize=itemsize,
        readonly=readonly,
        read_only_error=(BufferError, NOT_WRITABLE),
        log=model_log,
    )
    if draw(TWENTY_FOURTH):
        real.refuse = RuntimeError("no view today")
        argument.refusal = (RuntimeError, "no view today")
    return real, argument


FORTIETH = one_in(40)
FOREIGNS = st.sampled_from(FOREIGN)


def picture_or_foreign(draw, buffer, layout, label, logs, **giant):
    if draw(FORTIETH):
        foreign = draw(FOREIGNS)
        return foreign, foreign
    return pictures(draw, buffer, layout, label, logs, **giant)


# -- calls --------------------------------------------------------------------------------

FAULTS = st.sampled_from([None] * 36 + ["extra", "missing", "unknown", "twice"])


@st.composite
def call_shapes(draw, names):
    """How the arguments are passed: positional indices, then (name, index) keywords in call
    order; sometimes wrongly (an index of -1 stands for a surplus argument)."""
    n = len(names)
    given = draw(st.integers(0, n))
    positional = list(range(given))
    keywords = draw(st.permutations([(names[k], k) for k in range(given, n)]))
    fault = draw(FAULTS)
    if fault == "extra":
        positional.append(-1)
    elif fault == "missing":
        if keywords:
            keywords.pop(draw(st.integers(0, len(keywords) - 1)))
        else:
            positional.pop()
    elif fault == "unknown":
        keywords.insert(draw(st.integers(0, len(keywords))), ("colour", -1))
    elif fault == "twice" and given:
        k = draw(st.integers(0, given - 1))
        keywords.insert(draw(st.integers(0, len(keywords))), (names[k], k))
    return positional, keywords


CALL_SHAPES = {name: call_shapes(names) for name, names in model.FUNCTIONS.items()}


def compare(function, model_function, reals, models, shape):
    positional, keywords = shape

    def pick(values, k):
        return 0 if k == -1 else values[k]

    real = outcome_of(
        function, [pick(reals, k) for k in positional], [(n, pick(reals, k)) for n, k in keywords]
    )
    expected = model_function(
        *[pick(models, k) for k in positional],
        keywords=[(n, pick(models, k)) for n, k in keywords],
    )
    note(f"real: {real}")
    note(f"model: {expected}")
    if real != expected:
        count(f"{function.__name__} mismatches")
    assert real == expected
    return real


def check_views(log, expected_log, arrays):
    """The views granted and released match the model's, in order and with the right flags,
    each released once and after every view granted later."""
    for array in arrays:
        if hasattr(array, "check_balanced"):
            array.check_balanced()
    flags = {"source": READ_FLAGS, "destination": WRITE_FLAGS}
    for entry in log:
        if entry[0] == "grant" and entry[1] in flags:
            assert entry[2] == flags[entry[1]], entry
    assert [entry[:2] for entry in log] == expected_log
    held = []
    for entry in log:
        if entry[0] == "grant":
            held.append(entry[3])
        else:
            assert held and held.pop() == entry[2], "views released out of order"


def tally(operation, outcome):
    count(f"{operation} cases")
    if isinstance(outcome, model.Failure):
        count(f"{operation} failures: {outcome.type.__name__} at line {outcome.line}")
    else:
        count(f"{operation} successes")


# -- blit ---------------------------------------------------------------------------------

USUAL_OFFSETS = st.one_of(
    st.integers(-14, 14),
    st.sampled_from([INT32[0], INT32[0] + 1, -1, 0, 1, INT32[1] - 1, INT32[1]]),
    st.integers(*INT32),
    st.none(),  # one near an extent
)
OFFSETS = rarely(
    USUAL_OFFSETS, st.sampled_from([2**31, -(2**31) - 1, 2**63, -(2**63) - 1, 2**64]), 30
)
NEAR = st.tuples(st.integers(0, 3), st.integers(-1, 1), st.booleans())
ITEM_FORMS = st.sampled_from(["int"] * 30 + ["float", "numpy", "bool", "bad"])
FRACTIONS = st.sampled_from([0.0, 0.5, -0.5, 0.99])
BAD_ITEMS = st.sampled_from(["3", None, float("nan"), float("inf"), 2.5e300])
COORDINATE_FORMS = st.sampled_from(
    ["tuple"] * 24 + ["list"] * 2 + ["long", "dict"] * 2 + ["short", "empty", "int"]
)


def coordinate_item(draw, extents):
    value = draw(OFFSETS)
    if value is None:
        which, step, negate = draw(NEAR)
        value = (-1 if negate else 1) * extents[which] + step
        if not INT32[0] <= value <= INT32[1]:
            value = 0
    form = draw(ITEM_FORMS)
    if form == "float" and abs(value) < 2**52:
        return value + draw(FRACTIONS)
    if form == "numpy" and INT32[0] <= value <= INT32[1]:
        return np.int64(value)
    if form == "bool":
        return draw(st.booleans())
    if form == "bad":
        return draw(BAD_ITEMS)
    return value


def coordinate(draw, extents):
    y, x = coordinate_item(draw, extents), coordinate_item(draw, extents)
    return {
        "tuple": (y, x),
        "list": [y, x],
        "long": (y, x, "ignored"),
        "dict": {0: y, 1: x},
        "short": (y,),
        "empty": (),
        "int": 7,
    }[draw(COORDINATE_FORMS)]


OWNERS = st.sampled_from([None, "source", "destination"])
SIXTEENTH = one_in(16)
SLACK = st.integers(0, 24)
LAYOUTS = {
    (rows, columns): layouts(giant_rows=rows, giant_columns=columns)
    for rows in (False, True)
    for columns in (False, True)
}


@st.composite
def blit_scenes(draw):
    """The arguments of one blit call, real and for the model, and what the checks need."""
    owners = [draw(OWNERS), draw(OWNERS)]
    giant = {
        name: dict(giant_rows=owners[0] == name, giant_columns=owners[1] == name)
        for name in ("source", "destination")
    }
    source_layout = draw(LAYOUTS[owners[0] == "source", owners[1] == "source"])
    destination_layout = draw(LAYOUTS[owners[0] == "destination", owners[1] == "destination"])
    needed = max(end - lowest for lowest, end in map(span, (source_layout, destination_layout)))
    buffer = Buffer(contents(draw, needed + draw(SLACK)))
    logs = ([], [])
    source = picture_or_foreign(draw, buffer, source_layout, "source", logs, **giant["source"])
    # One array in both places, unless it is so long that source and destination overlap
    # over more than 2^31 pixels.
    same = draw(SIXTEENTH) and owners == [None, None]
    if same:
        destination = source
        if hasattr(source[0], "label"):
            source[0].label = "both"
    else:
        destination = picture_or_foreign(
            draw, buffer, destination_layout, "destination", logs, **giant["destination"]
        )
    where = coordinate(draw, [*source_layout[:2], *destination_layout[:2]])
    shape = draw(CALL_SHAPES["blit"])
    reals = [source[0], destination[0], where]
    return reals, [source[1], destination[1], where], shape, buffer, logs, same


@cases
@given(blit_scenes())
def test_blit_matches_model(scene):
    reals, models, shape, buffer, logs, same = scene
    outcome = compare(tilvex.blit, model.blit, reals, models, shape)

    assert buffer.unchanged_from_model()
    expected = [(event, "both" if same else name) for event, name in logs[1]]
    check_views(logs[0], expected, reals[:2])
    tally("blit", outcome)


# -- render_tile --------------------------------------------------------------------------

ADDRESSES = rarely(
    st.one_of(st.integers(0, 24), st.sampled_from([65535, 65534, 65520, 4096])),
    st.one_of(
        st.sampled_from([-1, 65536, 2**63 - 1, 2**63, 2**64 - 1, 2**64, -(2**63), -(2**70)]),
        st.sampled_from([3.9, -0.5, 0.0, True, False, "3", None, float("nan"), float("-inf")]),
        st.builds(np.uint16, st.integers(0, 24)),
    ),
    8,
)
BYTE_KINDS = st.sampled_from(["bytes"] * 15 + ["bytearray"] * 15 + ["foreign"])
FOREIGN_ROMS = st.sampled_from(["tile", None, memoryview(b"x" * 16), [0] * 16])
FOREIGN_COLORS = st.sampled_from(["\x16\x2a\x30", None, memoryview(b"\x16\x2a\x30")])
COLOR_BYTES = rarely(st.integers(0, 63), st.sampled_from([63, 64, 65, 127, 128, 255]), 16)
COLOR_COUNTS = rarely(st.sampled_from([3, 4]), st.sampled_from([0, 1, 2, 5]), 6)
TILE_SIDES = rarely(st.sampled_from([8, 9, 12, 16]), st.integers(0, 12), 4)
TILE_LAYOUTS = layouts(sides=TILE_SIDES, giant_rows=True, giant_columns=True)
SHORT_BY, LONGER_BY = st.integers(-16, -1), st.integers(0, 8)
PLACES = st.sampled_from(["own"] * 12 + ["rom"] * 3 + ["colors"] * 3 + ["none", "foreign"])


def tile_bytes(draw, length, at, kind):
    """`length` bytes whose tile starts at `at`; only the bytes from there on are drawn, the
    ones before it are a fixed filler."""
    start = min(at, length)
    filler = (bytes(range(256)) * (start // 256 + 1))[:start]
    content = filler + draw(st.binary(min_size=length - start, max_size=length - start))
    return bytearray(content) if kind == "bytearray" else content


@st.composite
def render_tile_scenes(draw):
    """The arguments of one render_tile call, real and for the model, and what the checks
    need."""
    address = draw(ADDRESSES)
    try:
        at = model.convert_uint16(address, 105)
    except model._Fail:
        at = 0
    rom_kind = draw(BYTE_KINDS)
    rom_length = max(0, at + 16 + draw(SHORT_BY if draw(EIGHTH) else LONGER_BY))
    if rom_kind == "foreign":
        rom = draw(FOREIGN_ROMS)
    else:
        rom = tile_bytes(draw, rom_length, at, rom_kind)
    colors_kind = draw(BYTE_KINDS)
    if colors_kind == "foreign":
        colors = draw(FOREIGN_COLORS)
    else:
        size = draw(COLOR_COUNTS)
        colors = bytes(draw(COLOR_BYTES) for _ in range(size))
        if colors_kind == "bytearray":
            colors = bytearray(colors)
    model_rom = bytearray(rom) if isinstance(rom, bytes | bytearray) else rom
    model_colors = bytearray(colors) if isinstance(colors, bytes | bytearray) else colors

    # The picture lies in a buffer of its own, or over the bytes of rom or colors.
    layout = draw(TILE_LAYOUTS)
    lowest, end = span(layout)
    place = draw(PLACES)
    logs = ([], [])
    buffer = None
    if place == "none":
        destination = (None, None)
    elif place == "foreign":
        foreign = draw(FOREIGNS)
        destination = (foreign, foreign)
    else:
        shared = {"rom": rom, "colors": colors}.get(place)
        if isinstance(shared, bytearray) and len(shared) >= end - lowest:
            buffer = Buffer.over(shared, model_rom if place == "rom" else model_colors)
        else:
            buffer = Buffer(contents(draw, end - lowest + draw(SLACK)))
        destination = pictures(draw, buffer, layout, "destination", logs)
    shape = draw(CALL_SHAPES["render_tile"])
    reals = [rom, address, colors, destination[0]]
    models = [model_rom, address, model_colors, destination[1]]
    return reals, models, shape, buffer, logs


@cases
@given(render_tile_scenes())
def test_render_tile_matches_model(scene):
    reals, models, shape, buffer, logs = scene
    outcome = compare(tilvex.render_tile, model.render_tile, reals, models, shape)

    if buffer is not None:
        assert buffer.unchanged_from_model()
    for real, expected in ((reals[0], models[0]), (reals[2], models[2])):  # rom, colors
        if isinstance(real, bytearray):
            assert real == expected
    check_views(logs[0], logs[1], [reals[3]])
    tally("render_tile", outcome)


# -- get_color ----------------------------------------------------------------------------

INDICES = st.one_of(
    st.integers(0, 63),
    st.sampled_from([-1, 64, 2**63 - 1, -(2**63), 2**63, -(2**63) - 1, 2**64]),
    st.integers(-(2**63), 2**63 - 1),
    st.integers(),
    st.booleans(),
    st.builds(np.uint8, st.integers(0, 255)),
    st.builds(np.int64, st.integers(-(2**63), 2**63 - 1)),
    st.builds(np.uint64, st.integers(0, 2**64 - 1)),
    st.sampled_from([1.0, "1", None, b"\x01"]),
)


@cases
@given(INDICES, CALL_SHAPES["get_color"])
def test_get_color_matches_model(index, shape):
    outcome = compare(tilvex.get_color, model.get_color, [index], [index], shape)
    tally("get_color", outcome)
