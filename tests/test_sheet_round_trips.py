"""Sheets drawn by palimar sheet, then saved again as paint programs and Pillow save them, read
back by palimar chr: each reads back exactly as the model of reading says, or is refused in one
line with every file as it was; under --into the ROM is compared byte for byte."""

import re

import ines_images
import numpy as np
import pytest
import sheet_model
import sheet_reading_model
import tiles_model
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st
from hypothesis_profiles import cases_scaled
from model import PALETTE as MASTER
from test_chr_command import run, snapshot

from palimar.formats.sheet_image import rgba_keys

Image = pytest.importorskip("PIL.Image")
PngInfo = pytest.importorskip("PIL.PngImagePlugin").PngInfo

MASTER_RGB = [color & 0xFFFFFF for color in MASTER]

# The words of palimar chr's refusal for each kind the model gives; "needs" is checked by the
# options that the refusal names.
REFUSAL_WORDS = {
    "converted": "which cannot hold",
    "same colour": "are both colour",
    "size": "not the size of a sheet of",
    "no room": "more than the",
    "fit": "do not fit in the",
    "dropped": "past the",
    "sides": "the image is",
    "block": "is not one colour",
    "count": "the image holds",
    "colours": "more than four colours",
    "colour": "none of the palette's colours",
}


def options_named(message):
    """The options that a refusal asks to be given, by name: {"scale", "at", ...}."""
    give = re.search(r": give ((?:--[a-z]+ \S+ ?)+)$", message.strip())
    return set() if give is None else set(re.findall(r"--([a-z]+) ", give[1] + " "))


PALETTES = st.one_of(
    st.sampled_from([(0x0F, 0x30, 0x16, 0x2A), (0x0F, 0x0D, 0x10, 0x30), (0x0F, 0x00, 0x10, 0x30)]),
    st.tuples(*[st.integers(0, 0x3F)] * 4),
)

# How the sheet is saved again: None keeps palimar's own file.
MODES = [None, "P", "P adaptive", "RGB", "RGBA", "L", "LA", "1"]


