"""import_metasprite and import_metasprites: metasprites drawn by render_screen imported back
and drawn again exactly, the placement and the palettes against a brute force, tiles shared
with their mirror images and across frames, the pictures refused, and split_frames."""

from array import array

import numpy as np
import pytest
import sprite_model as model
import sprite_search_model
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import cases_scaled
from soaking import soaked

from palimar import (
    Metasprite,
    SpriteFitError,
    import_metasprite,
    import_metasprites,
    render_screen,
    split_frames,
)
from palimar.importing.sprite_pictures import Entries
from palimar.importing.sprite_search import Picture, search
from palimar.master_palette import BUILT_IN

RGB = BUILT_IN & 0xFFFFFF
_ENTRIES = {int(c): k for k, c in reversed(list(enumerate(RGB))) if k != 0x0D}
_ENTRIES[0x000000] = 0x0F
USABLE = sorted(_ENTRIES.values())
BACKDROP = 0x21  # the colour the pictures here never use
COLORS = [e for e in USABLE if e != BACKDROP]
CLEAR = np.uint32(0)


def draw(metasprite, x, y, limit=None):
    """The screen of the round trip: the sprites over the backdrop, the background of colour
    number 0 (the sprites' table second, for 8 x 8; first, as their tile bytes say, for 8 x
    16)."""
    table, empty = metasprite.pattern_table, bytes(4096)
    tables = empty + table if metasprite.size == 8 else table + empty
    return render_screen(
        tables,
        bytes(1024),
        bytes([BACKDROP] + [0x0F] * 15) + metasprite.palette,
        metasprite.oam(x, y),
        sprite_table=1,
        background_table=0 if metasprite.size == 8 else 1,
        sprite_size=metasprite.size,
        sprite_limit=limit,
    )


def placed(picture, x, y):
    """The screen the round trip should give: ``picture`` at (x, y) over the backdrop."""
    screen = np.full((240, 256), BUILT_IN[BACKDROP], np.uint32)
    height, width = picture.shape
    view = screen[y : y + height, x : x + width]
    opaque = (picture[: view.shape[0], : view.shape[1]] >> 24) != 0
    view[opaque] = picture[: view.shape[0], : view.shape[1]][opaque]
    return screen


def picture_of(indices):
    """Pixels of a 2-D array of master-palette indices, -1 for clear."""
    indices = np.asarray(indices)
    return np.where(indices < 0, CLEAR, BUILT_IN[np.maximum(indices, 0)])


def pixels_of(picture):
    """The model's picture: {(x, y): entry} of the opaque pixels."""
    ys, xs = np.nonzero(picture >> 24)
    return {
        (int(x), int(y)): _ENTRIES[int(picture[y, x]) & 0xFFFFFF]
        for x, y in zip(xs, ys, strict=True)
    }


def random_scene(rng, size):
    """A picture drawn by render_screen from random sprites (random tiles, flips and
    palettes, overlapping), cut out with its clear pixels, and where it was drawn."""
    count = int(rng.integers(1, 13))
    tiles = rng.integers(0, 4, (256, 8, 8)) * (rng.random((256, 8, 8)) < 0.7)
    from palimar import encode_tiles

    table = encode_tiles(tiles.astype(np.uint8))
    colors = rng.choice(COLORS, 12, replace=False)
    sprite_palette = bytes(
        [0x0F, *colors[0:3], 0x0F, *colors[3:6], 0x0F, *colors[6:9], 0x0F, *colors[9:12]]
    )
    oam = bytearray([0xFF, 0, 0, 0] * 64)
    left, top = 40, 50
    for n in range(count):
        oam[4 * n : 4 * n + 4] = [
            top - 1 + int(rng.integers(0, 33)),
            int(rng.integers(0, 256)),
            int(rng.integers(0, 4)) | int(rng.integers(0, 4)) << 6,
            left + int(rng.integers(0, 33)),
        ]
    screen = render_screen(
        bytes(4096) + table if size == 8 else table + bytes(4096),
        bytes(1024),
        bytes([BACKDROP] + [0x0F] * 15) + sprite_palette,
        bytes(oam),
        sprite_table=1,
        background_table=0 if size == 8 else 1,
        sprite_size=size,
        sprite_limit=None,
    )
    cut = screen[top : top + 32 + size, left : left + 40]
    return np.where(cut == BUILT_IN[BACKDROP], CLEAR, cut)


