"""palimar nametable: pictures of screens into tiles, nametables and palettes, written all or
none, drawn back the same by palimar screen; and the command's refusals."""

import os
import subprocess
import sys

import numpy as np
import pytest
from test_interrupts import interrupted_at
from test_sheet import leftovers, run

from palimar import render_screen
from palimar.cli import fit_marks, nametable, output
from palimar.formats import rle
from palimar.formats.screen_text import PALETTE_RAM_KEY
from palimar.master_palette import BUILT_IN

Image = pytest.importorskip("PIL.Image")
# The master-palette index of each different colour, as the data names it: $0F for black, else
# the colour's lowest index.
BLACK_INDEX = 0x0F
DISTINCT = sorted(
    {int(BUILT_IN[i]) & 0xFFFFFF: i for i in range(63, -1, -1) if BUILT_IN[i] & 0xFFFFFF}.values()
) + [BLACK_INDEX]


def scene(seed, tiles=120):
    """Random data of a screen: tiles, a nametable of them, attributes and four palettes of
    distinct colours; what palimar screen draws of them fits by construction."""
    rng = np.random.default_rng(seed)
    colors = rng.choice(DISTINCT, 13, replace=False)
    palette = bytes(
        int(value) for k in range(4) for value in (colors[0], *colors[1 + 3 * k : 4 + 3 * k])
    )
    pattern = rng.integers(0, 256, tiles * 16, dtype=np.uint8).tobytes()
    numbers = rng.integers(0, tiles, 960, dtype=np.uint8).tobytes()
    attributes = rng.integers(0, 256, 64, dtype=np.uint8).tobytes()
    return pattern + bytes(4096 - len(pattern)), numbers + attributes, palette


def write_scene(folder, name, seed, scale=1, **options):
    """NAME.png drawn by palimar screen from a scene, and the scene's data."""
    parts = scene(seed, **options)
    for suffix, data in zip((".chr0", ".nam0", ".pal0"), parts, strict=True):
        (folder / f"{name}{suffix}").write_bytes(data)
    status, _, stderr = run(
        "screen", "--chr", folder / f"{name}.chr0", "--nametable", folder / f"{name}.nam0",
        "--palette-file", folder / f"{name}.pal0", "--scale", scale, "-o", folder / f"{name}.png",
    )  # fmt: skip
    assert (status, stderr) == (0, "")
    return parts


def drawn(folder, name, chr_name=None):
    """What palimar screen draws of the files that palimar nametable wrote."""
    chr_data = (folder / f"{chr_name or name}.chr").read_bytes()
    nametable_data = (folder / f"{name}.nam").read_bytes()
    palette = (folder / f"{name}.pal").read_bytes()
    assert (len(chr_data), len(nametable_data), len(palette)) == (4096, 1024, 16)
    return render_screen(chr_data, nametable_data, palette)


def pixels(path, scale=1):
    with Image.open(path) as image:
        rgb = np.asarray(image.convert("RGB")).astype(np.uint32)[::scale, ::scale]
    return 0xFF000000 | rgb[..., 0] << 16 | rgb[..., 1] << 8 | rgb[..., 2]


