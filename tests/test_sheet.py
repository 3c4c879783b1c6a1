"""palimar sheet: tile sheets of raw CHR data and iNES ROMs, and the command's refusals."""

import io
import itertools
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pytest
import sheet_model
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import cases_scaled
from ines_images import nes2
from model import PALETTE as PALETTE_MODEL

from palimar import __main__ as cli
from palimar.cli import sheet
from palimar.cli.progress import ProgressBar
from palimar.sample_bank import SAMPLE_BANK
from palimar.sheet import enlarge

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


expected_sheet = sheet_model.sheet_rgb


def read_png(path):
    """The picture of a PNG as RGB bytes; sheets are indexed, their palette backdrop first."""
    with Image.open(path) as image:
        assert image.mode == "P"
        return np.asarray(image.convert("RGB"))


class Terminal(io.StringIO):
    def isatty(self):
        return True


def run(*arguments, terminal=False):
    """Run the command line in this process: (exit status, standard output, standard error)."""
    out, err = io.StringIO(), (Terminal if terminal else io.StringIO)()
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
    ("layout", "scale", "columns", "tile_count"),
    [
        ("8x8", 1, 16, 300),
        ("8x8", 2, 5, 33),
        ("8x16", 3, 7, 45),  # rows of 21 bytes, each cell's pixels across byte boundaries
        ("8x16", 4, 16, 5000),  # many blocks, each a piece of one zlib stream
        ("8x8", 5, 1, 3),
        ("8x16", 16, 2, 4),
    ],
)
def test_sheets_are_2_bits_a_pixel_and_read_as_drawn(tmp_path, layout, scale, columns, tile_count):
    bank = chr_data(tile_count, seed=scale)
    (tmp_path / "bank.chr").write_bytes(bank)
    out = tmp_path / "out.png"
    arguments = ["--layout", layout, "--scale", scale, "--columns", columns]
    status, _, _ = run(
        "sheet", tmp_path / "bank.chr", "-o", out, "--palette", PALETTE_ARGUMENT, *arguments
    )
    assert status == 0
    assert out.read_bytes()[24:26] == bytes([2, 3])  # IHDR: bit depth 2, indexed
    expected = expected_sheet(bank, PALETTE, columns, scale, layout)
    np.testing.assert_array_equal(read_png(out), expected)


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


def test_backdrop_fills_colour_zero_and_the_empty_cells(tmp_path):
    (tmp_path / "b.chr").write_bytes(bytes(16) + b"\xff" * 16 + bytes(16))
    status, _, _ = run(
        "sheet",
        tmp_path / "b.chr",
        "-o",
        tmp_path / "b.png",
        "--scale",
        1,
        "--columns",
        2,
        "--palette",
        "21,16,2A,30",
    )
    assert status == 0
    picture = read_png(tmp_path / "b.png")
    assert picture.shape == (16, 16, 3)
    backdrop, white = [tuple(PALETTE_MODEL[i].to_bytes(3, "big")) for i in (0x21, 0x30)]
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


@pytest.mark.parametrize(
    ("output", "written"),
    [
        ([], "game-sheet.png"),
        (["-o", "out/"], "out/game-sheet.png"),
        (["-o", "out"], "out/game-sheet.png"),
    ],
)
def test_default_output_is_named_after_the_input(tmp_path, monkeypatch, output, written):
    (tmp_path / "in").mkdir()
    (tmp_path / "out").mkdir()
    (tmp_path / "in" / "game.nes").write_bytes(ines(chr_data(512)))
    monkeypatch.chdir(tmp_path)
    status, stdout, _ = run("sheet", "in/game.nes", *output)
    assert status == 0 and stdout.startswith(f"wrote {written}: 512 tiles of iNES CHR")
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*.png")) == [written]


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


# --- choosing what to draw -------------------------------------------------------------------

BANKS = chr_data(2048, seed=3)
"""32 KiB of raw CHR: four banks of 8 KiB."""

# Each case: the options, and the part of BANKS that they draw.
CHOICES = {
    "bank 2": (["--bank", "2"], BANKS[16384:24576]),
    "the last bank": (["--bank", "3"], BANKS[24576:]),
    "a part of bank 1": (["--bank", "1", "--offset", "0x100", "--tiles", "3"], BANKS[8448:8496]),
    "from an offset to the end": (["--offset", "16"], BANKS[16:]),
    "one tile": (["--tiles", "1"], BANKS[:16]),
    "tiles that start between two": (["--offset", "3", "--tiles", "2"], BANKS[3:35]),
}


