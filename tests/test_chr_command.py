"""palimar chr: sheets back to CHR data and into iNES images, and every refusal leaving the
files as they were."""

import io
import os
import re
import stat
import subprocess
import sys
import warnings

import ines_images
import numpy as np
import pytest
import sheet_model
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis_profiles import cases_scaled

from palimar import __main__ as cli
from palimar import get_color
from palimar.master_palette import BUILT_IN

Image = pytest.importorskip("PIL.Image")

PALETTE = (0x0F, 0x16, 0x2A, 0x30)
PALETTE_ARGUMENT = "0F,16,2A,30"
COLORS = [get_color(index) & 0xFFFFFF for index in PALETTE]


def bank(tiles, seed=14):
    return np.random.default_rng(seed).bytes(16 * tiles)


def sheet_pixels(data, colors=COLORS, columns=4, scale=1):
    """An RGB sheet of the tiles of ``data`` drawn by the model of sheets, in ``colors``."""
    keys = np.asarray(colors, np.uint32)[sheet_model.sheet_numbers(data, columns)]
    keys = keys.repeat(scale, 0).repeat(scale, 1)
    return np.stack([(keys >> shift) & 0xFF for shift in (16, 8, 0)], -1).astype(np.uint8)


def save(path, pixels, mode="RGB"):
    image = Image.fromarray(pixels)
    if mode == "P":  # an indexed image of exactly the sheet's colours
        image = image.convert("P", palette=Image.Palette.ADAPTIVE, colors=4)
    image.save(path)
    return path


def ines(chr_rom, prg_units=1, trainer=False, nes2=False, chr_byte=None):
    """An iNES image around ``chr_rom`` (a multiple of 8 KiB), PRG ROM and trainer noise and
    a tail after the CHR ROM; NES 2.0 headers can give the CHR size in exponent notation."""
    rng = np.random.default_rng(len(chr_rom) + prg_units)
    units = len(chr_rom) // 8192 if chr_byte is None else chr_byte
    flags6 = 0x04 if trainer else 0
    if nes2:
        head = ines_images.nes2(prg_units, units, flags6, 0xF0 if chr_byte is not None else 0)
    else:
        head = ines_images.header(prg_units, units, flags6)
    body = (rng.bytes(512) if trainer else b"") + rng.bytes(16384 * prg_units)
    return head + body + chr_rom + b"tail after the CHR ROM"


def chr_offset(rom):
    return 16 + (512 if rom[6] & 0x04 else 0) + 16384 * rom[4]


def run(argv, capsys):
    try:
        status = cli.main([str(argument) for argument in argv])
    except SystemExit as exit:  # argparse's refusals
        status = exit.code
    out, err = capsys.readouterr()
    return status, out, err


def snapshot(folder):
    """Every file under ``folder`` with its bytes and mode."""
    return {
        path: (path.read_bytes(), stat.S_IMODE(path.stat().st_mode))
        for path in sorted(folder.rglob("*"))
        if path.is_file()
    }


def distinct_palette(master):
    """Four master-palette indices of four different colours in ``master``."""
    colors = [int(color) & 0xFFFFFF for color in master]
    return st.lists(st.integers(0, 63), min_size=4, max_size=4).filter(
        lambda indices: len({colors[index] for index in indices}) == 4
    )


@st.composite
def sheet_runs(draw):
    master = BUILT_IN
    if draw(st.booleans()):  # a master palette of the user's, which the sheet records
        master = np.array(draw(st.permutations(range(0, 0xFFFFFF, 0x3FFFF))), np.uint32)[:64]
    return {
        "bank": draw(
            st.integers(1, 70).flatmap(lambda n: st.binary(min_size=16 * n, max_size=16 * n))
        ),
        "master": master,
        "palette": draw(distinct_palette(master)),
        "scale": draw(st.integers(1, 4)),
        "columns": draw(st.integers(1, 20)),
        "layout": draw(st.sampled_from(["8x8", "8x16"])),
    }


