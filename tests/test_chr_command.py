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
import tiles_model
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
        order = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
        master = order.permutation(np.arange(0, 0xFFFFFF, 0x3FFFF, dtype=np.uint32))[:64]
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
    status = cli.main(
        ["chr", str(image), "--palette", PALETTE_ARGUMENT, "--layout", "8x8", "-o", "-"]
    )
    out, err = capfdbinary.readouterr()
    assert status == 0 and out == data + bytes(32)
    assert err.endswith(b": 8 tiles, 128 bytes\n")  # the report goes to standard error


def test_auto_palette_on_an_image_from_elsewhere(tmp_path, capsys):
    """Grey levels of a paint program, numbered darkest first when asked to."""
    data = bank(4)
    greys = [0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF]
    image = save(tmp_path / "grey.png", sheet_pixels(data, colors=greys))
    status, _, err = run(["chr", image, "--palette", "auto", "-o", tmp_path / "a.chr"], capsys)
    assert (status, err) == (0, "")
    assert (tmp_path / "a.chr").read_bytes() == data


@pytest.mark.parametrize("padding", [0, 253, 12])
def test_an_indexed_image_of_entries_0_to_3_holds_its_numbers(tmp_path, capsys, padding):
    """Its indices are the colour numbers, whatever the entries' colours or order, and however
    many entries the palette has past those its pixels use, as paint programs pad it."""
    # colour numbers 1 and 3 drawn in one colour: the paint program keeps three entries
    image = save(tmp_path / "p.png", sheet_pixels(bank(4), colors=[0xFFFFFF, 0, 0x555555, 0]), "P")
    with Image.open(image) as indexed:
        indices = np.asarray(indexed)  # one row of four tiles
        assert len(indexed.getpalette()) == 3 * 3
        padded = indexed.copy()
    padded.putpalette(padded.getpalette() + [7, 7, 7] * padding)
    padded.save(image)
    status, _, err = run(["chr", image, "-o", tmp_path / "p.chr"], capsys)
    assert (status, err) == (0, "")
    tiles = indices.reshape(8, 4, 8).transpose(1, 0, 2)
    assert (tmp_path / "p.chr").read_bytes() == tiles_model.encode(tiles.tolist())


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


GOOD = ["good.png", "--palette", PALETTE_ARGUMENT, "--scale", "2", "--layout", "8x8"]
GOOD += ["--tiles", "8"]
AUTO = ["--palette", "auto", "--layout", "8x8"]


