"""palimar sheet: tile sheets of raw CHR data and iNES ROMs, and the command's refusals."""

import io
import os
import subprocess
import sys

import numpy as np
import pytest

from palimar import __main__ as cli
from palimar import sheet
from palimar.progress import ProgressBar
from palimar.sample_bank import SAMPLE_BANK
from palimar.tilvex import get_color, render_tile

Image = pytest.importorskip("PIL.Image")

PALETTE = (0x0F, 0x16, 0x2A, 0x30)
PALETTE_ARGUMENT = "0F,16,2A,30"


def chr_data(tile_count, seed=1):
    """Tile data of ``tile_count`` tiles: a few with known faces, the rest random."""
    known = [
        bytes(16),  # colour 0 only: all backdrop
        b"\xff" * 16,  # colour 3 only
        b"\xff" * 8 + bytes(8),  # colour 1 only
        bytes([0x55] * 8 + [0x33] * 8),  # every colour number in every row
    ]
    rng = np.random.default_rng(seed)
    tiles = (known + [rng.bytes(16) for _ in range(tile_count)])[:tile_count]
    return b"".join(tiles)


def ines(chr_rom, prg_units=1, trainer=False, tail=b""):
    """An iNES image around ``chr_rom`` with PRG ROM and trainer filled with noise."""
    rng = np.random.default_rng(7)
    assert len(chr_rom) % 8192 == 0
    header = b"NES\x1a" + bytes([prg_units, len(chr_rom) // 8192, 0x04 if trainer else 0x00])
    header += bytes(16 - len(header))
    body = rng.bytes(512) if trainer else b""
    return header + body + rng.bytes(16384 * prg_units) + chr_rom + tail


def expected_sheet(bank, palette, columns, scale):
    """The sheet as RGB bytes, each tile drawn alone by render_tile over the backdrop."""
    tile_count = len(bank) // 16
    columns = min(columns, tile_count)
    rows = -(-tile_count // columns)
    backdrop = get_color(palette[0])
    picture = np.full((rows * 8, columns * 8), backdrop, np.uint32)
    tile = np.zeros((8, 8), np.uint32)
    for index in range(tile_count):
        render_tile(bank[index * 16 : index * 16 + 16], 0, bytes(palette[1:]), tile)
        row, column = divmod(index, columns)
        cell = picture[row * 8 : row * 8 + 8, column * 8 : column * 8 + 8]
        cell[...] = np.where(tile != 0, tile, backdrop)
    rgb = np.stack([(picture >> shift) & 0xFF for shift in (16, 8, 0)], axis=-1).astype(np.uint8)
    return np.kron(rgb, np.ones((scale, scale, 1), np.uint8))


def read_png(path):
    with Image.open(path) as image:
        assert image.mode == "RGB"
        return np.asarray(image)


def run(*arguments):
    """Run the command line in this process: (exit status, standard output, standard error)."""
    out, err = io.StringIO(), io.StringIO()
    stdout, stderr = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = out, err
    try:
        status = cli.main([str(argument) for argument in arguments])
    except SystemExit as exit:
        status = exit.code
    finally:
        sys.stdout, sys.stderr = stdout, stderr
    return status, out.getvalue(), err.getvalue()


def leftovers(directory, *expected):
    return sorted(set(os.listdir(directory)) - {str(name) for name in expected})


# --- the picture ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("tile_count", "columns", "scale"),
    [
        (21, 4, 3),  # a last row that is not full
        (3, 16, 1),  # fewer tiles than columns: the sheet is as wide as the tiles
        (1, 1, 2),
        (4100, 64, 1),  # past 64 KiB of CHR, beyond the reach of a 16-bit address
    ],
)
def test_raw_chr_sheet_matches_tiles_drawn_one_by_one(tmp_path, tile_count, columns, scale):
    bank = chr_data(tile_count)
    (tmp_path / "bank.chr").write_bytes(bank)
    out = tmp_path / "out.png"
    status, stdout, stderr = run(
        "sheet",
        tmp_path / "bank.chr",
        "-o",
        out,
        "--palette",
        PALETTE_ARGUMENT,
        "--columns",
        columns,
        "--scale",
        scale,
    )
    assert (status, stderr) == (0, "")
    assert str(out) in stdout
    np.testing.assert_array_equal(read_png(out), expected_sheet(bank, PALETTE, columns, scale))


@pytest.mark.parametrize(
    "image",
    [
        pytest.param(lambda rom: ines(rom, prg_units=2), id="prg-32k"),
        pytest.param(lambda rom: ines(rom, prg_units=1, trainer=True), id="trainer"),
        pytest.param(lambda rom: ines(rom, prg_units=0, tail=b"\xaa" * 100), id="trailing-data"),
    ],
)
def test_ines_sheet_shows_the_chr_rom(tmp_path, image):
    chr_rom = chr_data(1024, seed=5)  # 16 KiB: two CHR units
    (tmp_path / "game.nes").write_bytes(image(chr_rom))
    status, _, stderr = run("sheet", tmp_path / "game.nes", "-o", tmp_path / "g.png", "--scale", 1)
    assert (status, stderr) == (0, "")
    expected = expected_sheet(chr_rom, sheet.DEFAULT_PALETTE, sheet.DEFAULT_COLUMNS, 1)
    np.testing.assert_array_equal(read_png(tmp_path / "g.png"), expected)


def test_backdrop_fills_colour_zero_and_the_empty_cells():
    bank = bytes(16) + b"\xff" * 16 + bytes(16)
    picture = sheet.render_sheet(bank, (0x21, 0x16, 0x2A, 0x30), columns=2)
    assert picture.shape == (16, 16)
    backdrop, white = get_color(0x21), get_color(0x30)
    assert (picture[:8, :8] == backdrop).all()
    assert (picture[:8, 8:] == white).all()
    assert (picture[8:, :] == backdrop).all()  # tile 2 is blank, and no tile 3 exists


def test_without_file_draws_the_built_in_bank(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    status, stdout, stderr = run("sheet", "--scale", 1)
    assert (status, stderr) == (0, "")
    assert "sheet.png" in stdout
    expected = expected_sheet(SAMPLE_BANK, sheet.DEFAULT_PALETTE, 16, 1)
    np.testing.assert_array_equal(read_png(tmp_path / "sheet.png"), expected)


def test_sample_bank_tiles_are_all_drawn():
    tiles = [SAMPLE_BANK[i : i + 16] for i in range(0, len(SAMPLE_BANK), 16)]
    assert len(tiles) == 112
    assert tiles[0] == bytes(16)  # the space
    assert bytes(16) not in tiles[1:]  # every other tile has something on it
    assert len(set(tiles[:64])) == 64  # no two characters of the font look alike


def test_default_output_is_named_after_the_input(tmp_path, monkeypatch):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "game.nes").write_bytes(ines(chr_data(512)))
    monkeypatch.chdir(tmp_path)
    status, _, _ = run("sheet", "in/game.nes")
    assert status == 0
    assert leftovers(tmp_path, "in") == ["game-sheet.png"]


@pytest.mark.parametrize(
    ("text", "palette"),
    [
        ("0F,16,2A,30", (0x0F, 0x16, 0x2A, 0x30)),
        ("0f,16,2a,3f", (0x0F, 0x16, 0x2A, 0x3F)),
        (" 0F, 1 ,2A ,00", (0x0F, 0x01, 0x2A, 0x00)),
        ("0x0F,$16,2A,30", (0x0F, 0x16, 0x2A, 0x30)),
    ],
)
def test_palette_forms(text, palette):
    assert sheet.parse_palette(text) == palette


# --- refusals ---------------------------------------------------------------------------------

# Each case: files to make in the working folder, the arguments, and words the message holds.
BAD_INPUT = {
    "missing file": ({}, ["nothing.chr"], "cannot read 'nothing.chr'"),
    "unreadable file (a folder)": ({"folder/x": b""}, ["folder"], "cannot read 'folder'"),
    "empty file": ({"e.chr": b""}, ["e.chr"], "empty"),
    "size not a multiple of 16": ({"b.chr": bytes(17)}, ["b.chr"], "17 bytes is not a multiple"),
    "bad magic": ({"b.nes": b"NES\x00" + bytes(28)}, ["b.nes"], "bad iNES magic"),
    "truncated header": ({"t.nes": b"NES\x1a\x01\x01"}, ["t.nes"], "truncated iNES header"),
    "short CHR ROM": (
        {"s.nes": ines(chr_data(512))[:-1]},
        ["s.nes"],
        "16 KiB of PRG ROM and 8 KiB of CHR ROM (24,592 bytes with the header), but the file"
        " holds only 24,591 bytes",
    ),
    "trainer not counted by the file": (
        {"s.nes": ines(chr_data(512), prg_units=0)[:6] + b"\x04" + bytes(9) + chr_data(512)},
        ["s.nes"],
        "0 bytes of PRG ROM and 8 KiB of CHR ROM and a trainer (8,720 bytes",
    ),
    "three palette entries": ({}, ["--palette", "0F,16,2A"], "expected four"),
    "five palette entries": ({}, ["--palette", "0F,16,2A,30,30"], "expected four"),
    "palette entry 40": ({}, ["--palette", "0F,16,2A,40"], "entry 4, '40'"),
    "palette entry not hex": ({}, ["--palette", "0F,1G,2A,30"], "entry 2, '1G'"),
    "palette entry negative": ({}, ["--palette=-1,16,2A,30"], "entry 1, '-1'"),
    "palette entry of three digits": ({}, ["--palette", "0F,016,2A,30"], "entry 2, '016'"),
    "palette entry empty": ({}, ["--palette", "0F,,2A,30"], "entry 2, ''"),
    "scale 0": ({}, ["--scale", "0"], "--scale: must be a whole number from 1 to 16"),
    "scale 17": ({}, ["--scale", "17"], "--scale: must be a whole number from 1 to 16"),
    "scale not a number": ({}, ["--scale", "2.5"], "--scale"),
    "columns 0": ({}, ["--columns", "0"], "--columns: must be a whole number from 1 to 256"),
    "columns 257": ({}, ["--columns", "257"], "--columns"),
    "output in a missing folder": ({}, ["-o", "no/such/out.png"], "cannot write 'no/such/out.png'"),
}


@pytest.mark.parametrize(("files", "arguments", "words"), BAD_INPUT.values(), ids=BAD_INPUT)
def test_bad_input_is_one_line_and_status_2(tmp_path, monkeypatch, files, arguments, words):
    for name, content in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(content)
    monkeypatch.chdir(tmp_path)
    status, stdout, stderr = run("sheet", *arguments)
    assert status == 2
    assert stdout == ""
    assert stderr.startswith("palimar sheet: error: ")
    assert stderr.count("\n") == 1 and stderr.endswith("\n")
    assert words in stderr
    assert leftovers(tmp_path, *{name.split("/")[0] for name in files}) == []


def test_bad_input_through_the_interpreter(tmp_path):
    """The real entry point: no traceback, status 2, and the message on standard error."""
    (tmp_path / "odd.bin").write_bytes(bytes(100))
    result = subprocess.run(
        [sys.executable, "-m", "palimar", "sheet", "odd.bin"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 2
    assert result.stderr.splitlines() == [
        "palimar sheet: error: 'odd.bin': neither an iNES ROM (no 'NES' 0x1A magic) nor raw CHR"
        " data (100 bytes is not a multiple of 16)"
    ]


def test_rom_with_chr_ram_says_so(tmp_path):
    (tmp_path / "ram.nes").write_bytes(ines(b"", prg_units=2))
    status, stdout, stderr = run("sheet", tmp_path / "ram.nes", "-o", tmp_path / "out.png")
    assert (status, stdout) == (1, "")
    assert "CHR RAM" in stderr and "no tiles" in stderr and stderr.count("\n") == 1
    assert leftovers(tmp_path, "ram.nes") == []


@pytest.mark.parametrize(
    ("limit", "arguments", "words"),
    [
        ("MAX_INPUT_BYTES", ["big.chr"], "larger than"),
        ("MAX_SHEET_PIXELS", ["big.chr", "--scale", "16"], "too large"),
    ],
)
def test_limits(tmp_path, monkeypatch, limit, arguments, words):
    monkeypatch.setattr(sheet, limit, 1000)
    (tmp_path / "big.chr").write_bytes(chr_data(80))
    monkeypatch.chdir(tmp_path)
    status, _, stderr = run("sheet", *arguments)
    assert status == 2 and words in stderr
    assert leftovers(tmp_path, "big.chr") == []


def test_missing_pillow_is_named(tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "PIL", None)
    monkeypatch.setitem(sys.modules, "PIL.Image", None)
    status, _, stderr = run("sheet", "-o", tmp_path / "out.png")
    assert status == 1
    assert "Pillow" in stderr and "palimar[sheet]" in stderr and stderr.count("\n") == 1
    assert leftovers(tmp_path) == []


# --- the output file --------------------------------------------------------------------------


@pytest.mark.parametrize("failure", [OSError(28, "No space left on device"), KeyboardInterrupt])
def test_failed_write_leaves_the_old_file_and_no_scrap(tmp_path, monkeypatch, failure):
    out = tmp_path / "out.png"
    out.write_bytes(b"the old picture")

    def failing_encoder(rgb):
        raise failure

    monkeypatch.setattr(sheet, "encode_png", failing_encoder)
    status, _, stderr = run("sheet", "-o", out)
    assert status == (130 if failure is KeyboardInterrupt else 2)
    assert stderr.count("\n") == 1
    assert out.read_bytes() == b"the old picture"
    assert leftovers(tmp_path, "out.png") == []


def test_output_replaces_an_old_file_with_ordinary_permissions(tmp_path):
    out = tmp_path / "out.png"
    out.write_bytes(b"the old picture")
    umask = os.umask(0o022)
    try:
        status, _, _ = run("sheet", "-o", out)
    finally:
        os.umask(umask)
    assert status == 0
    assert out.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert out.stat().st_mode & 0o777 == 0o644
    assert leftovers(tmp_path, "out.png") == []


# --- progress ---------------------------------------------------------------------------------


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize(
    ("stream", "total", "shown"),
    [
        (Terminal, 5000, True),
        (Terminal, 4096, False),  # a bank of a few thousand tiles is quick enough
        (io.StringIO, 100_000, False),  # not a terminal: a log or a pipe
    ],
)
def test_progress_bar_only_for_large_banks_on_a_terminal(stream, total, shown):
    output = stream()
    with ProgressBar(total, "tiles", sheet.PROGRESS_THRESHOLD, output) as bar:
        for done in range(0, total + 1, 256):
            bar.update(done)
        bar.update(total)
    text = output.getvalue()
    if shown:
        assert text.startswith("\rtiles ") and text.endswith("100%\n")
        assert text.count("\n") == 1
    else:
        assert text == ""


def test_large_bank_through_a_pipe_is_quiet(tmp_path):
    (tmp_path / "big.chr").write_bytes(chr_data(5000))
    status, _, stderr = run("sheet", tmp_path / "big.chr", "-o", tmp_path / "big.png")
    assert (status, stderr) == (0, "")


# --- the other command ------------------------------------------------------------------------


def test_palette_command_still_prints_the_table():
    result = subprocess.run(
        [sys.executable, "-m", "palimar", "palette"], capture_output=True, text=True, timeout=60
    )
    lines = result.stdout.splitlines()
    assert result.returncode == 0 and len(lines) == 5
    assert lines[1].startswith("00: FF545454 FF001E74")
    assert lines[4].endswith("FFA0A2A0 FF000000 FF000000")