@cases_scaled(0.2)
@given(sheet_runs())
def test_a_sheet_reads_back_to_its_bytes_with_no_options(tmp_path_factory, run_case):
    folder = tmp_path_factory.mktemp("round-trip")
    (folder / "bank.chr").write_bytes(run_case["bank"])
    argv = ["sheet", folder / "bank.chr", "-o", folder / "sheet.png", "--scale", run_case["scale"]]
    argv += ["--palette", ",".join(f"{index:02X}" for index in run_case["palette"])]
    argv += ["--columns", run_case["columns"], "--layout", run_case["layout"]]
    if run_case["master"] is not BUILT_IN:
        pal = bytes(b for color in run_case["master"] for b in int(color).to_bytes(3, "big"))
        (folder / "own.pal").write_bytes(pal)
        argv += ["--master-palette", folder / "own.pal"]
    assert cli.main([str(argument) for argument in argv]) == 0
    assert cli.main(["chr", str(folder / "sheet.png"), "-o", str(folder / "back.chr")]) == 0
    assert (folder / "back.chr").read_bytes() == run_case["bank"]


@pytest.mark.parametrize("offset, tiles", [(16 * 5, 7), (16 * 100, None), (0, 1)])
def test_a_sheet_of_part_of_a_bank_gives_back_those_tiles(tmp_path, capsys, offset, tiles):
    data = bank(128)
    (tmp_path / "bank.chr").write_bytes(data)
    argv = ["sheet", tmp_path / "bank.chr", "-o", tmp_path / "part.png", "--offset", offset]
    argv += [] if tiles is None else ["--tiles", tiles]
    assert run(argv, capsys)[0] == 0
    assert run(["chr", tmp_path / "part.png", "-o", tmp_path / "part.chr"], capsys)[0] == 0
    end = len(data) if tiles is None else offset + 16 * tiles
    assert (tmp_path / "part.chr").read_bytes() == data[offset:end]


def test_options_read_a_sheet_back(tmp_path, capsys, monkeypatch):
    data = bank(10)
    save(tmp_path / "font.png", sheet_pixels(data, columns=4, scale=3))
    monkeypatch.chdir(tmp_path)
    argv = ["chr", "font.png", "--palette", PALETTE_ARGUMENT, "--scale", 3, "--tiles", 10]
    status, out, err = run(argv, capsys)
    assert (status, err) == (0, "")
    assert out == "wrote font.chr: 10 tiles, 160 bytes\n"
    assert (tmp_path / "font.chr").read_bytes() == data


def test_standard_output_and_the_grid_read_whole(tmp_path, capfdbinary):
    """Without --tiles every cell of the grid is read, the blank ones as tiles of colour 0."""
    data = bank(6)
    image = save(tmp_path / "sheet.png", sheet_pixels(data, columns=4))
    status = cli.main(["chr", str(image), "--palette", PALETTE_ARGUMENT, "-o", "-"])
    out, err = capfdbinary.readouterr()
    assert status == 0 and out == data + bytes(32)
    assert err.endswith(b": 8 tiles, 128 bytes\n")  # the report goes to standard error


def test_auto_palette_on_an_image_from_elsewhere(tmp_path, capsys):
    """Grey levels of a paint program, darkest first; an indexed PNG reads the same."""
    data = bank(4)
    greys = [0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF]
    for mode in ("RGB", "P"):
        image = save(tmp_path / f"{mode}.png", sheet_pixels(data, colors=greys), mode)
        status, _, err = run(["chr", image, "-o", tmp_path / f"{mode}.chr"], capsys)
        assert (status, err) == (0, "")
        assert (tmp_path / f"{mode}.chr").read_bytes() == data


