"""palimar screen: screens of PPU dumps and of separate files, and the command's refusals."""

import subprocess
import sys

import numpy as np
import pytest
from test_sheet import ines, leftovers, read_png, run

from palimar import render_screen
from palimar.sample_screen import SAMPLE_SCREEN

pytest.importorskip("PIL.Image")

rng = np.random.default_rng(2)


def random_bytes(size):
    return rng.integers(0, 256, size, dtype=np.uint8).tobytes()


def rgb(picture, scale=1):
    channels = np.stack([(picture >> shift) & 0xFF for shift in (16, 8, 0)], axis=-1)
    return np.kron(channels.astype(np.uint8), np.ones((scale, scale, 1), np.uint8))


@pytest.fixture
def parts(tmp_path, monkeypatch):
    """Files of every part in the current folder, and their contents."""
    monkeypatch.chdir(tmp_path)
    contents = {
        "game.chr": random_bytes(16384),
        "two.nam": random_bytes(2048),
        "ram.pal": random_bytes(32),
        "sprites.oam": random_bytes(256),
    }
    for name, data in contents.items():
        (tmp_path / name).write_bytes(data)
    return contents


def test_separate_files_with_every_option(parts):
    status, stdout, stderr = run(
        "screen", "--chr", "game.chr", "--chr-bank", "1", "--nametable", "two.nam",
        "--palette-file", "ram.pal", "--oam", "sprites.oam", "--scroll", "300,-7",
        "--mirroring", "vertical", "--background-table", "1", "--sprite-table", "1",
        "--sprite-size", "16", "--all-sprites", "--scale", "3",
    )  # fmt: skip
    assert (status, stderr) == (0, "")
    assert stdout == "wrote two-screen.png: the screen of 'two.nam', 768 x 720 pixels\n"
    expected = render_screen(
        parts["game.chr"][8192:], parts["two.nam"], parts["ram.pal"], parts["sprites.oam"],
        scroll=(300, -7), mirroring="vertical", background_table=1, sprite_table=1,
        sprite_size=16, sprite_limit=None,
    )  # fmt: skip
    np.testing.assert_array_equal(read_png("two-screen.png"), rgb(expected, 3))


