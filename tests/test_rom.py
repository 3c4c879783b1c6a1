"""palimar rom: ROMs run in the emulator cynes, whose frames are what render_screen draws of the
same data; the layout as an independent reader of headers and palimar's other commands read
it; the command's refusals."""

import subprocess
import sys

import numpy as np
import pytest
import rom_layout_model
from rom_emulator import (
    SETTLE,
    cynes,
    emulator,
    expected,
    frames_of,
    master_palette_of,
    oam_of,
    rgb,
    runs,
    shown,
)
from test_nametable_command import DISTINCT
from test_sheet import leftovers, run

import palimar
from palimar import import_screens, render_screen
from palimar.formats import ines
from palimar.formats.metasprite_table import pack_frames, unpack_frames
from palimar.rom import PROGRAM_BYTES, RomError, RomSprites, build_rom

Image = pytest.importorskip("PIL.Image")
PngInfo = pytest.importorskip("PIL.PngImagePlugin").PngInfo
BUTTONS = {"A": cynes.NES_INPUT_A, "Start": cynes.NES_INPUT_START}


@pytest.fixture(scope="session")
def master(tmp_path_factory):
    return master_palette_of(tmp_path_factory.mktemp("palette"))


@pytest.fixture
def here(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def pictures(seed, count, tiles=150):
    """Random scenes drawn by render_screen, all from one pattern table so that they fit one
    together: each tile row either one tile throughout (runs for the run-length format) or
    random tiles, four palettes of distinct colours."""
    rng = np.random.default_rng(seed)
    pattern_table = rng.integers(0, 256, tiles * 16, dtype=np.uint8).tobytes()
    pattern_table += bytes(4096 - len(pattern_table))
    drawn = []
    for _ in range(count):
        rows = []
        for _ in range(30):
            if rng.random() < 0.3:
                rows.append(np.full(32, rng.integers(0, tiles), np.uint8))
            else:
                rows.append(rng.integers(0, tiles, 32, dtype=np.uint8))
        attributes = rng.integers(0, 256, 64, dtype=np.uint8).tobytes()
        colors = rng.choice(DISTINCT, 13, replace=False)
        palette = bytes(
            int(value) for k in range(4) for value in (colors[0], *colors[1 + 3 * k : 4 + 3 * k])
        )
        nametable = np.concatenate(rows).tobytes() + attributes
        drawn.append(render_screen(pattern_table, nametable, palette))
    return drawn


def imported(seed, count):
    """The pattern table and (nametable, palette) of each random scene, imported together."""
    data = import_screens(pictures(seed, count))
    return bytes(data[0].pattern_table), [(d.nametable, d.palette) for d in data]


def metasprite(seed, frames=3, size=8, at=(128, 120)):
    """Random frames of up to 24 sprites each, all on the screen at ``at`` and at most eight
    on a scanline; tiles of 8 x 16 sprites from the table at $1000 (bit 0 set)."""
    rng = np.random.default_rng(seed)
    table = []
    for _ in range(frames):
        lines = np.zeros(240, int)
        sprites = []
        for _ in range(rng.integers(1, 25)):
            dx, dy = int(rng.integers(-80, 80)), int(rng.integers(-80, 80))
            top = at[1] + dy
            if not (0 <= at[0] + dx <= 255 and 1 <= top <= 239):
                continue
            covered = slice(top, min(top + size, 240))
            if lines[covered].max(initial=0) >= 8:
                continue
            lines[covered] += 1
            tile = int(rng.integers(0, 256)) | (size == 16)
            sprites.append((dx, dy, tile, int(rng.integers(0, 256)) & 0xE3))
        table.append(sprites)
    return RomSprites(
        table,
        rng.integers(0, 256, 4096, dtype=np.uint8).tobytes(),
        bytes(int(value) for value in rng.choice(DISTINCT, 16)),
        size,
    )


def screen_pictures(pattern_table, screens, master):
    return {index: expected(pattern_table, screen, master) for index, screen in enumerate(screens)}


# --- screens ----------------------------------------------------------------------------------


@pytest.mark.parametrize("packed", [False, True], ids=["nametables", "rle"])
@pytest.mark.parametrize(("count", "prg_units"), [(1, 1), (3, 1), (24, 2)])
def test_each_screen_shows_from_its_first_frame_and_a_press_steps_to_the_next(
    tmp_path, master, packed, count, prg_units
):
    pattern_table, screens = imported(count, count)
    rom = build_rom(pattern_table, screens, rle_nametables=packed)
    assert rom.image[4] == prg_units  # 24 random screens need NROM-256, packed or not
    nes = emulator(rom.image, tmp_path)
    wanted = screen_pictures(pattern_table, screens, master)
    # The frame of power-on, before the program runs, is the emulator's own.
    first = shown(frames_of(nes, SETTLE + 4)[1:], wanted)
    assert first[-5:] == [0] * 5 and set(first) <= {0, None}
    for step in range(1, count + 2):  # round to the first screen again
        button = ("A", "Start")[step % 2]
        nes.controller = BUTTONS[button]
        # Held for many frames, the button moves on by one screen.
        seen = shown(frames_of(nes, 3 * SETTLE), wanted)
        nes.controller = 0
        seen += shown(frames_of(nes, 3), wanted)
        screen = step % count if count > 1 else 0
        assert seen[-SETTLE:] == [screen] * SETTLE, (step, button)
        if count > 1:
            # The screen before, frames of one colour, then the next.
            assert [value for value, _ in runs(seen)] in ([step - 1, None, screen],
                                                          [None, screen]), seen  # fmt: skip
        else:
            assert set(seen) == {0}
    assert not nes.has_crashed


@pytest.mark.parametrize("packed", [False, True], ids=["nametables", "rle"])
def test_each_screen_shows_for_its_screen_time(tmp_path, master, packed):
    pattern_table, screens = imported(7, 3)
    rom = build_rom(pattern_table, screens, screen_time=5, rle_nametables=packed)
    nes = emulator(rom.image, tmp_path)
    wanted = screen_pictures(pattern_table, screens, master)
    seen = runs(shown(frames_of(nes, 80)[1:], wanted))
    shows = [(value, length) for value, length in seen if value is not None][1:-1]
    assert [value for value, _ in shows] == [(1 + k) % 3 for k in range(len(shows))]
    assert {length for _, length in shows} == {5}
    assert max(length for value, length in seen[1:] if value is None) <= 2


def test_a_pattern_table_beyond_the_nametables_tiles_is_the_one_the_console_reads(tmp_path, master):
    """Tiles 0 to 255 all in use: the bank's whole first table reaches the PPU."""
    rng = np.random.default_rng(3)
    pattern_table = rng.integers(0, 256, 4096, dtype=np.uint8).tobytes()
    nametable = bytes(range(256)) * 3 + bytes(192) + bytes(64)
    screen = (nametable, bytes([0x0F, 0x16, 0x2A, 0x30] * 4))
    nes = emulator(build_rom(pattern_table, [screen]).image, tmp_path)
    nes.step(SETTLE)
    assert np.array_equal(nes.step(1), expected(pattern_table, screen, master))


# --- the metasprite ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("size", "frame_time", "at", "packed"),
    [(8, 3, (128, 120), False), (16, 4, (60, 200), True), (8, 1, (200, 40), False)],
)
def test_the_metasprite_steps_through_its_frames(tmp_path, master, size, frame_time, at, packed):
    pattern_table, screens = imported(size + frame_time, 1)
    sprites = metasprite(frame_time, frames=4, size=size, at=at)
    rom = build_rom(
        pattern_table, screens, sprites, at=at, frame_time=frame_time, rle_nametables=packed
    )
    nes = emulator(rom.image, tmp_path)
    wanted = {
        frame: expected(pattern_table, screens[0], master, sprites, frame, at)
        for frame in range(len(sprites.frames))
    }
    seen = shown(frames_of(nes, SETTLE + 40)[1:], wanted)
    steps = runs(value for value in seen if value is not None)
    assert [value for value, _ in steps] == [k % 4 for k in range(len(steps))]
    assert {length for _, length in steps[:-1]} == {frame_time}
    assert None not in seen[SETTLE:]