def test_transparent_pixels_are_colour_number_0(tmp_path, capsys):
    data = bank(4)
    rgba = np.concatenate(
        [sheet_pixels(data), np.full(sheet_pixels(data).shape[:2] + (1,), 255, np.uint8)], -1
    )
    rgba[(sheet_pixels(data) == (0, 0, 0)).all(-1)] = (12, 34, 56, 0)  # backdrop gone clear
    image = tmp_path / "clear.png"
    Image.fromarray(rgba, "RGBA").save(image)
    status, _, err = run(
        ["chr", image, "--palette", PALETTE_ARGUMENT, "-o", tmp_path / "a.chr"], capsys
    )
    assert (status, err) == (0, "")
    assert (tmp_path / "a.chr").read_bytes() == data


@pytest.fixture
def workspace(tmp_path, monkeypatch):
    """A folder with a good sheet of 8 tiles, spoilt variants of it and ROM images."""
    data = bank(8)
    pixels = sheet_pixels(data, columns=4, scale=2)
    save(tmp_path / "good.png", pixels)
    stray = pixels.copy()
    stray[6:8, 10:12] = (1, 2, 3)  # one whole block of a colour outside the palette
    save(tmp_path / "stray.png", stray)
    mixed = pixels.copy()
    mixed[5, 3] = pixels[5, 3] ^ 0x40  # one pixel of a block changed
    save(tmp_path / "mixed.png", mixed)
    save(tmp_path / "odd.png", pixels[:, :-2])
    five = sheet_pixels(data, columns=4, scale=2)
    five[0:2, 0:2] = (9, 9, 9)
    save(tmp_path / "five.png", five)
    (tmp_path / "notes.png").write_text("not a picture\n")
    (tmp_path / "cut.png").write_bytes((tmp_path / "good.png").read_bytes()[:100])
    (tmp_path / "game.nes").write_bytes(ines(bank(512)))
    (tmp_path / "ram.nes").write_bytes(ines(b"", prg_units=2))
    (tmp_path / "short.nes").write_bytes(ines(bank(512))[:20000])
    (tmp_path / "raw.chr").write_bytes(bank(512))
    monkeypatch.chdir(tmp_path)
    return tmp_path


GOOD = ["good.png", "--palette", PALETTE_ARGUMENT, "--scale", "2"]


@pytest.mark.parametrize(
    "argv, message",
    [
        (["stray.png", "--palette", PALETTE_ARGUMENT, "--scale", "2"], "x 10, y 6 is 010203"),
        (["mixed.png", "--scale", "2"], "2 x 2 block at x 2, y 4 is not one colour: x 3, y 5"),
        (["odd.png", "--scale", "2"], "the image is 62 x 32 pixels"),
        (["good.png", "--scale", "3"], "a multiple of 24"),
        (["good.png", "--palette", "0F,1D,2A,30", "--scale", "2"], "0F and 1D are both colour"),
        (["good.png", "--palette", "20,16,2A,30", "--scale", "2"], "20 and 30 are both colour"),
        (
            ["five.png", "--scale", "2"],
            "more than four colours: 000000, 090909, 982220, 4CD020 and ECEEEC at x 14, y 0",
        ),
        (["notes.png"], "'notes.png': not an image"),
        (["cut.png"], "'cut.png': damaged image data"),
        (["missing.png"], "'missing.png': cannot read it: No such file"),
        ([*GOOD, "--tiles", "9"], "the image holds 8 tiles, not 9"),
        ([*GOOD, "--into", "game.nes", "--at", "505"], "8 tiles from tile 505 do not fit in"),
        ([*GOOD, "--into", "ram.nes"], "'ram.nes' has no CHR ROM: its cartridge has CHR RAM"),
        ([*GOOD, "--into", "raw.chr"], "'raw.chr' is not an iNES image"),
        (
            [*GOOD, "--into", "short.nes"],
            "'short.nes': the iNES header gives .* but the file holds only 20,000 bytes",
        ),
        ([*GOOD, "--into", "absent.nes"], "cannot read 'absent.nes'"),
        ([*GOOD, "--at", "3"], "--at needs --into"),
        (["good.png", "--master-palette", "x.pal"], "--master-palette needs --palette"),
        ([*GOOD, "--master-palette", "x.pal"], "cannot read master palette 'x.pal'"),
        ([*GOOD, "-o", "out.chr", "--into", "game.nes"], "not allowed with argument"),
        ([*GOOD, "--palette", "0F,16,2A"], "expected four hexadecimal entries"),
        ([*GOOD, "-o", "nowhere/"], "cannot write into 'nowhere/'"),
        (
            [*GOOD, "-o", "game.nes"],
            "'game.nes' is an iNES image, which -o would replace: write the tiles into its CHR"
            " ROM with --into",
        ),
        ([*GOOD, "-o", ""], "the output name is empty"),
        ([*GOOD, "--into", "-"], "--into needs a file: standard input cannot be rewritten"),
        (
            ["-", "--palette", PALETTE_ARGUMENT, "--master-palette", "-"],
            "IMAGE and --master-palette both read standard input",
        ),
    ],
)
def test_refusals_leave_every_file_as_it_was(workspace, capsys, argv, message):
    before = snapshot(workspace)
    status, out, err = run(["chr", *argv], capsys)
    assert status == 2 and out == ""
    assert err.count("\n") == 1 and err.startswith("palimar chr: error: ")
    assert re.search(message, err), err
    assert snapshot(workspace) == before