@pytest.mark.parametrize(("options", "drawn"), CHOICES.values(), ids=CHOICES)
def test_options_choose_the_tiles_drawn(tmp_path, options, drawn):
    (tmp_path / "banks.chr").write_bytes(BANKS)
    out = tmp_path / "out.png"
    status, stdout, stderr = run("sheet", tmp_path / "banks.chr", "-o", out, "--scale", 1, *options)
    assert (status, stderr) == (0, "")
    assert f"{len(drawn) // 16:,} tile" in stdout
    np.testing.assert_array_equal(read_png(out), expected_sheet(drawn, sheet.DEFAULT_PALETTE))


def test_bank_of_an_ines_image_is_a_bank_of_its_chr_rom(tmp_path):
    (tmp_path / "game.nes").write_bytes(ines(BANKS, prg_units=2, trainer=True))
    status, _, _ = run("sheet", tmp_path / "game.nes", "-o", tmp_path / "g.png", "--bank", 1)
    assert status == 0
    expected = expected_sheet(BANKS[8192:16384], sheet.DEFAULT_PALETTE, scale=2)
    np.testing.assert_array_equal(read_png(tmp_path / "g.png"), expected)


def test_raw_reads_chr_that_starts_like_an_ines_header(tmp_path):
    bank = b"NES\x1a\x02\x01" + bytes(10) + BANKS[16:4096]  # a first tile that reads as one
    (tmp_path / "font.chr").write_bytes(bank)
    status, _, stderr = run("sheet", tmp_path / "font.chr", "-o", tmp_path / "f.png")
    assert status == 2 and "the iNES header gives 32 KiB of PRG ROM" in stderr
    status, _, stderr = run("sheet", tmp_path / "font.chr", "-o", tmp_path / "f.png", "--raw")
    assert (status, stderr) == (0, "")
    expected = expected_sheet(bank, sheet.DEFAULT_PALETTE, scale=2)
    np.testing.assert_array_equal(read_png(tmp_path / "f.png"), expected)


@pytest.mark.parametrize(("tile_count", "columns"), [(7, 3), (512, 16), (1, 16)])
def test_layout_8x16_stacks_each_pair_top_over_bottom(tmp_path, tile_count, columns):
    bank = chr_data(tile_count, seed=9)
    (tmp_path / "sprites.chr").write_bytes(bank)
    out = tmp_path / "s.png"
    arguments = ["--layout", "8x16", "--columns", columns, "--palette", PALETTE_ARGUMENT]
    status, _, _ = run("sheet", tmp_path / "sprites.chr", "-o", out, *arguments)
    assert status == 0
    expected = expected_sheet(bank, PALETTE, columns, 2, "8x16")
    np.testing.assert_array_equal(read_png(out), expected)
    if tile_count > 1:  # the model too puts tile 1 under tile 0, not beside it
        numbers = sheet_model.sheet_numbers(bank, columns, "8x16")
        np.testing.assert_array_equal(numbers[8:16, :8], sheet_model.tile_numbers(bank)[1])


# --- master palettes and what the PNG says of itself ------------------------------------------

# Entries 0x16 and 0x2A share one colour, as in palettes drawn for other screens.
PAL = bytearray(np.random.default_rng(11).bytes(192))
PAL[0x2A * 3 : 0x2A * 3 + 3] = PAL[0x16 * 3 : 0x16 * 3 + 3]
PAL = bytes(PAL)


def test_master_palette_file_gives_the_colours(tmp_path):
    (tmp_path / "other.pal").write_bytes(PAL)
    bank = chr_data(300, seed=4)
    (tmp_path / "b.chr").write_bytes(bank)
    out = tmp_path / "b.png"
    arguments = ["--palette", PALETTE_ARGUMENT, "--master-palette", tmp_path / "other.pal"]
    status, stdout, _ = run("sheet", tmp_path / "b.chr", "-o", out, *arguments)
    assert status == 0
    shared = PAL[0x16 * 3 : 0x16 * 3 + 3].hex().upper()
    assert stdout.endswith(
        f" pixels; entries 16 and 2A are both colour {shared}: a paint program may merge them,"
        " and the sheet then no longer tells their colour numbers apart\n"
    )
    master = sheet_model.master_of_pal(PAL)
    np.testing.assert_array_equal(
        read_png(out), expected_sheet(bank, PALETTE, 16, 2, "8x8", master)
    )
    with Image.open(out) as image:
        # Colour numbers 1 and 2 keep entries of their own, though their colours are one.
        assert image.getpalette()[:12] == list(b"".join(PAL[i * 3 : i * 3 + 3] for i in PALETTE))
        assert len(np.unique(np.asarray(image))) == 4