@cases_scaled(0.02)
@given(st.integers(0, 2**32 - 1), st.sampled_from([8, 16]))
def test_random_metasprites_import_and_draw_back_exactly(seed, size):
    rng = np.random.default_rng(seed)
    picture = random_scene(rng, size)
    try:
        metasprite = import_metasprite(picture, size=size)
        overflow = False
    except SpriteFitError as error:
        assert error.lines
        metasprite = import_metasprite(picture, size=size, allow_overflow=True)
        overflow = True
    assert metasprite.busiest_line > 8 if overflow else metasprite.busiest_line <= 8
    for x, y in [(0, 1), (100, 77), (int(rng.integers(0, 216)), int(rng.integers(1, 170)))]:
        np.testing.assert_array_equal(draw(metasprite, x, y), placed(picture, x, y))
        if not overflow:
            np.testing.assert_array_equal(draw(metasprite, x, y, limit=8), placed(picture, x, y))


def sparse_picture(rng, width, height, colors, density):
    entries = rng.choice(COLORS, colors, replace=False)
    indices = rng.choice(entries, (height, width))
    indices[rng.random((height, width)) >= density] = -1
    return picture_of(indices)


@cases_scaled(0.01)
@given(st.integers(0, 2**32 - 1), st.sampled_from([8, 16]), st.integers(1, 3))
def test_three_colours_within_24_by_16_take_the_fewest_sprites_of_any_placement(seed, size, colors):
    rng = np.random.default_rng(seed)
    picture = sparse_picture(rng, 24, 16, colors, float(rng.choice([0.03, 0.05, 0.08])))
    pixels = pixels_of(picture)
    metasprite = import_metasprite(picture, size=size)
    assert len(metasprite.sprites) == model.fewest_sprites(pixels, [set(pixels.values())], size)
    np.testing.assert_array_equal(draw(metasprite, 30, 30), placed(picture, 30, 30))


@cases_scaled(0.003)
@given(st.integers(0, 2**32 - 1), st.integers(4, 5))
def test_five_colours_within_16_by_16_take_the_fewest_sprites_of_any_palettes(seed, colors):
    rng = np.random.default_rng(seed)
    picture = sparse_picture(rng, 16, 16, colors, float(rng.choice([0.03, 0.06])))
    metasprite = import_metasprite(picture)
    assert len(metasprite.sprites) == model.fewest_over_palettes(pixels_of(picture), 8)
    np.testing.assert_array_equal(draw(metasprite, 9, 9), placed(picture, 9, 9))


@cases_scaled(0.05)
@given(
    st.integers(0, 2**32 - 1),
    st.sampled_from([8, 16]),
    st.integers(1, 7),
    st.sampled_from([0, 1, 5, 40, 20_000]),
)
def test_the_compiled_search_is_its_model_step_for_step(seed, size, colors, budget):
    rng = np.random.default_rng(seed)
    width, height = (int(side) for side in rng.integers(1, 41, 2))
    entries = rng.integers(0, colors, (height, width)).astype(np.uint8)
    entries[rng.random((height, width)) >= rng.choice([0.05, 0.3, 0.9])] = 0xFF
    read = Entries(width, height, entries.tobytes(), 0, 0.0)
    picture = Picture(read, size, {c: c for c in range(colors)})
    palettes = [
        tuple(int(c) for c in rng.choice(colors, int(rng.integers(1, 4)))) for _ in range(4)
    ]
    palettes[0] = tuple(range(min(colors, 3)))
    palettes[1:] = [(*p, *range(3, colors)[k::3]) for k, p in enumerate(palettes[1:])]
    most = int(rng.choice([-1, 0, 3]))
    modelled = sprite_search_model.Search(
        sprite_search_model.Choice(picture, palettes), budget, most
    )
    expected = tuple(tuple(sprite[:3] for sprite in found) for found in modelled.found)
    assert search(picture, palettes, budget, most) == expected