@pytest.mark.parametrize(
    "rom",
    [
        ines(bank(512)),
        ines(bank(1024), prg_units=2, trainer=True),
        ines(bank(512), nes2=True),
        ines(bank(512), prg_units=1, trainer=True, nes2=True),
        # byte 5 read as 2^13 x 1 bytes by NES 2.0's exponent notation, 52 x 8 KiB by iNES 1.0
        ines(bank(512), nes2=True, chr_byte=13 << 2),
    ],
    ids=["iNES", "iNES with a trainer", "NES 2.0", "NES 2.0 with a trainer", "NES 2.0 exponent"],
)
@pytest.mark.parametrize("at", [None, 0, 37, 504])
def test_into_replaces_the_tiles_and_nothing_else(workspace, capsys, rom, at):
    path = workspace / "game.nes"
    path.write_bytes(rom)
    path.chmod(0o640)
    names = sorted(os.listdir(workspace))
    argv = ["chr", *GOOD, "--into", path] + ([] if at is None else ["--at", at])
    status, out, err = run(argv, capsys)
    assert (status, err) == (0, "")
    start = chr_offset(rom) + 16 * (at or 0)
    assert path.read_bytes() == rom[:start] + bank(8) + rom[start + 128 :]
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert out == f"wrote 8 tiles into the CHR ROM of '{path}' from tile {at or 0} on\n"
    assert sorted(os.listdir(workspace)) == names  # no temporary file left behind


def test_a_roms_own_sheet_puts_back_the_same_rom(workspace, capsys):
    rom = ines(bank(1024), prg_units=2, trainer=True, nes2=True)
    (workspace / "game.nes").write_bytes(rom)
    assert run(["sheet", "game.nes", "-o", "game.png", "--layout", "8x16"], capsys)[0] == 0
    assert run(["chr", "game.png", "--into", "game.nes"], capsys)[0] == 0
    assert (workspace / "game.nes").read_bytes() == rom


def test_into_a_rom_with_other_hard_links_rewrites_it_in_place(workspace, capsys):
    rom = (workspace / "game.nes").read_bytes()
    os.link(workspace / "game.nes", workspace / "copy.nes")
    inode = (workspace / "game.nes").stat().st_ino
    status, _, err = run(["chr", *GOOD, "--into", "game.nes", "--at", 2], capsys)
    assert (status, err) == (0, "")
    start = chr_offset(rom) + 32
    expected = rom[:start] + bank(8) + rom[start + 128 :]
    assert (workspace / "game.nes").read_bytes() == expected
    assert (workspace / "copy.nes").read_bytes() == expected  # every link sees the new tiles
    assert (workspace / "game.nes").stat().st_ino == inode
    assert (workspace / "game.nes").stat().st_nlink == 2


