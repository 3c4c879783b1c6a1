"""Edited sheets whose text chunks were dropped, read back by palimar chr by following its
messages: every way of giving what a refusal names ends in a refusal that asks for nothing more,
with every file as it was, or in the original tiles with only the edited tile changed."""

import itertools
import re

import ines_images
import numpy as np
import pytest
from test_chr_command import run, snapshot

from palimar import decode_tiles, encode_tiles

Image = pytest.importorskip("PIL.Image")

PALETTE = "0F,16,2A,30"  # darkest first, so that --palette auto numbers them as drawn
CHR_TILES = 1024  # two banks of 8 KiB
EDIT = (33, 17)  # the pixel of a 1-pixel pencil, in the block at x 32, y 16


@pytest.fixture
def rom(tmp_path):
    """fake.nes, whose CHR ROM is noise but for a few blank tiles at the end of bank 1."""
    rng = np.random.default_rng(28)
    tiles = bytearray(rng.bytes(16 * CHR_TILES))
    tiles[-16 * 3 :] = bytes(16 * 3)
    path = tmp_path / "fake.nes"
    path.write_bytes(ines_images.header(1, CHR_TILES // 512) + rng.bytes(16384) + tiles)
    return path, bytes(tiles)


def edited_sheet(folder, rom, sheet_argv, pencil, saved_as, capsys):
    """A sheet that palimar sheet drew, a pixel or a whole block of it changed, then saved by
    Pillow without its text chunks: as it was (indexed), indexed with a palette of 256 entries
    as paint programs pad it, or RGB."""
    drawn = folder / "drawn.png"
    assert run(["sheet", rom, "-o", drawn, "--palette", PALETTE, *sheet_argv], capsys)[0] == 0
    with Image.open(drawn) as image:
        image.load()
        indices = np.array(image)
        palette = image.getpalette()
    x, y = EDIT
    x0, y0 = (x, y) if pencil == "pixel" else (x - x % 2, y - y % 2)
    number = (int(indices[y0, x0]) + 1) % 4
    indices[y0 : y + 1, x0 : x + 1] = number
    edited = Image.fromarray(indices, "P")
    edited.putpalette(palette + [0x55] * (768 - len(palette)) if saved_as == "P256" else palette)
    if saved_as == "RGB":
        edited = edited.convert("RGB")
    edited.save(folder / "edit.png")
    return folder / "edit.png", number


EDITED_TILE = {"8x8": 18, "8x16": 5}
"""The tile of the edited pixel, at its top left, in sheets of 16 columns at scale 2: the
third column, the second row of tiles (of 8x8 cells, or the lower tiles of 8x16 ones)."""


def expected_rom(rom_bytes, chr_tiles, first_tile, layout, number):
    """The ROM with the edited tile of a sheet drawn from ``first_tile`` changed."""
    numbers = decode_tiles(chr_tiles)
    numbers[first_tile + EDITED_TILE[layout], 0, 0] = number
    return rom_bytes[: -len(chr_tiles)] + encode_tiles(numbers)


def named(message):
    """The options a refusal names, each with the values it offers: [("--scale", ["2", "1"])]."""
    give = re.search(r": give ((?:--[a-z]+ \S+ ?)+)$", message.strip())
    if give is None:
        return []
    pairs = re.findall(r"(--[a-z]+) (\S+)", give[1])
    return [(option, values.split("|")) for option, values in pairs]


def follow(argv, truth, capsys, folder, outcomes, given=()):
    """Run ``argv`` with the options ``given``; where it is refused, follow its message every
    way: any of the options it names, each with any value it offers, or with what the user
    knows (``truth``, option: [value]) for a placeholder and for the layout (both layouts read
    the tiles of one grid, in two orders: which was drawn only the user can say). Collects
    {options given: (status, message)} in ``outcomes``."""
    key = frozenset(given)
    if key in outcomes:
        return
    before = snapshot(folder)
    status, _, err = run([*argv, *itertools.chain.from_iterable(given)], capsys)
    outcomes[key] = (status, err)
    if status == 0:
        return
    assert status == 2 and err.count("\n") == 1, err
    assert snapshot(folder) == before
    asked = named(err)
    assert not {option for option, _ in asked} & {option for option, _ in given}, err
    choices = [
        [None] + [(option, value) for value in truth.get(option, values)]
        for option, values in asked
    ]
    for choice in itertools.product(*choices):
        more = tuple(pair for pair in choice if pair is not None)
        if more:
            follow(argv, truth, capsys, folder, outcomes, (*given, *more))


SHEETS = {
    # the whole CHR ROM at scale 2, as the sheet command draws it by default
    "whole": ([], 0),
    "bank 1": (["--bank", "1"], 512),
    "bank 0 as 8x16": (["--bank", "0", "--layout", "8x16"], 0),
}


@pytest.mark.parametrize("saved_as", ["P", "P256", "RGB"])
@pytest.mark.parametrize("pencil", ["pixel", "block"])
@pytest.mark.parametrize("sheet", list(SHEETS))
def test_following_the_messages_keeps_every_tile(tmp_path, rom, capsys, sheet, pencil, saved_as):
    path, chr_tiles = rom
    rom_bytes = path.read_bytes()
    sheet_argv, first = SHEETS[sheet]
    image, number = edited_sheet(tmp_path, path, sheet_argv, pencil, saved_as, capsys)
    layout = "8x16" if "8x16" in sheet_argv else "8x8"
    tiles = (CHR_TILES - first) if sheet == "whole" else 512
    truth = {"--at": [str(first)], "--tiles": [str(tiles)], "--layout": [layout]}
    truth["--palette"] = [PALETTE, "auto"]
    outcomes = {}
    follow(["chr", image, "--into", path], truth, capsys, tmp_path, outcomes)
    written = {given: err for given, (status, err) in outcomes.items() if status == 0}
    # The first refusal named all that is needed: no later one names another option, and
    # one that was given all of them names nothing more.
    first_asked = {option for option, _ in named(outcomes[frozenset()][1])}
    for given, (_, err) in outcomes.items():
        asked = {option for option, _ in named(err)}
        assert asked <= first_asked, (given, err)
        assert not asked or not first_asked <= {option for option, _ in given}, (given, err)
    if pencil == "pixel":  # a block that is not one colour: no reading is exact
        assert written == {}
        assert "reads at scale 2 except the block at x=32 y=16" in outcomes[frozenset()][1]
        return
    assert written, outcomes
    for given in written:
        options = dict(given)
        assert options.get("--layout", layout) == layout and options.get("--scale", "2") == "2"
    # Each way that wrote wrote the same, the edit alone: run the last once more to see it.
    path.write_bytes(rom_bytes)
    given = next(iter(written))
    argv = ["chr", image, "--into", path, *itertools.chain.from_iterable(given)]
    assert run(argv, capsys)[0] == 0
    assert path.read_bytes() == expected_rom(rom_bytes, chr_tiles, first, layout, number)


def test_the_sequence_of_a_new_user_ends_refused(tmp_path, rom, capsys):
    """Each command that, before, ended in 1,024 tiles of garbage or a 64 KiB file from a 16 KiB
    bank: each is refused, and the ROM is as it was."""
    path, _ = rom
    image, _ = edited_sheet(tmp_path, path, [], "pixel", "P", capsys)
    before = snapshot(tmp_path)
    steps = [
        ["--into", path],
        ["--into", path, "--layout", "8x8"],
        ["--into", path, "--layout", "8x8", "--at", "0"],
        ["--into", path, "--layout", "8x8", "--at", "0", "--tiles", "1024"],
        ["--into", path, "--scale", "1", "--layout", "8x8", "--at", "0", "--tiles", "1024"],
        ["--layout", "8x8"],
    ]
    for step in steps:
        status, out, err = run(["chr", image, *step], capsys)
        assert (status, out) == (2, "") and err.count("\n") == 1, (step, err)
        assert "x=32 y=16" in err or "past the 1,024 tiles" in err, (step, err)
    assert snapshot(tmp_path) == before