def test_a_pal_file_of_emphasis_blocks_draws_with_the_first_and_says_so(tmp_path):
    (tmp_path / "eight.pal").write_bytes(PAL + bytes(range(192)) * 7)
    (tmp_path / "one.pal").write_bytes(PAL)
    bank = chr_data(40, seed=5)
    (tmp_path / "b.chr").write_bytes(bank)
    outcomes = {}
    for name in ("eight", "one"):
        out = tmp_path / f"{name}.png"
        arguments = ["--master-palette", tmp_path / f"{name}.pal", "--palette", PALETTE_ARGUMENT]
        outcomes[name] = run("sheet", tmp_path / "b.chr", "-o", out, *arguments)
    assert outcomes["eight"][0] == 0 and outcomes["eight"][2].splitlines() == [
        f"palimar sheet: note: master palette '{tmp_path / 'eight.pal'}' holds 8 blocks of 64"
        " colours, one for each colour emphasis: drawing with the first, which has none"
    ]
    assert outcomes["one"][2] == ""
    np.testing.assert_array_equal(read_png(tmp_path / "eight.png"), read_png(tmp_path / "one.png"))


def test_a_bank_from_standard_input_is_drawn_as_from_its_file(tmp_path):
    bank = chr_data(70, seed=6)
    (tmp_path / "b.chr").write_bytes(bank)
    done = subprocess.run(
        [sys.executable, "-m", "palimar", "sheet", "-"],
        cwd=tmp_path, input=bank, capture_output=True, timeout=60,
    )  # fmt: skip
    assert (done.returncode, done.stderr) == (0, b"")
    assert done.stdout == b"wrote stdin-sheet.png: 70 tiles of raw CHR, 256 x 80 pixels\n"
    assert run("sheet", tmp_path / "b.chr", "-o", tmp_path / "b.png")[0] == 0
    np.testing.assert_array_equal(
        read_png(tmp_path / "stdin-sheet.png"), read_png(tmp_path / "b.png")
    )


@pytest.mark.parametrize(
    ("arguments", "text"),
    [
        (
            [],
            {
                "palette": "0F,00,10,30",
                "colors": "000000,545454,989698,ECEEEC",
                "scale": "2",
                "tiles": "112",
                "layout": "8x8",
                "bank": "0",
                "offset": "0",
                "first-tile": "0",
            },
        ),
        (
            ["--palette", "0F,16,2A,30", "--scale", "3", "--layout", "8x16", "--tiles", "5"],
            {
                "palette": "0F,16,2A,30",
                "colors": "000000,982220,4CD020,ECEEEC",
                "scale": "3",
                "tiles": "5",
                "layout": "8x16",
                "bank": "0",
                "offset": "0",
                "first-tile": "0",
            },
        ),
        (
            ["--offset", "0x10", "--tiles", "3"],
            {
                "palette": "0F,00,10,30",
                "colors": "000000,545454,989698,ECEEEC",
                "scale": "2",
                "tiles": "3",
                "layout": "8x8",
                "bank": "0",
                "offset": "16",
                "first-tile": "1",
            },
        ),
        # not at a tile's start: no tile number to record
        (
            ["--bank", "0", "--offset", "5", "--tiles", "2"],
            {
                "palette": "0F,00,10,30",
                "colors": "000000,545454,989698,ECEEEC",
                "scale": "2",
                "tiles": "2",
                "layout": "8x8",
                "bank": "0",
                "offset": "5",
            },
        ),
        (
            ["--palette", "0F,16,2A,30", "--master-palette", "other.pal"],
            {
                "palette": "0F,16,2A,30",
                "scale": "2",
                "tiles": "112",
                "layout": "8x8",
                "bank": "0",
                "offset": "0",
                "first-tile": "0",
                "colors": ",".join(PAL[i * 3 : i * 3 + 3].hex().upper() for i in PALETTE),
            },
        ),
    ],
)
def test_png_text_tells_how_the_sheet_was_drawn(tmp_path, monkeypatch, arguments, text):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "other.pal").write_bytes(PAL)
    status, _, _ = run("sheet", *arguments)
    assert status == 0
    with Image.open(tmp_path / "sheet.png") as image:
        assert image.text == {f"palimar:{key}": value for key, value in text.items()}


