"""Arguments that fight back: exporters whose views are odd, wrong or raise, and conversions
that run user code which changes the other arguments in the middle of a call.

In every case the module must not crash or touch memory outside what the views describe,
must release each view it was granted exactly once, and must let the caller see the
exception that belongs to the failing step (with its traceback line).
"""

import ctypes
import sys
import warnings
import weakref

import numpy as np
import pytest
from accounting import NOT_WRITABLE, LoggingArray, logged, own_view, shaped
from exporters import ViewSpec, exporting
from tracebacks import module_entries

import palimar.tilvex as tilvex


def entry_line(error):
    found = module_entries(error)
    assert len(found) == 1, found
    return found[0][1]


def exported(memory, own_shape=None, **view):
    """A logging array of `own_shape` (default: the memory's) that exports a view of
    `memory` described by `view` (ViewSpec's fields)."""
    return shaped(own_shape or memory.shape, spec=ViewSpec(memory, **view))


def numbered(rows, columns):
    return np.arange(1, rows * columns + 1, dtype=np.uint32).reshape(rows, columns)


# -- views that are odd or wrong ------------------------------------------------------------


@pytest.mark.parametrize(
    "view, message",
    [
        (dict(format=None), "Buffer dtype mismatch, expected 'uint32_t' but got 'unsigned char'"),
        (dict(format=b"I" + b" " * 4096), None),
        (dict(format=b"T{" * 64 + b"=L:pixel:" + b"}" * 64), None),
        (
            dict(format=b"T{" * 64 + b"I" + b"}" * 63),
            "Unexpected end of format string, expected '}'",
        ),
        (
            dict(format=b"\xff\xfe"),
            "Does not understand character buffer dtype format string ('\xff')",
        ),
        (dict(format=b":" * 3), "Unexpected end of format string, expected ':'"),
        (
            dict(format=b"I", itemsize=-4),
            "Item size of buffer (-4 byte) does not match size of 'uint32_t' (4 bytes)",
        ),
        (dict(shape=(), strides=()), "Buffer has wrong number of dimensions (expected 2, got 0)"),
        (
            dict(shape=(2,) * 64, strides=(0,) * 64),
            "Buffer has wrong number of dimensions (expected 2, got 64)",
        ),
    ],
    ids=[
        "no format",
        "long blank tail",
        "64 records",
        "unclosed records",
        "high bytes",
        "unclosed name",
        "negative item size",
        "0-d",
        "64-d",
    ],
)
@pytest.mark.parametrize("place", ["source", "destination", "render_tile"])
def test_odd_views_are_judged_and_released(view, message, place):
    odd = exported(numbered(8, 8), **view)
    plain = np.zeros((8, 8), np.uint32)
    try:
        if place == "source":
            tilvex.blit(odd, plain, (0, 0))
        elif place == "destination":
            tilvex.blit(plain, odd, (0, 0))
        else:
            tilvex.render_tile(bytes(16), 0, b"", odd)
    except ValueError as error:
        assert str(error) == message
        assert entry_line(error) == (105 if place == "render_tile" else 77)
    else:
        assert message is None
    odd.check_balanced()
    assert len(odd.views) == 1


def test_view_smaller_than_the_array_stops_the_blit_at_its_edge():
    """The clip follows the arrays' own extents; the view's extents still bound each access,
    so the copy stops at the first pixel outside the view and leaves what it wrote."""
    memory = numbered(4, 4)
    source = exported(memory, own_shape=(4, 4), shape=(4, 2))
    destination = np.zeros((4, 4), np.uint32)
    with pytest.raises(IndexError, match=r"^Out of bounds on buffer access \(axis 1\)$") as caught:
        tilvex.blit(source, destination, (0, 0))
    assert entry_line(caught.value) == 99
    assert destination[0].tolist() == [1, 2, 0, 0] and not destination[1:].any()
    source.check_balanced()

    target = np.zeros((4, 4), np.uint32)
    destination = exported(target, own_shape=(4, 4), shape=(2, 4))
    with pytest.raises(IndexError, match=r"axis 0\)$") as caught:
        tilvex.blit(numbered(4, 4), destination, (0, 0))
    assert entry_line(caught.value) == 102
    assert target[:2].tolist() == numbered(4, 4)[:2].tolist() and not target[2:].any()
    destination.check_balanced()