@cases_scaled(0.02)
@given(st.integers(0, 2**32 - 1), st.sampled_from([8, 16]), st.integers(1, 8))
def test_palette_choices_are_ranked_by_what_the_best_grid_needs(seed, size, colors):
    from palimar.importing.sprite_palettes import GridCost

    rng = np.random.default_rng(seed)
    width, height = (int(side) for side in rng.integers(1, 41, 2))
    entries = rng.integers(0, colors, (height, width)).astype(np.uint8)
    entries[rng.random((height, width)) >= rng.choice([0.05, 0.3, 0.9])] = 0xFF
    entries[0, 0] = 0  # one opaque pixel at least
    picture = Picture(
        Entries(width, height, entries.tobytes(), 0, 0.0), size, {c: c for c in range(colors)}
    )
    choices = [
        tuple(tuple(int(c) for c in rng.choice(colors, 3)) for _ in range(4)) for _ in range(5)
    ]
    choices = [((0, 1, 2), *choice[1:]) if colors <= 3 else choice for choice in choices]
    choices = [c for c in choices if set().union(*c) >= set(range(colors))] or [
        tuple(tuple(range(k, min(k + 3, colors))) for k in range(0, 12, 3))
    ]
    pixels = {
        (x, y): int(entries[y, x]) for y in range(height) for x in range(width)
        if entries[y, x] != 0xFF
    }  # fmt: skip
    expected = [model.grid_sprites(pixels, [set(p) for p in choice], size) for choice in choices]
    assert GridCost([picture])(choices) == expected


def palettes_of(metasprite):
    """The colours of each palette the sprites use, as their palette RAM gives them."""
    ram = metasprite.palette
    return [
        set(ram[4 * p + 1 : 4 * p + 4]) for p in sorted({a & 3 for *_, a in metasprite.sprites})
    ]


@cases_scaled(0.005)
@given(st.integers(0, 2**32 - 1), st.sampled_from([8, 16]), st.integers(1, 9))
def test_never_more_sprites_than_the_best_grid(seed, size, colors):
    rng = np.random.default_rng(seed)
    picture = sparse_picture(rng, 40, 32, colors, float(rng.choice([0.05, 0.3, 0.9])))
    metasprite = import_metasprite(picture, size=size, allow_overflow=True)
    pixels = pixels_of(picture)
    assert len(metasprite.sprites) <= model.grid_sprites(pixels, palettes_of(metasprite), size)
    np.testing.assert_array_equal(draw(metasprite, 99, 99), placed(picture, 99, 99))


def test_a_round_character_off_the_grid_takes_nine_sprites():
    # Drawn 3 pixels off the 8-pixel grid, a grid at offset 0 takes 16 sprites.
    yy, xx = np.mgrid[:26, :26]
    inside = (yy - 14) ** 2 + (xx - 14) ** 2 <= 11**2 + 4
    picture = picture_of(np.where(inside, 0x16, -1))
    metasprite = import_metasprite(picture)
    assert len(metasprite.sprites) == 9
    np.testing.assert_array_equal(draw(metasprite, 7, 7), placed(picture, 7, 7))


@pytest.mark.parametrize("size", [8, 16])
def test_mirror_images_are_one_tile_with_the_flip_bits(size):
    rng = np.random.default_rng(5)
    half = rng.choice([-1, 0x16, 0x27, 0x30], (size, 8), p=[0.1, 0.3, 0.3, 0.3])
    half[0, 0] = 0x16  # every sprite's window starts at its own corner
    left = np.hstack([half, half[:, ::-1]])
    whole = np.vstack([left, left[::-1]])
    metasprite = import_metasprite(picture_of(whole), size=size)
    assert len(metasprite.sprites) == 4
    assert metasprite.tiles == size // 8
    assert sorted(a & 0xC0 for *_, a in metasprite.sprites) == [0x00, 0x40, 0x80, 0xC0]
    np.testing.assert_array_equal(draw(metasprite, 5, 5), placed(picture_of(whole), 5, 5))


