"""Master palettes: the built-in one, and the 192-byte .pal files that emulators use."""

import numpy as np
import pytest

from palimar import master_palette
from palimar.cli.command import CommandError, load_master_palette
from palimar.tilvex import get_color


def test_built_in_is_get_colors_palette():
    assert master_palette.BUILT_IN.dtype == np.uint32
    assert master_palette.BUILT_IN.tolist() == [get_color(index) for index in range(64)]
    assert not master_palette.BUILT_IN.flags.writeable


def test_a_pal_file_is_64_opaque_triples_in_index_order(tmp_path):
    triples = bytes(range(192))  # entry i is (3i, 3i + 1, 3i + 2)
    (tmp_path / "ramp.pal").write_bytes(triples)
    pixels = load_master_palette(str(tmp_path / "ramp.pal"))
    assert pixels.dtype == np.uint32 and pixels.shape == (64,)
    assert [hex(pixels[i]) for i in (0, 1, 63)] == ["0xff000102", "0xff030405", "0xffbdbebf"]


def test_the_built_in_palette_written_out_reads_back_the_same(tmp_path):
    rgb = b"".join(int(pixel).to_bytes(4, "big")[1:] for pixel in master_palette.BUILT_IN)
    (tmp_path / "built-in.pal").write_bytes(rgb)
    pixels = load_master_palette(str(tmp_path / "built-in.pal"))
    np.testing.assert_array_equal(pixels, master_palette.BUILT_IN)


@pytest.mark.parametrize(
    ("size", "words"),
    [
        (0, "is 0 bytes"),
        (191, "is 191 bytes"),
        (193, "is 193 bytes"),
        (1535, "is 1,535 bytes"),
        (1537, "is 1,537 bytes, larger than 1,536 bytes"),
        (4096, "is 4,096 bytes, larger than 1,536 bytes"),
    ],
)
def test_other_sizes_are_refused_naming_the_size(tmp_path, size, words):
    (tmp_path / "odd.pal").write_bytes(bytes(size))
    with pytest.raises(CommandError) as caught:
        load_master_palette(str(tmp_path / "odd.pal"))
    assert words in str(caught.value) and "192 bytes" in str(caught.value)
    assert "1,536" in str(caught.value) and caught.value.status == 2


def test_eight_emphasis_blocks_give_the_first_64_colours_and_a_note(tmp_path, capsys):
    blocks = bytes(range(192)) + bytes([0xFF] * 192 * 7)
    (tmp_path / "emphasis.pal").write_bytes(blocks)
    pixels = load_master_palette(str(tmp_path / "emphasis.pal"))
    assert [hex(pixels[i]) for i in (0, 63)] == ["0xff000102", "0xffbdbebf"]
    out, err = capsys.readouterr()
    assert out == "" and err.startswith("palimar: note: master palette '")
    assert "8 blocks of 64 colours" in err and "the first" in err and err.count("\n") == 1


def test_a_missing_file_is_named(tmp_path):
    with pytest.raises(CommandError, match="cannot read master palette '.*none.pal': No such"):
        load_master_palette(str(tmp_path / "none.pal"))