@pytest.mark.parametrize(
    "argv, message",
    [
        (["stray.png", *GOOD[1:]], "x 10, y 6 is 010203"),
        (["mixed.png", *AUTO, "--scale", "2"], "2 x 2 block at x 2, y 4 is not one colour: x 3"),
        (["odd.png", *AUTO, "--scale", "2"], "the image is 62 x 32 pixels"),
        (["good.png", *AUTO, "--scale", "3"], "a multiple of 24"),
        (["good.png", "--palette", "0F,1D,2A,30", "--scale", "2"], "0F and 1D are both colour"),
        (["good.png", "--palette", "20,16,2A,30", "--scale", "2"], "20 and 30 are both colour"),
        (
            ["five.png", *AUTO, "--scale", "2"],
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
        ([*GOOD, "--bank", "1"], "--bank needs --into"),
        ([*GOOD, "--into", "game.nes", "--bank", "1", "--at", "3"], "not allowed with argument"),
        # a count that would leave out a drawn tile
        ([*GOOD, "--tiles", "4"], "'good.png' has tile 7 drawn, at x 48, y 16, past the 4 tiles"),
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
@pytest.mark.parametrize("at", [0, 37, 504])
def test_into_replaces_the_tiles_and_nothing_else(workspace, capsys, rom, at):
    path = workspace / "game.nes"
    path.write_bytes(rom)
    path.chmod(0o640)
    names = sorted(os.listdir(workspace))
    status, out, err = run(["chr", *GOOD, "--into", path, "--at", at], capsys)
    assert (status, err) == (0, "")
    start = chr_offset(rom) + 16 * at
    assert path.read_bytes() == rom[:start] + bank(8) + rom[start + 128 :]
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert out == f"wrote 8 tiles into the CHR ROM of '{path}' from tile {at} on\n"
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
        [sys.executable, "-m", "palimar", "chr", "-", *GOOD[1:]],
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


LAID_OUT = {"palimar:layout": "8x8"}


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
        (
            {
                "palimar:palette": PALETTE_ARGUMENT,
                "palimar:scale": "2",
                "palimar:tiles": "6",
                **LAID_OUT,
            },
            [],
            6,
        ),
        # options over the record: scale 1 reads each 8 x 8 block of pixels as a tile
        (
            {"palimar:palette": PALETTE_ARGUMENT, "palimar:scale": "2", **LAID_OUT},
            ["--scale", "1"],
            32,
        ),
        (
            {"palimar:colors": "000000,982220,4CD020,ECEEEC", "palimar:scale": "2", **LAID_OUT},
            [],
            8,
        ),
        (
            {"palimar:colors": "000000,000000,4CD020,ECEEEC"},
            [],
            "palimar:colors entries 000000 \\(colour number 0\\) and 000000 \\(colour number 1\\)",
        ),
        ({"palimar:palette": "0F,0D,2A,30"}, [], "palimar:palette entries 0F and 0D are both"),
        ({"palimar:palette": "0F,0D,2A,30", **LAID_OUT}, ["--palette", "auto", "--scale", "2"], 8),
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
        (
            {"palimar:bank": "1", "palimar:offset": "16", "palimar:first-tile": "1"},
            [],
            "palimar:first-tile text, 1, is not the tile at byte 16 of bank 1",
        ),
        # a record of its size that the image does not have
        (
            {
                "palimar:palette": PALETTE_ARGUMENT,
                "palimar:tiles": "6",
                "palimar:scale": "1",
                **LAID_OUT,
            },
            [],
            "64 x 32 pixels, not the",
        ),
        # no colours recorded, and an RGB image has no numbers of its own
        (
            {"palimar:scale": "2", **LAID_OUT},
            [],
            "records no colours, so nothing tells its colour numbers \\(it is not an indexed"
            " image whose pixels use only entries 0 to 3\\): give --palette BG,C1,C2,C3\\|auto$",
        ),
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
    "scale, argv, expected",
    [
        (
            3,
            [],
            "nothing tells its scale (every 3 x 3 block is one colour): give --scale 3|1",
        ),
        (4, [], "(every 4 x 4 block is one colour): give --scale 4|2|1"),
        (3, ["--scale", "1"], 8 * 9),  # asked for: read as it is
        (3, ["--scale", "3"], 8),
        (1, [], 8),  # no larger scale reads
    ],
)
def test_a_sheet_without_its_record_that_looks_scaled(tmp_path, capsys, scale, argv, expected):
    """With no scale given or recorded, one that reads at several is refused, naming them."""
    save(tmp_path / "plain.png", sheet_pixels(bank(8), scale=scale))
    argv = ["chr", tmp_path / "plain.png", "-o", tmp_path / "a.chr", "--layout", "8x8", *argv]
    status, out, err = run([*argv, "--palette", PALETTE_ARGUMENT], capsys)
    if isinstance(expected, str):
        assert status == 2 and expected in err and err.count("\n") == 1, err
        assert "has no palimar text chunks" in err
        assert not (tmp_path / "a.chr").exists()
    else:
        assert (status, err) == (0, "")
        assert out.startswith(f"wrote {tmp_path / 'a.chr'}: {expected} tiles")


def test_a_clear_pixel_in_a_block_of_colour_0_is_colour_0(tmp_path, capsys):
    data = bank(4)
    rgba = np.concatenate([sheet_pixels(data, scale=2), np.full((16, 64, 1), 255, np.uint8)], -1)
    backdrop = (rgba[..., :3] == 0).all(-1)
    rgba[::2, ::2][backdrop[::2, ::2]] = (1, 2, 3, 0)  # one pixel of each backdrop block clear
    Image.fromarray(rgba, "RGBA").save(tmp_path / "clear.png")
    argv = ["chr", tmp_path / "clear.png", "--palette", PALETTE_ARGUMENT, "-o", tmp_path / "a.chr"]
    status, _, err = run([*argv, "--scale", "2"], capsys)
    assert (status, err) == (0, "")
    assert (tmp_path / "a.chr").read_bytes() == data


def test_an_index_past_3_leaves_the_numbers_unknown(tmp_path, capsys):
    image = Image.fromarray(np.arange(64, dtype=np.uint8).reshape(8, 8) % 5, "P")
    image.putpalette(list(range(256)) * 3)
    image.save(tmp_path / "p.png")
    status, _, err = run(["chr", tmp_path / "p.png", "-o", tmp_path / "p.chr"], capsys)
    assert status == 2 and "is not an indexed image whose pixels use only entries 0 to 3" in err


def test_clear_entries_other_than_0_leave_the_indices_unsure(tmp_path, capsys):
    """An indexed image whose clear pixels are of entry 2 says 0 by alpha and 2 by index."""
    image = Image.fromarray(np.arange(64, dtype=np.uint8).reshape(8, 8) % 4, "P")
    image.putpalette([0, 0, 0, 80, 80, 80, 160, 160, 160, 255, 255, 255])
    image.save(tmp_path / "p.png", transparency=bytes([255, 255, 0, 255]))
    status, _, err = run(["chr", tmp_path / "p.png", "-o", tmp_path / "p.chr"], capsys)
    assert status == 2 and "is not an indexed image whose pixels use only entries 0 to 3" in err


@pytest.fixture
def big_rom(tmp_path):
    """An iNES image of 4,096 tiles of CHR ROM, and a copy of it whose CHR ROM is blank."""
    chr_rom = bank(4096, seed=19)
    (tmp_path / "big.nes").write_bytes(ines(chr_rom, prg_units=2))
    (tmp_path / "copy.nes").write_bytes(ines(bytes(len(chr_rom)), prg_units=2))
    return chr_rom


PLACE_KEYS = {"palimar:bank", "palimar:offset", "palimar:first-tile"}


def resave(source, target, text=False, factor=1, old=False):
    """``source`` saved again by Pillow, its text chunks dropped unless asked for; ``old``
    keeps those that sheets had before they recorded their place."""
    from PIL.PngImagePlugin import PngInfo

    with Image.open(source) as image:
        info = PngInfo()
        for key, value in image.text.items() if text or old else ():
            if not (old and key in PLACE_KEYS):
                info.add_text(key, value)
        size = (image.width * factor, image.height * factor)
        image.resize(size, Image.Resampling.NEAREST).save(target, pnginfo=info)


@pytest.mark.parametrize(
    "sheet, saved, argv, message",
    [
        # drawn at scale 2, the text dropped: scale 1 would read 4 x the tiles
        (
            [],
            {},
            [],
            "has no palimar text chunks, so nothing tells its scale (every 2 x 2 block is one"
            " colour) or its layout (its tiles read in another order as 8x16 cells): give"
            " --scale 2 --layout 8x8|8x16\n",
        ),
        ([], {}, ["--scale", "2"], "nothing tells its layout (its tiles read in another order"),
        # enlarged again, the text kept: the recorded scale would read 4 x the tiles
        ([], {"text": True, "factor": 2}, [], "edited.png' is 512 x 8192 pixels, not the size"),
        # part of the ROM, the text dropped: where it goes is unknown
        (
            ["--bank", "7", "--offset", "0x1000"],
            {},
            ["--scale", "2", "--layout", "8x8"],
            "has no palimar text chunks, so nothing tells where its tiles go: give --at TILE\n",
        ),
        # 250 tiles in 16 rows of 16 cells: whether the last 6 are tiles is unknown
        (
            ["--bank", "7", "--offset", "0x1000", "--tiles", "250"],
            {},
            ["--scale", "2", "--layout", "8x8", "--at", "3000"],
            "nothing tells its tile count (its last 6 cells are blank): give --tiles N\n",
        ),
        # ... and where they would reach past the end
        (
            ["--bank", "7", "--offset", "0x1000", "--tiles", "250"],
            {},
            ["--scale", "2", "--layout", "8x8", "--at", "3841"],
            "its tile count (its grid's 256 tiles at scale 2 are more than the 255 of the CHR"
            " ROM of",
        ),
        (
            [],
            {},
            ["--scale", "2", "--layout", "8x8", "--at", "1"],
            "holds 4,096 tiles at scale 2, more than the 4,095 of the CHR ROM of",
        ),
        (
            ["--bank", "1"],
            {},
            ["--scale", "2", "--layout", "8x8", "--bank", "8"],
            "no bank 8: the CHR ROM of",
        ),
        # --bank keeps the tiles inside the bank
        (
            ["--tiles", "1024"],
            {},
            ["--scale", "2", "--layout", "8x8", "--bank", "7"],
            "holds 1,024 tiles at scale 2, more than the 512 of bank 7 of the CHR ROM of",
        ),
        # a whole ROM's sheet read at scale 1 with a count cut short: drawn tiles dropped
        (
            [],
            {},
            ["--scale", "1", "--layout", "8x8", "--tiles", "4096"],
            "has tile 16383 drawn, at x 248, y 4088, past the 4,096 tiles that --tiles reads",
        ),
        # a sheet of an earlier palimar, which did not record its place
        (["--bank", "7"], {"old": True}, [], "records no first tile, so nothing tells where its"),
        # not at a tile's start
        (
            ["--offset", "0x1008", "--tiles", "4"],
            {"text": True},
            [],
            "records that they start at byte 4104 of bank 0, which is not a tile's start",
        ),
    ],
)
def test_what_a_sheet_does_not_tell_is_refused(
    tmp_path, big_rom, capsys, sheet, saved, argv, message
):
    base, edited, rom = tmp_path / "base.png", tmp_path / "edited.png", tmp_path / "big.nes"
    assert run(["sheet", rom, "-o", base, *sheet], capsys)[0] == 0
    resave(base, edited, **saved)
    before = snapshot(tmp_path)
    status, out, err = run(["chr", edited, "--into", rom, *argv], capsys)
    assert (status, out) == (2, "") and err.count("\n") == 1
    assert message in err, err
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize(
    "sheet, saved, argv, first, count",
    [
        ([], None, [], 0, 4096),
        # the text dropped: the whole CHR ROM goes at its start, read as the options say
        ([], {}, ["--scale", "2", "--layout", "8x8"], 0, 4096),
        # back where the record says, or --at
        (["--bank", "7", "--offset", "0x1000"], None, [], 3840, 256),
        (["--offset", "0x3000", "--tiles", "5"], None, [], 768, 5),
        (["--offset", "0x3000", "--tiles", "5"], None, ["--at", "2"], 2, 5),
        (
            ["--bank", "7", "--offset", "0x1000"],
            {},
            ["--at", "3840", "--tiles", "256", "--scale", "2", "--layout", "8x8"],
            3840,
            256,
        ),
        # the place and the grid end the CHR ROM together, or fill --bank's bank
        (
            ["--bank", "7", "--offset", "0x1000"],
            {},
            ["--at", "3840", "--scale", "2", "--layout", "8x8"],
            3840,
            256,
        ),
        (["--bank", "2"], {}, ["--bank", "2", "--scale", "2", "--layout", "8x8"], 1024, 512),
        # every cell drawn: all of them are read wherever they go
        (["--bank", "2"], {}, ["--at", "100", "--scale", "2", "--layout", "8x8"], 100, 512),
        # a sheet of an earlier palimar: of the whole CHR ROM, or put where --at says
        ([], {"old": True}, [], 0, 4096),
        (["--bank", "7"], {"old": True}, ["--at", "3584"], 3584, 512),
        # enlarged again and read as it is
        (["--tiles", "32"], {"text": True, "factor": 3}, ["--scale", "6", "--tiles", "32"], 0, 32),
    ],
)
def test_a_sheet_goes_back_where_it_came_from(
    tmp_path, big_rom, capsys, sheet, saved, argv, first, count
):
    base, copy = tmp_path / "base.png", tmp_path / "copy.nes"
    assert run(["sheet", tmp_path / "big.nes", "-o", base, *sheet], capsys)[0] == 0
    if saved is not None:
        resave(base, base, **saved)
    drawn_from = 768 if "0x3000" in sheet else 1024 if sheet == ["--bank", "2"] else first
    status, out, err = run(["chr", base, "--into", copy, *argv], capsys)
    assert (status, err) == (0, "")
    assert out == f"wrote {count:,} tiles into the CHR ROM of '{copy}' from tile {first} on\n"
    start = chr_offset(ines(big_rom, prg_units=2))
    expected = bytearray(16 * 4096)
    expected[16 * first : 16 * (first + count)] = big_rom[
        16 * drawn_from : 16 * (drawn_from + count)
    ]
    assert copy.read_bytes()[start : start + len(expected)] == expected


@pytest.mark.parametrize("palette", ["0F,30,16,2A", "0F,0D,10,30", "20,30,0D,0F"])
@pytest.mark.parametrize("text", [True, False])
def test_an_indexed_sheet_saved_again_keeps_its_numbers(tmp_path, big_rom, capsys, palette, text):
    """Its indices are its numbers, even of two entries of one colour."""
    sheet, back = tmp_path / "s.png", tmp_path / "s.chr"
    argv = ["sheet", tmp_path / "big.nes", "-o", sheet, "--bank", "2", "--palette", palette]
    assert run([*argv, "--scale", "1"], capsys)[0] == 0
    resave(sheet, sheet, text=text)
    options = [] if text else ["--layout", "8x8"]
    assert run(["chr", sheet, "-o", back, *options], capsys)[:1] == (0,)
    assert back.read_bytes() == big_rom[16 * 1024 : 16 * 1536]