def test_a_ppu_dump_gives_every_part(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    dump = random_bytes(16384)
    (tmp_path / "frame.ppu").write_bytes(dump)
    status, _, stderr = run("screen", "--ppu", "frame.ppu", "--scale", "1", "-o", "out.png")
    assert (status, stderr) == (0, "")
    expected = render_screen(dump[:0x2000], dump[0x2000:0x3000], dump[0x3F00:0x3F20])
    np.testing.assert_array_equal(read_png("out.png"), rgb(expected))


def test_ines_chr_and_its_banks(parts, tmp_path):
    chr_rom = random_bytes(16384)
    (tmp_path / "game.nes").write_bytes(ines(chr_rom))
    status, _, _ = run("screen", "--chr", "game.nes", "--chr-bank", "1", "--nametable",
                       "two.nam", "--scale", "1", "-o", "out.png")  # fmt: skip
    assert status == 0
    grey = bytes([0x0F, 0x00, 0x10, 0x30] * 8)
    expected = render_screen(chr_rom[8192:], parts["two.nam"], grey)
    np.testing.assert_array_equal(read_png("out.png"), rgb(expected))


def test_without_input_draws_the_sample_screen(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    status, stdout, _ = run("screen", "--scale", "1")
    assert status == 0 and "sample screen" in stdout
    sample = SAMPLE_SCREEN
    expected = render_screen(sample.pattern_tables, sample.nametable, sample.palette, sample.oam)
    np.testing.assert_array_equal(read_png("screen.png"), rgb(expected))


def test_master_palette_file_colours_the_screen(parts, tmp_path):
    triples = random_bytes(192)
    (tmp_path / "custom.pal").write_bytes(triples)
    status, _, _ = run(
        "screen", "--chr", "game.chr", "--nametable", "two.nam", "--palette-file", "ram.pal",
        "--master-palette", "custom.pal", "--scale", "1", "-o", "o.png",
    )  # fmt: skip
    assert status == 0
    table = np.frombuffer(triples, np.uint8).reshape(64, 3).astype(np.uint32)
    master = 0xFF000000 | table[:, 0] << 16 | table[:, 1] << 8 | table[:, 2]
    expected = render_screen(parts["game.chr"][:8192], parts["two.nam"], parts["ram.pal"],
                             master_palette=master)  # fmt: skip
    np.testing.assert_array_equal(read_png("o.png"), rgb(expected))


@pytest.mark.parametrize(
    "options, keywords",
    [
        (["--ctrl", "19"], {"ctrl": 0x19}),
        (["--ctrl", "0x3B", "--scroll", "5,-3"], {"ctrl": 0x3B, "scroll": (5, -3)}),
        (["--mask", "1f"], {"mask": 0x1F}),
        (["--mask", "0x16", "--sprite-size", "16"], {"mask": 0x16, "sprite_size": 16}),
        (["--greyscale"], {"greyscale": True}),
        (["--emphasis", "gb"], {"emphasis": 6}),
        (["--emphasis", "BRG", "--greyscale"], {"emphasis": 7, "greyscale": True}),
        (["--emphasis", "r", "--ctrl", "08"], {"emphasis": 1, "ctrl": 0x08}),
    ],
)
def test_registers_greyscale_and_emphasis(parts, options, keywords):
    status, _, stderr = run(
        "screen", "--chr", "game.chr", "--nametable", "two.nam", "--palette-file", "ram.pal",
        "--oam", "sprites.oam", "--scale", "1", "-o", "o.png", *options,
    )  # fmt: skip
    assert (status, stderr) == (0, "")
    expected = render_screen(parts["game.chr"][:8192], parts["two.nam"], parts["ram.pal"],
                             parts["sprites.oam"], **keywords)  # fmt: skip
    np.testing.assert_array_equal(read_png("o.png"), rgb(expected))


@pytest.mark.parametrize("letters, emphasis", [(None, 0), ("r", 1), ("gb", 6), ("rgb", 7)])
def test_a_pal_file_of_eight_blocks_gives_each_emphasis_its_own(parts, tmp_path, letters, emphasis):
    triples = random_bytes(1536)
    (tmp_path / "eight.pal").write_bytes(triples)
    chosen = [] if letters is None else ["--emphasis", letters]
    status, _, stderr = run(
        "screen", "--chr", "game.chr", "--nametable", "two.nam", "--palette-file", "ram.pal",
        "--master-palette", "eight.pal", "--scale", "1", "-o", "o.png", *chosen,
    )  # fmt: skip
    assert (status, stderr) == (0, "")  # no block left out, so no note
    block = np.frombuffer(triples, np.uint8).reshape(8, 64, 3)[emphasis].astype(np.uint32)
    master = 0xFF000000 | block[:, 0] << 16 | block[:, 1] << 8 | block[:, 2]
    expected = render_screen(parts["game.chr"][:8192], parts["two.nam"], parts["ram.pal"],
                             master_palette=master)  # fmt: skip
    np.testing.assert_array_equal(read_png("o.png"), rgb(expected))


BAD_INPUT = {
    "ppu dump of the wrong size": (
        {"d.ppu": bytes(100)}, ["--ppu", "d.ppu"], "--ppu 'd.ppu' is 100 bytes; expected 16384"),
    "ppu with separate parts": (
        {"d.ppu": bytes(16384)}, ["--ppu", "d.ppu", "--chr", "d.ppu"], "--ppu gives every part"),
    "nametable without chr": ({"n.nam": bytes(1024)}, ["--nametable", "n.nam"], "--chr and"),
    "nametable of 3 KiB": (
        {"c.chr": bytes(8192), "n.nam": bytes(3072)},
        ["--chr", "c.chr", "--nametable", "n.nam"],
        "--nametable 'n.nam' is 3072 bytes; expected 1024 (one nametable)",
    ),
    "palette of 20 bytes": (
        {"c.chr": bytes(8192), "n.nam": bytes(1024), "p.pal": bytes(20)},
        ["--chr", "c.chr", "--nametable", "n.nam", "--palette-file", "p.pal"],
        "--palette-file 'p.pal' is 20 bytes",
    ),
    "oam with half a palette": (
        {"c.chr": bytes(8192), "n.nam": bytes(1024), "p.pal": bytes(16), "s.oam": bytes(256)},
        ["--chr", "c.chr", "--nametable", "n.nam", "--palette-file", "p.pal", "--oam", "s.oam"],
        "--oam needs the sprite palettes",
    ),
    "oam of 255 bytes": ({"s.oam": bytes(255)}, ["--oam", "s.oam"], "--oam 's.oam' is 255 bytes"),
    "oam of 300 bytes": (
        {"s.oam": bytes(300)}, ["--oam", "s.oam"],
        "'s.oam' is 300 bytes, larger than 256 bytes: --oam expects 256 (64 sprites)"),
    "chr bank past the end": (
        {"c.chr": bytes(8192), "n.nam": bytes(1024)},
        ["--chr", "c.chr", "--chr-bank", "1", "--nametable", "n.nam"],
        "--chr 'c.chr': no bank 1: the raw CHR holds 1 bank of 8 KiB",
    ),
    "chr too short for a table": (
        {"c.chr": bytes(2048), "n.nam": bytes(1024)},
        ["--chr", "c.chr", "--nametable", "n.nam"],
        "bank 0 holds 2048 bytes of CHR; a screen needs 8192",
    ),
    "chr that is no chr": (
        {"c.chr": bytes(100), "n.nam": bytes(1024)},
        ["--chr", "c.chr", "--nametable", "n.nam"],
        "not a multiple of 16",
    ),
    "missing file": ({}, ["--oam", "none.oam"], "cannot read 'none.oam'"),
    "master palette of the wrong size": (
        {"m.pal": bytes(64)}, ["--master-palette", "m.pal"], "master palette 'm.pal' is 64 bytes"),
    "scroll of one number": ({}, ["--scroll", "5"], "--scroll: a scroll is two whole numbers"),
    "mirroring unknown": ({}, ["--mirroring", "diagonal"], "--mirroring: invalid choice"),
    "sprite size 9": ({}, ["--sprite-size", "9"], "--sprite-size: invalid choice"),
    "table 2": ({}, ["--background-table", "2"], "--background-table: invalid choice"),
    "scale 17": ({}, ["--scale", "17"], "--scale: must be a whole number from 1 to 16"),
    "output in a missing folder": ({}, ["-o", "no/such/out.png"], "cannot write 'no/such/out.png'"),
    "ppu with a chr bank": (
        {"d.ppu": bytes(16384)}, ["--ppu", "d.ppu", "--chr-bank", "0"], "--ppu gives every part"),
    "chr bank without chr": ({}, ["--chr-bank", "1"], "--chr-bank needs --chr"),
    "standard input twice": (
        {"n.nam": bytes(1024)}, ["--chr", "-", "--nametable", "n.nam", "--oam", "-"],
        "--chr and --oam both read standard input"),
    "ctrl of three digits": ({}, ["--ctrl", "100"], "--ctrl: a register is a byte in hexadecimal"),
    "mask that is no number": ({}, ["--mask", "x1"], "--mask: a register is a byte in hexadecimal"),
    "emphasis of another letter": (
        {}, ["--emphasis", "ry"], "--emphasis: emphasis is letters r, g and b, each at most once"),
    "emphasis twice": ({}, ["--emphasis", "gg"], "each at most once, not 'gg'"),
    "ctrl with sprite size": (
        {}, ["--ctrl", "20", "--sprite-size", "16"],
        "--ctrl sets --sprite-size (bit 5): give one or the other"),
    "ctrl with a table": (
        {}, ["--background-table", "1", "--ctrl", "10"],
        "--ctrl sets --background-table (bit 4): give one or the other"),
    "mask with greyscale": (
        {}, ["--mask", "1F", "--greyscale"],
        "--mask sets --greyscale (bit 0): give one or the other"),
    "mask with emphasis": (
        {}, ["--mask", "1E", "--emphasis", "r"],
        "--mask sets --emphasis (bits 5 to 7): give one or the other"),
    "output onto an iNES image": (
        {"g.nes": ines(bytes(8192))}, ["-o", "g.nes"],
        "'g.nes' is an iNES image, which -o would replace: name another file for the screen"),
}  # fmt: skip


@pytest.mark.parametrize(("files", "arguments", "words"), BAD_INPUT.values(), ids=BAD_INPUT)
def test_bad_input_is_one_line_and_status_2(tmp_path, monkeypatch, files, arguments, words):
    for name, content in files.items():
        (tmp_path / name).write_bytes(content)
    monkeypatch.chdir(tmp_path)
    status, stdout, stderr = run("screen", *arguments)
    assert status == 2
    assert stdout == ""
    assert stderr.startswith("palimar screen: error: ")
    assert stderr.count("\n") == 1 and stderr.endswith("\n")
    assert words in stderr
    assert leftovers(tmp_path, *files) == []


@pytest.mark.parametrize(
    "scroll", [["--scroll", "-8,-8"], ["--scroll=-8,-8"], ["--scroll", "504,472"]]
)
def test_a_scroll_that_starts_with_a_minus_is_a_value(tmp_path, monkeypatch, scroll):
    monkeypatch.chdir(tmp_path)
    status, stdout, stderr = run("screen", "--scale", "1", *scroll)
    assert (status, stderr) == (0, "")
    sample = SAMPLE_SCREEN
    expected = render_screen(sample.pattern_tables, sample.nametable, sample.palette, sample.oam,
                             scroll=(-8, -8))  # fmt: skip
    np.testing.assert_array_equal(read_png("screen.png"), rgb(expected))


def test_parts_from_standard_input(parts, tmp_path):
    done = subprocess.run(
        [sys.executable, "-m", "palimar", "screen", "--chr", "game.chr", "--nametable", "-",
         "--palette-file", "ram.pal", "--scale", "1"],
        cwd=tmp_path, input=parts["two.nam"], capture_output=True, timeout=60,
    )  # fmt: skip
    assert (done.returncode, done.stderr) == (0, b"")
    assert done.stdout.decode() == "wrote stdin-screen.png: the screen of '-', 256 x 240 pixels\n"
    expected = render_screen(parts["game.chr"][:8192], parts["two.nam"], parts["ram.pal"])
    np.testing.assert_array_equal(read_png(tmp_path / "stdin-screen.png"), rgb(expected))


def test_rom_with_chr_ram_says_so(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "ram.nes").write_bytes(ines(b"", prg_units=2))
    (tmp_path / "n.nam").write_bytes(bytes(1024))
    status, stdout, stderr = run("screen", "--chr", "ram.nes", "--nametable", "n.nam")
    assert (status, stdout) == (1, "")
    assert "CHR RAM" in stderr and stderr.count("\n") == 1
    assert leftovers(tmp_path, "ram.nes", "n.nam") == []


def test_standard_output_gets_the_png_and_the_report_goes_to_standard_error(tmp_path):
    done = subprocess.run(
        [sys.executable, "-m", "palimar", "screen", "--scale", "1", "-o", "-"],
        cwd=tmp_path,
        capture_output=True,
        timeout=60,
    )
    assert done.returncode == 0
    assert done.stdout.startswith(b"\x89PNG\r\n\x1a\n")
    assert done.stderr.decode().splitlines() == [
        "wrote <stdout>: the built-in sample screen, 256 x 240 pixels"
    ]
    assert leftovers(tmp_path) == []