def test_view_larger_than_the_array_is_used_only_as_far_as_the_array_reaches():
    memory = numbered(6, 6)
    source = exported(memory, own_shape=(2, 3))
    destination = np.zeros((6, 6), np.uint32)
    tilvex.blit(source, destination, (0, 0))
    assert destination[:2, :3].tolist() == memory[:2, :3].tolist()
    assert destination.sum() == memory[:2, :3].sum()


# A view with a negative extent describes no pixel. The bounds check compares indices with
# the extents as unsigned numbers, so such a view would let every index through, and the call
# would read and write wherever the strides lead; it is refused instead.
@pytest.mark.parametrize(
    "shape, axis",
    [((-1, 8), 0), ((8, -1), 1), ((-(2**62), -(2**62)), 0)],
)
def test_negative_extents_are_refused(shape, axis):
    message = rf"^Buffer has a negative extent on axis {axis} \({shape[axis]}\)$"
    memory = np.zeros((8, 8), np.uint32)
    destination = exported(memory, own_shape=(8, 8), shape=shape)
    with pytest.raises(ValueError, match=message) as caught:
        tilvex.render_tile(b"\xff" * 16, 0, b"\x16\x2a\x30", destination)
    assert entry_line(caught.value) == 105
    assert not memory.any(), "pixels written outside the view"
    destination.check_balanced()

    source = exported(numbered(8, 8), own_shape=(8, 8), shape=shape)
    target = np.zeros((8, 8), np.uint32)
    with pytest.raises(ValueError, match=message) as caught:
        tilvex.blit(source, target, (0, 0))
    assert entry_line(caught.value) == 77
    assert not target.any(), "pixels read outside the view"
    source.check_balanced()


class NotAView(LoggingArray):
    def __buffer__(self, flags):
        return "a view"


@pytest.mark.parametrize(
    "refusal, expected",
    [(KeyError, KeyError), (MemoryError, MemoryError), (None, TypeError)],
    ids=["KeyError", "MemoryError", "not a memoryview"],
)
def test_failing_destination_export_releases_the_source(refusal, expected):
    source = logged(numbered(2, 2))
    if refusal is None:
        destination = np.zeros((2, 2), np.uint32).view(NotAView)
    else:
        destination = logged(np.zeros((2, 2), np.uint32))
        destination.refuse = refusal
    with pytest.raises(expected) as caught:
        tilvex.blit(source, destination, (0, 0))
    assert entry_line(caught.value) == 77
    source.check_balanced()
    assert len(source.views) == 1


def test_genuine_memoryview_refusal_of_a_writable_request():
    """ExportingArray hands out a read-only memoryview; the interpreter refuses a writable
    request on it after __buffer__ returned, so the module is never granted the view."""
    destination = exporting(
        np.zeros((2, 2), np.uint32), ViewSpec(np.zeros((2, 2), np.uint32), readonly=True)
    )
    source = logged(numbered(2, 2))
    with pytest.raises(BufferError, match=NOT_WRITABLE):
        tilvex.blit(source, destination, (0, 0))
    source.check_balanced()
    with pytest.raises(BufferError):
        tilvex.render_tile(bytes(16), 0, b"", destination)


class RaisingRelease(LoggingArray):
    def __release_buffer__(self, view):
        super().__release_buffer__(view)
        raise RuntimeError(f"release of {self.label} failed")


def raising_release(array, label):
    wrapped = np.asarray(array).view(RaisingRelease)
    wrapped.label, wrapped.spec = label, own_view(array)
    return wrapped


@pytest.mark.parametrize(
    "coordinate, expected, line",
    [((0, 0), None, None), ((0,), IndexError, 88), ((2**31, 0), OverflowError, 87)],
)
def test_raising_release_neither_replaces_nor_hides_the_outcome(
    coordinate, expected, line, monkeypatch
):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: unraisable.append(report))
    source = raising_release(numbered(2, 2), "source")
    target = np.zeros((2, 2), np.uint32)
    destination = raising_release(target, "destination")
    if expected is None:
        assert tilvex.blit(source, destination, coordinate) is None
        assert target.tolist() == [[1, 2], [3, 4]]
    else:
        with pytest.raises(expected) as caught:
            tilvex.blit(source, destination, coordinate)
        assert entry_line(caught.value) == line
    source.check_balanced()
    destination.check_balanced()
    assert [str(report.exc_value) for report in unraisable] == [
        "release of destination failed",
        "release of source failed",
    ]


# -- user code that changes the other arguments mid-call -----------------------------------


class Address:
    """An address whose __int__ runs `action` first."""

    def __init__(self, value, action):
        self.value, self.action = value, action

    def __int__(self):
        self.action()
        return self.value