def test_a_sheet_from_standard_input(workspace):
    done = subprocess.run(
        [sys.executable, "-m", "palimar", "chr", "-", "--palette", PALETTE_ARGUMENT,
         "--scale", "2"],
        input=(workspace / "good.png").read_bytes(), capture_output=True, timeout=60,
    )  # fmt: skip
    assert (done.returncode, done.stderr) == (0, b"")
    assert done.stdout == b"wrote stdin.chr: 8 tiles, 128 bytes\n"
    assert (workspace / "stdin.chr").read_bytes() == bank(8)


def test_into_follows_a_symbolic_link(workspace, capsys):
    rom = (workspace / "game.nes").read_bytes()
    (workspace / "link.nes").symlink_to("game.nes")
    status, _, err = run(["chr", *GOOD, "--into", "link.nes", "--at", 1], capsys)
    assert (status, err) == (0, "")
    assert (workspace / "link.nes").is_symlink()
    start = chr_offset(rom) + 16
    assert (workspace / "game.nes").read_bytes() == rom[:start] + bank(8) + rom[start + 128 :]


def damaged_image(mode, size, seed, damage, where):
    """Image file contents of a noisy picture in ``mode``, then cut or with one bit flipped."""
    rng = np.random.default_rng(seed)
    image = Image.frombytes("L", size, rng.bytes(size[0] * size[1])).convert(mode)
    options = {"format": "TIFF"} if mode in ("CMYK", "F") else {"format": "PNG"}
    if mode == "P":  # an indexed image whose palette has alpha: some entries clear, some faint
        options["transparency"] = bytes(rng.integers(0, 256, 256, dtype=np.uint8))
    buffer = io.BytesIO()
    image.save(buffer, **options)
    contents = bytearray(buffer.getvalue())
    place = int(where * (len(contents) - 1))
    if damage == "cut":
        contents = contents[:place]
    elif damage == "flip":
        contents[place] ^= 1 << int(rng.integers(8))
    return bytes(contents)


# capsys is read out after every run, so one fixture serves all of a test's examples.
GENERATED = cases_scaled(0.3)
GENERATED = settings(
    GENERATED,
    suppress_health_check=[*GENERATED.suppress_health_check, HealthCheck.function_scoped_fixture],
)


@GENERATED
@given(
    mode=st.sampled_from(["1", "L", "LA", "P", "RGB", "RGBA", "I;16", "CMYK", "F"]),
    size=st.sampled_from([(8, 8), (16, 8), (8, 24), (12, 8), (3, 5), (64, 16)]),
    seed=st.integers(0, 2**32 - 1),
    damage=st.sampled_from(["cut", "flip", "none"]),
    where=st.floats(0, 1),
    scale=st.sampled_from([[], ["--scale", "2"]]),
)
def test_generated_images_give_tiles_or_one_line(
    tmp_path_factory, capsys, mode, size, seed, damage, where, scale
):
    folder = tmp_path_factory.mktemp("generated")
    (folder / "in.png").write_bytes(damaged_image(mode, size, seed, damage, where))
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        status, out, err = run(["chr", folder / "in.png", "-o", folder / "out.chr", *scale], capsys)
    assert warned == []  # a warning would be more lines on standard error
    if status == 0:
        assert (folder / "out.chr").stat().st_size % 16 == 0
    else:
        assert status == 2 and err.count("\n") == 1 and err.startswith("palimar chr: error: ")
        assert sorted(path.name for path in folder.iterdir()) == ["in.png"]


def save_with_text(path, pixels, text):
    from PIL.PngImagePlugin import PngInfo

    info = PngInfo()
    for key, value in text.items():
        info.add_text(key, value)
    Image.fromarray(pixels).save(path, pnginfo=info)