@pytest.fixture
def here(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


# --- the way there and back -------------------------------------------------------------------


@pytest.mark.parametrize("scale", [1, 2, 3])
def test_screen_png_nametable_and_screen_again_give_the_same_pixels(here, scale):
    write_scene(here, "title", seed=scale, scale=scale)
    status, stdout, stderr = run("nametable", "title.png")
    assert (status, stderr) == (0, "")
    assert stdout.startswith("wrote title.chr, title.nam, title.pal: ")
    status, _, _ = run(
        "screen", "--chr", "title.chr", "--nametable", "title.nam", "--palette-file",
        "title.pal", "--scale", scale, "-o", "back.png",
    )  # fmt: skip
    assert status == 0
    np.testing.assert_array_equal(pixels("back.png"), pixels("title.png"))
    np.testing.assert_array_equal(drawn(here, "title"), pixels("title.png", scale))


def test_screens_carry_their_palette_ram_and_give_it_back(here):
    _, _, palette = write_scene(here, "title", seed=4)
    status, _, stderr = run("nametable", "title.png")
    assert (status, stderr) == (0, "")
    assert (here / "title.pal").read_bytes() == palette


def test_recorded_palette_ram_that_does_not_fit_is_noted_and_palettes_are_chosen(here):
    write_scene(here, "title", seed=5, tiles=40)
    picture = pixels("title.png")
    with open("edited.png", "wb") as file:
        output_png(file, picture, {PALETTE_RAM_KEY: ",".join(["0F"] * 16)})
    status, _, stderr = run("nametable", "edited.png")
    assert status == 0, stderr
    assert stderr.startswith("palimar nametable: note: the palette RAM recorded in 'edited.png'")
    assert stderr.count("\n") == 1
    np.testing.assert_array_equal(drawn(here, "edited"), picture)


def output_png(file, picture, text):
    from palimar.formats.png import write_picture

    write_picture(file, picture, text)


def test_nearest_takes_colours_near_the_master_palettes_and_says_how_many(here):
    write_scene(here, "title", seed=18, tiles=40)
    picture = pixels("title.png")
    off = picture.copy()
    off[::3, ::5] ^= 0x010201  # a shade away from the colour drawn, as a lossy editor leaves it
    save(here / "off.png", off)
    status, stdout, _ = run("nametable", "off.png", "--nearest")
    assert status == 0
    changed = int(np.count_nonzero(off != picture))
    assert f"; {changed:,} pixels changed to the nearest master colour, the largest" in stdout
    np.testing.assert_array_equal(drawn(here, "off"), picture)
    status, _, stderr = run("nametable", "off.png")
    assert status == 2 and "colours are not in the master palette" in stderr
    assert ", and the master colour nearest to it is " in stderr
    assert ": --nearest puts every such colour on its nearest" in stderr


def test_several_screens_share_one_pattern_table(here):
    for number in range(3):
        write_scene(here, f"level{number}", seed=10 + number, tiles=20)
    status, stdout, stderr = run(
        "nametable", "level0.png", "level1.png", "level2.png", "-o", "world", "--rle"
    )
    assert status == 0
    assert stderr == (
        "palimar nametable: note: the images record different palette RAM: choosing palettes"
        " for them all anew\n"
    )
    assert "world.chr, level0.nam, level0.pal, level0.rle, level1.nam" in stdout
    for number in range(3):
        name = f"level{number}"
        np.testing.assert_array_equal(drawn(here, name, "world"), pixels(f"{name}.png"))
        assert (
            rle.decode((here / f"{name}.rle").read_bytes()) == (here / f"{name}.nam").read_bytes()
        )
    assert not (here / "world.nam").exists()


def test_rle_decodes_to_the_nametable(here):
    write_scene(here, "title", seed=6)
    status, stdout, _ = run("nametable", "title.png", "--rle", "--errors", "marks.png")
    assert status == 0 and "title.rle" in stdout
    assert not (here / "marks.png").exists()  # a picture that fits has no marks
    packed = (here / "title.rle").read_bytes()
    assert rle.decode(packed) == (here / "title.nam").read_bytes()


@pytest.mark.parametrize(
    ("arguments", "written"),
    [
        ([], ["title.chr", "title.nam", "title.pal"]),
        (["-o", "game"], ["game.chr", "game.nam", "game.pal"]),
        (["-o", "game.chr"], ["game.chr", "game.nam", "game.pal"]),
        (["-o", "out/"], ["out/title.chr", "out/title.nam", "out/title.pal"]),
        (["-o", "out"], ["out/title.chr", "out/title.nam", "out/title.pal"]),
        (["-o", "out/game.nam", "--rle"], ["out/game.chr", "out/game.nam", "out/game.pal",
                                           "out/game.rle"]),
    ],
)  # fmt: skip
def test_output_names(here, arguments, written):
    (here / "out").mkdir()
    write_scene(here, "title", seed=7)
    before = set(os.listdir(here)) | {"out"}
    status, _, _ = run("nametable", "title.png", *arguments)
    assert status == 0
    made = {str(path.relative_to(here)) for path in here.rglob("*") if path.is_file()}
    assert made - before == set(written)


def test_palette_and_backdrop_options_fix_what_they_give(here):
    _, _, palette = write_scene(here, "title", seed=8)
    # The same palettes in another order: each area's palette is chosen among them. The last
    # run takes the .pal that the one before wrote, as one mended by hand, and replaces it.
    shuffled = palette[8:12] + palette[0:4] + palette[12:16] + palette[4:8]
    (here / "ram.bin").write_bytes(shuffled + bytes(16))
    for given in (",".join(f"{value:02X}" for value in shuffled), "ram.bin", "fixed.pal"):
        status, _, stderr = run("nametable", "title.png", "--palette", given, "-o", "fixed")
        assert (status, stderr) == (0, "")
        assert (here / "fixed.pal").read_bytes() == shuffled
        np.testing.assert_array_equal(drawn(here, "fixed"), pixels("title.png"))
    status, _, _ = run("nametable", "title.png", "--backdrop", f"{palette[0]:02X}", "-o", "own")
    assert status == 0 and (here / "own.pal").read_bytes()[0] == palette[0]
    np.testing.assert_array_equal(drawn(here, "own"), pixels("title.png"))


# --- refusals ---------------------------------------------------------------------------------


def five_palettes():
    """A black screen with five areas of three colours each, none shared."""
    picture = np.full((240, 256), BUILT_IN[0x0F], np.uint32)
    colors = [index for index in DISTINCT if index != 0x0F][:15]
    rng = np.random.default_rng(3)
    for area in range(5):
        trio = BUILT_IN[np.array(colors[3 * area : 3 * area + 3])]
        picture[16 * area : 16 * area + 16, 32:48] = trio[rng.integers(0, 3, (16, 16))]
    return picture


def save(path, picture, mode="RGB", alpha=None):
    rgb = np.stack([(picture >> shift) & 0xFF for shift in (16, 8, 0)], axis=-1).astype(np.uint8)
    image = Image.fromarray(rgb, "RGB")
    if alpha is not None:
        image.putalpha(Image.fromarray(alpha.astype(np.uint8), "L"))
    image.save(path)


BLACK = np.full((240, 256), BUILT_IN[0x0F], np.uint32)
CLEAR = np.full((240, 256), 255)
CLEAR[100, 30] = 0

REFUSALS = {
    "wrong size": (BLACK[:200], [], "'p.png' is 256 x 200 pixels, not a screen: a screen is"),
    "not the scale given": (
        BLACK, ["--scale", "2"], "is 256 x 240 pixels, not a screen at --scale 2"),
    "blocks of two colours": (
        np.kron(BLACK, np.ones((2, 2), np.uint32)) ^ np.eye(480, 512, dtype=np.uint32), [],
        "'p.png': the 2 x 2 block at x 0, y 0 is not one colour",
    ),
    "transparent pixel": (BLACK, ["--alpha"], "a screen has no transparent pixels"),
    "standard output": (BLACK, ["-o", "-"], "writes several files, not standard output"),
    "palette of 15 entries": (BLACK, ["--palette", ",".join(["0F"] * 15)], "not 15"),
    "palette entry past 3F": (BLACK, ["--palette", ",".join(["0F"] * 15 + ["40"])], "'40'"),
    "palette file missing": (BLACK, ["--palette", "none.bin"], "cannot read 'none.bin'"),
    "backdrop past 3F": (BLACK, ["--backdrop", "41"], "--backdrop: '41' is not a hexadecimal"),
    "backdrop against palette": (
        BLACK, ["--palette", ",".join(["0F"] * 16), "--backdrop", "30"],
        "--backdrop 30 is not the first entry of --palette, 0F",
    ),
    "five palettes": (five_palettes(), [], "'p.png': the areas' colours need 5 palettes"),
    "colour of no master entry": (BLACK ^ 0x010101, [], "'p.png': 1 colour is not in the master"),
    "master palette of the wrong size": (BLACK, ["--master-palette", "p.png"], "master palette"),
}  # fmt: skip


@pytest.mark.parametrize(("picture", "arguments", "words"), REFUSALS.values(), ids=REFUSALS)
def test_refusals_are_one_line_and_change_no_file(here, picture, arguments, words):
    old = {name: f"old {name}".encode() for name in ("p.chr", "p.nam", "p.pal")}
    for name, data in old.items():
        (here / name).write_bytes(data)
    alpha = CLEAR if "--alpha" in arguments else None
    save(here / "p.png", picture, alpha=alpha)
    arguments = [argument for argument in arguments if argument != "--alpha"]
    status, stdout, stderr = run("nametable", "p.png", *arguments)
    assert (status, stdout) == (2, "")
    assert stderr.startswith("palimar nametable: error: ")
    assert stderr.count("\n") == 1 and words in stderr
    assert {name: (here / name).read_bytes() for name in old} == old
    assert leftovers(here, "p.png", *old) == []


@pytest.mark.parametrize(
    ("second", "words"),
    [
        ("clear", "'b.png': the pixel at x=30 y=100 has alpha 0"),
        ("five palettes", "'b.png': the areas' colours need 5 palettes"),
    ],
)
def test_the_image_refused_among_several_is_named(here, second, words):
    write_scene(here, "a", seed=17, tiles=40)
    if second == "clear":
        save(here / "b.png", pixels("a.png"), alpha=CLEAR)
    else:
        save(here / "b.png", five_palettes())
    status, _, stderr = run("nametable", "a.png", "b.png", "-o", "both")
    assert status == 2 and stderr.count("\n") == 1
    assert stderr.startswith(f"palimar nametable: error: {words}")
    assert not (here / "both.chr").exists()


def test_two_images_of_one_name_are_refused(here):
    (here / "a").mkdir()
    (here / "b").mkdir()
    for folder in ("a", "b"):
        save(here / folder / "t.png", BLACK)
    status, _, stderr = run("nametable", "a/t.png", "b/t.png")
    assert status == 2 and "'a/t.png' and 'b/t.png' would both write t.nam" in stderr


def test_a_nametable_of_every_byte_value_has_no_rle(here, monkeypatch):
    write_scene(here, "title", seed=9)
    before = set(os.listdir(here))
    every = bytes(range(256)) * 4
    real = nametable.fitted

    def every_value(*arguments):
        return tuple(data._replace(nametable=every) for data in real(*arguments))

    monkeypatch.setattr(nametable, "fitted", every_value)
    status, _, stderr = run("nametable", "title.png", "--rle")
    assert status == 2
    assert (
        "'title.png': its nametable cannot be written with --rle: it holds all 256 byte values"
        in stderr
    )
    assert set(os.listdir(here)) == before


# --- the package's PNG reader and Pillow -----------------------------------------------------


def indexed(image):
    """The RGB image as an indexed one of exactly its colours."""
    rgb = np.asarray(image)
    colors, numbers = np.unique(rgb.reshape(-1, 3), axis=0, return_inverse=True)
    indexed = Image.fromarray(numbers.reshape(rgb.shape[:2]).astype(np.uint8), "P")
    indexed.putpalette(colors.astype(np.uint8).tobytes())
    return indexed


@pytest.mark.parametrize("mode", ["RGB", "RGBA", "P"])
def test_the_packages_png_reader_and_pillow_give_the_same_files(here, monkeypatch, mode):
    write_scene(here, "title", seed=4)
    picture = Image.open(here / "title.png").convert("RGB")
    (indexed(picture) if mode == "P" else picture.convert(mode)).save(here / "again.png")
    from palimar.formats.png_pixels import read_png

    assert read_png((here / "again.png").read_bytes(), 1 << 20) is not None  # the package's
    assert run("nametable", "again.png", "-o", "own")[0] == 0
    monkeypatch.setattr("palimar.formats.png_pixels.read_png", lambda data, most: None)
    assert run("nametable", "again.png", "-o", "pillow")[0] == 0
    for suffix in (".chr", ".nam", ".pal"):
        assert (here / f"own{suffix}").read_bytes() == (here / f"pillow{suffix}").read_bytes()


def test_without_pillow_a_png_is_read_and_other_images_are_refused(here, monkeypatch):
    write_scene(here, "title", seed=4)
    Image.open(here / "title.png").convert("RGB").save(here / "title.gif")
    save(here / "p.png", five_palettes())
    monkeypatch.setitem(sys.modules, "PIL.Image", None)  # an import of it now fails
    assert run("nametable", "title.png")[0] == 0
    status, _, stderr = run("nametable", "p.png", "--errors", "marks.png")
    assert status == 2 and "marked in marks.png" in stderr
    assert (here / "marks.png").read_bytes().startswith(b"\x89PNG")
    status, _, stderr = run("nametable", "title.gif", "-o", "gif")
    assert (status, stderr) == (
        1,
        "palimar nametable: error: reading images needs Pillow: pip install pillow\n",
    )
    assert not (here / "gif.chr").exists()


# --- what --errors draws ----------------------------------------------------------------------


def label_text(marks, x, y):
    """The lines written inside the outline of the area at x, y, read back glyph by glyph."""
    from palimar.sample_bank import GLYPHS

    shapes = {
        tuple(tuple(c == "#" for c in line) for line in glyph.split()): character
        for character, glyph in GLYPHS.items()
    }
    scale, inset = fit_marks.ERRORS_SCALE, fit_marks.LABEL_INSET
    lines = []
    for number in range(4):
        top = y * scale + inset + number * fit_marks.LINE_HEIGHT + 1
        text = ""
        for k in range(8):
            left = x * scale + inset + 1 + k * fit_marks.CHARACTER_WIDTH
            ink = marks[top : top + 7, left : left + 5] == fit_marks.LABEL_INK
            text += shapes.get(tuple(map(tuple, ink.tolist())), "?")
        text = text.split("?")[0].rstrip()
        if text:
            lines.append(text)
    return lines


def test_errors_outline_the_areas_that_do_not_fit(here):
    picture = five_palettes()
    save(here / "p.png", picture)
    status, _, stderr = run("nametable", "p.png", "--errors", "marks.png")
    assert status == 2 and stderr.rstrip().endswith("; marked in marks.png")
    marks = pixels("marks.png")
    scale = fit_marks.ERRORS_SCALE
    assert marks.shape == (240 * scale, 256 * scale)
    framed = {
        (x, y)
        for y in range(0, 240, 16)
        for x in range(0, 256, 16)
        if marks[y * scale, x * scale] == fit_marks.AREA_MARK
    }
    # A smallest set that cannot share four palettes: all five areas, in column 32.
    assert framed == {(32, 16 * area) for area in range(5)}
    # Each names its colours inside the frame, two to a line, white on black.
    index_of = {int(BUILT_IN[i]): i for i in DISTINCT}
    for area in range(5):
        pixels_of_area = picture[16 * area : 16 * area + 16, 32:48].reshape(-1).tolist()
        first, second, third = (index_of[c] for c in dict.fromkeys(pixels_of_area))
        lines = [f"{first:02X} {second:02X}", f"{third:02X}"]
        assert label_text(marks, 32, 16 * area) == lines
    inside = marks[::scale, ::scale].copy()
    for x, y in framed:
        inside[y : y + 16, x : x + 16] = picture[y : y + 16, x : x + 16]
    np.testing.assert_array_equal(inside, picture)
    assert not (here / "p.chr").exists()


def crossed_tiles(marks):
    """The numbers, in reading order, of the tiles whose middle the marks cross."""
    tile = 8 * fit_marks.ERRORS_SCALE
    middles = marks[tile // 2 :: tile, tile // 2 :: tile]
    return np.flatnonzero(middles == fit_marks.TILE_MARK).tolist()


def test_errors_cross_the_tiles_past_the_256th_where_each_is_used_once(here):
    rng = np.random.default_rng(11)
    # Two colours in 8 x 8 blocks of noise: 960 different tiles, the first 256 in reading order.
    picture = BUILT_IN[np.where(rng.integers(0, 2, (240, 256)), 0x30, 0x0F)]
    save(here / "p.png", picture)
    status, _, stderr = run("nametable", "p.png", "--errors", "marks.png")
    assert status == 2 and "256" in stderr
    marks = pixels("marks.png")
    scale = fit_marks.ERRORS_SCALE
    crossed = crossed_tiles(marks)
    assert crossed == list(range(256, 960))
    assert marks[0, 0] == picture[0, 0] and marks.shape == (240 * scale, 256 * scale)


def test_errors_cross_the_tiles_used_fewest_not_a_common_one_that_comes_late(here):
    from palimar import ScreenFitError, import_screen

    rng = np.random.default_rng(13)
    # 300 tiles of noise, then black: the black tile appears 301st but is used 660 times.
    noise = np.where(rng.integers(0, 2, (960, 8, 8)), 0x30, 0x0F)
    noise[300:] = 0x0F
    indices = noise.reshape(30, 32, 8, 8).transpose(0, 2, 1, 3).reshape(240, 256)
    save(here / "p.png", BUILT_IN[indices])
    status, _, stderr = run("nametable", "p.png", "--errors", "marks.png")
    assert status == 2 and "needs 301 different tiles" in stderr
    assert crossed_tiles(pixels("marks.png")) == list(range(255, 300))
    with pytest.raises(ScreenFitError) as caught:
        import_screen(BUILT_IN[indices])
    assert caught.value.tiles == 301
    late_areas = {(t % 32 // 2 * 16, t // 32 // 2 * 16) for t in range(255, 300)}
    assert {(x, y) for x, y, _ in caught.value.areas} == late_areas


def test_errors_cross_the_tiles_past_the_256th_of_several_pictures_in_the_one_named(here):
    rng = np.random.default_rng(12)
    for name in ("a", "b"):
        picture = BLACK.copy()  # seven rows of tiles of noise, then black
        picture[:56] = BUILT_IN[np.where(rng.integers(0, 2, (56, 256)), 0x30, 0x0F)]
        save(here / f"{name}.png", picture)
    status, _, stderr = run("nametable", "a.png", "b.png", "--errors", "marks.png")
    assert status == 2
    assert stderr.startswith("palimar nametable: error: 'b.png': ") and " 449 " in stderr
    marks = pixels("marks.png")
    crossed = crossed_tiles(marks)
    # a.png's 224 tiles of noise and its black one come first: b.png's from the 32nd on are past.
    assert crossed == list(range(31, 224))


# --- all or none ------------------------------------------------------------------------------


@pytest.mark.parametrize("failing", [1, 2, 3])
def test_a_rename_that_fails_part_of_the_way_leaves_every_file_as_it_was(
    here, monkeypatch, failing
):
    write_scene(here, "title", seed=12)
    old = {"title.chr": b"old tiles", "title.pal": b"old palette"}  # title.nam and .rle: new
    for name, data in old.items():
        (here / name).write_bytes(data)
    before = set(os.listdir(here))
    real_replace, calls = os.replace, []

    def replace(source, target):
        calls.append(target)
        if len(calls) == failing + 1 and str(source).endswith(".tmp"):
            raise OSError(5, "Input/output error")
        real_replace(source, target)

    monkeypatch.setattr(output.os, "replace", replace)
    status, _, stderr = run("nametable", "title.png", "--rle")
    assert status == 2
    assert "Input/output error; no file was changed" in stderr
    assert {name: (here / name).read_bytes() for name in old} == old
    assert set(os.listdir(here)) == before


def test_a_file_that_cannot_be_written_stops_them_all(here):
    write_scene(here, "title", seed=13)
    (here / "title.pal").mkdir()  # a folder in the way of the last file
    before = set(os.listdir(here))
    status, _, stderr = run("nametable", "title.png")
    assert status == 2 and "cannot write 'title.pal'" in stderr
    assert set(os.listdir(here)) == before


def test_a_fifo_among_the_files_is_refused_before_any_is_written(here):
    write_scene(here, "title", seed=21, tiles=40)
    os.mkfifo(here / "title.pal")
    before = set(os.listdir(here))
    status, _, stderr = run("nametable", "title.png")
    assert status == 2 and "'title.pal' is a FIFO or a device" in stderr
    assert set(os.listdir(here)) == before


def test_modes_and_links_are_kept(here):
    write_scene(here, "title", seed=14)
    (here / "data").mkdir()
    (here / "data" / "title.nam").write_bytes(b"old")
    (here / "data" / "title.nam").chmod(0o640)
    (here / "title.nam").symlink_to("data/title.nam")
    status, _, _ = run("nametable", "title.png")
    assert status == 0
    assert (here / "title.nam").is_symlink()
    assert len((here / "data" / "title.nam").read_bytes()) == 1024
    assert (here / "data" / "title.nam").stat().st_mode & 0o777 == 0o640


def test_an_input_is_not_written_over(here):
    write_scene(here, "p", seed=16, tiles=40)
    (here / "p.pal").write_bytes(b"".join(int(c).to_bytes(4, "big")[1:] for c in BUILT_IN))
    status, _, stderr = run("nametable", "p.png", "--master-palette", "p.pal")
    assert status == 2 and "'p.pal' is read by this command" in stderr
    status, _, stderr = run("nametable", "p.png", "--errors", "p.png")
    assert status == 2 and "'p.png' is read by this command" in stderr
    assert (here / "p.pal").stat().st_size == 192


def test_progress_while_many_images_are_read_on_a_terminal(here):
    write_scene(here, "a", seed=19, tiles=20)
    images = [f"a{number}.png" for number in range(9)]
    for image in images:
        (here / image).write_bytes((here / "a.png").read_bytes())
    status, _, stderr = run("nametable", *images, "-o", "all", terminal=True)
    assert status == 0
    assert stderr.startswith("\rreading 1/9 [") and stderr.endswith("9/9 [" + "#" * 30 + "] 100%\n")
    status, _, stderr = run("nametable", *images[:8], "-o", "all", terminal=True)
    assert (status, stderr) == (0, "")


@pytest.mark.parametrize(("moment", "status"), [("replacing", 130), ("replaced", 0)])
def test_ctrl_c_before_the_renames_changes_nothing_and_after_them_is_finished(
    tmp_path, moment, status
):
    work = tmp_path / "work"
    work.mkdir()
    write_scene(work, "title", seed=15, tiles=40)
    (work / "title.nam").write_bytes(b"old")
    names = sorted(os.listdir(work))
    done, out, err = interrupted_at(moment, ["nametable", "title.png", "--rle"], work)
    assert done == status
    assert err == ([] if status == 0 else ["palimar nametable: interrupted"])
    written = ["title.chr", "title.nam", "title.pal", "title.rle"]
    assert sorted(os.listdir(work)) == (sorted({*names, *written}) if status == 0 else names)
    assert ((work / "title.nam").read_bytes() == b"old") == (status == 130)


def test_an_image_from_standard_input_is_named_stdin(here):
    write_scene(here, "title", seed=20, tiles=40)
    done = subprocess.run(
        [sys.executable, "-m", "palimar", "nametable", "-"],
        cwd=here, input=(here / "title.png").read_bytes(), capture_output=True, timeout=60,
    )  # fmt: skip
    assert (done.returncode, done.stderr) == (0, b"")
    assert done.stdout.startswith(b"wrote stdin.chr, stdin.nam, stdin.pal: ")
    np.testing.assert_array_equal(drawn(here, "stdin"), pixels("title.png"))


def unshown_backdrop_scene(seed):
    """A scene whose tiles have no pixel of colour number 0, black among a palette's colours:
    the import chooses a backdrop that no pixel shows, which it writes as $0F, black."""
    rng = np.random.default_rng(seed)
    colors = [int(c) for c in rng.choice(DISTINCT[:-1], 13, replace=False)]
    colors[1 + int(rng.integers(12))] = BLACK_INDEX
    palette = bytes(v for k in range(4) for v in (colors[0], *colors[1 + 3 * k : 4 + 3 * k]))
    tiles = int(rng.integers(4, 200))
    low = rng.integers(0, 256, (tiles, 8), dtype=np.uint8)
    high = ~low | rng.integers(0, 256, (tiles, 8), dtype=np.uint8)
    pattern = np.concatenate([low, high], axis=1).tobytes().ljust(4096, b"\0")
    names = rng.integers(0, tiles, 960, dtype=np.uint8).tobytes()
    return pattern, names + rng.integers(0, 256, 64, dtype=np.uint8).tobytes(), palette


def black_entry_scene(seed):
    """A picture of black among two other colours, black an entry of its palettes (the
    screen import's given_case): the ones whose palette RAM held black in unused entries."""
    from test_screen_import import given_case, picture_of

    return picture_of(given_case(seed)[0])


def unshown_backdrop_picture(seed):
    return render_screen(*unshown_backdrop_scene(seed))


@pytest.mark.parametrize(
    ("scene", "seed"),
    [(unshown_backdrop_picture, s) for s in range(6)]
    + [(black_entry_scene, s) for s in (88, 186, 3757)],
)
def test_the_data_written_comes_back_the_same_by_every_way_it_is_given_back(tmp_path, scene, seed):
    from palimar import import_screen
    from palimar.formats.png import write_picture

    picture = scene(seed)
    data = import_screen(picture)
    assert import_screen(picture, palette=data.palette) == data
    assert import_screen(picture, palette=",".join(f"{v:02X}" for v in data.palette)) == data
    with open(tmp_path / "drawn.png", "wb") as file:
        write_picture(file, picture)
    expected = [data.pattern_table, data.nametable, data.palette]
    runs = [
        ("first", "drawn.png"),
        ("given", "drawn.png", "--palette", tmp_path / "first.pal"),
        ("again", "drawn.png", "--palette", ",".join(f"{v:02X}" for v in data.palette)),
    ]
    for name, image, *options in runs:
        status, _, stderr = run("nametable", tmp_path / image, "-o", tmp_path / name, *options)
        assert (status, stderr) == (0, "")
        files = [(tmp_path / f"{name}{suffix}").read_bytes() for suffix in (".chr", ".nam", ".pal")]
        assert files == expected
    # Drawn by palimar screen, which records the palette RAM, and read back twice.
    for round_trip in ("recorded", "recorded-again"):
        source = "first" if round_trip == "recorded" else "recorded"
        status, _, stderr = run(
            "screen", "--chr", tmp_path / f"{source}.chr", "--nametable",
            tmp_path / f"{source}.nam", "--palette-file", tmp_path / f"{source}.pal",
            "-o", tmp_path / f"{round_trip}.png",
        )  # fmt: skip
        assert (status, stderr) == (0, "")
        status, _, stderr = run(
            "nametable", tmp_path / f"{round_trip}.png", "-o", tmp_path / round_trip
        )
        assert (status, stderr) == (0, "")
        files = [(tmp_path / f"{round_trip}{s}").read_bytes() for s in (".chr", ".nam", ".pal")]
        assert files == expected


@pytest.mark.parametrize(
    ("options", "noted"),
    [
        (["--backdrop", "0D"], "--backdrop 0D taken as given: its black is darker than black"),
        (["--palette", "0F," * 5 + "0D," + "0F," * 9 + "0F"], "--palette holds 0D, taken as"),
        (["--palette", "0F,0F,0F,0F,0D" + ",0F" * 11], None),  # an entry the screen never shows
    ],
)
def test_0d_asked_for_is_taken_with_a_note_of_the_risk(here, options, noted):
    save(here / "p.png", np.full((240, 256), BUILT_IN[0x0F], np.uint32))
    status, _, stderr = run("nametable", "p.png", *options)
    assert status == 0
    if noted is None:
        assert stderr == ""
    else:
        assert stderr.startswith(f"palimar nametable: note: {noted}")
        assert "upsets some televisions" in stderr and stderr.count("\n") == 1


def test_tiles_go_into_a_pattern_table_given_keeping_its_own(here):
    parts = write_scene(here, "title", seed=31, tiles=40)
    font = bytearray(4096)
    font[16 * 5 : 16 * 6] = b"\x18" * 16  # a glyph the game has, at tile 5
    (here / "font.chr").write_bytes(bytes(font))
    status, stdout, stderr = run(
        "nametable", "title.png", "--chr", "font.chr", "--first-tile", "64", "--blank-tile",
        "-o", "game",
    )  # fmt: skip
    assert (status, stderr) == (0, "")
    table = (here / "game.chr").read_bytes()
    assert table[:16] == bytes(16) and table[80:96] == font[80:96]
    names = set((here / "game.nam").read_bytes()[:960])
    assert min(names - {0, 5}) >= 64
    np.testing.assert_array_equal(drawn(here, "game"), render_screen(*parts))
    # The table written may go back in: the pictures' tiles are then all kept.
    status, stdout, _ = run("nametable", "title.png", "--chr", "game.chr", "-o", "again")
    assert status == 0 and (here / "again.chr").read_bytes() == table
    assert (here / "again.nam").read_bytes() == (here / "game.nam").read_bytes()


@pytest.mark.parametrize(
    ("chr_data", "options", "message"),
    [
        (b"\x01" * 16, ["--blank-tile"], "--blank-tile keeps tile 0 the all-zero tile, but tile 0"),
        (bytes(20), [], "is 20 bytes, not whole tiles of 16 bytes"),
        (bytes(8192), [], "is 8,192 bytes, larger than 4,096 bytes: a pattern table of at most"),
        (bytes(4096), ["--first-tile", "250"], "new tiles beside the 0 kept; the pattern table"
         " has 6 all-zero slots from tile 250 on"),
    ],
)  # fmt: skip
def test_a_pattern_table_that_cannot_take_the_tiles_is_refused(here, chr_data, options, message):
    write_scene(here, "title", seed=31, tiles=40)
    (here / "font.chr").write_bytes(chr_data)
    status, _, stderr = run("nametable", "title.png", "--chr", "font.chr", *options)
    assert status == 2 and message in stderr and stderr.count("\n") == 1
    assert not (here / "title.chr").exists()


@pytest.mark.parametrize("scale", [1, 2])
def test_a_picture_of_the_ntsc_area_is_converted_between_lines_of_the_backdrop(here, scale):
    parts = write_scene(here, "title", seed=41, tiles=60)
    visible = pixels("title.png")[8:232]
    save(here / "visible.png", visible.repeat(scale, 0).repeat(scale, 1))
    status, _, stderr = run("nametable", "visible.png")
    assert (status, stderr) == (0, "")
    drawn_back = drawn(here, "visible")
    np.testing.assert_array_equal(drawn_back[8:232], render_screen(*parts)[8:232])
    assert len(np.unique(drawn_back[:8])) == len(np.unique(drawn_back[232:])) == 1