def test_fields_offsets_palette_ram_and_oam():
    picture = picture_of(np.where(np.ones((8, 8)), 0x16, -1))
    metasprite = import_metasprite(picture, origin=(4, 8), palette=None)
    assert metasprite == Metasprite(
        ((-4, -8, 0, 0),),
        metasprite.pattern_table,
        1,
        bytes([0x0F, 0x16] + [0x0F] * 14),
        busiest_line=1,
        size=8,
    )
    assert metasprite.pattern_table == bytes([0xFF] * 8 + [0] * 8).ljust(4096, b"\0")
    oam = metasprite.oam(100, 50)
    assert oam[:4] == bytes([41, 0, 0, 96]) and oam[4:] == bytes([0xFF, 0, 0, 0]) * 63
    with pytest.raises(ValueError, match=r"sprite 0 would have its top-left at x=-4 y=42"):
        metasprite.oam(0, 50)
    with pytest.raises(ValueError, match=r"top-left at x=96 y=0"):
        metasprite.oam(100, 8)


def test_palettes_given_are_kept_and_only_chosen_from():
    picture = picture_of([[0x16, 0x27], [0x30, -1]])
    given = "0F,01,02,03,0F,30,27,16,0F,0F,0F,0F,0F,0F,0F,0F"
    metasprite = import_metasprite(picture, palette=given)
    assert metasprite.palette.hex() == "0f0102030f3027160f0f0f0f0f0f0f0f"
    assert [a & 3 for *_, a in metasprite.sprites] == [1]
    np.testing.assert_array_equal(draw(metasprite, 3, 3), placed(picture, 3, 3))


def test_a_colour_shared_by_palettes_and_overlays_for_more_colours():
    # Six colours under one 8 x 8 place: two sprites there, one front of the other.
    indices = np.array([[0x01, 0x11, 0x21, 0x16, 0x26, 0x36, -1, -1]] * 8)
    metasprite = import_metasprite(picture_of(indices))
    assert len(metasprite.sprites) == 2
    assert {(dx, dy) for dx, dy, *_ in metasprite.sprites} == {(0, 0)}
    np.testing.assert_array_equal(draw(metasprite, 1, 1), placed(picture_of(indices), 1, 1))


def test_twelve_colours_fit_and_the_same_picture_gives_the_same_bytes():
    rng = np.random.default_rng(12)
    indices = rng.choice(COLORS[:12], (24, 24))
    picture = picture_of(indices)
    first = import_metasprite(picture, allow_overflow=True)
    assert first == import_metasprite(picture.copy(), allow_overflow=True)
    np.testing.assert_array_equal(draw(first, 50, 50), placed(picture, 50, 50))


def test_frames_share_tiles_and_palettes():
    rng = np.random.default_rng(3)
    body = rng.choice([-1, 0x16, 0x27], (16, 16))
    body[0, 0] = 0x16
    frames = [picture_of(body), picture_of(body[:, ::-1]), picture_of(np.roll(body, 3, axis=0))]
    found = import_metasprites(frames)
    alone = [import_metasprite(frame) for frame in frames]
    assert {m.pattern_table for m in found} == {found[0].pattern_table}
    assert {m.palette for m in found} == {found[0].palette}
    # The mirrored frame takes the first frame's tiles flipped, and adds none.
    assert found[0].tiles == alone[0].tiles + alone[2].tiles
    assert import_metasprites(frames[:2])[1].tiles == alone[0].tiles
    assert len({m.tiles for m in found}) == 1
    for metasprite, frame in zip(found, frames, strict=True):
        np.testing.assert_array_equal(draw(metasprite, 20, 20), placed(frame, 20, 20))


