"""The palette RAM that palimar screen records in its PNGs, and how it is read back."""

import io

import pytest
from test_sheet import run

from palimar.formats.png import write_png
from palimar.formats.screen_text import (
    PALETTE_RAM_KEY,
    recorded_palette_ram,
    screen_text,
    text_chunks,
)
from palimar.sample_screen import SAMPLE_SCREEN


def test_a_screen_png_records_the_palette_ram_it_was_drawn_with(tmp_path):
    ram = bytes(range(0x30, 0x40)) + bytes([0x4F] * 16)  # the top bits are not palette RAM's
    (tmp_path / "c.chr").write_bytes(SAMPLE_SCREEN.pattern_tables)
    (tmp_path / "n.nam").write_bytes(SAMPLE_SCREEN.nametable)
    (tmp_path / "p.pal").write_bytes(ram)
    status, _, _ = run(
        "screen", "--chr", tmp_path / "c.chr", "--nametable", tmp_path / "n.nam",
        "--palette-file", tmp_path / "p.pal", "-o", tmp_path / "s.png",
    )  # fmt: skip
    assert status == 0
    chunks = text_chunks((tmp_path / "s.png").read_bytes())
    assert recorded_palette_ram(chunks) == bytes(value & 0x3F for value in ram)


def png_with(text):
    import numpy as np

    file = io.BytesIO()
    write_png(file, np.zeros((2, 2), np.uint8), [0xFF000000], text)
    return file.getvalue()


@pytest.mark.parametrize(
    ("value", "recorded"),
    [
        (",".join(["0F"] * 16), bytes([0x0F] * 16)),
        (" 21 , 0f," + ",".join(["30"] * 30), bytes([0x21, 0x0F] + [0x30] * 30)),
        (",".join(["7F"] * 16), bytes([0x3F] * 16)),
        (",".join(["0F"] * 15), None),  # neither 16 nor 32 entries
        (",".join(["0F"] * 15 + ["G0"]), None),
        ("", None),
    ],
)
def test_recorded_palette_ram_is_read_or_left_alone(value, recorded):
    assert recorded_palette_ram(text_chunks(png_with({PALETTE_RAM_KEY: value}))) == recorded


def test_text_chunks_of_other_files_and_of_a_cut_png():
    whole = png_with({**screen_text(bytes(16)), "other": "text"})
    assert text_chunks(whole)["other"] == "text"
    assert text_chunks(b"GIF89a" + whole[8:]) == {}
    assert text_chunks(whole[: whole.index(b"tEXt") + 10]) == {}  # cut inside the chunk
