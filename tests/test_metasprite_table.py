"""The frames of a metasprite as palimar sprites writes them: packed and unpacked again, and
the tables that are not whole refused."""

import pytest

from palimar.formats.metasprite_table import pack_frames, unpack_frames

FRAMES = {
    "one sprite": [[(0, 0, 0, 0)]],
    "signed offsets at their ends": [[(-127, -128, 255, 0xE3), (127, 127, 1, 0)]],
    "an empty frame between two": [[(1, 2, 3, 4)], [], [(-1, -2, 0x80, 0x80)]],
    "64 sprites": [[(k - 32, 32 - k, k, k) for k in range(64)]],
}


@pytest.mark.parametrize("frames", FRAMES.values(), ids=FRAMES.keys())
def test_frames_come_back_as_they_were_packed(frames):
    packed = pack_frames(frames)
    assert len(packed) == sum(4 * len(frame) + 1 for frame in frames)
    assert packed.count(0x80) >= len(frames)
    assert unpack_frames(packed) == frames


@pytest.mark.parametrize(
    ("table", "words"),
    [
        (b"", "holds no frame"),
        (b"\x00\x00\x00\x00", "ends inside frame 0, after 1 sprites"),
        (b"\x80\x00\x00", "ends inside frame 1, after 0 sprites"),
    ],
)
def test_a_table_that_is_not_whole_is_refused(table, words):
    with pytest.raises(ValueError, match=words):
        unpack_frames(table)


@pytest.mark.parametrize("sprite", [(-128, 0, 0, 0), (0, 128, 0, 0), (0, 0, 256, 0)])
def test_values_that_are_not_bytes_of_their_kind_are_refused(sprite):
    with pytest.raises(ValueError, match="offsets are -127 to 127 across"):
        pack_frames([[sprite]])
