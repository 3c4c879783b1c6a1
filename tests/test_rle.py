"""The run-length format of nametables: what it packs decodes back to the same bytes, and
what is not in the format is refused."""

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import cases

from palimar.formats import rle

NAMETABLE_BYTES = 1024


def runs(seed, values, longest):
    """1,024 bytes in runs of 1 to ``longest`` of ``values`` different byte values."""
    rng = np.random.default_rng(seed)
    alphabet = rng.choice(256, values, replace=False)
    lengths = rng.integers(1, longest + 1, NAMETABLE_BYTES)
    data = np.repeat(rng.choice(alphabet, NAMETABLE_BYTES), lengths)[:NAMETABLE_BYTES]
    return data.astype(np.uint8).tobytes()


def check_packed(data, packed):
    """The tag is a value the data does not hold, and the data ends with tag, 0."""
    tag = packed[0]
    assert tag not in data
    assert packed[-2:] == bytes([tag, 0])
    assert rle.decode(packed) == data


@given(st.integers(0, 2**32 - 1), st.integers(1, 255), st.sampled_from([1, 2, 3, 40, 600]))
@cases
def test_nametables_decode_back_to_their_bytes(seed, values, longest):
    data = runs(seed, values, longest)
    packed = rle.encode(data)
    check_packed(data, packed)
    # Nothing is longer than written out: a run's tag and count take no more than its bytes.
    assert len(packed) <= len(data) + 3


EDGES = {
    "all zeros": bytes(NAMETABLE_BYTES),
    "runs of 255, 256 and 257": bytes([1]) * 255 + bytes([2]) * 256 + bytes([3]) * 257,
    "a run of 2 and of 3": b"\x05\x05\x06\x06\x06",
    "one byte": b"\x07",
    "nothing": b"",
    "255 values, FF missing": bytes(range(255)) * 4 + bytes(4),
    "255 values, 00 missing": bytes(range(1, 256)) * 4 + bytes([1] * 4),
}


@pytest.mark.parametrize("data", EDGES.values(), ids=EDGES)
def test_edges_decode_back(data):
    check_packed(data, rle.encode(data))


@pytest.mark.parametrize(
    ("data", "packed"),
    [
        (bytes(1024), b"\x01\x00" + b"\x01\xff" * 4 + b"\x01\x03\x01\x00"),
        (b"\x05\x05\x06\x06\x06", b"\x00\x05\x05\x06\x00\x02\x00\x00"),
        (bytes(range(1, 256)), b"\x00" + bytes(range(1, 256)) + b"\x00\x00"),
    ],
)
def test_the_tag_is_the_lowest_value_not_held_and_short_repeats_are_written_out(data, packed):
    assert rle.encode(data) == packed


def test_data_of_every_byte_value_has_no_tag():
    with pytest.raises(rle.NoTagError, match="holds all 256 byte values"):
        rle.encode(bytes(range(256)) * 4)


@pytest.mark.parametrize(
    ("packed", "words"),
    [
        (b"", "it is empty"),
        (b"\x00\x05\x06", "it has no end"),
        (b"\x00\x05\x00", "it ends in its tag at byte 2"),
        (b"\x00\x00\x03\x00\x00", "the run at byte 1 has no byte before it"),
        (b"\x00\x05\x00\x00\x07", "it goes on after its end, at byte 2"),
    ],
)
def test_what_is_not_in_the_format_is_refused(packed, words):
    with pytest.raises(ValueError, match=words):
        rle.decode(packed)
