"""palimar sprites: pictures of characters into a pattern table, sprite palettes and
metasprite tables, drawn back the same by palimar screen --oam; the formats of the tables
holding the same bytes, sheets cut into frames, and the command's refusals."""

import json
import re

import numpy as np
import pytest
from test_nametable_command import pixels
from test_sheet import leftovers, run

from palimar.master_palette import BUILT_IN

Image = pytest.importorskip("PIL.Image")
BACKDROP = 0x21


@pytest.fixture
def here(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def save(path, indices):
    """A PNG of master-palette indices, -1 for clear pixels (alpha 0)."""
    indices = np.asarray(indices)
    colors = BUILT_IN[np.maximum(indices, 0)]
    rgba = np.stack(
        [(colors >> 16) & 0xFF, (colors >> 8) & 0xFF, colors & 0xFF, np.where(indices < 0, 0, 255)],
        axis=-1,
    ).astype(np.uint8)
    Image.fromarray(rgba, "RGBA").save(path)


def character(seed, width=24, height=28, colors=(0x0F, 0x16, 0x27, 0x30, 0x1A)):
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[:height, :width]
    inside = ((yy - height / 2) / (height / 2)) ** 2 + ((xx - width / 2) / (width / 2)) ** 2 < 1
    return np.where(inside, rng.choice(colors, (height, width)), -1)


def frames_of(table):
    """A program's reading of the binary tables: each frame's (dx, dy, tile, attribute)."""
    frames, sprites, k = [], [], 0
    while k < len(table):
        if table[k] == 128:
            frames.append(sprites)
            sprites, k = [], k + 1
            continue
        dx, dy, tile, attributes = table[k : k + 4]
        sprites.append((dx - 256 * (dx > 127), dy - 256 * (dy > 127), tile, attributes))
        k += 4
    return frames


def draw_frame(folder, name, sprites, x, y, size=8):
    """palimar screen's drawing of a frame at (x, y), its OAM built as a program builds it."""
    oam = bytearray([0xFF, 0, 0, 0] * 64)
    for n, (dx, dy, tile, attributes) in enumerate(sprites):
        oam[4 * n : 4 * n + 4] = [y + dy - 1, tile, attributes, x + dx]
    table = (folder / f"{name}.chr").read_bytes()
    (folder / "both.chr").write_bytes(bytes(4096) + table if size == 8 else table + bytes(4096))
    (folder / "frame.oam").write_bytes(bytes(oam))
    (folder / "zero.nam").write_bytes(bytes(1024))
    ram = bytes([BACKDROP] + [0x0F] * 15) + (folder / f"{name}.pal").read_bytes()
    (folder / "ram.pal").write_bytes(ram)
    tables = ["--sprite-table", 1] if size == 8 else ["--background-table", 1]
    status, _, stderr = run(
        "screen", "--chr", "both.chr", "--nametable", "zero.nam", "--palette-file", "ram.pal",
        "--oam", "frame.oam", "--sprite-size", size, *tables, "--scale", 1, "-o", "drawn.png",
    )  # fmt: skip
    assert (status, stderr) == (0, "")
    return pixels(folder / "drawn.png")


def expected_screen(indices, x, y):
    screen = np.full((240, 256), BUILT_IN[BACKDROP], np.uint32)
    height, width = indices.shape
    view = screen[y : y + height, x : x + width]
    view[indices >= 0] = BUILT_IN[indices[indices >= 0]]
    return screen


@pytest.mark.parametrize("size", [8, 16])
def test_a_picture_to_files_and_back_to_the_screen_pixel_for_pixel(here, size):
    indices = character(1)
    save(here / "hero.png", indices)
    status, out, stderr = run("sprites", "hero.png", "--size", size, "--format", "bin")
    assert (status, stderr) == (0, "")
    assert re.fullmatch(
        r"wrote hero.chr, hero.pal, hero.bin: 1 frame, \d+ sprites, \d+ tiles\n", out
    )
    assert len((here / "hero.chr").read_bytes()) == 4096
    assert len((here / "hero.pal").read_bytes()) == 16
    (sprites,) = frames_of((here / "hero.bin").read_bytes())
    for x, y in [(0, 1), (120, 100), (232, 212)]:
        screen = draw_frame(here, "hero", sprites, x, y, size)
        np.testing.assert_array_equal(screen, expected_screen(indices, x, y))


def test_every_format_holds_the_same_bytes(here):
    save(here / "a.png", character(2))
    save(here / "b.png", character(3))
    written = {}
    for kind, suffix in [("bin", "bin"), ("c", "h"), ("asm", "s"), ("json", "json")]:
        status, _, stderr = run("sprites", "a.png", "b.png", "--origin", "-3,-4", "--format", kind)
        assert (status, stderr) == (0, "")
        written[kind] = (here / f"a.{suffix}").read_bytes()
    frames = frames_of(written["bin"])
    assert len(frames) == 2
    header = written["c"].decode()
    arrays = re.findall(r"const unsigned char a_(\d)\[\] = \{(.*?)\};", header, re.S)
    assert [int(n) for n, _ in arrays] == [0, 1]
    from_c = b"".join(
        bytes(int(v, 0) for v in body.replace(",", " ").split()) for _, body in arrays
    )
    assert from_c == written["bin"]
    assembler = written["asm"].decode()
    from_asm = bytes(
        int(v.replace("$", "0x"), 0)
        for line in re.findall(r"\.byte (.*)", assembler)
        for v in line.split(", ")
    )
    assert from_asm == written["bin"]
    assert "a_0:" in assembler and "a_1:" in assembler
    document = json.loads(written["json"])
    assert document["size"] == 8 and document["palette"] == list((here / "a.pal").read_bytes())
    assert document["pattern_table"] == "a.chr"
    for frame, sprites in zip(document["frames"], frames, strict=True):
        for named, (dx, dy, tile, attributes) in zip(frame, sprites, strict=True):
            assert (named["x"], named["y"], named["tile"], named["attributes"]) == (
                dx, dy, tile, attributes,
            )  # fmt: skip
            assert named["palette"] == attributes & 3
            assert named["flips"] == {
                "horizontal": bool(attributes & 0x40),
                "vertical": bool(attributes & 0x80),
            }


def test_a_sheet_of_frames_shares_tiles(here):
    body = character(4, 16, 16, (0x16, 0x27, 0x30))
    sheet = np.full((16, 48), -1)
    sheet[:, :16], sheet[:, 32:] = body, body[:, ::-1]  # the middle frame is clear
    save(here / "walk.png", np.kron(sheet, np.ones((2, 2), int)))
    status, out, stderr = run(
        "sprites", "walk.png", "--frames", "16x16", "--scale", 2, "--format", "bin"
    )
    assert (status, stderr) == (0, "")
    assert ": 2 frames," in out
    first, second = frames_of((here / "walk.bin").read_bytes())
    for sprites, frame in ((first, body), (second, body[:, ::-1])):
        np.testing.assert_array_equal(
            draw_frame(here, "walk", sprites, 50, 60), expected_screen(frame, 50, 60)
        )


def test_palettes_given_as_entries_or_a_file(here):
    save(here / "p.png", [[0x16, 0x27]])
    ram = "0F,30,27,16,0F,0F,0F,0F,0F,0F,0F,0F,0F,0F,0F,0F"
    status, _, stderr = run("sprites", "p.png", "--palette", ram)
    assert (status, stderr) == (0, "")
    assert (here / "p.pal").read_bytes().hex(",").upper() == ram
    (here / "ram32.pal").write_bytes(bytes(16) + bytes.fromhex(ram.replace(",", "")))
    status, _, stderr = run("sprites", "p.png", "-o", "q", "--palette", "ram32.pal")
    assert (status, stderr) == (0, "")
    assert (here / "q.pal").read_bytes() == (here / "p.pal").read_bytes()


@pytest.mark.parametrize(
    ("indices", "arguments", "words"),
    [
        (np.tile([0x16] + [-1] * 8, (8, 9)), [], "'c.png': scanlines 0 to 7 need 9 sprites"),
        ([list(range(1, 14))], [], "'c.png': the picture has 13 colours"),
        ([[0x16]], ["--origin", "200,0"], "dx=-200 dy=0 from the origin (200, 0)"),
        ([[0x16]], ["--origin", "128,0"], "an x offset of -128 cannot be written"),
        ([[0x16]], ["-o", "-"], "not standard output"),
        ([[0x16]], ["--frames", "3x3"], "not a grid of 3 x 3 frames"),
        ([[-1]], ["--frames", "1x1"], "every frame is entirely clear"),
        ([[0x16]], ["--palette", "0F,16"], "--palette: a palette is 16 hexadecimal entries"),
    ],
)
def test_refusals_are_one_line_and_write_nothing(here, indices, arguments, words):
    save(here / "c.png", indices)
    status, out, stderr = run("sprites", "c.png", *arguments)
    assert status == 2 and out == ""
    assert stderr.count("\n") == 1 and words in stderr, stderr
    assert leftovers(here, "c.png") == []


def test_errors_mark_the_crowded_scanlines_and_the_extra_colours(here):
    crowded = np.tile([0x16] + [-1] * 8, (8, 9))
    save(here / "c.png", crowded)
    status, _, stderr = run("sprites", "c.png", "--errors", "marks.png")
    assert status == 2 and stderr.endswith("; marked in marks.png\n")
    marked = pixels(here / "marks.png")
    assert marked.shape == (24, 243)
    assert marked[1, 4] == 0xFFFF00FF  # a clear pixel of a crowded scanline
    assert marked[1, 1] == BUILT_IN[0x16]
    colors = np.array([list(range(1, 14))])
    save(here / "d.png", colors)
    status, _, stderr = run("sprites", "d.png", "--errors", "more.png")
    assert status == 2
    marked = pixels(here / "more.png")
    assert marked[0, 36] == 0xFF00FFFF and marked[1, 37] == 0xFF000000  # the 13th colour
    assert marked[1, 34] == BUILT_IN[12]


@pytest.mark.parametrize(
    ("indices", "arguments", "status"),
    [
        pytest.param(character(5, colors=(0x16, 0x30)), [], 0, id="a character"),
        pytest.param(
            character(6, colors=(0x0F, 0x16, 0x30)),
            ["--format", "json", "--size", "16", "--origin", "-3,-4"],
            0,
            id="options",
        ),
        pytest.param(np.tile([0x16] + [-1] * 8, (8, 9)), [], 2, id="a refusal"),
    ],
)
def test_a_png_into_a_metasprite_loads_nothing_heavy(here, indices, arguments, status):
    # As for palimar nametable: NumPy and Pillow would take longer than the rest together.
    # (Ranking the palette choices of four colours or more, on a frame larger than 16 x 16,
    # loads NumPy.)
    from test_startup import SLOW_IMPORTS, heavy_modules_loaded

    save(here / "small.png", indices)
    done, _, loaded = heavy_modules_loaded(["sprites", "small.png", *arguments], here, SLOW_IMPORTS)
    assert (done, loaded) == (status, [])
