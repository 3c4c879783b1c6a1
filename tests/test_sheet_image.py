"""Reading sheet images back into colour numbers: against the model, and the images refused."""

import io
import zlib

import numpy as np
import pytest
import sheet_model
import sheet_reading_model
import tiles_model
from hypothesis import given, note
from hypothesis import strategies as st
from hypothesis_profiles import cases_scaled

from palimar.formats.sheet_image import TRANSPARENT, ImageError, color_numbers, open_image

Image = pytest.importorskip("PIL.Image")

COLORS = [0x000000, 0x982220, 0x4CD020, 0xECEEEC]


def draw(numbers, colors, columns, scale=1, layout="8x8"):
    """The keys of a sheet of ``numbers`` (N, 8, 8), drawn by the model of sheets."""
    bank = tiles_model.encode(numbers.tolist())
    keys = np.asarray(colors, np.uint32)[sheet_model.sheet_numbers(bank, columns, layout)]
    return keys.repeat(scale, axis=0).repeat(scale, axis=1)


# The model's kinds of refusal, and the words of the reader's message for each.
REFUSAL_WORDS = {
    "sides": "the image is",
    "block": "is not one colour",
    "count": "the image holds",
    "colours": "more than four colours",
    "colour": "none of the palette's colours",
}


def refusal_of(call):
    try:
        return call()
    except (ImageError, sheet_reading_model.Refusal) as error:
        return error


rgb = st.integers(0, 0xFFFFFF)
sheets = st.builds(
    dict,
    # Colour numbers from one drawn byte string, two bits a byte: a choice a tile rather than a
    # choice a pixel keeps each case cheap to generate.
    numbers=st.integers(1, 8).flatmap(
        lambda n: st.binary(min_size=64 * n, max_size=64 * n).map(
            lambda data: [b & 3 for b in data]
        )
    ),
    colors=st.lists(rgb, min_size=4, max_size=4, unique=True),
    columns=st.integers(1, 5),
    scale=st.integers(1, 3),
    layout=st.sampled_from(["8x8", "8x16"]),
)


@cases_scaled(0.3)
@given(sheets, st.data())
def test_reading_matches_the_model(sheet, data):
    """Sheets drawn exactly, then spoilt at a few pixels or read with other settings."""
    numbers = np.array(sheet["numbers"], np.uint8).reshape(-1, 8, 8)
    if data.draw(st.booleans(), label="transparent backdrop"):
        sheet["colors"][0] = TRANSPARENT
    keys = draw(numbers, sheet["colors"], sheet["columns"], sheet["scale"], sheet["layout"])
    for _ in range(data.draw(st.integers(0, 2), label="spoilt pixels")):
        y = data.draw(st.integers(0, keys.shape[0] - 1))
        x = data.draw(st.integers(0, keys.shape[1] - 1))
        keys[y, x] = data.draw(st.sampled_from([*sheet["colors"], 0x123456, TRANSPARENT]))
    palettes = [None, COLORS] + ([sheet["colors"]] if TRANSPARENT not in sheet["colors"] else [])
    palette = data.draw(st.sampled_from(palettes), label="palette")
    scale = data.draw(st.sampled_from([sheet["scale"], 1, 2]), label="scale")
    layout = data.draw(st.sampled_from([sheet["layout"], "8x8"]), label="layout")
    tiles = data.draw(st.none() | st.integers(0, len(numbers) + 2), label="tiles")
    got = refusal_of(lambda: color_numbers(keys, palette, scale, layout, tiles))
    expected = refusal_of(
        lambda: sheet_reading_model.read(keys.tolist(), palette, scale, layout, tiles)
    )
    note(f"got {got!r}, expected {expected!r}")
    if isinstance(expected, sheet_reading_model.Refusal):
        kind, x, y = expected.args
        assert isinstance(got, ImageError) and REFUSAL_WORDS[kind] in str(got)
        if x is not None:
            assert f"x {x}, y {y}" in str(got)
    else:
        assert got.tolist() == expected


@cases_scaled(0.1)
@given(sheets)
def test_a_drawn_sheet_reads_back_exactly(sheet):
    numbers = np.array(sheet["numbers"], np.uint8).reshape(-1, 8, 8)
    keys = draw(numbers, sheet["colors"], sheet["columns"], sheet["scale"], sheet["layout"])
    got = color_numbers(keys, sheet["colors"], sheet["scale"], sheet["layout"], len(numbers))
    np.testing.assert_array_equal(got, numbers)


@pytest.mark.parametrize(
    "colors, auto_numbers",
    [
        # white, black, mid grey, dark grey
        ([0xFFFFFF, 0x000000, 0x808080, 0x404040], [3, 0, 2, 1]),
        # green is lighter than red, red than blue
        ([0x00FF00, 0xFF0000, 0x0000FF, 0x000000], [3, 2, 1, 0]),
        # 0B0100 and 000022 have the same luma, 3876: the lower RGB value comes first
        ([0x0B0100, 0x000022, 0xFFFFFF, 0x000000], [2, 1, 3, 0]),
        # two colours only: numbers 0 and 1
        ([0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000], [1, 0, 1, 0]),
        # transparent is colour number 0; the three others follow from 1
        ([0xFFFFFF, TRANSPARENT, 0x202020, 0x000000], [3, 0, 2, 1]),
    ],
)
def test_auto_numbers_colours_darkest_first(colors, auto_numbers):
    numbers = np.arange(4, dtype=np.uint8).repeat(16).reshape(1, 8, 8)
    got = color_numbers(draw(numbers, colors, 1), None)
    np.testing.assert_array_equal(got, np.array(auto_numbers, np.uint8)[numbers])