class Coordinate:
    """A coordinate whose __getitem__ runs `action` before it answers."""

    def __init__(self, values, action):
        self.values, self.action = values, action

    def __getitem__(self, index):
        self.action(index)
        return self.values[index]


def test_address_conversion_cannot_resize_the_rom_it_follows():
    rom = bytearray(b"\xff" * 16)
    picture = np.zeros((8, 8), np.uint32)

    def shrink():
        del rom[:]

    with pytest.raises(BufferError) as caught:
        tilvex.render_tile(rom, Address(0, shrink), b"\x16\x2a\x30", picture)
    assert entry_line(caught.value) == 105
    assert len(rom) == 16 and not picture.any()
    del rom[:]  # released after the call


def test_address_conversion_sees_its_writes_to_rom_and_colors():
    rom = bytearray(16)
    colors = bytearray(b"\x16\x2a\x30")
    picture = np.zeros((8, 8), np.uint32)

    def rewrite():
        rom[:] = b"\xff" * 16  # same length: allowed while rom is held
        colors[:] = b"\x0f"  # colors is not held yet: it may change length

    with pytest.raises(IndexError, match=r"colors\[2\], but colors holds 1 byte$") as caught:
        tilvex.render_tile(rom, Address(0, rewrite), colors, picture)
    assert entry_line(caught.value) == 120
    assert not picture.any()
    colors.extend(b"\x16\x30")
    tilvex.render_tile(rom, Address(0, lambda: None), colors, picture)
    assert (picture == tilvex.get_color(0x30)).all()


@pytest.mark.filterwarnings("ignore:Setting the shape:DeprecationWarning")
def test_address_conversion_reshaping_the_destination_is_seen_at_acquisition():
    picture = np.zeros((8, 8), np.uint32)

    def flatten():
        picture.shape = (64,)

    with pytest.raises(ValueError, match=r"expected 2, got 1\)$"):
        tilvex.render_tile(bytes(16), Address(0, flatten), b"", picture)

    grown = np.zeros((4, 4), np.uint32)

    def grow():
        grown.resize((8, 8), refcheck=False)  # not exported yet: NumPy may move it

    tilvex.render_tile(b"\xff" * 16, Address(0, grow), b"\x16\x2a\x30", grown)
    assert grown.shape == (8, 8) and (grown == tilvex.get_color(0x30)).all()


def test_destination_export_cannot_resize_the_held_byte_strings():
    rom = bytearray(b"\x80" + bytes(15))
    colors = bytearray(b"\x16\x2a\x30")

    class Resizing(LoggingArray):
        def __buffer__(self, flags):
            self.outcome = []
            for data in (rom, colors):
                try:
                    data.append(0)
                except BufferError as error:
                    self.outcome.append(str(error))
            colors[0] = 0x2A  # rewriting in place is allowed
            return super().__buffer__(flags)

    target = np.zeros((8, 8), np.uint32)
    destination = target.view(Resizing)
    destination.spec = own_view(target)
    tilvex.render_tile(rom, 0, colors, destination)
    assert len(destination.outcome) == 2 and len(rom) == 16 and len(colors) == 3
    assert target[0, 0] == tilvex.get_color(0x2A)
    destination.check_balanced()


@pytest.mark.parametrize("step", [0, 1])
def test_coordinate_access_writing_both_pictures_is_seen_by_the_copy(step):
    source = np.zeros((2, 2), np.uint32)
    destination = np.zeros((2, 2), np.uint32)

    def scribble(index):
        if index == step:
            source[:] = 7
            destination[:] = 9

    tilvex.blit(source, destination, Coordinate((0, 0), scribble))
    assert (destination == 7).all()


@pytest.mark.filterwarnings("ignore:Setting the shape:DeprecationWarning")
def test_coordinate_access_cannot_resize_or_free_the_held_pictures():
    source = numbered(4, 4)
    destination = np.zeros((4, 4), np.uint32)
    errors = []

    def attack(index):
        for array in (source, destination):
            try:
                array.resize((100, 100))
            except ValueError as error:
                errors.append(str(error))
        try:
            source.shape = (2, 8)  # the grid was taken before: it stays as granted
        except AttributeError as error:
            errors.append(str(error))

    tilvex.blit(source, destination, Coordinate((0, 0), attack))
    assert len([error for error in errors if "resize" in error]) == 4
    assert destination.tolist() == numbered(4, 4).tolist()