def test_transparency_from_alpha_a_key_colour_pillow_images_and_scale():
    from PIL import Image

    indices = np.array([[0x16, -1], [0x30, 0x16]])
    picture = picture_of(indices)
    expected = import_metasprite(picture)
    rgba = np.zeros((2, 2, 4), np.uint8)
    rgba[..., 0] = (picture >> 16) & 0xFF
    rgba[..., 1] = (picture >> 8) & 0xFF
    rgba[..., 2] = picture & 0xFF
    rgba[..., 3] = picture >> 24
    assert import_metasprite(Image.fromarray(rgba, "RGBA")) == expected
    assert import_metasprite(rgba) == expected  # an RGBA array, alpha its own
    keyed = np.where(picture == 0, BUILT_IN[0x2A], picture)
    assert import_metasprite(keyed, transparent=int(RGB[0x2A])) == expected
    assert import_metasprite(np.kron(picture, np.ones((3, 3), np.uint32)), scale=3) == expected


def test_nearest_colours():
    picture = picture_of([[0x16, 0x30]])
    picture[0, 0] += 1
    metasprite = import_metasprite(picture, nearest=True)
    assert metasprite.changed_pixels == 1 and 0 < metasprite.largest_difference < 2
    assert metasprite.palette[1:3] == bytes([0x16, 0x20])  # the data's white is $20


def _crowded(rows):
    indices = np.full((rows, 80), -1)
    indices[:, ::9] = 0x16  # nine sprites side by side on every row
    return picture_of(indices)


THIRTEEN = picture_of(np.array([COLORS[:13]]))


@pytest.mark.parametrize(
    ("picture", "keywords", "message", "attributes"),
    [
        (
            _crowded(8),
            {},
            "scanlines 0 to 7 need 9 sprites; the console draws 8",
            {"lines": tuple(range(8)), "sprites": 9},
        ),
        (
            THIRTEEN,
            {},
            "the picture has 13 colours; four sprite palettes hold 12",
            {"colours": (COLORS[12],)},
        ),
        (
            picture_of(np.tile([0x16, -1, -1, -1, -1, -1, -1, -1], (80, 20))[:, :160]),
            {"allow_overflow": True},
            "the picture needs 200 sprites; the console has 64",
            {"sprites": 200},
        ),
        (
            picture_of([[0x16, 0x27]]),
            {"palette": bytes([0x0F, 0x16] + [0x0F] * 14)},
            "1 colour in none of the palettes given; the first is 27",
            {"colours": (0x27,)},
        ),
        (
            np.array([[0xFF123456]], np.uint32),
            {},
            "1 colour is not in the master palette; the first, 123456, is at x=0 y=0",
            {"sprites": 0},
        ),
    ],
)
def test_pictures_that_do_not_fit(picture, keywords, message, attributes):
    with pytest.raises(SpriteFitError) as caught:
        import_metasprite(picture, **keywords)
    assert str(caught.value) == message
    for name, value in attributes.items():
        assert getattr(caught.value, name) == value
    several = message.replace("the picture has", "the frames have")
    with pytest.raises(SpriteFitError) as caught:
        import_metasprites([np.zeros((1, 1), np.uint32), picture], **keywords)
    assert str(caught.value) == f"frame 1: {several}"

    assert caught.value.frame == 1


@pytest.mark.parametrize(
    ("picture", "keywords", "error", "message"),
    [
        (np.array([[0x80FFFFFF]], np.uint32), {}, ValueError, "has alpha 128"),
        (np.zeros((241, 8), np.uint32), {}, ValueError, "at most 256 x 240"),
        (np.zeros((8, 8), np.float32), {}, TypeError, "holds integers"),
        ("picture", {}, TypeError, "or a Pillow image, not str"),
        (picture_of([[0x16]]), {"size": 12}, ValueError, "size is 8"),
        (picture_of([[0x16]]), {"origin": (200, 0)}, ValueError, r"dx=-200 dy=0 from the origin"),
        (picture_of([[0x16, 0x27]]), {"scale": 2}, ValueError, "multiples of 2"),
        (picture_of([[0x16]]), {"transparent": -1}, ValueError, "0xRRGGBB"),
    ],
)
def test_arguments_refused(picture, keywords, error, message):
    with pytest.raises(error, match=message):
        import_metasprite(picture, **keywords)