def png_bytes(image, **options):
    buffer = io.BytesIO()
    image.save(buffer, format=options.pop("format", "PNG"), **options)
    return buffer.getvalue()


def chunk(kind, body):
    return len(body).to_bytes(4, "big") + kind + body + zlib.crc32(kind + body).to_bytes(4, "big")


def huge_png(width, height):
    """A PNG header that claims a size, with no pixel data behind it."""
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IEND", b"")


def noise(mode, size, seed=0):
    rng = np.random.default_rng(seed)
    return Image.frombytes("L", size, rng.bytes(size[0] * size[1])).convert(mode)


def indexed_with_alpha():
    image = Image.new("P", (8, 8))
    image.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    image.putdata([(x + y) % 4 for y in range(8) for x in range(8)])
    return png_bytes(image, transparency=bytes([0, 255, 255, 128]))


@pytest.mark.parametrize(
    "contents, message",
    [
        (b"", "not an image"),
        (b"NES\x1a" + bytes(60), "not an image"),
        (huge_png(10_000, 10_000), "more than the 67108864 read"),
        (huge_png(20_000, 20_000), "not a readable image"),  # Pillow's own limit comes first
        (png_bytes(noise("RGB", (32, 32)))[:1500], "damaged image data"),
        (png_bytes(Image.new("I;16", (8, 8))), "mode, I;16, has no exact 8-bit colours"),
        (png_bytes(Image.new("I", (8, 8)), format="TIFF"), "mode, I, has no exact"),
        (png_bytes(Image.new("CMYK", (8, 8)), format="TIFF"), "mode, CMYK, has no exact"),
        (png_bytes(Image.new("F", (8, 8)), format="TIFF"), "mode, F, has no exact"),
    ],
    ids=[
        "empty",
        "a ROM",
        "too large",
        "larger than Pillow reads",
        "truncated",
        "16-bit grey",
        "32-bit grey",
        "CMYK",
        "floats",
    ],
)
def test_images_refused(tmp_path, contents, message):
    path = tmp_path / "sheet.png"
    path.write_bytes(contents)
    with pytest.raises(ImageError, match=message) as refusal:
        open_image(str(path))
    assert "\n" not in str(refusal.value)


@pytest.mark.parametrize(
    "contents, keys",
    [
        (png_bytes(Image.new("L", (8, 8), 0x80)), 0x808080),
        (png_bytes(Image.new("1", (8, 8), 1)), 0xFFFFFF),
        (png_bytes(Image.new("LA", (8, 8), (0x40, 0))), TRANSPARENT),
        (png_bytes(Image.new("RGBA", (8, 8), (1, 2, 3, 1))), 0x010203),  # only alpha 0 counts
        (png_bytes(Image.new("RGBA", (8, 8), (1, 2, 3, 0))), TRANSPARENT),
        (png_bytes(Image.new("RGB", (8, 8), (1, 2, 3)), format="BMP"), 0x010203),
        (indexed_with_alpha(), [TRANSPARENT, 0xFF0000, 0x00FF00, 0x0000FF]),
    ],
    ids=["grey", "bilevel", "grey with alpha", "faint", "clear", "BMP", "indexed with alpha"],
)
def test_modes_read_as_rgb_with_alpha_0_transparent(tmp_path, contents, keys):
    path = tmp_path / "sheet.png"
    path.write_bytes(contents)
    got = open_image(str(path)).keys
    if isinstance(keys, list):
        keys = np.array(keys, np.uint32)[np.add.outer(np.arange(8), np.arange(8)) % 4]
    np.testing.assert_array_equal(got, np.broadcast_to(np.uint32(keys), (8, 8)))


MODES = ["1", "L", "LA", "P", "RGB", "RGBA", "I;16"]


@cases_scaled(0.3)
@given(
    mode=st.sampled_from(MODES),
    size=st.tuples(st.integers(1, 40), st.integers(1, 40)),
    seed=st.integers(0, 2**32 - 1),
    damage=st.sampled_from(["cut", "flip", "none"]),
    where=st.floats(0, 1),
)
def test_damaged_images_are_refused_in_one_line(tmp_path_factory, mode, size, seed, damage, where):
    """Whatever happens to the file, the reader gives keys or one ImageError, nothing else."""
    rng = np.random.default_rng(seed)
    contents = bytearray(png_bytes(noise(mode, size, seed)))
    place = int(where * (len(contents) - 1))
    if damage == "cut":
        contents = contents[:place]
    elif damage == "flip":
        contents[place] ^= 1 << int(rng.integers(8))
    path = tmp_path_factory.mktemp("damaged") / "sheet.png"
    path.write_bytes(bytes(contents))
    try:
        keys = open_image(str(path)).keys
    except ImageError as error:
        assert "\n" not in str(error)
    else:
        assert keys.shape == (size[1], size[0]) and keys.dtype == np.uint32
