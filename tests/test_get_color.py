"""get_color and the master palette."""

import sys

import pytest
from model import PALETTE
from test_binding import entry_of, last_entry

import palimar.tilvex as tilvex

try:
    import _testcapi  # set_nomemory: allocations that fail on purpose
except ImportError:
    _testcapi = None

needs_failing_allocations = pytest.mark.skipif(_testcapi is None, reason="no _testcapi")

BLACK = [0x0D, 0x0E, 0x0F, 0x1D, 0x1E, 0x1F, 0x2E, 0x2F, 0x3E, 0x3F]


def test_the_table_has_64_entries():
    assert len(PALETTE) == 64


@pytest.mark.parametrize("index", range(64))
def test_palette_entry(index):
    color = tilvex.get_color(index)
    assert type(color) is int
    assert color == 0xFF000000 | PALETTE[index]
    assert 0xFF000000 <= color <= 0xFFFFFFFF
    assert color & 0xFFFFFF == PALETTE[index]


@pytest.mark.parametrize("index", range(64))
def test_index_by_keyword(index):
    assert tilvex.get_color(index=index) == tilvex.get_color(index)


def test_examples():
    assert tilvex.get_color(0) == 4283716692 == 0xFF545454
    assert tilvex.get_color(1) == 0xFF001E74
    assert tilvex.get_color(0x16) == tilvex.get_color(index=22) == 0xFF982220
    assert tilvex.get_color(0x3C) == 0xFFA0D6E4
    assert tilvex.get_color(32) == tilvex.get_color(48) == 0xFFECEEEC
    assert tilvex.get_color(45) == 0xFF3C3C3C
    assert tilvex.get_color(61) == 0xFFA0A2A0


def test_black_entries_are_opaque():
    assert [index for index in range(64) if PALETTE[index] == 0] == BLACK
    for index in BLACK:
        assert tilvex.get_color(index) == 4278190080 == 0xFF000000


def test_every_call_makes_a_new_int():
    for index in (0, 22, 63):
        first, second = tilvex.get_color(index), tilvex.get_color(index)
        assert first == second and first is not second


def failing_allocation(number, index=22):
    """get_color(index) while the interpreter's allocation `number` (0 the first) fails; its
    result, or the MemoryError it raised."""
    _testcapi.set_nomemory(number, number + 1)
    try:
        return tilvex.get_color(index)
    except MemoryError as error:
        return error
    finally:
        _testcapi.remove_mem_hooks()


# The entry's int is the call's first allocation, the result of the OR its second.
@needs_failing_allocations
@pytest.mark.parametrize("number", [0, 1])
def test_exhausted_memory_propagates(number):
    raised = failing_allocation(number)
    assert isinstance(raised, MemoryError)
    assert last_entry(raised) == entry_of("get_color", 74)
    assert tilvex.get_color(22) == 0xFF982220


@needs_failing_allocations
def test_exhausted_memory_leaks_nothing():
    failing_allocation(1)
    before = sys.getallocatedblocks()
    for _ in range(1000):
        failing_allocation(1)
    assert sys.getallocatedblocks() - before < 100


# Ints below 2**30 in size are read from the object itself, larger ones through the
# interpreter: the values on both sides of that line must come out the same.
@pytest.mark.parametrize(
    "index",
    [-1, -64, 64, 65, 1000, 2**30 - 1, 2**30, -(2**30) + 1, -(2**30), 2**63 - 1, -(2**63)],
)
def test_index_out_of_range(index):
    for call in (lambda: tilvex.get_color(index), lambda: tilvex.get_color(index=index)):
        with pytest.raises(IndexError) as caught:
            call()
        assert str(caught.value) == f"master-palette index {index} is out of range 0 to 63"
        assert last_entry(caught.value) == entry_of("get_color", 74)
