"""palimar palette: the master palette as a table and as the files paint programs load."""

import io
import re

import numpy as np
import pytest
from test_chr_command import run, snapshot

from palimar import __main__ as cli
from palimar import get_color
from palimar.formats.pal import read_pal

PIXELS = [get_color(index) for index in range(64)]
RGB = bytes(b for pixel in PIXELS for b in (pixel & 0xFFFFFF).to_bytes(3, "big"))


def test_the_table_is_the_pixels_sixteen_to_a_row(capsys):
    status, out, err = run(["palette"], capsys)
    assert (status, err) == (0, "")
    lines = out.splitlines()
    assert len(lines) == 5 and lines[0].split() == [f"+{column:X}" for column in range(16)]
    for row, line in enumerate(lines[1:]):
        assert line.split() == [f"{row * 16:02X}:"] + [
            f"{pixel:08X}" for pixel in PIXELS[row * 16 : row * 16 + 16]
        ]


def read_gpl(data):
    """A GIMP palette as Pillow reads it: its RGB bytes."""
    from PIL.GimpPaletteFile import GimpPaletteFile

    palette, mode = GimpPaletteFile(io.BytesIO(data)).getpalette()
    return bytes(palette), mode


@pytest.mark.parametrize(
    "argv, name, check",
    [
        (["--format", "gpl", "-o", "nes.gpl"], "nes.gpl", lambda data: read_gpl(data)[0] == RGB),
        # the ending says the format
        (["-o", "nes.gpl"], "nes.gpl", lambda data: data.startswith(b"GIMP Palette\nName: ")),
        (["-o", "nes.act"], "nes.act", lambda data: data == RGB + bytes(576) + b"\x00\x40\xff\xff"),
        (["-o", "NES.PAL"], "NES.PAL", lambda data: data == RGB),
        (["--format", "pal"], "palette.pal", lambda data: data == RGB),
        (["--format", "act"], "palette.act", lambda data: len(data) == 772),
        # --format over the ending
        (["--format", "pal", "-o", "x.txt"], "x.txt", lambda data: data == RGB),
        (["-o", "table.txt"], "table.txt", lambda data: data.count(b"\n") == 5),
    ],
)
def test_a_palette_file_for_paint_programs(tmp_path, capsys, monkeypatch, argv, name, check):
    pytest.importorskip("PIL.GimpPaletteFile")
    monkeypatch.chdir(tmp_path)
    status, out, err = run(["palette", *argv], capsys)
    assert (status, err) == (0, "")
    assert re.fullmatch(rf"wrote {re.escape(name)}: .* of 64 colours\n", out), out
    assert check((tmp_path / name).read_bytes())


@pytest.mark.parametrize("output", [[], ["-o", "-"]])
def test_a_gimp_palette_names_each_entry_by_its_index(capsys, output):
    status, out, _ = run(["palette", "--format", "gpl", *output], capsys)  # text: standard output
    assert status == 0
    lines = out.splitlines()
    assert lines[:4] == ["GIMP Palette", "Name: NES master palette", "Columns: 16", "#"]
    assert lines[4 + 0x16].split() == ["152", "34", "32", "16"]  # red, entry 0x16
    assert len(lines) == 4 + 64


def test_a_master_palette_of_ones_own_comes_back_the_same(tmp_path, capfdbinary):
    own = np.random.default_rng(5).bytes(192)
    (tmp_path / "own.pal").write_bytes(own)
    argv = ["palette", "--master-palette", str(tmp_path / "own.pal"), "--format", "pal", "-o", "-"]
    assert cli.main(argv) == 0
    out, err = capfdbinary.readouterr()
    assert out == own and err.endswith(b"a 192-byte .pal of 64 colours\n")
    assert cli.main(["palette", "--master-palette", str(tmp_path / "own.pal")]) == 0
    table = capfdbinary.readouterr().out.decode().split()
    assert [int(word, 16) for word in table if len(word) == 8] == [
        int(pixel) for pixel in read_pal(own)
    ]


@pytest.mark.parametrize(
    "argv, message",
    [
        (["--format", "gif"], "argument --format: invalid choice: 'gif'"),
        (["-o", "nowhere/x.gpl"], "cannot write"),
        (["-o", ""], "the output name is empty"),
        (["--master-palette", "short.pal"], "master palette 'short.pal' is 5 bytes"),
    ],
)
def test_refusals_write_nothing(tmp_path, capsys, monkeypatch, argv, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "short.pal").write_bytes(b"12345")
    before = snapshot(tmp_path)
    status, out, err = run(["palette", *argv], capsys)
    assert (status, out) == (2, "") and err.count("\n") == 1 and message in err, err
    assert snapshot(tmp_path) == before