def test_one_frame_stays_and_the_unused_sprites_are_hidden(tmp_path, master):
    pattern_table, screens = imported(5, 1)
    sprites = metasprite(5, frames=1)
    nes = emulator(build_rom(pattern_table, screens, sprites).image, tmp_path)
    nes.step(SETTLE)
    picture = expected(pattern_table, screens[0], master, sprites)
    assert all(np.array_equal(frame, picture) for frame in frames_of(nes, 20))


def test_sixty_four_sprites_in_one_frame(tmp_path, master):
    sprite_list = [(8 * (k % 8) - 32, 9 * (k // 8) - 40, k, k % 4) for k in range(64)]
    sprites = metasprite(9)._replace(frames=[sprite_list, sprite_list[:1]])
    pattern_table, screens = imported(9, 1)
    nes = emulator(build_rom(pattern_table, screens, sprites, frame_time=2).image, tmp_path)
    wanted = {k: expected(pattern_table, screens[0], master, sprites, k) for k in (0, 1)}
    assert set(shown(frames_of(nes, SETTLE + 12)[1:], wanted)[SETTLE:]) == {0, 1}


# --- the layout, as others read it ------------------------------------------------------------


def test_the_image_is_nrom_as_an_independent_reader_and_palimar_read_it(here):
    ines_parser = pytest.importorskip("ines_parser")
    pattern_table, screens = imported(11, 2)
    sprites = metasprite(11)
    image = build_rom(pattern_table, screens, sprites).image
    header = ines_parser.parse_ines_header(image[:16])
    assert (header.mapper, header.prg_rom_size, header.chr_rom_size) == (0, 16384, 8192)
    assert not header.has_trainer and not header.has_battery
    assert "horizontal" in str(header.mirroring).lower()
    layout = ines.read_layout(image)
    assert image[layout.chr_offset :] == pattern_table + sprites.pattern_table
    assert len(image) == layout.end

    (here / "show.nes").write_bytes(image)
    nametable, palette = screens[0]
    (here / "one.nam").write_bytes(nametable)
    (here / "one.pal").write_bytes(palette)
    assert run("screen", "--chr", "show.nes", "--nametable", "one.nam", "--palette-file",
               "one.pal", "--scale", 1, "-o", "back.png")[0] == 0  # fmt: skip
    with Image.open("back.png") as back:
        assert np.array_equal(
            np.asarray(back.convert("RGB")), expected(pattern_table, screens[0], None)
        )
    assert run("sheet", "show.nes", "-o", "sheet.png")[0] == 0
    # Edited tiles go back into the ROM's CHR bank; PRG ROM stays as it was.
    with Image.open("sheet.png") as sheet:
        edited = np.asarray(sheet.convert("RGB")).copy()
        chunks = PngInfo()
        for key, value in sheet.text.items():
            chunks.add_text(key, value)
    edited[:16, :16] = edited[16:32, 16:32]
    Image.fromarray(edited).save("edited.png", pnginfo=chunks)
    status, _, stderr = run("chr", "edited.png", "--into", "show.nes")
    assert (status, stderr) == (0, ""), stderr
    changed = (here / "show.nes").read_bytes()
    assert changed[: layout.chr_offset] == image[: layout.chr_offset]
    assert changed[layout.chr_offset :] != image[layout.chr_offset :]


@pytest.mark.parametrize("seed", range(12))
def test_the_layout_is_the_one_the_documentation_gives(seed):
    rng = np.random.default_rng(seed)
    count = int(rng.integers(1, 20))
    pattern_table, screens = imported(100 + seed, count)
    sprites = None if seed % 3 == 0 else metasprite(seed, int(rng.integers(1, 6)), 8 << seed % 2)
    options = {
        "at": (128, 120),
        "frame_time": int(rng.integers(1, 256)),
        "screen_time": int(rng.integers(0, 65536)),
        "rle_nametables": bool(seed % 2),
    }
    rom = build_rom(pattern_table, screens, sprites, **options)
    found = rom_layout_model.read(rom.image)
    assert found.screens == [(bytes(n), bytes(p)) for n, p in screens]
    assert (found.packed, found.screen_time, found.at) == (
        options["rle_nametables"],
        options["screen_time"],
        options["at"],
    )
    assert found.prg_units == (1 if rom.data_bytes <= 15 * 1024 else 2)
    assert found.chr[:4096] == pattern_table
    if sprites is None:
        assert (found.frames, found.chr[4096:]) == ([], bytes(4096))
    else:
        assert found.frames == [list(frame) for frame in sprites.frames]
        assert (found.frame_time, found.tall) == (options["frame_time"], sprites.size == 16)
        assert (found.sprite_palette, found.chr[4096:]) == (sprites.palette, sprites.pattern_table)


def test_the_program_fills_the_last_kilobyte_and_the_vectors_point_into_it():
    image = build_rom(*imported(12, 1)).image
    program = image[16 + 16384 - PROGRAM_BYTES : 16 + 16384]
    vectors = [int.from_bytes(program[k : k + 2], "little") for k in range(1018, 1024, 2)]
    assert all(0xFC00 <= vector < 0xFFFA for vector in vectors)
    assert image[16] == 1  # one screen at $8000


# --- the command ------------------------------------------------------------------------------


def save(path, picture):
    Image.fromarray(rgb(picture)).save(path)


def test_images_become_a_rom_that_shows_them(here, master):
    drawn = pictures(21, 2)
    for index, picture in enumerate(drawn):
        save(f"screen{index}.png", picture)
    status, stdout, stderr = run(
        "rom", "screen0.png", "screen1.png", "--rle", "--screen-time", 6, "-o", "show.nes"
    )
    assert (status, stderr) == (0, "")
    assert stdout.startswith("wrote show.nes: NROM-128, 2 screens;")
    data = import_screens(drawn)
    wanted = screen_pictures(
        data[0].pattern_table, [(d.nametable, d.palette) for d in data], master
    )
    nes = cynes.NES("show.nes")
    seen = shown(frames_of(nes, 40)[1:], wanted)
    assert {0, 1} <= set(seen)


def test_the_files_of_palimar_nametable_and_sprites_become_the_same_rom(here):
    drawn = pictures(22, 2)
    for index, picture in enumerate(drawn):
        save(f"screen{index}.png", picture)
    assert run("nametable", "screen0.png", "screen1.png", "-o", "art")[0] == 0
    sprites = metasprite(22, size=16)
    (here / "hero.chr").write_bytes(sprites.pattern_table)
    (here / "hero.pal").write_bytes(sprites.palette)
    (here / "hero.bin").write_bytes(pack_frames(sprites.frames))
    status, _, stderr = run(
        "rom", "--chr", "art.chr", "--nametable", "screen0.nam", "screen1.nam",
        "--palette-file", "screen0.pal", "screen1.pal", "--metasprite", "hero",
        "--sprite-size", 16, "--at", "100,90", "-o", "files.nes",
    )  # fmt: skip
    assert (status, stderr) == (0, "")
    data = import_screens(drawn)
    wanted = build_rom(
        data[0].pattern_table,
        [(d.nametable, d.palette) for d in data],
        sprites._replace(frames=unpack_frames(pack_frames(sprites.frames))),
        at=(100, 90),
    )
    assert (here / "files.nes").read_bytes() == wanted.image
    # To standard output, and rebuilt over the ROM it wrote.
    one = ["--chr", "art.chr", "--nametable", "screen0.nam"]
    written = subprocess.run(
        [sys.executable, "-m", "palimar", "rom", *one, "-o", "-"], capture_output=True, check=True
    ).stdout
    assert run("rom", *one, "-o", "files.nes")[0] == 0
    assert (here / "files.nes").read_bytes() == written
    assert leftovers(here, "files.nes") == sorted(
        ["art.chr", "hero.bin", "hero.chr", "hero.pal"]
        + [f"screen{k}.{kind}" for k in (0, 1) for kind in ("nam", "pal", "png")]
    )


def sprite_pictures(sprites, at, box):
    """Each frame of ``sprites`` drawn at ``at`` by render_screen and cut to ``box`` (left,
    top, width, height), transparent where no sprite has a colour."""
    left, top, width, height = box
    drawn = []
    for frame in range(len(sprites.frames)):
        picture = render_screen(
            bytes(4096) + sprites.pattern_table, bytes(1024),
            bytes([0x0F]) * 16 + sprites.palette, oam_of(sprites, frame, at),
            sprite_table=1, sprite_size=sprites.size,
        )[top : top + height, left : left + width]  # fmt: skip
        rgba = np.dstack([rgb(picture), np.where(picture == picture[0, 0], 0, 255)])
        drawn.append(rgba.astype(np.uint8))
    return drawn


def shown_oam(metasprite, at):
    """The OAM the ROM shows of an imported frame: 8 x 16 sprites' tiles with bit 0 set, as
    the ROM's sprite tiles are at $1000."""
    oam = bytearray(metasprite.oam(*at))
    if metasprite.size == 16:
        oam[1::4] = bytes(tile | 1 for tile in oam[1::4])
    return bytes(oam)


@pytest.mark.parametrize("size", [8, 16])
@pytest.mark.parametrize("sheet", [False, True], ids=["--sprites", "--sprite-frames"])
def test_pictures_of_frames_become_the_metasprite_the_import_gives(here, master, sheet, size):
    at = (128, 120)
    drawn = metasprite(23, frames=3, size=size)
    sprites = drawn._replace(
        frames=[
            [s for s in frame if abs(s[0]) < 24 and abs(s[1]) < 24] or [(0, 0, 1, 0)]
            for frame in drawn.frames
        ],  # fmt: skip
        palette=bytes([0x0F, 0x16, 0x2A, 0x30] * 4),
    )
    frames = sprite_pictures(sprites, at, (96, 88, 64, 64))
    if sheet:
        Image.fromarray(np.hstack(frames), "RGBA").save("sheet.png")
        options = ["--sprite-frames", "sheet.png", "64x64"]
    else:
        for index, frame in enumerate(frames):
            Image.fromarray(frame, "RGBA").save(f"frame{index}.png")
        options = ["--sprites", *(f"frame{index}.png" for index in range(3))]
    pattern_table, screens = imported(23, 1)
    (here / "screen.chr").write_bytes(pattern_table)
    (here / "screen.nam").write_bytes(screens[0][0])
    (here / "screen.pal").write_bytes(screens[0][1])
    status, _, stderr = run(
        "rom", "--chr", "screen.chr", "--nametable", "screen.nam", "--palette-file",
        "screen.pal", *options, "--origin", "32,32", "--at", "128,120", "--frame-time", 2,
        "--sprite-size", size, "-o", "drawn.nes",
    )  # fmt: skip
    assert (status, stderr) == (0, "")
    metasprites = palimar.import_metasprites(
        [Image.fromarray(frame, "RGBA") for frame in frames], origin=(32, 32), size=size
    )
    if size == 16:  # the import numbers tiles as of $0000, which the ROM mends
        assert all(tile % 2 == 0 for m in metasprites for _, _, tile, _ in m.sprites)
    wanted = {}
    for index, imported_frame in enumerate(metasprites):
        picture = render_screen(
            pattern_table + bytes(imported_frame.pattern_table), screens[0][0],
            screens[0][1] + bytes(imported_frame.palette), shown_oam(imported_frame, at),
            sprite_table=1, sprite_size=size, master_palette=master,
        )  # fmt: skip
        wanted[index] = rgb(picture)
    nes = cynes.NES("drawn.nes")
    # Frames drawn alike (the first two here) are told apart by none: each shows as the first.
    distinct = {min(k for k in wanted if np.array_equal(wanted[k], p)) for p in wanted.values()}
    assert set(shown(frames_of(nes, SETTLE + 12)[1:], wanted)[SETTLE:]) == distinct


def test_the_import_options_reach_the_import_of_sprites(here):
    """A sheet drawn at scale 2 on an opaque colour (--sprite-scale, --transparent) and cut
    into 8 x 16 frames becomes the ROM of the same frames drawn plainly, clear where no
    sprite draws."""
    sprites = metasprite(26, frames=2, size=16)
    sprites = sprites._replace(
        frames=[[s for s in frame if abs(s[0]) < 12 and abs(s[1]) < 8] or [(0, 0, 1, 0)]
                for frame in sprites.frames],
        palette=bytes([0x0F, 0x16, 0x2A, 0x30] * 4),
    )  # fmt: skip
    plain = sprite_pictures(sprites, (128, 120), (112, 104, 32, 32))
    magenta = np.array([255, 0, 255, 255], np.uint8)
    sheet = np.hstack([np.where(f[..., 3:] == 0, magenta, f) for f in plain])
    Image.fromarray(sheet.repeat(2, 0).repeat(2, 1)[..., :3], "RGB").save("sheet.png")
    pattern_table, screens = imported(26, 1)
    (here / "screen.chr").write_bytes(pattern_table)
    (here / "screen.nam").write_bytes(screens[0][0])
    status, _, stderr = run(
        "rom", "--chr", "screen.chr", "--nametable", "screen.nam", "--sprite-frames",
        "sheet.png", "32x32", "--sprite-size", 16, "--origin", "16,16", "--transparent",
        "FF00FF", "--sprite-scale", 2, "-o", "sheet.nes",
    )  # fmt: skip
    assert (status, stderr) == (0, "")
    metasprites = palimar.import_metasprites(
        [Image.fromarray(frame, "RGBA") for frame in plain], size=16, origin=(16, 16)
    )
    wanted = RomSprites(
        [m.sprites for m in metasprites], metasprites[0].pattern_table, metasprites[0].palette, 16
    )
    grey = (screens[0][0], bytes([0x0F, 0x00, 0x10, 0x30] * 4))
    assert (here / "sheet.nes").read_bytes() == build_rom(pattern_table, [grey], wanted).image


def test_refusals_are_one_line_and_write_nothing(here):
    pattern_table, screens = imported(24, 1)
    (here / "screen.chr").write_bytes(pattern_table)
    (here / "screen.nam").write_bytes(screens[0][0])
    (here / "two.nam").write_bytes(screens[0][0] * 2)
    many = [(bytes(np.random.default_rng(k).integers(0, 200, 1024, dtype=np.uint8)),
             bytes(16)) for k in range(31)]  # fmt: skip
    with pytest.raises(RomError, match=r"takes 32,\d+ bytes of PRG ROM \(31 screens\), more than"
                       r" the 31,744"):  # fmt: skip
        build_rom(pattern_table, many)
    # Each: the frames, where the origin goes, and the words of the refusal.
    limits = {
        "65 sprites": ([[(0, 0, 0, 0)] * 65], (128, 120), "has 65 sprites: the console shows"),
        "9 on a line": (
            [[(8 * k - 40, 0, 0, 0) for k in range(9)]],
            (128, 120),
            "9 sprites on scanline 120",
        ),
        "off the left": ([[(-127, 0, 0, 0)]], (126, 120), "lies at x=-1 y=120"),
        "off the top": ([[(0, -120, 0, 0)]], (128, 120), "lies at x=128 y=0"),
        "off the bottom": ([[(0, 120, 0, 0)]], (128, 120), "lies at x=128 y=240"),
        "an offset of -128": ([[(-128, 0, 0, 0)]], (128, 120), "offsets are -127 to 127 across"),
        "no frames": ([], (128, 120), "has 0 frames"),
        "the origin off the screen": ([[(0, 0, 0, 0)]], (128, 256), "origin 128,256"),
    }
    for frames, at, words in limits.values():
        sprites = metasprite(24)._replace(frames=frames)
        with pytest.raises(RomError, match=words):
            build_rom(pattern_table, screens, sprites, at=at)
    commands = {
        "images and files": (["x.png", "--chr", "screen.chr"], "goes without images"),
        "no screens": ([], "no screens"),
        "no chr": (["--nametable", "screen.nam"], "--chr and --nametable are both needed"),
        "two nametables in one file": (
            ["--chr", "screen.chr", "--nametable", "two.nam"],
            "is 2,048 bytes: a screen of the ROM is one nametable",
        ),
        "two metasprites": (
            [
                "--chr",
                "screen.chr",
                "--nametable",
                "screen.nam",
                "--metasprite",
                "a",
                "--sprites",
                "b.png",
            ],
            "--sprites and --metasprite both give the metasprite",
        ),  # fmt: skip
        "missing metasprite": (
            ["--chr", "screen.chr", "--nametable", "screen.nam", "--metasprite", "gone"],
            "cannot read 'gone.chr'",
        ),
        "two standard inputs": (
            ["--chr", "-", "--nametable", "-"],
            "--chr and --nametable both read standard input",
        ),
        "a frame size that is not WxH": (
            ["--chr", "screen.chr", "--nametable", "screen.nam", "--sprite-frames", "s.png", "16"],
            "a frame's size is WxH in pixels, not '16'",
        ),
        "output over an input": (
            ["--chr", "screen.chr", "--nametable", "screen.nam", "-o", "screen.chr"],
            "'screen.chr' is read by this command",
        ),
    }
    for arguments, words in commands.values():
        status, stdout, stderr = run("rom", *arguments)
        assert status == 2 and words in stderr and stderr.count("\n") == 1, stderr
    (here / "cut.chr").write_bytes(bytes(4096))
    (here / "cut.pal").write_bytes(bytes(16))
    (here / "cut.bin").write_bytes(b"\x00\x00\x01")
    status, _, stderr = run("rom", "--chr", "screen.chr", "--nametable", "screen.nam",
                            "--metasprite", "cut")  # fmt: skip
    assert status == 2 and "ends inside frame 0" in stderr
    (here / "every.nam").write_bytes(bytes(range(256)) * 4)
    status, _, stderr = run("rom", "--chr", "screen.chr", "--nametable", "screen.nam",
                            "every.nam", "--rle")  # fmt: skip
    assert status == 2 and "'every.nam': the nametable of screen 1 cannot be packed" in stderr
    status, _, stderr = run("rom", "--chr", "screen.chr", "--nametable", *["screen.nam"] * 65)
    assert status == 2 and "65 screens: the ROM shows 1 to 64" in stderr
    assert not list(here.glob("*.nes"))


def test_more_tiles_than_a_pattern_table_are_refused_by_name(here):
    rng = np.random.default_rng(25)
    pattern_table = rng.integers(0, 256, 4096, dtype=np.uint8).tobytes()
    first = render_screen(pattern_table, bytes(range(256)) * 3 + bytes(256), bytes(range(16)))
    second = render_screen(pattern_table[::-1], bytes(range(256)) * 3 + bytes(256),
                           bytes(range(16)))  # fmt: skip
    save("first.png", first)
    save("second.png", second)
    status, _, stderr = run("rom", "first.png", "second.png")
    assert status == 2 and "256" in stderr and stderr.count("\n") == 1, stderr
    assert not list(here.glob("*.nes"))


def test_the_files_of_palimar_sprites_show_as_the_pictures_they_came_from(here):
    """8 x 16 sprites: the even tiles palimar sprites writes in NAME.bin are laid as the ROM
    lays an import's, so --metasprite NAME gives the ROM of --sprites."""
    sprites = metasprite(27, frames=2, size=16)._replace(
        palette=bytes([0x0F, 0x16, 0x2A, 0x30] * 4)
    )
    for index, frame in enumerate(sprite_pictures(sprites, (128, 120), (96, 88, 64, 64))):
        Image.fromarray(frame, "RGBA").save(f"frame{index}.png")
    frames = ["frame0.png", "frame1.png"]
    assert run("sprites", *frames, "--size", 16, "--format", "bin", "-o", "hero")[0] == 0
    screen = ["--chr", "screen.chr", "--nametable", "screen.nam", "--sprite-size", 16]
    pattern_table, screens = imported(27, 1)
    (here / "screen.chr").write_bytes(pattern_table)
    (here / "screen.nam").write_bytes(screens[0][0])
    assert run("rom", *screen, "--metasprite", "hero", "-o", "files.nes")[0] == 0
    assert run("rom", *screen, "--sprites", *frames, "-o", "pictures.nes")[0] == 0
    assert (here / "files.nes").read_bytes() == (here / "pictures.nes").read_bytes()


@pytest.mark.parametrize(
    ("picture", "options", "words"),
    [
        # Nine sprites side by side on one line: the ROM keeps the console's limit.
        ((1, 72), ["--sprites", "p.png"], "'p.png': "),
        ((8, 8), ["--sprite-frames", "p.png", "8x8", "--transparent", "FF00FF"],
         "'p.png': every frame is entirely clear"),
        ((8, 8), ["--sprites", "gone.png"], "'gone.png'"),
        ((8, 8), ["--sprites", "p.png", "--sprite-palette", "0F,16"], "--palette: "),
        ((8, 8), ["--sprites", "p.png", "--sprite-scale", 0], "--sprite-scale"),
    ],
    ids=["9 on a line", "a clear sheet", "a missing picture", "a short palette", "scale 0"],
)  # fmt: skip
def test_pictures_the_import_refuses_write_nothing(here, picture, options, words):
    colour = [255, 0, 255] if "--transparent" in options else [0x98, 0x96, 0x98]  # clear, or grey
    Image.fromarray(np.full((*picture, 3), colour, np.uint8), "RGB").save("p.png")
    pattern_table, screens = imported(28, 1)
    (here / "screen.chr").write_bytes(pattern_table)
    (here / "screen.nam").write_bytes(screens[0][0])
    status, _, stderr = run("rom", "--chr", "screen.chr", "--nametable", "screen.nam", *options)
    assert status == 2 and words in stderr and stderr.count("\n") == 1, stderr
    assert not list(here.glob("*.nes"))