def test_coordinate_access_calling_the_module_again():
    """Calls nested inside a call, over the same arrays, each with views of its own."""
    log = []
    source = logged(numbered(3, 3), "source", log)
    destination = logged(np.zeros((3, 3), np.uint32), "destination", log)
    depth = []

    def nested(index):
        if index == 0 and len(depth) < 3:
            depth.append(index)
            tilvex.blit(source, destination, Coordinate((len(depth), 0), nested))

    tilvex.blit(source, destination, Coordinate((0, 0), nested))
    source.check_balanced()
    destination.check_balanced()
    assert len(source.views) == len(destination.views) == 4
    events = [entry[:2] for entry in log]
    assert (
        events
        == [("grant", "source"), ("grant", "destination")] * 4
        + [("release", "destination"), ("release", "source")] * 4
    )


@pytest.mark.parametrize("where", ["address", "coordinate"])
def test_int_subclass_from_int_warns_and_can_fail_as_an_error(where):
    class Flag(int):
        pass

    def call():
        if where == "address":
            tilvex.render_tile(
                bytes(17), Address(Flag(1), lambda: None), b"", np.zeros((8, 8), np.uint32)
            )
        else:
            tilvex.blit(
                numbered(2, 2), np.zeros((2, 2), np.uint32), (0, Address(Flag(1), lambda: None))
            )

    with pytest.warns(DeprecationWarning, match=r"^__int__ returned non-int \(type Flag\)\."):
        call()
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning) as caught:
            call()
    assert entry_line(caught.value) == (105 if where == "address" else 88)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize(
    "index, error, message",
    [
        (Index(2**63), OverflowError, "Python int too large to convert to C ssize_t"),
        (
            Index(-(2**63)),
            IndexError,
            "master-palette index -9223372036854775808 is out of range 0 to 63",
        ),
        (Index(1.5), TypeError, "__index__ returned non-int (type float)"),
    ],
)
def test_index_protocol_results_are_checked(index, error, message):
    with pytest.raises(error) as caught:
        tilvex.get_color(index)
    assert str(caught.value) == message
    assert entry_line(caught.value) == 74


# -- calls that only C code makes ------------------------------------------------------------

_vectorcall = ctypes.pythonapi.PyObject_Vectorcall
_vectorcall.restype = ctypes.py_object
_vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]


def vectorcall(function, positional, keywords, names):
    """A vectorcall with a tuple of keyword names of our choosing (null when empty)."""
    values = [*positional, *keywords]
    array = (ctypes.py_object * max(1, len(values)))(*values)
    names = tuple(names)
    return _vectorcall(
        function, ctypes.cast(array, ctypes.c_void_p), len(positional), id(names) if names else None
    )


@pytest.mark.parametrize(
    "positional, keywords, names, message",
    [
        ((), [1], [1], "get_color() keywords must be strings"),
        (
            (),
            [1, 2],
            ["index", "index"],
            "get_color() got multiple values for keyword argument 'index'",
        ),
        ((), [], [], "get_color() takes exactly 1 positional argument (0 given)"),
        ((5,), [], [], None),
        ((), [5], ["index"], None),
    ],
)
def test_keyword_names_from_c(positional, keywords, names, message):
    if message is None:
        assert vectorcall(tilvex.get_color, positional, keywords, names) == tilvex.get_color(5)
        return
    with pytest.raises(TypeError) as caught:
        vectorcall(tilvex.get_color, positional, keywords, names)
    assert str(caught.value) == message
    assert entry_line(caught.value) == 73


# -- an argument array that changes under the call ---------------------------------------------


class Arguments:
    """A vectorcall's argument array that the test owns. User code run during the call may
    replace an entry, which drops the array's reference to the object that stood there."""

    def __init__(self, *values):
        self.array = (ctypes.py_object * len(values))(*values)

    def replace(self, k, value):
        self.array[k] = value

    def call(self, function, positional, names=()):
        names = tuple(names)
        return _vectorcall(
            function,
            ctypes.cast(self.array, ctypes.c_void_p),
            positional,
            id(names) if names else None,
        )


class Rom(bytes):
    """Tile data that notes when it is freed: bytes take no weak references."""

    def __del__(self):
        self.freed.append(True)


class Comparing(str):
    """A keyword name whose first comparison runs `action`."""

    __hash__ = str.__hash__

    def __eq__(self, other):
        action, self.action = self.action, lambda: None
        action()
        return str.__eq__(self, other)