# --- headers of every format, and generated ones ----------------------------------------------

KIB = 1024
NOISE = np.random.default_rng(21).bytes(4 * 1024 * KIB + 64 * KIB)

# Each case: a header, the bytes of trainer and PRG ROM after it, and the CHR ROM's size.
IMAGES = {
    "NES 2.0, PRG past 4 MiB from byte 9": (nes2(0x01, 2, size_nibbles=0x01), 4112 * KIB, 16 * KIB),
    "NES 2.0, exponent notation": (
        nes2(14 << 2 | 1, 13 << 2, size_nibbles=0xFF),
        48 * KIB,
        8 * KIB,
    ),
    "NES 2.0, trainer": (nes2(1, 1, 0x04), 512 + 16 * KIB, 8 * KIB),
    "archaic, junk in bytes 7 to 15": (b"NES\x1a\x01\x01\x00DiskDude!", 16 * KIB, 8 * KIB),
}


@pytest.mark.parametrize(("head", "before", "chr_size"), IMAGES.values(), ids=IMAGES)
def test_every_header_format_draws_its_chr_rom(tmp_path, head, before, chr_size):
    chr_rom = chr_data(chr_size // 16, seed=6)
    (tmp_path / "game.nes").write_bytes(head + NOISE[:before] + chr_rom + NOISE[:100])
    status, _, stderr = run("sheet", tmp_path / "game.nes", "-o", tmp_path / "g.png", "--scale", 1)
    assert (status, stderr) == (0, "")
    np.testing.assert_array_equal(
        read_png(tmp_path / "g.png"), expected_sheet(chr_rom, sheet.DEFAULT_PALETTE)
    )


def test_2_mib_of_chr_rom_is_no_chr_ram(tmp_path):
    chr_rom = NOISE[: 2048 * KIB]
    (tmp_path / "big.nes").write_bytes(nes2(2, 0, size_nibbles=0x10) + NOISE[: 32 * KIB] + chr_rom)
    out = tmp_path / "last.png"
    status, stdout, _ = run("sheet", tmp_path / "big.nes", "-o", out, "--bank", 255, "--scale", 1)
    assert status == 0 and "512 tiles of NES 2.0 CHR" in stdout
    np.testing.assert_array_equal(
        read_png(out), expected_sheet(chr_rom[-8 * KIB :], sheet.DEFAULT_PALETTE)
    )


ines_parser = pytest.importorskip("ines_parser")
LARGEST_GENERATED = 256 * KIB


@st.composite
def headers(draw):
    """Headers of any format: half of them of sizes that a test file can hold (unit counts of
    1 and 2, or exponents of 2^9 to 2^14 bytes), the rest of any bytes at all."""
    flags7 = draw(st.one_of(st.sampled_from([0x00, 0x08, 0x04, 0x0C]), st.integers(0, 255)))
    rest = draw(st.one_of(st.just(bytes(6)), st.binary(min_size=6, max_size=6)))
    if draw(st.booleans()):
        exponents = flags7 & 0x0C == 0x08 and draw(st.sampled_from([0x00, 0x0F, 0xF0, 0xFF]))
        sizes = [
            draw(
                st.integers(36, 56)
                if exponents and (exponents >> shift) & 0xF
                else st.integers(1, 2)
            )
            for shift in (0, 4)
        ]
        nibbles = exponents or 0
    else:
        sizes, nibbles = [draw(st.integers(0, 255)) for _ in "pc"], draw(st.integers(0, 255))
    flags6, mapper = draw(st.integers(0, 255)), draw(st.integers(0, 255))
    return b"NES\x1a" + bytes([*sizes, flags6, flags7, mapper, nibbles]) + rest


@cases_scaled(0.3)
@given(head=headers(), change=st.one_of(st.just(0), st.integers(1, 40), st.integers(-40, -1)))
def test_generated_images_are_drawn_exactly_or_refused_in_one_line(head, change):
    """Against ines-parser's sizes: a file that holds the whole image is drawn from the right
    bytes; one that does not is refused with status 2 and writes nothing."""
    parsed = ines_parser.parse_ines_header(head)
    start = 16 + 512 * parsed.has_trainer + parsed.prg_rom_size
    end = start + parsed.chr_rom_size
    data = head + NOISE[: max(0, min(end, LARGEST_GENERATED) - 16 + change)]
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "out.png"
        (Path(folder) / "x").write_bytes(data)
        status, stdout, stderr = run("sheet", Path(folder) / "x", "-o", out, "--scale", 1)
        if len(data) >= end and parsed.chr_rom_size % 16 == 0 and parsed.chr_rom_size:
            assert (status, stderr) == (0, "")
            picture = expected_sheet(data[start:end], sheet.DEFAULT_PALETTE)
            np.testing.assert_array_equal(read_png(out), picture)
        else:
            assert status == (1 if len(data) >= end and not parsed.chr_rom_size else 2)
            assert stdout == "" and stderr.count("\n") == 1
            assert stderr.startswith("palimar sheet: error: ")
            assert not out.exists()


@cases_scaled(0.1)
@given(cut=st.integers(1, 16 + 512 + 16 * KIB + 8 * KIB))
def test_truncated_images_are_refused_in_one_line(cut):
    whole = nes2(1, 1, 0x04) + NOISE[: 512 + 24 * KIB]
    with tempfile.TemporaryDirectory() as folder:
        (Path(folder) / "cut.nes").write_bytes(whole[:-cut])
        status, stdout, stderr = run("sheet", Path(folder) / "cut.nes", "-o", Path(folder) / "o")
        assert (status, stdout) == (2, "")
        assert stderr.startswith("palimar sheet: error: ") and stderr.count("\n") == 1
        assert os.listdir(folder) == ["cut.nes"]


# --- refusals ---------------------------------------------------------------------------------

# Each case: files to make in the working folder, the arguments, and words the message holds.
BAD_INPUT = {
    "missing file": ({}, ["nothing.chr"], "cannot read 'nothing.chr'"),
    "unreadable file (a folder)": ({"folder/x": b""}, ["folder"], "cannot read 'folder'"),
    "empty file": ({"e.chr": b""}, ["e.chr"], "empty"),
    "size not a multiple of 16": (
        {"b.chr": bytes(17)},
        ["b.chr"],
        "17 bytes is not a multiple of 16); --raw --tiles N draws its first N tiles",
    ),
    # a PNG of 16 x N bytes would read as tiles of noise
    "a PNG": (
        {"s.png": b"\x89PNG\r\n\x1a\n" + bytes(24)},
        ["s.png"],
        "'s.png' is a PNG image, not CHR data: palimar chr turns a tile sheet back into CHR",
    ),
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
    "bank past the end": (
        {"b.chr": BANKS},
        ["b.chr", "--bank", "4"],
        "'b.chr': no bank 4: the raw CHR holds 4 banks of 8 KiB (0 to 3)",
    ),
    "offset past the end": (
        {"b.chr": BANKS},
        ["b.chr", "--offset", "32768"],
        "offset 32768 is past the end of the raw CHR (32 KiB)",
    ),
    "offset into the built-in bank": (
        {},
        ["--offset", "0x700"],
        "the built-in bank: offset 1792 is past the end of the built-in CHR (1,792 bytes)",
    ),
    "offset that leaves part of a tile": (
        {"b.chr": BANKS},
        ["b.chr", "--offset", "8"],
        "the raw CHR from offset 8 is 32,760 bytes, not whole tiles of 16 bytes",
    ),
    "more tiles than the bank holds": (
        {"b.chr": BANKS},
        ["b.chr", "--bank", "3", "--tiles", "513"],
        "513 tiles need 8,208 bytes, but bank 3 holds 8 KiB from offset 0",
    ),
    "empty file read raw": ({"e.chr": b""}, ["e.chr", "--raw"], "empty"),
    "a PNG read raw, part tiles": (
        {"s.png": b"\x89PNG\r\n\x1a\n" + bytes(25)},
        ["s.png", "--raw"],
        "the raw CHR from offset 0 is 33 bytes, not whole tiles",
    ),
    "negative bank": ({}, ["--bank", "-1"], "--bank: must be a whole number from 0"),
    "no tiles": ({}, ["--tiles", "0"], "--tiles: must be a whole number from 1"),
    "offset not a number": ({}, ["--offset", "0x1G"], "--offset: must be a whole number"),
    "layout 16x16": ({}, ["--layout", "16x16"], "--layout: invalid choice: '16x16'"),
    "master palette of 191 bytes": (
        {"p.pal": bytes(191)},
        ["--master-palette", "p.pal"],
        "master palette 'p.pal' is 191 bytes: a .pal file is 192 bytes",
    ),
    "missing master palette": (
        {},
        ["--master-palette", "none.pal"],
        "cannot read master palette 'none.pal': No such file or directory",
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
    "output name empty": ({}, ["-o", ""], "the output name is empty"),
    "input name empty": ({}, [""], "an input file name is empty"),
    "output onto an iNES image": (
        {"game.nes": ines(chr_data(512))},
        ["-o", "game.nes"],
        "'game.nes' is an iNES image, which -o would replace: name another file for the sheet",
    ),
    "standard input twice": (
        {}, ["-", "--master-palette", "-"],
        "FILE and --master-palette both read standard input"),
}  # fmt: skip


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
        " data (100 bytes is not a multiple of 16); --raw --tiles N draws its first N tiles"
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


def test_sheets_need_no_imaging_library(tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "PIL", None)
    monkeypatch.setitem(sys.modules, "PIL.Image", None)
    status, _, stderr = run("sheet", "-o", tmp_path / "out.png")
    assert (status, stderr) == (0, "")
    monkeypatch.undo()
    assert read_png(tmp_path / "out.png").shape == (7 * 8 * 2, 16 * 8 * 2, 3)


# --- the output file --------------------------------------------------------------------------


@pytest.mark.parametrize("failure", [OSError(28, "No space left on device"), KeyboardInterrupt])
def test_failed_write_leaves_the_old_file_and_no_scrap(tmp_path, monkeypatch, failure):
    out = tmp_path / "out.png"
    out.write_bytes(b"the old picture")

    def failing_encoder(*arguments):
        raise failure

    monkeypatch.setattr("palimar.formats.png.write_png", failing_encoder)  # imported by the run
    status, _, stderr = run("sheet", "-o", out)
    assert status == (130 if failure is KeyboardInterrupt else 2)
    assert stderr.count("\n") == 1
    assert out.read_bytes() == b"the old picture"
    assert leftovers(tmp_path, "out.png") == []


@pytest.mark.alone  # the umask is the whole process's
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


@pytest.mark.parametrize("layout, scale", [("8x8", 2), ("8x16", 1), ("8x8", 5)])
def test_progress_counts_tiles_drawn_then_encoded(tmp_path, layout, scale):
    (tmp_path / "big.chr").write_bytes(chr_data(5001))
    argv = ["--layout", layout, "--scale", scale]
    status, _, stderr = run(
        "sheet", tmp_path / "big.chr", "-o", tmp_path / "b.png", *argv, terminal=True
    )
    assert status == 0
    steps = [line.split()[:2] for line in stderr.strip().split("\r") if line]
    stages = {
        label: [int(step.split("/")[0]) for _, step in group]
        for label, group in itertools.groupby(steps, key=lambda step: step[0])
    }
    assert list(stages) == ["drawing", "encoding"]
    assert {step.split("/")[1] for _, step in steps} == {"5001"}  # tiles, not rows or both
    for done in stages.values():
        assert done == sorted(done) and done[-1] == 5001 and len(done) > 2
    assert stderr.endswith("100%\n") and stderr.count("\n") == 1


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


@pytest.mark.parametrize(
    "dtype, value", [(np.uint8, 3), (np.uint32, 0xFFFF00FF)], ids=["numbers", "pixels"]
)
def test_enlarge_keeps_the_pixels_and_their_type(dtype, value):
    # The --errors picture of palimar nametable enlarges 0xAARRGGBB pixels and then marks them.
    picture = np.arange(6, dtype=dtype).reshape(2, 3) * dtype(value)
    enlarged = enlarge(picture, 3)
    assert enlarged.dtype == dtype
    assert (enlarged == np.kron(picture, np.ones((3, 3), dtype))).all()
    assert enlarge(picture, 1) is picture