def test_a_clear_picture_has_no_sprites():
    metasprite = import_metasprite(np.zeros((16, 16), np.uint32))
    assert metasprite.sprites == () and metasprite.tiles == 0
    assert metasprite.palette == bytes([0x0F] * 16)
    assert metasprite.oam(0, 1) == bytes([0xFF, 0, 0, 0]) * 64


def test_split_frames_in_reading_order_dropping_clear_frames():
    sheet = np.zeros((16, 24), np.uint32)
    sheet[0, 0], sheet[0, 16], sheet[8, 8] = BUILT_IN[1], BUILT_IN[2], BUILT_IN[3]
    frames = split_frames(sheet, 8, 8)
    assert [int(f[f != 0][0]) for f in frames] == [BUILT_IN[1], BUILT_IN[2], BUILT_IN[3]]
    with pytest.raises(ValueError, match="not a grid of 7 x 8 frames"):
        split_frames(sheet, 7, 8)


_XS, _YS = array("H", [0, 0, 3]), array("H", [0, 5, 2])
SEARCH_CALLS = {
    "placements": ((_XS, _YS, b"\0\1\0", 2, 8, array("H", [3]), 100, -1), None),
    "no pixels": ((array("H"), array("H"), b"", 0, 16, array("H", [0]), 100, -1), None),
    "a colour past the count": (
        (_XS, _YS, b"\0\2\0", 2, 8, array("H", [3]), 100, -1),
        (ValueError, "a colour 2 is not below 2"),
    ),
    "lengths that differ": (
        (_XS, _YS, b"\0\0", 1, 8, array("H", [1]), 100, -1),
        (ValueError, "differ in length"),
    ),
    "pixels out of order": (
        (array("H", [1, 0]), array("H", [0, 0]), b"\0\0", 1, 8, array("H", [1]), 100, -1),
        (ValueError, "not by column, then row"),
    ),
    "a height of 7": (
        (_XS, _YS, b"\0\0\0", 1, 7, array("H", [1]), 100, -1),
        (ValueError, "height is 7"),
    ),
    "odd bytes of words": (
        (b"\0\0\0", _YS, b"\0\0\0", 1, 8, array("H", [1]), 100, -1),
        (ValueError, "xs is 3 bytes"),
    ),
    "not a buffer": (
        (_XS, _YS, None, 1, 8, array("H", [1]), 100, -1),
        (TypeError, "a bytes-like object is required"),
    ),
}


@pytest.mark.parametrize(("arguments", "refusal"), SEARCH_CALLS.values(), ids=SEARCH_CALLS)
def test_the_compiled_search_refuses_what_is_not_a_picture(arguments, refusal):
    from palimar import _sprites

    if refusal is None:
        found, nodes, exhausted = _sprites.search(*arguments)
        assert exhausted and found and all(isinstance(p, tuple) for p in found)
        return
    with pytest.raises(refusal[0], match=refusal[1]):
        _sprites.search(*arguments)
    with pytest.raises(TypeError, match="takes 8 positional arguments"):
        _sprites.search(*arguments[:-1])


@pytest.mark.alone  # traces the memory of the whole process
def test_the_compiled_search_keeps_no_reference_and_no_memory():
    from palimar import _sprites

    watched = [_XS, _YS, *(arguments[5] for arguments, _ in SEARCH_CALLS.values())]

    def calls(count):
        for _ in range(count):
            for arguments, _ in SEARCH_CALLS.values():
                try:
                    _sprites.search(*arguments)
                except (ValueError, TypeError):
                    pass

    before, after, grown = soaked(calls, watched, warm_up=100, counted=500)
    assert after == before, "references gained or lost"
    assert grown < 1024
