"""PNG pixels read without NumPy or Pillow, against Pillow's own reading: every colour type and
depth read, every row filter, odd widths, tRNS; and None, with its reason, for every file that
is not read here, a decompression bomb among them."""

import io
import struct
import subprocess
import sys
import types
import warnings
import zlib

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import cases_scaled

from palimar import _png
from palimar.formats import png_pixels
from palimar.formats.png import write_picture, write_png
from palimar.formats.png_chunks import SIGNATURE
from palimar.formats.png_pixels import PngPixels, read_png

Image = pytest.importorskip("PIL.Image")

GREY, RGB, PALETTE, GREY_ALPHA, RGBA = 0, 2, 3, 4, 6
CHANNELS = {GREY: 1, RGB: 3, PALETTE: 1, GREY_ALPHA: 2, RGBA: 4}
ENOUGH = 1 << 30
WIDTHS = (1, 2, 3, 7, 13)  # most end a row inside a byte at depths under 8


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def assemble(chunks):
    return SIGNATURE + b"".join(chunk(kind, body) for kind, body in chunks)


def ihdr(width, height, depth, colour_type, interlace=0):
    return struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)


def image_chunks(width, height, depth, colour_type, scanlines, plte=None, trns=None):
    """The chunks of a PNG of these scanlines, filter bytes and all."""
    chunks = [(b"IHDR", ihdr(width, height, depth, colour_type))]
    chunks += [
        (kind, body) for kind, body in ((b"PLTE", plte), (b"tRNS", trns)) if body is not None
    ]
    return [*chunks, (b"IDAT", zlib.compress(scanlines)), (b"IEND", b"")]


def paeth(left, up, corner):
    estimate = left + up - corner
    distances = [abs(estimate - left), abs(estimate - up), abs(estimate - corner)]
    return (left, up, corner)[distances.index(min(distances))]


PREDICTIONS = {
    0: lambda left, up, corner: 0,
    1: lambda left, up, corner: left,
    2: lambda left, up, corner: up,
    3: lambda left, up, corner: (left + up) // 2,
    4: paeth,
}
"""What each row filter predicts a byte from: the byte a pixel to its left, the one above it,
and the one above that (0 off the picture)."""


def filtered(rows, step, filters):
    """The scanlines of ``rows`` of samples, each row under its filter, ``step`` the bytes of
    a pixel."""
    lines, above = bytearray(), bytes(len(rows[0]))
    for row, kind in zip(rows, filters, strict=True):
        lines.append(kind)
        for i, value in enumerate(row):
            left, corner = (row[i - step], above[i - step]) if i >= step else (0, 0)
            lines.append((value - PREDICTIONS[kind](left, above[i], corner)) & 0xFF)
        above = row
    return bytes(lines)


def pillow_pixels(data):
    """Pillow's RGBA pixels of the file as native 0xAARRGGBB words."""
    with Image.open(io.BytesIO(data)) as image:
        rgba = np.asarray(image.convert("RGBA")).astype(np.uint32)
    words = rgba[..., 3] << 24 | rgba[..., 0] << 16 | rgba[..., 1] << 8 | rgba[..., 2]
    return words.astype(np.uint32).tobytes()


def assert_read_as_pillow_reads(data):
    read = png_pixels.png_pixels(data, ENOUGH)
    assert isinstance(read, PngPixels), read
    with Image.open(io.BytesIO(data)) as image:
        assert (read.width, read.height) == image.size
    assert read.pixels == pillow_pixels(data)
    return np.frombuffer(read.pixels, np.uint32)