def named(name, action):
    name = Comparing(name)
    name.action = action
    return name


class Flag(int):
    pass


class DroppingIndex:
    """An index whose __index__ drops it from the argument array. Its result, an int subclass,
    makes the interpreter warn once the method's frame, and its `self` with it, is gone."""

    def __init__(self, drop):
        self.drop = drop

    def __index__(self):
        self.drop()
        return Flag(22)


# In each case user code run by the call replaces an argument's entry in the array, dropping
# the array's reference to it. The case keeps only a way to ask whether that argument still
# lives, and `check` asks it while the call still runs; each gives the call, that question and
# a test of the call's effect.


def dropping_index(check, names):
    arguments = Arguments(None)
    victim = DroppingIndex(lambda: arguments.replace(0, 5))
    arguments.replace(0, victim)
    alive = weakref.ref(victim)
    del victim

    def call():
        with warnings.catch_warnings():
            warnings.simplefilter("always", DeprecationWarning)
            warnings.showwarning = lambda *_: check()
            return arguments.call(tilvex.get_color, 1 - len(names), names)

    return call, lambda: alive() is not None, lambda result: result == tilvex.get_color(22)


def get_color_by_position(check):
    return dropping_index(check, [])


def get_color_by_keyword(check):
    return dropping_index(check, ["index"])


def get_color_failing_by_keyword(check):
    """A second name for index fails the binding after the first one's value is held."""
    arguments = Arguments(Index(22), 5)
    alive = weakref.ref(arguments.array[0])

    def drop():
        arguments.replace(0, 5)
        check()

    def effect(result):
        return isinstance(result, TypeError) and "multiple values" in str(result)

    names = ["index", named("index", drop)]
    return lambda: arguments.call(tilvex.get_color, 0, names), lambda: alive() is not None, effect


def blit_by_position(check):
    destination = np.zeros((4, 4), np.uint32)

    def drop():
        arguments.replace(2, (0, 0))
        check()

    class Listed(list):
        pass

    arguments = Arguments(numbered(2, 2), destination, Listed([Address(1, drop), 2]))
    alive = weakref.ref(arguments.array[2])

    def effect(result):
        expected = np.zeros((4, 4), np.uint32)
        expected[1:3, 2:4] = numbered(2, 2)
        return result is None and (destination == expected).all()

    return lambda: arguments.call(tilvex.blit, 3), lambda: alive() is not None, effect


def blit_by_keyword(check):
    destination = np.zeros((2, 2), np.uint32)

    def drop():
        arguments.replace(0, np.zeros((2, 2), np.uint32))
        check()

    arguments = Arguments(numbered(2, 2), destination, (0, 0))
    alive = weakref.ref(arguments.array[0])
    names = [named("destination", drop), "coordinate"]

    def effect(result):
        return result is None and (destination == numbered(2, 2)).all()

    return lambda: arguments.call(tilvex.blit, 1, names), lambda: alive() is not None, effect


def tile_arguments(drop):
    freed = []
    rom = Rom(b"\xff" * 16)
    rom.freed = freed
    destination = np.zeros((8, 8), np.uint32)
    arguments = Arguments(rom, Address(0, drop), b"\x16\x2a\x30", destination)
    del rom

    def effect(result):
        return result is None and (destination == tilvex.get_color(0x30)).all()

    return arguments, lambda: not freed, effect


def render_tile_by_position(check):
    def drop():
        arguments.replace(0, bytes(16))
        check()

    arguments, alive, effect = tile_arguments(drop)
    return lambda: arguments.call(tilvex.render_tile, 4), alive, effect


def render_tile_by_keyword(check):
    def drop():
        arguments.replace(0, bytes(16))
        check()

    arguments, alive, effect = tile_arguments(lambda: None)
    names = [named("address", drop), "colors", "destination"]
    return lambda: arguments.call(tilvex.render_tile, 1, names), alive, effect


@pytest.mark.parametrize(
    "case",
    [
        get_color_by_position,
        get_color_by_keyword,
        get_color_failing_by_keyword,
        blit_by_position,
        blit_by_keyword,
        render_tile_by_position,
        render_tile_by_keyword,
    ],
)
def test_arguments_dropped_by_the_caller_live_until_the_call_returns(case):
    seen = []
    call, alive, effect = case(lambda: seen.append(alive()))
    try:
        result = call()
    except TypeError as error:
        result = error
    assert seen == [True], "the argument was freed during the call"
    assert effect(result)
    assert not alive(), "the call kept its reference"