@st.composite
def round_trips(draw):
    tiles = draw(st.integers(1, 24))
    into = draw(st.sampled_from([None, "iNES 1.0", "NES 2.0"]))
    chr_banks = draw(st.integers(1, 2)) if into else 1
    chr_size = 8192 * chr_banks
    # Where the tiles are drawn from; an offset past a tile's start now and then.
    offset = draw(st.integers(0, chr_size // 16 - tiles)) * 16 + draw(st.sampled_from([0, 0, 0, 5]))
    offset = min(offset, chr_size - 16 * tiles)
    bank = draw(st.sampled_from([None, offset // 8192]))
    if offset % 8192 + 16 * tiles > 8192:
        bank = None  # tiles that reach into the next bank are no part of one bank
    change = draw(st.sampled_from([None, None, "enlarge", "crop", "reorder", "clear"]))
    # Clear pixels are kept by the modes with alpha only.
    mode = draw(st.sampled_from([None, "RGBA", "LA"] if change == "clear" else MODES))
    return {
        "seed": draw(st.integers(0, 2**32 - 1)),
        "tiles": tiles,
        "into": into,
        "chr_size": chr_size,
        "bank": bank,
        "offset": offset - 8192 * (bank or 0),
        "palette": draw(PALETTES),
        "scale": draw(st.integers(1, 2)),
        "columns": draw(st.integers(1, 6)),
        "layout": draw(st.sampled_from(["8x8", "8x16"])),
        "mode": mode,
        "text": draw(st.booleans()),
        "change": change,
        "crop": draw(st.tuples(st.floats(0, 1), st.floats(0, 1))),
        "options": draw(
            st.sets(st.sampled_from(["scale", "layout", "tiles", "at", "bank", "auto"]))
        ),
    }


def rom_image(kind, chr_rom, seed):
    rng = np.random.default_rng(seed)
    units = len(chr_rom) // 8192
    head = ines_images.header(1, units) if kind == "iNES 1.0" else ines_images.nes2(1, units)
    return head + rng.bytes(16384) + chr_rom + b"after the CHR ROM"


def saved_again(path, case, rng):
    """The sheet at ``path`` saved again by Pillow as the case says: in another mode, with its
    text or without, enlarged, cropped, its palette reordered or its backdrop partly clear."""
    with Image.open(path) as sheet:
        sheet.load()
        text = dict(sheet.text)
        image = sheet.copy()
    mode, change = case["mode"], case["change"]
    if change == "reorder" and mode in (None, "P"):
        order = rng.permutation(4)
        palette = np.array(image.getpalette()[:12], np.uint8).reshape(4, 3)[order]
        indices = np.argsort(order).astype(np.uint8)[np.asarray(image)]
        image = Image.fromarray(indices, "P")
        image.putpalette(palette.reshape(-1).tolist())
    if change == "clear":
        rgba = np.array(image.convert("RGBA"))
        backdrop = (np.asarray(image) == 0) & (rng.random(rgba.shape[:2]) < 0.5)
        rgba[backdrop] = [*rng.integers(0, 256, 3), 0]
        image = Image.fromarray(rgba, "RGBA")
    if change == "enlarge":
        image = image.resize((image.width * 2, image.height * 2), Image.Resampling.NEAREST)
    if change == "crop":
        left, top = (
            int(side * share) for side, share in zip(image.size, case["crop"], strict=True)
        )
        image = image.crop((left // 2, top // 2, max(left, 1), max(top, 1)))
    if mode == "P adaptive":
        image = image.convert("RGB").convert("P", palette=Image.Palette.ADAPTIVE, colors=4)
    elif mode is not None and image.mode != mode:
        image = image.convert(mode)
    if mode is None and change is None:
        return  # palimar's own file, as it was written
    info = PngInfo()
    for key, value in text.items() if case["text"] else ():
        info.add_text(key, value)
    image.save(path, pnginfo=info)


def facts(path):
    """What the model of reading is told of an image file."""
    with Image.open(path) as image:
        image.load()
        found = {
            "pixels": rgba_keys(np.asarray(image.convert("RGBA"))).tolist(),
            "mode": image.mode,
            "text": dict(getattr(image, "text", {})),
        }
        if image.mode == "P":
            found["indices"] = np.asarray(image).tolist()
            palette = image.getpalette() or []
            found["entries"] = [
                int.from_bytes(bytes(palette[n : n + 3]), "big") for n in range(0, len(palette), 3)
            ]
    return found


def chr_options(case):
    """The options given to palimar chr: the true values of those the case names."""
    options, argv = {}, []
    factor = 2 if case["change"] == "enlarge" else 1
    true = {
        "scale": case["scale"] * factor,
        "layout": case["layout"],
        "tiles": case["tiles"],
        "at": ((case["bank"] or 0) * 8192 + case["offset"]) // 16,
    }
    for name in ("scale", "layout", "tiles"):
        if name in case["options"]:
            options[name] = true[name]
            argv += [f"--{name}", true[name]]
    if "auto" in case["options"]:
        options["palette"] = "auto"
        argv += ["--palette", "auto"]
    if case["into"] and "at" in case["options"]:
        options["at"] = true["at"]
        argv += ["--at", true["at"]]
    elif case["into"] and "bank" in case["options"]:  # the bank of the first tile drawn
        options["bank"] = true["at"] // 512
        argv += ["--bank", options["bank"]]
    return options, argv


def expected(case, found, options, rom_tiles):
    """The model's tiles (bytes) and where they go under --into, or its Refusal."""
    target = (rom_tiles, 0, rom_tiles) if case["into"] else None
    if target is not None and "bank" in options:
        low = 512 * options["bank"]
        target = (rom_tiles, low, min(rom_tiles, low + 512))
    try:
        numbers, first = sheet_reading_model.settle(found, options, MASTER_RGB, target)
    except sheet_reading_model.Refusal as refusal:
        return refusal, None
    return tiles_model.encode(numbers), first


ROUND_TRIPS = cases_scaled(0.05)
ROUND_TRIPS = settings(
    ROUND_TRIPS,
    suppress_health_check=[*ROUND_TRIPS.suppress_health_check, HealthCheck.function_scoped_fixture],
)


@ROUND_TRIPS
@given(round_trips())
def test_a_sheet_saved_again_reads_back_exactly_or_not_at_all(tmp_path_factory, capsys, case):
    folder = tmp_path_factory.mktemp("round-trip")
    rng = np.random.default_rng(case["seed"])
    chr_data = rng.bytes(case["chr_size"])
    source = folder / ("game.nes" if case["into"] else "bank.chr")
    source.write_bytes(rom_image(case["into"], chr_data, 1) if case["into"] else chr_data)
    argv = ["sheet", source, "-o", folder / "s.png", "--tiles", case["tiles"]]
    argv += ["--offset", case["offset"], "--scale", case["scale"], "--columns", case["columns"]]
    argv += ["--layout", case["layout"], "--palette", ",".join(f"{i:02X}" for i in case["palette"])]
    argv += [] if case["bank"] is None else ["--bank", case["bank"]]
    status, out, _ = run(argv, capsys)
    assert status == 0
    merged = len({MASTER_RGB[index] for index in case["palette"]}) < 4
    assert ("a paint program may merge them" in out) == merged
    with Image.open(folder / "s.png") as drawn:
        place = sheet_model.recorded_place(case["bank"], case["offset"])
        assert {key: drawn.text[key] for key in place} == place
        assert ("palimar:first-tile" in drawn.text) == ("palimar:first-tile" in place)
    saved_again(folder / "s.png", case, rng)

    target = folder / "into.nes"
    rom = rom_image(case["into"] or "iNES 1.0", rng.bytes(case["chr_size"]), 2)
    target.write_bytes(rom)
    options, argv = chr_options(case)
    argv = ["chr", folder / "s.png", *argv]
    argv += ["--into", target] if case["into"] else ["-o", folder / "back.chr"]
    found = facts(folder / "s.png")
    want, first = expected(case, found, options, case["chr_size"] // 16)
    before = snapshot(folder)
    status, out, err = run(argv, capsys)

    event(f"refused: {want.args[0]}" if isinstance(want, Exception) else "read")
    if isinstance(want, sheet_reading_model.Refusal):
        assert status == 2 and err.count("\n") == 1, (want, err)
        if want.args[0] == "needs":
            assert options_named(err) == want.args[1], (want, err)
        else:
            assert REFUSAL_WORDS[want.args[0]] in err and not options_named(err), (want, err)
        assert snapshot(folder) == before
        return
    assert (status, err) == (0, ""), (want, err)
    start = (case["bank"] or 0) * 8192 + case["offset"]
    drawn_tiles = chr_data[start : start + 16 * case["tiles"]]
    if case["into"]:
        begin = len(rom) - len(b"after the CHR ROM") - case["chr_size"] + 16 * first
        assert target.read_bytes() == rom[:begin] + want + rom[begin + len(want) :]
    else:
        assert (folder / "back.chr").read_bytes() == want
    # What the model reads is what was drawn, unless the picture itself was changed: cut, its
    # numbers no longer in its indices, or numbered by brightness.
    renumbered = not case["text"] and (case["change"] == "reorder" or case["mode"] == "P adaptive")
    if case["change"] != "crop" and not renumbered and "auto" not in case["options"]:
        assert want[: len(drawn_tiles)] == drawn_tiles
        assert not any(want[len(drawn_tiles) :])  # the grid's blank cells, where counted
    assert re.match(r"wrote ", out)