def packed_rows(rng, width, height, depth, entries):
    """Rows of random samples below ``entries``, packed at ``depth`` bits; the bits that pad a
    row out to a byte take any value."""
    per_byte = 8 // depth
    row_bytes = -(-width * depth // 8)
    samples = rng.integers(0, entries, (height, row_bytes * per_byte))
    samples[:, width:] = rng.integers(0, 1 << depth, (height, samples.shape[1] - width))
    shifts = depth * np.arange(per_byte - 1, -1, -1)
    packed = (samples.reshape(height, row_bytes, per_byte) << shifts).sum(axis=2)
    return [bytes(row) for row in packed.astype(np.uint8)]


KINDS = [
    *((GREY, depth, transparent) for depth in (1, 2, 4, 8) for transparent in (False, True)),
    (GREY_ALPHA, 8, False),
    (RGB, 8, False),
    (RGB, 8, True),
    (RGBA, 8, False),
    *((PALETTE, depth, transparent) for depth in (1, 2, 4, 8) for transparent in (False, True)),
]
KIND_NAMES = {GREY: "grey", RGB: "RGB", PALETTE: "palette", GREY_ALPHA: "grey+alpha", RGBA: "RGBA"}


def random_image(rng, width, height, colour_type, depth, transparent, filters, levels):
    """A PNG of random samples of one kind, below ``levels`` where they are bytes, its rows
    under the filters given; with a tRNS chunk whose transparent colour (for grey and RGB) is
    one that the picture holds."""
    plte = trns = None
    if colour_type == PALETTE:
        entries = int(rng.integers(1, min(1 << depth, levels) + 1))
        rows = packed_rows(rng, width, height, depth, entries)
        plte = rng.bytes(3 * entries)
        trns = rng.bytes(int(rng.integers(0, entries + 1))) if transparent else None
    elif depth < 8:
        rows = packed_rows(rng, width, height, depth, 1 << depth)
    else:
        samples = rng.integers(0, levels, (height, width * CHANNELS[colour_type]), np.uint8)
        rows = [bytes(row) for row in samples]
    if transparent and colour_type == GREY:
        if depth in (2, 4):  # of these only a transparent 0 is read (NOT_READ has the others)
            rows[0] = b"\0" + rows[0][1:]
        trns = struct.pack(">H", rows[0][0] >> (8 - depth))
    if transparent and colour_type == RGB:
        trns = b"".join(struct.pack(">H", value) for value in rows[0][:3])
    step = max(1, CHANNELS[colour_type] * depth // 8)
    scanlines = filtered(rows, step, filters)
    return assemble(image_chunks(width, height, depth, colour_type, scanlines, plte, trns))


@pytest.mark.parametrize(
    ("colour_type", "depth", "transparent"),
    KINDS,
    ids=[f"{KIND_NAMES[c]} {d}{' tRNS' if t else ''}" for c, d, t in KINDS],
)
def test_every_kind_and_filter_reads_as_pillow_reads_it(colour_type, depth, transparent):
    rng = np.random.default_rng([colour_type, depth, transparent])
    for first, width in enumerate(WIDTHS):
        height = 6 + first
        # Each filter on the first row, whose row above is all zeros, and on the rows below;
        # bytes of any value, which the filters wrap around, and of four values, which make
        # ties of Paeth's predictions common.
        filters = [(first + y) % len(PREDICTIONS) for y in range(height)]
        levels = 4 if first % 2 else 256
        data = random_image(rng, width, height, colour_type, depth, transparent, filters, levels)
        pixels = assert_read_as_pillow_reads(data)
        if transparent and colour_type != PALETTE:
            assert (pixels >> 24 == 0).any()


@cases_scaled(0.1)
@given(
    kind=st.sampled_from(KINDS),
    width=st.integers(1, 40),
    height=st.integers(1, 8),
    levels=st.sampled_from([4, 256]),
    seed=st.integers(0, 2**32 - 1),
)
def test_generated_images_read_as_pillow_reads_them(kind, width, height, levels, seed):
    rng = np.random.default_rng(seed)
    filters = rng.integers(0, len(PREDICTIONS), height).tolist()
    assert_read_as_pillow_reads(random_image(rng, width, height, *kind, filters, levels))


def pillow_file(image, **options):
    file = io.BytesIO()
    image.save(file, "PNG", **options)
    return file.getvalue()


def pillow_files():
    rng = np.random.default_rng(7)
    screen = rng.integers(0, 256, (240, 256, 3), np.uint8)
    screen[:, 100:] = screen[:, :1]  # runs, which Pillow's filters and zlib take differently
    rgb = Image.fromarray(screen, "RGB")
    indexed = rgb.quantize(13)
    transparent_grey = Image.fromarray(screen[..., 0], "L")
    return {
        "RGB screen": pillow_file(rgb),
        "RGBA": pillow_file(Image.fromarray(rng.integers(0, 256, (9, 31, 4), np.uint8), "RGBA")),
        "grey": pillow_file(rgb.convert("L")),
        "grey+alpha": pillow_file(rgb.convert("LA")),
        "1 bit": pillow_file(rgb.convert("1")),
        "palette": pillow_file(indexed),
        "palette of 4 bits": pillow_file(indexed, bits=4),
        "palette of 2 bits": pillow_file(rgb.quantize(4), bits=2),
        "palette, optimized": pillow_file(indexed, optimize=True),
        "palette, transparent entries": pillow_file(indexed, transparency=bytes(range(0, 130, 10))),
        "palette, one transparent entry": pillow_file(indexed, transparency=3),
        "grey, transparent": pillow_file(transparent_grey, transparency=int(screen[0, 0, 0])),
        "RGB, transparent": pillow_file(rgb, transparency=tuple(int(v) for v in screen[0, 0])),
    }


PILLOW_FILES = pillow_files()


@pytest.mark.parametrize("name", PILLOW_FILES)
def test_pillows_own_files_read_as_pillow_reads_them(name):
    assert_read_as_pillow_reads(PILLOW_FILES[name])


def palimar_files():
    rng = np.random.default_rng(11)
    few = rng.choice(1 << 24, 4).astype(np.uint32) | 0xFF000000
    many = rng.integers(0, 1 << 24, (240, 256), dtype=np.uint32) | 0xFF000000
    sheet, screen, rgb = io.BytesIO(), io.BytesIO(), io.BytesIO()
    # Several IDAT chunks, as one zlib stream in pieces: rows that repeat take the Up filter.
    write_png(sheet, rng.integers(0, 4, (300, 7), np.uint8), few.tolist(), scale=3)
    write_picture(screen, few[rng.integers(0, 4, (240, 256))], {"palimar:palette-ram": "0F"})
    write_picture(rgb, many)
    return {"sheet": sheet.getvalue(), "screen": screen.getvalue(), "RGB": rgb.getvalue()}


@pytest.mark.parametrize("name", ["sheet", "screen", "RGB"])
def test_the_packages_own_files_read_as_pillow_reads_them(name):
    assert_read_as_pillow_reads(palimar_files()[name])


def grey_image(width=5, height=4, depth=8, trns=None, plte=None, **changes):
    """Chunks of a small grey image, a field of IHDR changed by name."""
    fields = {"width": width, "height": height, "depth": depth, "colour_type": GREY}
    fields |= changes
    rows = -(-fields["width"] * fields["depth"] * CHANNELS.get(fields["colour_type"], 1) // 8)
    scanlines = bytes((rows + 1) * fields["height"])
    return image_chunks(*fields.values(), scanlines, plte, trns)


def replaced(chunks, kind, body):
    return [(name, body if name == kind else old) for name, old in chunks]


def inserted(chunks, before, *new):
    place = next(i for i, (kind, _) in enumerate(chunks) if kind == before)
    return [*chunks[:place], *new, *chunks[place:]]


def palette_image(indices, entries, depth=8, trns=None):
    """Chunks of a one-row palette image of these indices, in a PLTE of black entries."""
    per_byte = 8 // depth
    padded = [*indices, *[0] * (-len(indices) % per_byte)]
    row = bytes(
        sum(index << depth * (per_byte - 1 - k) for k, index in enumerate(padded[i : i + per_byte]))
        for i in range(0, len(padded), per_byte)
    )
    return image_chunks(len(indices), 1, depth, PALETTE, b"\0" + row, bytes(3 * entries), trns)


def idat_in_two(chunks, *between):
    """The chunks with IDAT's data cut into two IDAT chunks, ``between`` them."""
    ((place, body),) = [(i, body) for i, (kind, body) in enumerate(chunks) if kind == b"IDAT"]
    return [
        *chunks[:place],
        (b"IDAT", body[:4]),
        *between,
        (b"IDAT", body[4:]),
        *chunks[place + 1 :],
    ]


def damaged_crc(chunks, kind):
    data = bytearray(assemble(chunks))
    place = data.index(kind) + 4
    data[place] ^= 0x01  # the body's first byte
    return bytes(data)


RGB_IMAGE = image_chunks(2, 1, 8, RGB, bytes(7))
SCREEN = assemble(image_chunks(256, 240, 8, RGB, bytes(240 * 769)))
SYNC_FLUSHED = zlib.compressobj()
UNENDED = SYNC_FLUSHED.compress(bytes(7)) + SYNC_FLUSHED.flush(zlib.Z_SYNC_FLUSH)  # no last block

NOT_READ = {
    # Not a PNG, or not whole.
    "a GIF": (b"GIF89a" + SCREEN[6:], png_pixels.NOT_A_PNG),
    "cut inside IDAT": (SCREEN[: SCREEN.index(b"IDAT") + 20], png_pixels.NO_IEND),
    "cut before IEND": (SCREEN[:-12], png_pixels.NO_IEND),
    "cut inside IEND's CRC": (SCREEN[:-1], png_pixels.NO_IEND),
    "a damaged IDAT": (damaged_crc(grey_image(), b"IDAT"), png_pixels.BAD_CRC),
    "a damaged text chunk": (
        damaged_crc(inserted(grey_image(), b"IEND", (b"tEXt", b"a\0b")), b"tEXt"),
        png_pixels.BAD_CRC,
    ),
    # Chunks out of place.
    "no IHDR first": (assemble([(b"tEXt", b"a\0b"), *grey_image()]), png_pixels.NOT_IHDR_FIRST),
    "two IHDRs": (
        assemble(inserted(grey_image(), b"IDAT", grey_image()[0])),
        png_pixels.OUT_OF_ORDER,
    ),
    "tRNS before PLTE": (
        assemble(
            [
                (b"IHDR", ihdr(1, 1, 8, PALETTE)),
                (b"tRNS", b"\0"),
                (b"PLTE", bytes(3)),
                (b"IDAT", zlib.compress(bytes(2))),
                (b"IEND", b""),
            ]
        ),
        png_pixels.OUT_OF_ORDER,
    ),
    "a PLTE after IDAT": (
        assemble(inserted(palette_image([0], 1), b"IEND", (b"PLTE", bytes(3)))),
        png_pixels.OUT_OF_ORDER,
    ),
    "IDAT chunks apart": (
        assemble(idat_in_two(RGB_IMAGE, (b"tEXt", b"a\0b"))),
        png_pixels.OUT_OF_ORDER,
    ),
    "no IDAT": (assemble(grey_image()[:1] + grey_image()[2:]), png_pixels.NO_IDAT),
    "an unknown critical chunk": (
        assemble(inserted(grey_image(), b"IDAT", (b"ZZZZ", b""))),
        png_pixels.UNKNOWN_CRITICAL,
    ),
    # Headers of kinds not read.
    "IHDR of 12 bytes": (
        assemble(replaced(grey_image(), b"IHDR", ihdr(5, 4, 8, 0)[:12])),
        "IHDR is not 13 bytes",
    ),
    "no width": (assemble(grey_image(width=0)), "a width or height of 0"),
    "a height past 2^31 - 1": (
        assemble(replaced(grey_image(), b"IHDR", ihdr(5, 1 << 31, 8, GREY))),
        "a width or height of 0",
    ),
    "colour type 5": (assemble(grey_image(colour_type=5)), "not a PNG colour type"),
    "grey of 3 bits": (assemble(grey_image(depth=3)), "a bit depth that its colour type"),
    "RGB of 4 bits": (assemble(grey_image(depth=4, colour_type=RGB)), "a bit depth that its"),
    "a palette of 16 bits": (assemble(grey_image(depth=16, colour_type=3)), "a bit depth that"),
    "16-bit grey": (assemble(grey_image(depth=16)), "16-bit samples"),
    "16-bit RGBA": (assemble(grey_image(depth=16, colour_type=RGBA)), "16-bit samples"),
    "interlaced": (
        assemble(replaced(grey_image(), b"IHDR", ihdr(5, 4, 8, 0, interlace=1))),
        "interlaced",
    ),
    "filter method 1": (
        assemble(replaced(grey_image(), b"IHDR", ihdr(5, 4, 8, 0)[:11] + b"\1\0")),
        "a compression or filter method other than 0",
    ),
    # Colours and transparency not read.
    "no PLTE": (assemble(grey_image(colour_type=PALETTE)), "a PLTE chunk missing"),
    "a PLTE of grey": (assemble(grey_image(plte=bytes(6))), "a PLTE chunk"),
    "a PLTE of half an entry": (
        assemble(replaced(palette_image([0], 1), b"PLTE", bytes(4))),
        "a PLTE chunk",
    ),
    "a PLTE past 256 entries": (assemble(palette_image([0], 257)), "a PLTE chunk"),
    "an index past PLTE": (assemble(palette_image([0, 1, 2, 3, 4], 4)), "an index past"),
    "an index of 2 bits past PLTE": (assemble(palette_image([0, 3], 2, depth=2)), "an index"),
    "more alphas than PLTE's entries": (
        assemble(palette_image([0], 2, trns=bytes(3))),
        "a tRNS chunk",
    ),
    "a tRNS of RGBA": (assemble(grey_image(colour_type=RGBA, trns=b"")), "a tRNS chunk"),
    "a tRNS of grey of 3 bytes": (assemble(grey_image(trns=bytes(3))), "a tRNS chunk"),
    "a transparent grey past 8 bits": (assemble(grey_image(trns=b"\1\0")), "a tRNS chunk"),
    "a transparent grey past 1 bit": (assemble(grey_image(depth=1, trns=b"\0\2")), "a tRNS chunk"),
    # Pillow matches these against grey widened to 8 bits, so no pixel of 2 would be clear.
    "a transparent grey 2 of 2 bits": (assemble(grey_image(depth=2, trns=b"\0\2")), "a tRNS chunk"),
    "a transparent grey 15 of 4 bits": (assemble(grey_image(depth=4, trns=b"\0\x0f")), "a tRNS"),
    "a transparent RGB past 8 bits": (
        assemble(image_chunks(2, 1, 8, RGB, bytes(7), trns=b"\1\0\0\0\0\0")),
        "a tRNS chunk",
    ),
    # Image data not read.
    "a filter byte of 5": (
        assemble(image_chunks(2, 1, 8, RGB, b"\5" + bytes(6))),
        "a row's filter type that is not 0 to 4",
    ),
    "a filter byte of 5 on the last row": (
        assemble(image_chunks(1, 3, 8, GREY, b"\0\0\4\0\5\0")),
        "a row's filter type",
    ),
    "a row too few": (assemble(image_chunks(2, 2, 8, RGB, bytes(7))), "inflated data that"),
    "a byte too few": (assemble(image_chunks(2, 1, 8, RGB, bytes(6))), "inflated data that"),
    "a byte too many": (assemble(image_chunks(2, 1, 8, RGB, bytes(8))), "inflated data that"),
    "data that do not inflate": (
        assemble(replaced(RGB_IMAGE, b"IDAT", b"not zlib")),
        png_pixels.NOT_INFLATED,
    ),
    "a zlib stream that does not end": (
        assemble(replaced(image_chunks(6, 1, 8, GREY, b""), b"IDAT", UNENDED)),
        png_pixels.UNENDED,
    ),
}


def before_idat(*new):
    return assemble(inserted(grey_image(), b"IDAT", *new))


def after_idat(*new):
    return assemble(inserted(grey_image(), b"IEND", *new))


def fctl(sequence, width=5, height=4):
    return struct.pack(">IIIIIHHBB", sequence, width, height, 0, 0, 1, 10, 0, 0)


BIG_TEXT = zlib.compress(bytes(png_pixels.TEXT_CHUNK_LIMIT + 1))
# Files whose pixels could be read here but that Pillow refuses: each is left to Pillow.
REFUSED_BY_PILLOW = {
    "a short pHYs": (before_idat((b"pHYs", bytes(8))), "a pHYs chunk shorter"),
    "a short gAMA": (before_idat((b"gAMA", bytes(3))), "a gAMA chunk shorter"),
    "an empty sRGB": (before_idat((b"sRGB", b"")), "a sRGB chunk shorter"),
    "a short cHRM": (before_idat((b"cHRM", bytes(31))), "a cHRM chunk shorter"),
    "a short gAMA after IDAT": (after_idat((b"gAMA", b"")), "a gAMA chunk shorter"),
    "a zTXt of method 1": (
        before_idat((b"zTXt", b"key\0\1" + zlib.compress(b"text"))),
        "a zTXt chunk compressed",
    ),
    "an iCCP of method 1": (before_idat((b"iCCP", b"icc\0\1")), "a iCCP chunk compressed"),
    "an iCCP without its method": (before_idat((b"iCCP", b"icc")), "a iCCP chunk compressed"),
    "a zTXt past Pillow's limit": (before_idat((b"zTXt", b"k\0\0" + BIG_TEXT)), "text past"),
    "an iTXt past Pillow's limit": (
        after_idat((b"iTXt", b"k\0\1\0en\0k\0" + BIG_TEXT)),
        "text past",
    ),
    "an iCCP past Pillow's limit": (before_idat((b"iCCP", b"icc\0\0" + BIG_TEXT)), "text past"),
    "text past Pillow's limit of all text": (
        before_idat(*[(b"zTXt", b"k\0\0" + zlib.compress(bytes(1 << 20)))] * 65),
        "text past",
    ),
    "a kind with a space": (before_idat((b"ab d", b"")), "a chunk kind that is not"),
    "an APNG whose first fcTL is out of sequence": (
        before_idat((b"acTL", struct.pack(">II", 1, 0)), (b"fcTL", fctl(1))),
        "an APNG",
    ),
    "an APNG whose first frame is larger than the image": (
        before_idat((b"acTL", struct.pack(">II", 1, 0)), (b"fcTL", fctl(0, width=6))),
        "an APNG",
    ),
}


@pytest.mark.parametrize("name", REFUSED_BY_PILLOW)
def test_what_pillow_refuses_is_left_to_it(name):
    data, reason = REFUSED_BY_PILLOW[name]
    with pytest.raises((OSError, ValueError)), Image.open(io.BytesIO(data)) as image:
        image.convert("RGBA")
    assert png_pixels.png_pixels(data, ENOUGH).startswith(reason)
    assert read_png(data, ENOUGH) is None


def test_the_neighbours_of_what_pillow_refuses_are_read():
    for data in [
        before_idat((b"pHYs", bytes(9)), (b"gAMA", bytes(4)), (b"sRGB", b"\0")),
        before_idat((b"cHRM", bytes(40)), (b"zTXt", b"key\0\0" + zlib.compress(b"text"))),
        before_idat((b"zTXt", b"no separator"), (b"zTXt", b"key\0"), (b"zTXt", b"k\0\0junk")),
        before_idat((b"iCCP", b"icc\0\0" + zlib.compress(bytes(100)))),
        after_idat((b"iTXt", b"k\0\1\1en\0k\0not deflated"), (b"iTXt", b"k\0\0\0en\0k\0t")),
        before_idat((b"zTXt", b"k\0\0" + zlib.compress(bytes(png_pixels.TEXT_CHUNK_LIMIT)))),
        before_idat((b"abCd", b"letters of both cases")),
    ]:
        assert_read_as_pillow_reads(data)
    # Pillow takes digits in a kind too, but PNG's kinds are letters: not read here.
    assert png_pixels.png_pixels(before_idat((b"a123", b"")), ENOUGH) == png_pixels.NOT_LETTERS


ANCILLARY_KINDS = [
    b"pHYs", b"gAMA", b"sRGB", b"cHRM", b"zTXt", b"iCCP", b"iTXt", b"tEXt", b"eXIf", b"tIME",
    b"acTL", b"fcTL", b"fdAT", b"zzZZ", b"a1b2", b"a_b_",
]  # fmt: skip


@cases_scaled(0.2)
@given(
    extra=st.lists(
        st.tuples(
            st.sampled_from(ANCILLARY_KINDS),
            st.one_of(
                st.binary(max_size=40),
                st.sampled_from([b"k\0\0", b"k\0\1", b"k\0\0\0en\0k\0"]).map(
                    lambda head: head + zlib.compress(b"text")
                ),
            ),
            st.booleans(),
        ),
        max_size=4,
    )
)
def test_ancillary_chunks_give_pillows_pixels_or_none(extra):
    """Whatever ancillary chunks a file has, before its image data or after: its pixels are
    read only where Pillow reads the same, and where Pillow refuses it, they are not."""
    chunks = grey_image()
    for kind, body, early in extra:
        chunks = inserted(chunks, b"IDAT" if early else b"IEND", (kind, body))
    data = assemble(chunks)
    read = read_png(data, ENOUGH)
    try:
        with warnings.catch_warnings():  # of animations Pillow shows only the first image of
            warnings.simplefilter("ignore")
            pixels = pillow_pixels(data)
    except Exception:  # any refusal of Pillow's
        assert read is None
        return
    assert read is None or read.pixels == pixels


@pytest.mark.parametrize("name", NOT_READ)
def test_kinds_not_read_give_none_for_their_reason(name):
    data, reason = NOT_READ[name]
    assert png_pixels.png_pixels(data, ENOUGH).startswith(reason)
    assert read_png(data, ENOUGH) is None


def test_what_is_nearly_refused_is_read():
    # The neighbours of the refusals above that are read all the same.
    for data in [
        assemble(inserted(grey_image(), b"IDAT", (b"zzZZ", b"an ancillary chunk"))),
        assemble(palette_image([0, 1, 3], 4, trns=bytes(4))),  # as many alphas as entries
        assemble(palette_image([0, 1, 3], 4, trns=b"")),
        assemble(inserted(RGB_IMAGE, b"IDAT", (b"PLTE", bytes(3)))),  # RGB's suggested colours
        assemble(idat_in_two(RGB_IMAGE)),
        # Bits past the last pixel of a row are no index, of any value.
        assemble(image_chunks(1, 1, 2, PALETTE, b"\0\x3f", bytes(3))),
        assemble(grey_image(depth=2, trns=b"\0\0")),
        assemble(grey_image(depth=1, trns=b"\0\1")),
        assemble(replaced(RGB_IMAGE, b"IDAT", zlib.compress(bytes(7)) + b"after the stream")),
        SCREEN + b"after IEND",
    ]:
        assert_read_as_pillow_reads(data)


def test_more_pixels_than_asked_for_are_not_read():
    data = assemble(grey_image(width=5, height=4))
    assert isinstance(png_pixels.png_pixels(data, 20), PngPixels)
    assert png_pixels.png_pixels(data, 19) == png_pixels.TOO_MANY_PIXELS


def test_a_decompression_bomb_is_not_inflated(monkeypatch):
    inflated = []

    class CountingInflater:
        """zlib's decompressor, counting the bytes that it gives out."""

        def __init__(self):
            self.inflater = zlib.decompressobj()

        def decompress(self, data, max_length=0):
            out = self.inflater.decompress(data, max_length)
            inflated.append(len(out))
            return out

        eof = property(lambda self: self.inflater.eof)

    bomb = zlib.compress(bytes(1 << 24), 9)  # 16 MiB of rows in a few KiB
    assert len(bomb) < 1 << 15
    data = assemble(replaced(grey_image(width=16, height=16), b"IDAT", bomb))
    counting = types.SimpleNamespace(
        decompressobj=CountingInflater, crc32=zlib.crc32, error=zlib.error
    )
    monkeypatch.setattr(png_pixels, "zlib", counting)
    assert png_pixels.png_pixels(data, ENOUGH).startswith("inflated data that")
    assert sum(inflated) == 16 * (1 + 16) + 1  # one byte past the rows


READ_IN_A_FRESH_PROCESS = """
import sys
from palimar.formats.png_pixels import read_png
read = read_png(open(sys.argv[1], "rb").read(), 1 << 20)
print(read.width, read.height, len(read.pixels), *sorted({"numpy", "PIL"} & set(sys.modules)))
"""


def test_reading_loads_neither_numpy_nor_pillow(tmp_path):
    (tmp_path / "screen.png").write_bytes(PILLOW_FILES["palette"])
    child = subprocess.run(
        [sys.executable, "-c", READ_IN_A_FRESH_PROCESS, str(tmp_path / "screen.png")],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert (child.returncode, child.stdout, child.stderr) == (0, "256 240 245760\n", "")


# The module itself: its buffers, a caller's buffer for the pixels, and its calling errors.
GREY_IHDR = ihdr(3, 2, 8, GREY)
GREY_LINES = bytes([0, 1, 2, 3, 2, 1, 1, 1])  # the second row by Up: 2, 3, 4


@pytest.mark.parametrize(
    "out",
    [bytearray(24), np.zeros((2, 3), np.uint32), memoryview(bytearray(25))[1:]],
    ids=["bytearray", "array", "unaligned"],
)
def test_pixels_are_written_into_a_callers_buffer(out):
    assert _png.pixels(GREY_IHDR, GREY_LINES, None, None, out) is None
    expected = np.array([1, 2, 3, 2, 3, 4], np.uint32) * 0x010101 | 0xFF000000
    assert bytes(out) == expected.tobytes() == _png.pixels(GREY_IHDR, GREY_LINES, None, None)


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda: _png.header(), TypeError, r"header\(\) takes 1 positional argument \(0 given\)"),
        (
            lambda: _png.pixels(GREY_IHDR, GREY_LINES, None),
            TypeError,
            r"pixels\(\) takes 4 or 5 positional arguments \(3 given\)",
        ),
        (lambda: _png.header("IHDR"), TypeError, "bytes-like object is required"),
        (lambda: _png.pixels(GREY_IHDR, GREY_LINES, 0, None), TypeError, "bytes-like object"),
        (
            lambda: _png.pixels(GREY_IHDR, GREY_LINES, None, None, bytearray(20)),
            ValueError,
            r"pixels\(\): out of 20 bytes is not the 24 of 3 x 2 pixels",
        ),
        (
            lambda: _png.pixels(GREY_IHDR, GREY_LINES, None, None, bytes(24)),
            BufferError,
            "not writable",
        ),
        (
            lambda: _png.pixels(
                GREY_IHDR, GREY_LINES, None, None, np.zeros((2, 6), np.uint32)[:, ::2]
            ),
            ValueError,
            "not C-contiguous",
        ),
    ],
)
def test_the_module_checks_its_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_the_header_gives_the_size_or_the_reason():
    assert _png.header(GREY_IHDR) == (3, 2, 8)
    assert _png.header(ihdr(0x7FFFFFFF, 0x7FFFFFFF, 8, RGBA)) == (
        0x7FFFFFFF,
        0x7FFFFFFF,
        0x7FFFFFFF * (1 + 4 * 0x7FFFFFFF),
    )
    assert _png.header(ihdr(1, 1, 16, RGB)) == "16-bit samples"


@pytest.mark.parametrize(
    "arguments",
    [
        (GREY_IHDR, GREY_LINES, None, None, bytes(24)),
        (GREY_IHDR, GREY_LINES, bytes(3), bytes(1), bytes(24)),  # a PLTE of grey is refused
        (GREY_IHDR[:-1], GREY_LINES, None, None, bytes(24)),
        (GREY_IHDR, GREY_LINES[:-1], None, None, bytes(24)),
        (GREY_IHDR, b"\7" + GREY_LINES[1:], None, None, bytes(24)),
        (GREY_IHDR, GREY_LINES, None, None, bytes(20)),  # a ValueError
    ],
    ids=["read", "refused PLTE", "refused IHDR", "short", "bad filter", "small out"],
)
def test_views_are_released_on_every_path(arguments):
    # A bytearray cannot change size while a view of it is held.
    buffers = [None if argument is None else bytearray(argument) for argument in arguments]
    try:
        _png.pixels(*buffers)
    except ValueError:
        pass
    for buffer in buffers:
        if buffer is not None:
            buffer.append(0)