@pytest.mark.parametrize(
    "text, argv, expected",
    [
        # the indices stand in for colours that were not recorded
        ({"palimar:palette": PALETTE_ARGUMENT, "palimar:scale": "2", "palimar:tiles": "6"}, [], 6),
        # options over the record: scale 1 reads each 8 x 8 block of pixels as a tile
        ({"palimar:palette": PALETTE_ARGUMENT, "palimar:scale": "2"}, ["--scale", "1"], 32),
        ({"palimar:colors": "000000,982220,4CD020,ECEEEC", "palimar:scale": "2"}, [], 8),
        (
            {"palimar:colors": "000000,000000,4CD020,ECEEEC"},
            [],
            "palimar:colors entries 000000 \\(colour number 0\\) and 000000 \\(colour number 1\\)",
        ),
        ({"palimar:palette": "0F,0D,2A,30"}, [], "palimar:palette entries 0F and 0D are both"),
        ({"palimar:palette": "0F,0D,2A,30"}, ["--palette", "auto", "--scale", "2"], 8),
        ({"palimar:scale": "x"}, [], "palimar:scale text is 'x', not a whole number 1 to 16"),
        ({"palimar:scale": "17"}, [], "palimar:scale text is '17'"),
        ({"palimar:tiles": "-1"}, [], "palimar:tiles text is '-1'"),
        ({"palimar:tiles": "\u00b2"}, [], "palimar:tiles text is '\u00b2'"),  # a digit to isdigit
        (
            {"palimar:tiles": "9" * 5000},
            [],
            r"palimar:tiles text is '9{40}\.\.\.' \(5000 characters\)",
        ),
        ({"palimar:layout": "9x9"}, [], "palimar:layout text is '9x9', not one of 8x8 or 8x16"),
        ({"palimar:colors": "000000,zz"}, [], "not four RRGGBB colours"),
        ({"palimar:colors": "000000,+12345,4CD020,ECEEEC"}, [], "not four RRGGBB colours"),
        ({"palimar:palette": "0F,16"}, [], "palimar:palette text: expected four"),
    ],
)
def test_the_sheets_own_record(tmp_path, capsys, text, argv, expected):
    data = bank(6)
    save_with_text(tmp_path / "s.png", sheet_pixels(data, columns=4, scale=2), text)
    status, _, err = run(["chr", tmp_path / "s.png", "-o", tmp_path / "s.chr", *argv], capsys)
    if isinstance(expected, str):
        assert status == 2 and re.search(expected, err), err
        assert not (tmp_path / "s.chr").exists()
    else:
        assert (status, err) == (0, "")
        got = (tmp_path / "s.chr").read_bytes()
        assert len(got) == 16 * expected
        if expected <= 8:
            assert got[: len(data)] == data


def test_without_pillow_nothing_is_read_or_written(workspace, capsys, monkeypatch):
    monkeypatch.setitem(sys.modules, "PIL.Image", None)  # an import of it now fails
    before = snapshot(workspace)
    status, out, err = run(["chr", *GOOD, "--into", "game.nes"], capsys)
    assert (status, out) == (1, "")
    assert err == "palimar chr: error: reading images needs Pillow: pip install pillow\n"
    assert snapshot(workspace) == before


@pytest.mark.parametrize(
    "scale, argv, note",
    [
        (3, [], "; every 3 x 3 block of the image is one colour: if it was drawn at scale 3"),
        (4, [], "every 4 x 4 block"),  # the largest scale that fits, not 2
        (3, ["--scale", "1"], ""),  # asked for: no note
        (1, [], ""),
    ],
)
def test_a_sheet_without_its_record_that_looks_scaled(tmp_path, capsys, scale, argv, note):
    """With no scale given or recorded, scale 1 reads N x N times the tiles: the report says so."""
    save(tmp_path / "plain.png", sheet_pixels(bank(8), scale=scale))
    status, out, err = run(["chr", tmp_path / "plain.png", "-o", tmp_path / "a.chr", *argv], capsys)
    assert (status, err) == (0, "")
    assert out.startswith(f"wrote {tmp_path / 'a.chr'}: {8 * scale * scale} tiles")
    assert (note in out) if note else (";" not in out)
