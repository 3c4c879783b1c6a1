"""import_screen and import_screens: the search against its brute-force model, the round trip
through render_screen, the pictures that do not fit, the arguments refused, nearest colours,
and screens that share tiles."""

import warnings

import numpy as np
import pytest
import screen_import_model as model
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import cases_scaled
from soaking import soaked

from palimar import (
    ScreenData,
    ScreenFitError,
    decode_tiles,
    encode_tiles,
    import_screen,
    import_screens,
    render_screen,
)
from palimar.color_difference import ciede2000
from palimar.master_palette import BUILT_IN

HEIGHT, WIDTH = 240, 256
RGB = BUILT_IN & 0xFFFFFF
_ENTRIES = {int(c): k for k, c in reversed(list(enumerate(RGB))) if k != 0x0D}
_ENTRIES[0x000000] = 0x0F
USABLE = sorted(_ENTRIES.values())
"""The entries the data uses: $0F for black, the lowest of each other colour, never $0D."""


def picture_of(indices):
    """The pixels of a (240, 256) array of master-palette indices, as render_screen gives."""
    return BUILT_IN[np.asarray(indices)]


def indices_of_areas(stamps, layout):
    """A (240, 256) picture of indices: area k of the screen is stamps[layout[k]]."""
    blocks = np.asarray(stamps)[np.asarray(layout).reshape(15, 16)]
    return blocks.transpose(0, 2, 1, 3).reshape(HEIGHT, WIDTH)


def stamp_case(seed, most_stamps=4, most_colors=6, distinct=False):
    """A picture of few distinct areas: each drawn from a few tile shapes in a few colours,
    so that areas share shapes in other colours and other orders of them. ``distinct`` gives
    each area four colours."""
    rng = np.random.default_rng(seed)
    pool = rng.choice(
        USABLE, int(rng.integers(4 if distinct else 3, most_colors + 1)), replace=False
    )
    shapes = rng.integers(0, 4, (3, 8, 8)) * (rng.random((3, 8, 8)) < 0.6)
    if distinct:
        shapes[:, 0, :4] = np.arange(4)
    stamps = []
    for _ in range(int(rng.integers(1, most_stamps + 1))):
        colors = rng.choice(pool, 4, replace=not distinct)
        tiles = [colors[shapes[rng.integers(3)]] for _ in range(4)]
        stamps.append(np.block([[tiles[0], tiles[1]], [tiles[2], tiles[3]]]))
    return indices_of_areas(stamps, rng.integers(0, len(stamps), 240))


def check_against_model(indices, **keywords):
    picture = picture_of(indices)
    fixed = keywords.get("backdrop")
    backdrops = None if fixed is None else [fixed]
    expected = model.screen(indices.tolist(), backdrops, fixed)
    if expected is None:
        with pytest.raises(ScreenFitError) as caught:
            import_screen(picture, **keywords)
        sets = [set(area) for area in model.areas_of(indices.tolist())]
        assert len(caught.value.areas) == model.smallest_misfit(sets, backdrops)
        fewest = model.fewest_palettes(sets, backdrops)
        assert f"need {fewest or 'more than 4'} palettes of 3 with" in str(caught.value)
        assert not model.fits([set(colors) for _, _, colors in caught.value.areas], backdrops)
        return None
    tiles, nametable, palette = expected
    data = import_screen(picture, **keywords)
    assert (data.tiles, data.nametable, data.palette) == (len(tiles), nametable, palette)
    drawn = decode_tiles(data.pattern_table)
    assert [tuple(t.reshape(-1)) for t in drawn[: data.tiles]] == tiles
    assert not drawn[data.tiles :].any()
    assert np.array_equal(render_screen(data.pattern_table, data.nametable, data.palette), picture)
    return data


@pytest.mark.parametrize("seed", range(40))
def test_the_search_chooses_as_the_model(seed):
    check_against_model(stamp_case(seed))


@pytest.mark.parametrize("seed", range(30))
def test_misfits_name_a_smallest_set_of_areas_as_the_model(seed):
    check_against_model(stamp_case(200 + seed, most_stamps=6, most_colors=12, distinct=True))


@pytest.mark.parametrize("seed", range(6))
def test_a_backdrop_given_is_the_one_searched_and_written(seed):
    indices = stamp_case(100 + seed)
    check_against_model(indices, backdrop=int(indices[0, 0]))


def shifted_stamps():
    """Areas of one shape in two colours of one palette, the colours swapped in half of them:
    they share tiles only through a spare palette holding the colours in the other order."""
    rng = np.random.default_rng(5)
    shape = rng.integers(0, 2, (16, 16))
    black, red, blue = 0x0F, 0x16, 0x12
    one = np.where(shape, red, blue)
    other = np.where(shape, blue, red)
    backdrop = np.full((16, 16), black)
    return indices_of_areas([one, other, backdrop], rng.integers(0, 3, 240))


def test_a_spare_palette_holds_colours_in_a_second_order_where_that_saves_tiles():
    data = check_against_model(shifted_stamps())
    first, second = data.palette[1:4], data.palette[5:8]
    assert sorted(first) == sorted(second) and first != second


def test_a_picture_of_one_colour_is_one_tile_of_the_backdrop():
    data = import_screen(picture_of(np.full((HEIGHT, WIDTH), 0x16)))
    assert (data.tiles, data.palette) == (1, bytes([0x16] + [0x0F] * 15))
    assert data.nametable == bytes(1024) and data.pattern_table == bytes(4096)
    assert import_screens([]) == ()


def test_the_same_picture_gives_the_same_bytes():
    picture = picture_of(stamp_case(7))
    assert import_screen(picture) == import_screen(picture.copy())


# --- the round trip of random scenes -------------------------------------------------------


def random_scene(rng, tiles):
    """A screen's data drawn at random: ``tiles`` random tiles, nametable and attributes, and
    four palettes of distinct colours beside the backdrop."""
    colors = rng.choice(USABLE, 13, replace=False)
    palette = bytes(int(c) for p in range(4) for c in (colors[0], *colors[1 + 3 * p : 4 + 3 * p]))
    pattern = rng.integers(0, 256, 16 * tiles, dtype=np.uint8).tobytes().ljust(4096, b"\0")
    names = rng.integers(0, tiles, 960, dtype=np.uint8).tobytes()
    nametable = names + rng.integers(0, 256, 64, dtype=np.uint8).tobytes()
    return pattern, nametable, palette


@cases_scaled(0.05)
@given(st.integers(0, 2**32 - 1), st.integers(1, 256), st.booleans())
def test_random_scenes_import_and_draw_back_exactly(seed, tiles, plain):
    rng = np.random.default_rng(seed)
    pattern, nametable, palette = random_scene(rng, tiles)
    if plain:  # mostly backdrop: few colours an area, and many backdrops that fit
        chr_ = np.frombuffer(pattern, np.uint8).copy()
        chr_[rng.random(len(chr_)) < 0.7] = 0
        pattern = chr_.tobytes()
    picture = render_screen(pattern, nametable, palette)
    data = import_screen(picture)
    assert np.array_equal(render_screen(data.pattern_table, data.nametable, data.palette), picture)
    used = {(nametable[k], pattern[16 * nametable[k] : 16 * nametable[k] + 16]) for k in range(960)}
    assert data.tiles <= len({chr_ for _, chr_ in used})


# --- pictures that do not fit --------------------------------------------------------------


def areas_picture(areas, fill=0x0F):
    """Indices with the given areas {(column, row): 16 x 16 indices}, the rest ``fill``."""
    indices = np.full((HEIGHT, WIDTH), fill, np.int64)
    for (column, row), block in areas.items():
        indices[16 * row : 16 * row + 16, 16 * column : 16 * column + 16] = block
    return indices


def stripes(*colors):
    """An area of vertical stripes of the colours, in order."""
    return np.repeat(np.resize(np.array(colors), 16), 1)[None, :].repeat(16, 0)


DISJOINT = [(0x01, 0x11, 0x21), (0x02, 0x12, 0x22), (0x03, 0x13, 0x23), (0x04, 0x14, 0x24),
            (0x05, 0x15, 0x25)]  # fmt: skip

MISFITS = [
    pytest.param(
        areas_picture({(3, 7): stripes(0x0F, 0x16, 0x27, 0x2A, 0x12)}),
        "1 area has more than 4 colours; the first, at x=48 y=112, has 0F 16 27 2A 12",
        [(48, 112, (0x0F, 0x16, 0x27, 0x2A, 0x12))],
        id="five colours",
    ),
    pytest.param(
        areas_picture(
            {(0, 0): stripes(0x01, 0x11, 0x21, 0x31), (5, 2): stripes(2, 0x12, 0x22, 0x32)}
        ),
        "the areas' colours need more than 4 palettes of 3 with any backdrop; no backdrop and 4"
        " palettes of 3 hold the colours of these 2 areas together; the first, at x=0 y=0,"
        " has 01 11 21 31",
        [(0, 0, (0x01, 0x11, 0x21, 0x31)), (80, 32, (0x02, 0x12, 0x22, 0x32))],
        id="two areas of four colours and none in common",
    ),
    pytest.param(
        areas_picture({(k, 1): stripes(0x0F, *c) for k, c in enumerate(DISJOINT)}),
        "the areas' colours need 5 palettes of 3 with any backdrop; no backdrop and 4 palettes"
        " of 3 hold the colours of these 5 areas together; the first, at x=0 y=16, has"
        " 0F 01 11 21",
        [(16 * k, 16, (0x0F, *c)) for k, c in enumerate(DISJOINT)],
        id="five palettes",
    ),
]


@pytest.mark.parametrize(("indices", "message", "areas"), MISFITS)
def test_pictures_that_do_not_fit_are_refused_with_their_areas(indices, message, areas):
    with pytest.raises(ScreenFitError, match="^" + message.replace("(", r"\(") + "$") as caught:
        import_screen(picture_of(indices))
    assert caught.value.areas == areas
    assert caught.value.tiles == 0


def test_a_colour_outside_the_master_palette_is_named():
    picture = picture_of(np.full((HEIGHT, WIDTH), 0x0F))
    picture[40, 30] = picture[41, 30] = 0xFF123456
    picture[200, 3] = 0xFF010203
    with pytest.raises(ScreenFitError) as caught:
        import_screen(picture)
    assert str(caught.value) == (
        "2 colours are not in the master palette; the first, 123456, is at x=30 y=40, and the"
        " master colour nearest to it is 01, 001E74 (a difference of 9.8): nearest=True puts"
        " every such colour on its nearest"
    )
    assert caught.value.areas == [(16, 32, (0x0F,)), (0, 192, (0x0F,))]


def test_more_than_256_tiles_are_refused_with_how_many():
    rng = np.random.default_rng(3)
    indices = np.full((HEIGHT, WIDTH), 0x0F)
    bits = rng.integers(0, 2, (300, 8, 8))
    for k in range(300):
        row, column = divmod(k, 32)
        indices[8 * row : 8 * row + 8, 8 * column : 8 * column + 8] = np.where(bits[k], 0x30, 0x0F)
    blocks = {
        indices[y : y + 8, x : x + 8].tobytes() for y in range(0, 240, 8) for x in range(0, 256, 8)
    }
    with pytest.raises(ScreenFitError) as caught:
        import_screen(picture_of(indices))
    needed = len(blocks)
    assert (
        str(caught.value)
        == f"the picture needs {needed} different tiles; a pattern table holds 256"
    )
    assert caught.value.tiles == needed
    # The areas named are those of the tiles used fewest, the later first: the last of the
    # noise, each used once, not the plain tile that fills the rest, though it comes last.
    late = range(300 - (needed - 256), 300)
    places = sorted({(k % 32 // 2 * 16, k // 32 // 2 * 16) for k in late}, key=lambda p: p[::-1])
    assert [(x, y) for x, y, _ in caught.value.areas] == places


def _place(area):
    return area % 16 * 16, area // 16 * 16


def test_palettes_given_choose_only_each_areas_palette():
    indices = stamp_case(11)
    data = import_screen(picture_of(indices))
    again = import_screen(picture_of(indices), palette=data.palette)
    assert again.palette == data.palette
    assert np.array_equal(
        render_screen(again.pattern_table, again.nametable, again.palette), picture_of(indices)
    )
    text = ",".join(f"{b:02X}" for b in data.palette)
    assert import_screen(picture_of(indices), palette=text) == again


def test_an_area_that_fits_none_of_the_palettes_given_is_named():
    indices = areas_picture({(2, 3): stripes(0x0F, 0x16, 0x27)})
    palette = bytes([0x0F, 0x16, 0x28, 0x30] + [0x0F, 0x01, 0x02, 0x03] * 3)
    with pytest.raises(ScreenFitError) as caught:
        import_screen(picture_of(indices), palette=palette)
    assert str(caught.value) == (
        "1 area fits none of the palettes given; the first, at x=32 y=48, has 0F 16 27"
    )
    assert caught.value.areas == [(32, 48, (0x0F, 0x16, 0x27))]


def test_a_backdrop_given_that_cannot_fit_is_named_in_the_error():
    indices = areas_picture(
        {(0, 0): stripes(0x0F, 0x16, 0x27, 0x2A), (1, 0): stripes(0x0F, 1, 2, 3)}
    )
    import_screen(picture_of(indices), backdrop=0x0F)
    with pytest.raises(ScreenFitError, match="^1 area has more than 3 colours besides the"
                       " backdrop 16; the first, at x=16 y=0, has 0F 01 02 03$"):  # fmt: skip
        import_screen(picture_of(indices), backdrop=0x16)


@pytest.mark.parametrize("how", ["backdrop", "palette"])
def test_every_area_that_fits_no_palette_beside_a_fixed_backdrop_is_named(how):
    crowded = {(k, 3): stripes(0x21, 0x16, 0x27, 0x2A + k) for k in range(2)}
    indices = areas_picture({**crowded, (5, 5): stripes(0x16, 0x27)}, fill=0x21)
    fixed = {"backdrop": 0x01} if how == "backdrop" else {"palette": bytes([1] + [0x0F] * 15)}
    with pytest.raises(
        ScreenFitError,
        match="^2 areas have more than 3 colours besides the"
        " backdrop 01; the first, at x=0 y=48, has 21 16 27 2A$",
    ) as caught:
        import_screen(picture_of(indices), **fixed)  # fmt: skip
    assert caught.value.areas == [(16 * k, 48, (0x21, 0x16, 0x27, 0x2A + k)) for k in range(2)]


def test_a_smallest_set_with_a_fixed_backdrop_is_a_sentence_of_every_area_in_it():
    indices = areas_picture({(k, 1): stripes(0x0F, *c) for k, c in enumerate(DISJOINT)})
    with pytest.raises(ScreenFitError, match="^the areas' colours need 5 palettes of 3 with the"
                       " backdrop 0F; no 4 palettes of 3 hold the colours of these 5 areas"
                       " together with the backdrop 0F; the first, at x=0 y=16, has 0F 01 11 21$"
                       ) as caught:  # fmt: skip
        import_screen(picture_of(indices), backdrop=0x0F)
    assert len(caught.value.areas) == 5


# --- colours ---------------------------------------------------------------------------------


def test_shared_colours_take_0f_for_black_and_otherwise_the_lowest_entry_never_0d():
    indices = areas_picture({(0, 0): stripes(0x1D, 0x30, 0x0D)}, fill=0x2E)
    data = import_screen(picture_of(indices))
    assert data.palette == bytes([0x0F, 0x20] + [0x0F] * 14)


def test_a_master_palette_given_names_its_own_entries():
    rng = np.random.default_rng(8)
    master = rng.permutation(BUILT_IN).astype(np.uint32)
    pattern, nametable, palette = random_scene(rng, 40)
    entries = {int(c): k for k, c in reversed(list(enumerate(master & 0xFFFFFF))) if k != 0x0D}
    palette = bytes(entries[int(master[b] & 0xFFFFFF)] for b in palette)
    picture = render_screen(pattern, nametable, palette, master_palette=master)
    data = import_screen(picture, master_palette=master)
    drawn = render_screen(data.pattern_table, data.nametable, data.palette, master_palette=master)
    assert np.array_equal(drawn, picture)


# Published test pairs of CIEDE2000 (L*, a*, b* of each colour, the difference), among them
# the ones whose hues lie either side of the turn from 360 to 0 degrees.
CIEDE2000_PAIRS = [
    ((50.0, 2.6772, -79.7751), (50.0, 0.0, -82.7485), 2.0425),
    ((50.0, 3.1571, -77.2803), (50.0, 0.0, -82.7485), 2.8615),
    ((50.0, 0.0, 0.0), (50.0, -1.0, 2.0), 2.3669),
    ((50.0, 2.49, -0.001), (50.0, -2.49, 0.0009), 7.1792),
    ((50.0, 2.49, -0.001), (50.0, -2.49, 0.0011), 7.2195),
    ((50.0, 2.5, 0.0), (73.0, 25.0, -18.0), 27.1492),
    ((50.0, 2.5, 0.0), (61.0, -5.0, 29.0), 22.8977),
    ((50.0, 2.5, 0.0), (56.0, -27.0, -3.0), 31.9030),
    ((50.0, 2.5, 0.0), (58.0, 24.0, 15.0), 19.4535),
    ((50.0, 2.5, 0.0), (50.0, 3.1736, 0.5854), 1.0000),
    ((60.2574, -34.0099, 36.2677), (60.4626, -34.1751, 39.4387), 1.2644),
    ((63.0109, -31.0961, -5.8663), (62.8187, -29.7946, -4.0864), 1.2630),
]


@pytest.mark.parametrize(("first", "second", "difference"), CIEDE2000_PAIRS)
def test_ciede2000_gives_the_published_differences(first, second, difference):
    assert round(float(ciede2000(first, second)), 4) == difference
    assert round(float(ciede2000(second, first)), 4) == difference


def test_nearest_puts_other_colours_on_the_nearest_master_colour():
    indices = stamp_case(21)
    exact = picture_of(indices)
    picture = exact.copy()
    off = np.zeros(exact.shape, bool)
    off[::7, ::5] = True
    picture[off] ^= 0x000102  # a small change of green and blue
    with pytest.raises(ScreenFitError, match="not in the master palette"):
        import_screen(picture)
    data = import_screen(picture, nearest=True)
    assert data.changed_pixels == int((picture != exact).sum())
    assert 0 < data.largest_difference < 2
    kept = {"changed_pixels": data.changed_pixels, "largest_difference": data.largest_difference}
    assert data == ScreenData(**{**vars(import_screen(exact)), **kept})


# --- pictures as arrays and images, and bad arguments ----------------------------------------


def test_a_picture_at_a_scale_reads_as_at_scale_1():
    picture = picture_of(stamp_case(3))
    large = picture.repeat(3, axis=0).repeat(3, axis=1)
    assert import_screen(large, scale=3) == import_screen(picture)
    large[5, 7] ^= 0xFF
    with pytest.raises(ValueError, match="block at x 6, y 3 is not one colour"):
        import_screen(large, scale=3)


@pytest.mark.parametrize("mode", ["RGB", "RGBA", "P", "RGBX"])
def test_pillow_images_read_as_their_pixels(mode):
    Image = pytest.importorskip("PIL.Image")
    picture = picture_of(stamp_case(4))
    rgb = np.stack([(picture >> s) & 0xFF for s in (16, 8, 0)], axis=-1).astype(np.uint8)
    image = Image.fromarray(rgb, "RGB").convert(mode)
    if mode == "P":
        image = Image.fromarray(stamp_case(4).astype(np.uint8), "P")
        image.putpalette(
            np.stack([(RGB >> s) & 0xFF for s in (16, 8, 0)], 1).astype(np.uint8).tobytes()
        )
    assert import_screen(image) == import_screen(picture)


def test_pixels_of_the_top_byte_are_ignored():
    picture = picture_of(stamp_case(9))
    assert import_screen(picture & 0xFFFFFF) == import_screen(picture)


def rgb_of(picture):
    return np.stack([(picture >> s) & 0xFF for s in (16, 8, 0)], axis=-1).astype(np.uint8)


LAYOUTS = {
    "uint32": lambda p: p,
    "Fortran order": np.asfortranarray,
    "transposed twice": lambda p: np.ascontiguousarray(p.T).T,
    "negative strides": lambda p: p[::-1, ::-1].copy()[::-1, ::-1],
    "every other column": lambda p: np.repeat(p, 2, axis=1)[:, ::2],
    "int32": lambda p: p.view(np.int32),
    "big-endian uint32": lambda p: p.astype(">u4"),
    "int64": lambda p: p.astype(np.int64),
    "uint64 with high bits": lambda p: p.astype(np.uint64) | np.uint64(0xABCD << 40),
    "RGB uint8": rgb_of,
    "RGB uint8, Fortran order": lambda p: np.asfortranarray(rgb_of(p)),
    "RGBA uint8, transposed": lambda p: np.ascontiguousarray(
        np.dstack([rgb_of(p), np.full(p.shape, 255, np.uint8)]).transpose(1, 0, 2)
    ).transpose(1, 0, 2),
    "RGB int64": lambda p: rgb_of(p).astype(np.int64),
    "RGB uint16": lambda p: rgb_of(p).astype(np.uint16),
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_pictures_of_any_layout_and_integer_dtype_read_alike(layout):
    picture = picture_of(stamp_case(5))
    assert import_screen(layout(picture)) == import_screen(picture)
    assert import_screen(layout(picture.repeat(2, 0).repeat(2, 1))) == import_screen(picture)


def test_a_scale_the_size_leaves_in_no_doubt_is_taken_and_one_given_is_checked():
    picture = picture_of(stamp_case(6))
    large = picture.repeat(2, axis=0).repeat(2, axis=1)
    assert import_screen(large) == import_screen(large, scale=2) == import_screen(picture)
    with pytest.raises(ValueError, match="is 512 x 480 pixels; at scale 1 a screen is 256 x 240"):
        import_screen(large, scale=1)


def test_a_picture_of_the_ntsc_area_is_the_screen_between_lines_of_the_backdrop():
    indices = stamp_case(7)
    indices[:8] = indices[-8:] = 0x0F
    full = picture_of(indices)
    data = import_screen(full[8:-8])
    drawn = render_screen(data.pattern_table, data.nametable, data.palette)
    assert np.array_equal(drawn[8:-8], full[8:-8])
    assert (drawn[:8] == BUILT_IN[data.palette[0]]).all()
    assert (drawn[-8:] == BUILT_IN[data.palette[0]]).all()
    assert data.nametable[:32] == bytes([data.nametable[0]]) * 32
    assert import_screen(full[8:-8].repeat(3, 0).repeat(3, 1)) == data
    # Its areas and places are the screen's: the picture's row y is the screen's y + 8.
    clash = full[8:-8].copy()
    clash[0:8, 0:16] = BUILT_IN[np.arange(0x11, 0x19).repeat(2)]
    with pytest.raises(ScreenFitError, match="the first, at x=0 y=0, has") as caught:
        import_screen(clash)
    assert caught.value.areas[0][:2] == (0, 0)


def bad_image(kind):
    Image = pytest.importorskip("PIL.Image")
    if kind == "clear":
        rgba = np.full((HEIGHT, WIDTH, 4), 255, np.uint8)
        rgba[10, 20, 3] = 254
        return Image.fromarray(rgba, "RGBA")
    if kind == "size":
        return Image.new("RGB", (WIDTH, HEIGHT + 8))
    return Image.new("I;16", (WIDTH, HEIGHT))


@pytest.mark.parametrize(
    ("make", "keywords", "error", "message"),
    [
        (lambda: np.zeros((HEIGHT, WIDTH + 1), np.uint32), {}, ValueError,
         "is 257 x 240 pixels; a screen is 256 x 240 or 256 x 224"),
        (lambda: np.zeros((HEIGHT, WIDTH), np.uint32), {"scale": 2}, ValueError,
         "is 256 x 240 pixels; at scale 2 a screen is 512 x 480 or 512 x 448"),
        (lambda: np.zeros((HEIGHT, WIDTH, 2), np.uint8), {}, ValueError,
         r"has shape \(240, 256, 2\); it needs"),
        (lambda: np.zeros((HEIGHT, WIDTH), np.float32), {}, TypeError, "integers, not float32"),
        (lambda: np.zeros((HEIGHT, WIDTH), bool), {}, TypeError, "integers, not bool"),
        (lambda: np.zeros((HEIGHT, WIDTH), np.int16), {}, TypeError, "32-bit pixels .*, not int16"),
        (lambda: np.full((HEIGHT, WIDTH, 3), 300), {}, ValueError, "sample 300 at x=0 y=0"),
        (lambda: np.dstack([np.zeros((HEIGHT, WIDTH, 3), np.uint8),
                            np.full((HEIGHT, WIDTH), 255, np.uint8)]), {"scale": 1}, None, None),
        (lambda: [[0] * WIDTH] * HEIGHT, {}, TypeError, "not list"),
        (lambda: np.zeros((HEIGHT, WIDTH), np.uint32), {"scale": 0}, ValueError, "1 or more"),
        (lambda: np.zeros((HEIGHT, WIDTH), np.uint32), {"scale": 1.0}, TypeError, "an int"),
        (lambda: bad_image("clear"), {}, ValueError, "x=20 y=10 has alpha 254"),
        (lambda: bad_image("size"), {}, ValueError, "is 256 x 248 pixels"),
        (lambda: bad_image("mode"), {}, ValueError, "mode, I;16"),
        (lambda: BUILT_IN[np.zeros((HEIGHT, WIDTH), int)], {"backdrop": 64}, ValueError, "3F"),
        (lambda: BUILT_IN[np.zeros((HEIGHT, WIDTH), int)], {"backdrop": "0F"}, TypeError, "str"),
        (lambda: BUILT_IN[np.zeros((HEIGHT, WIDTH), int)], {"palette": b"\x0f" * 15}, ValueError,
         "16 bytes, not 15"),
        (lambda: BUILT_IN[np.zeros((HEIGHT, WIDTH), int)], {"palette": "0F,16"}, ValueError,
         "not 2"),
        (lambda: BUILT_IN[np.zeros((HEIGHT, WIDTH), int)], {"palette": b"\x40" * 16}, ValueError,
         "not 40"),
        (lambda: BUILT_IN[np.zeros((HEIGHT, WIDTH), int)], {"palette": 5}, TypeError, "int"),
        (lambda: BUILT_IN[np.zeros((HEIGHT, WIDTH), int)],
         {"master_palette": np.zeros(63, np.uint32)}, ValueError, "64 pixels"),
        (lambda: BUILT_IN[np.zeros((HEIGHT, WIDTH), int)],
         {"master_palette": np.zeros(64, np.int64)}, TypeError, "uint32"),
    ],
)  # fmt: skip
def test_bad_pictures_and_arguments_are_refused(make, keywords, error, message):
    if error is None:  # the case beside them that is read
        import_screen(make(), **keywords)
        return
    with pytest.raises(error, match=message) as caught:
        import_screen(make(), **keywords)
    assert not isinstance(caught.value, ScreenFitError)


# --- tiles kept ------------------------------------------------------------------------------


def drawn_back(data):
    return render_screen(data.pattern_table, data.nametable, data.palette)


def font_and_picture():
    """A pattern table of a few drawn tiles at scattered numbers, and a picture that shows two
    of them (in palette 0's colours) beside tiles of its own."""
    rng = np.random.default_rng(21)
    table = bytearray(4096)
    kept = {3: rng.integers(0, 256, 16, np.uint8), 200: rng.integers(0, 256, 16, np.uint8)}
    kept[7] = kept[3]  # the same tile twice keeps the first number
    for number, tile in kept.items():
        table[16 * number : 16 * number + 16] = tile.tobytes()
    palette = bytes([0x0F, 0x16, 0x2A, 0x30] + [0x0F] * 12)
    nametable = bytearray(rng.integers(0, 256, 960, np.uint8).tobytes() + bytes(64))
    own = bytearray(rng.integers(0, 256, 16 * 256, np.uint8).tobytes())
    own[: 16 * 20] = bytes(16 * 20)  # tiles 0 to 19 of its own are blank, ...
    for k in range(960):
        nametable[k] = [3, 200, 30 + k % 40][k % 3]  # ... so it shows the two kept and 40 more
    own[16 * 3 : 16 * 4], own[16 * 200 : 16 * 201] = table[48:64], table[3200:3216]
    picture = render_screen(bytes(own), bytes(nametable), palette)
    return bytes(table), picture


def test_tiles_given_keep_their_numbers_and_new_ones_fill_the_blank_slots():
    table, picture = font_and_picture()
    data = import_screen(picture, tiles=table, first_tile=100)
    assert np.array_equal(drawn_back(data), picture)
    names = set(data.nametable[:960])
    assert {3, 200} <= names and 7 not in names
    new = sorted(names - {3, 200})
    assert len(new) == 40 and new == list(range(100, 140))
    tiles = [data.pattern_table[16 * k : 16 * k + 16] for k in range(256)]
    assert [tiles[k] for k in (3, 7, 200)] == [table[16 * k : 16 * k + 16] for k in (3, 7, 200)]
    assert data.tiles == 2 + 40
    # Kept tiles are free to the search: no more tiles than without them.
    assert len(new) <= import_screen(picture).tiles


def test_blank_tile_keeps_tile_0_the_all_zero_tile():
    picture = picture_of(stamp_case(8))
    data = import_screen(picture, blank_tile=True)
    assert data.pattern_table[:16] == bytes(16)
    assert np.array_equal(drawn_back(data), picture)
    cleared = render_screen(data.pattern_table, bytes(1024), data.palette)
    assert (cleared == BUILT_IN[data.palette[0]]).all()
    plain = import_screen(picture)
    assert data.tiles in (plain.tiles, plain.tiles + 1)


@pytest.mark.parametrize(
    ("keywords", "error", "message"),
    [
        ({"first_tile": 250}, ScreenFitError,
         "^the picture needs 4[0-9] new tiles beside the 2 kept; the pattern table has 6"
         " all-zero slots from tile 250 on$"),
        ({"blank_tile": True, "tiles": b"\xff" * 16}, ValueError,
         "tile 0 of tiles is not all zeros"),
        ({"first_tile": 256}, ValueError, "0 to 255, not 256"),
        ({"first_tile": True}, TypeError, "not bool"),
        ({"blank_tile": 1}, TypeError, "True or False, not int"),
        ({"tiles": bytes(4097)}, ValueError, "4,097 bytes; a pattern table is 16 bytes a tile"),
        ({"tiles": "font.chr"}, TypeError, "bytes, not str"),
    ],
)  # fmt: skip
def test_tiles_that_cannot_be_kept_are_refused(keywords, error, message):
    table, picture = font_and_picture()
    if "tiles" not in keywords:
        keywords = {"tiles": table, **keywords}
    with pytest.raises(error, match=message):
        import_screen(picture, **keywords)


def test_screens_share_the_tiles_kept_with_their_own():
    table, picture = font_and_picture()
    other = picture.copy()
    other[:16] = picture[16:32]
    first, second = import_screens([picture, other], tiles=table, first_tile=10)
    assert first.pattern_table == second.pattern_table
    assert np.array_equal(drawn_back(first), picture)
    assert np.array_equal(drawn_back(second), other)
    assert {3, 200} <= set(first.nametable[:960]) and min(
        set(second.nametable[:960]) - {3, 200}
    ) >= 10


@pytest.mark.parametrize("seed", range(12))
def test_tiles_kept_are_chosen_and_numbered_as_the_model(seed):
    rng = np.random.default_rng(seed)
    indices = stamp_case(seed)
    # Some of the tiles its own import makes, at other numbers, beside random ones.
    own = decode_tiles(import_screen(picture_of(indices)).pattern_table)
    table = np.zeros((256, 8, 8), np.uint8)
    for number in rng.choice(256, 6, replace=False):
        table[number] = (
            own[rng.integers(len(own))] if rng.random() < 0.7 else rng.integers(0, 4, (8, 8))
        )
    first_tile, blank_tile = int(rng.integers(0, 64)), bool(rng.integers(2))
    if blank_tile:
        table[0] = 0
    kept = model.kept_tiles([tuple(t.reshape(-1)) for t in table], first_tile, blank_tile)
    tiles, nametable, palette = model.screen(indices.tolist(), kept=kept)
    data = import_screen(
        picture_of(indices), tiles=encode_tiles(table), first_tile=first_tile,
        blank_tile=blank_tile,
    )  # fmt: skip
    assert (data.nametable, data.palette, data.tiles) == (nametable, palette, len(tiles))
    drawn = decode_tiles(data.pattern_table)
    assert all(tuple(drawn[number].reshape(-1)) == tile for tile, number in tiles.items())


def test_screen_data_has_a_short_repr():
    from palimar.sample_screen import SAMPLE_SCREEN as sample

    data = import_screen(render_screen(sample.pattern_tables, sample.nametable, sample.palette))
    assert repr(data) == (
        "ScreenData(tiles=26, palette='21 0F 20 00 0F 0C 1C 3C 0F 09 1A 00 0F 07 16 00',"
        " pattern_table=<4,096 bytes>, nametable=<1,024 bytes>)"
    )


# --- several screens -------------------------------------------------------------------------


def test_screens_share_one_pattern_table_with_the_fewest_tiles():
    rng = np.random.default_rng(12)
    pattern, nametable, palette = random_scene(rng, 60)
    _, other_names, other_palette = random_scene(rng, 60)
    pictures = [
        render_screen(pattern, n, p)
        for n, p in ((nametable, palette), (other_names, other_palette))
    ]
    first, second = import_screens(pictures)
    assert first.pattern_table == second.pattern_table
    assert first.tiles == second.tiles == import_screen(pictures[0]).tiles
    for data, picture in zip((first, second), pictures, strict=True):
        drawn = render_screen(data.pattern_table, data.nametable, data.palette)
        assert np.array_equal(drawn, picture)


def test_an_error_of_several_screens_names_the_picture():
    good = picture_of(stamp_case(1))
    bad = picture_of(areas_picture({(3, 7): stripes(0x0F, 0x16, 0x27, 0x2A, 0x12)}))
    with pytest.raises(ScreenFitError, match="^picture 1: 1 area has more than 4") as caught:
        import_screens([good, bad, good])
    assert caught.value.picture == 1
    assert caught.value.areas == [(48, 112, (0x0F, 0x16, 0x27, 0x2A, 0x12))]


def check_screens_against_model(pictures):
    """import_screens gives the model's bytes for pictures of indices that fit."""
    tiles, made = model.screens([p.tolist() for p in pictures])
    found = import_screens([picture_of(p) for p in pictures])
    assert [(d.nametable, d.palette) for d in found] == made
    assert {d.tiles for d in found} == {len(tiles)}
    drawn = decode_tiles(found[0].pattern_table)
    assert [tuple(t.reshape(-1)) for t in drawn[: len(tiles)]] == tiles
    return found[0].tiles


def red_over_black(rng, count):
    """Areas of black shapes on red, red the most pixels: alone, red is the backdrop."""
    return [np.where(rng.random((16, 16)) < 0.3, 0x0F, 0x16) for _ in range(count)]


def blues(rng, count):
    """Areas of black and three blues: four colours, so black must be the backdrop."""
    blocks = []
    for _ in range(count):
        block = np.array([0x0F, 0x12, 0x22, 0x32])[rng.integers(0, 4, (16, 16))]
        block[0, :4] = [0x0F, 0x12, 0x22, 0x32]
        blocks.append(block)
    return blocks


def backdrop_trap(shared, own, seed=22):
    """Two pictures showing the same areas of black on red: the first alone takes red as its
    backdrop; the second, with areas of four colours beside, must take black, and then none
    of its tiles of those areas is the first's, unless the first takes black too."""
    rng = np.random.default_rng(seed)
    common, others = red_over_black(rng, shared), blues(rng, own)
    first = indices_of_areas(common, np.arange(240) % shared)
    second = indices_of_areas(common + others, np.arange(240) % (shared + own))
    return first, second


def test_screens_choose_together_where_one_by_one_costs_tiles():
    first, second = backdrop_trap(2, 1)
    alone = import_screen(picture_of(first))
    assert alone.palette[0] == 0x16
    one_by_one = alone.tiles + import_screen(picture_of(second)).tiles
    together = check_screens_against_model([first, second])
    assert together == model.fewest_shared([first.tolist(), second.tolist()]) < one_by_one
    assert check_screens_against_model([second, first]) == together


def test_screens_that_fit_256_tiles_only_together_are_not_refused():
    first, second = backdrop_trap(30, 8)
    alone = [import_screen(picture_of(p)).tiles for p in (first, second)]
    assert sum(alone) > 256  # one by one, no tile of the first is the second's
    assert check_screens_against_model([first, second]) == alone[1]
    more = indices_of_areas(blues(np.random.default_rng(23), 30), np.arange(240) % 30)
    with pytest.raises(ScreenFitError, match="^picture 2: the pictures so far need") as caught:
        import_screens([picture_of(p) for p in (first, second, more)])
    assert caught.value.picture == 2


@pytest.mark.parametrize("seed", range(12))
def test_screens_choose_as_the_model_and_no_worse_than_its_brute_force(seed):
    rng = np.random.default_rng(300 + seed)
    count = int(rng.integers(2, 4))
    pictures = [stamp_case(400 + 10 * seed + k, most_stamps=2, most_colors=4) for k in range(count)]
    together = check_screens_against_model(pictures)
    if count == 2:
        assert together >= model.fewest_shared([p.tolist() for p in pictures])


# --- the compiled search's own calls ---------------------------------------------------------


def _entries(fill, areas=()):
    """61,440 master-palette entries of ``fill``, with areas (number, colours) drawn in their
    colours in turn."""
    picture = np.full((HEIGHT, WIDTH), fill, np.uint8)
    for area, colors in areas:
        top, left = divmod(area, 16)
        picture[16 * top : 16 * top + 16, 16 * left : 16 * left + 16] = np.resize(
            np.array(colors, np.uint8), 256
        ).reshape(16, 16)
    return picture.tobytes()


_TABLE = bytes([0x0F, 0x16, 0x27, 0x30] + [64] * 9)
FIT_CALLS = {
    "a screen": ([_entries(0x16)], None, None, "ok"),
    "a screen of the table given": ([_entries(0x16, [(0, (0x16, 0x27))])], _TABLE, None, "ok"),
    "five colours in an area": ([_entries(0x0F, [(3, (1, 2, 3, 4, 5))])], None, None, "crowded"),
    "five palettes": (
        [_entries(0x0F, [(k, (3 * k + 1, 3 * k + 2, 3 * k + 3)) for k in range(5)])],
        None,
        None,
        "misfit",
    ),
    "an area the table lacks": ([_entries(0x0F, [(9, (0x01, 0x02))])], _TABLE, None, "unheld"),
    "a backdrop given": ([_entries(0x16)], None, 0x30, "ok"),
    "a picture of the wrong size": ([b"\0" * 100], None, None, ValueError),
    "an entry past the palette": ([bytes([65]) * (HEIGHT * WIDTH)], None, None, ValueError),
    "a picture drawn with the backdrop alone": ([bytes([64]) * (HEIGHT * WIDTH)], None, None, "ok"),
    "a table of the wrong size": ([_entries(0x16)], b"\0" * 12, None, ValueError),
    "a backdrop past empty": ([_entries(0x16)], None, 65, ValueError),
    "pictures that are not a sequence": (5, None, None, TypeError),
}


@pytest.mark.parametrize(
    ("pictures", "table", "backdrop", "outcome"), FIT_CALLS.values(), ids=FIT_CALLS
)
def test_the_compiled_search_gives_each_reason(pictures, table, backdrop, outcome):
    from palimar import _fit

    if not isinstance(outcome, str):
        with pytest.raises(outcome):
            _fit.import_screens(pictures, table, backdrop)
        return
    assert _fit.import_screens(pictures, table, backdrop)[0] == outcome


@pytest.mark.alone  # traces the memory of the whole process
@pytest.mark.parametrize(
    ("pictures", "table", "backdrop", "outcome"), FIT_CALLS.values(), ids=FIT_CALLS
)
def test_the_compiled_search_keeps_no_reference_and_no_memory(pictures, table, backdrop, outcome):
    from palimar import _fit

    watched = [pictures, table, backdrop, *(pictures if isinstance(pictures, list) else [])]
    keys = np.zeros(HEIGHT * WIDTH, np.uint32)

    def calls(count):
        for _ in range(count):
            try:
                _fit.import_screens(pictures, table, backdrop)
            except (ValueError, TypeError):
                pass
            _fit.entries(keys, None)

    before, after, grown = soaked(calls, watched, warm_up=100, counted=500)
    assert after == before, "references gained or lost"
    assert grown < 1024


def test_screens_imported_in_threads_at_once_are_those_imported_alone():
    # The search runs without the GIL, on copies of the pictures' entries.
    import threading

    pictures = [picture_of(stamp_case(seed)) for seed in range(4)]
    alone = [import_screen(picture) for picture in pictures]
    found = {}

    def work(k):
        found[k] = [import_screen(pictures[k % 4]) for _ in range(3)]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(data == [alone[k % 4]] * 3 for k, data in found.items()) and len(found) == 8


@pytest.mark.parametrize(
    ("keywords", "warned"),
    [
        ({"backdrop": 0x0D}, ["backdrop 0D taken as given"]),
        ({"palette": "0D" + ",0F" * 15}, ["palette holds 0D, taken as given"]),
        ({"palette": "0F,0F,0F,0F,0D" + ",0F" * 11}, []),  # an entry the screen never shows
        ({"backdrop": 0x0F}, []),
    ],
)
@pytest.mark.parametrize("several", [False, True])
def test_0d_asked_for_is_taken_with_a_warning_of_the_risk(keywords, warned, several):
    picture = np.full((240, 256), BUILT_IN[0x0F], np.uint32)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if several:
            (data,) = import_screens([picture], **keywords)
        else:
            data = import_screen(picture, **keywords)
    assert data.tiles == 1
    assert [str(w.message).split(":")[0] for w in caught] == warned
    for warning in caught:  # the command's words, at the line that imported
        assert warning.category is UserWarning and warning.filename == __file__
        assert str(warning.message).endswith(
            "its black is darker than black, which upsets some televisions (0F is the black"
            " games use)"
        )


# --- the backdrop's colour among a palette's entries ---------------------------------------


def split_area(left, right):
    """An area of four tiles, each its left half ``left`` and its right half ``right``."""
    return np.tile(np.repeat(np.array([left, right]), 4), (16, 2))


def test_black_takes_0_or_its_entry_area_by_area_for_the_fewest_tiles():
    # Under the palette, X's black is 2 or 0 and Y's 1 or 0; X as its entry shares Z's tile
    # and Y as 0 shares W's: 3 tiles, where either numbering of every area needs 4.
    ram = bytes.fromhex("0F160F03 0F2A3004 0F270102 0F050607")
    stamps = [
        split_area(0x16, 0x0F),  # X, of palette 0
        split_area(0x0F, 0x16),  # Y, of palette 0
        split_area(0x2A, 0x30),  # Z, of palette 1
        split_area(0x0F, 0x27),  # W, of palette 2: black only as the backdrop
        np.full((16, 16), 0x27),
    ]
    indices = indices_of_areas(stamps, [0, 1, 2, 3] + [4] * 236)
    picture = picture_of(indices)
    data = import_screen(picture, palette=ram)
    assert data.tiles == 3
    assert np.array_equal(render_screen(data.pattern_table, data.nametable, data.palette), picture)
    assert model.given(indices.tolist(), ram)[1] == data.nametable


def given_case(seed):
    """A picture drawn with palette RAM whose palettes hold its backdrop, black, among two
    other colours as entries too, each tile two colours of its area's four in one of a few
    shapes, so that areas share tiles in other numberings; and that palette RAM."""
    rng = np.random.default_rng(seed)
    pool = rng.choice(USABLE[1:], 2, replace=False)
    ram = [0x0F] * 16
    for p in range(4):
        ram[4 * p + 1 : 4 * p + 4] = rng.choice([0x0F, 0x0F, *pool], 3)
    shapes = rng.integers(0, 2, (int(rng.integers(1, 4)), 8, 8))
    stamps = []
    for _ in range(int(rng.integers(3, 12))):
        p = int(rng.integers(4))
        colors = np.array([ram[0], *ram[4 * p + 1 : 4 * p + 4]])
        tiles = [
            colors[rng.choice(4, 2, replace=False)][shapes[rng.integers(len(shapes))]]
            for _ in range(4)
        ]
        stamps.append(np.block([[tiles[0], tiles[1]], [tiles[2], tiles[3]]]))
    return indices_of_areas(stamps, rng.integers(0, len(stamps), 240)), bytes(ram)


@cases_scaled(0.03)  # the model's numbering of a whole screen takes a fifth of a second
@given(st.integers(0, 2**32 - 1))
def test_a_palette_given_that_holds_the_backdrop_draws_as_the_model(seed):
    indices, ram = given_case(seed)
    picture = picture_of(indices)
    expected = model.given(indices.tolist(), ram)
    tiles, nametable, _ = expected
    data = import_screen(picture, palette=ram)
    assert (data.tiles, data.nametable, data.palette) == (len(tiles), nametable, ram)
    drawn = decode_tiles(data.pattern_table)
    assert [tuple(t.reshape(-1)) for t in drawn[: data.tiles]] == tiles
    # Never more tiles than either numbering of all the areas at once.
    table = model.table_of(ram)
    areas = model.areas_of(indices.tolist())
    zero_first = model.draw(table, areas)
    assert data.tiles <= len(set().union(*model._drawn_tiles(zero_first)))


def check_given_back(indices):
    """The picture imported without a palette as the model imports it, and its palette RAM
    given back giving the same data, as the model draws it: byte for byte."""
    data = check_against_model(indices)
    again = import_screen(picture_of(indices), palette=data.palette)
    assert again == data
    tiles, nametable, _ = model.given(indices.tolist(), data.palette)
    assert (again.tiles, again.nametable) == (len(tiles), nametable)
    return data


# Pictures whose palette RAM, with black written $0F in the unused entries, came back with
# more tiles: an area that shows black took, given back, a palette holding black there.
@pytest.mark.parametrize("seed", [88, 186, 1953, 3160, 3509, 3757, 4878, 4891])
def test_black_in_unused_entries_is_no_palette_for_an_area_given_back(seed):
    check_given_back(given_case(seed)[0])


@cases_scaled(0.01)  # the model's search takes a second a case: the cases above are the ones
# that failed
@given(st.integers(0, 2**32 - 1))
def test_palette_ram_written_and_given_back_gives_the_same_data(seed):
    check_given_back(given_case(seed)[0])


@pytest.mark.parametrize("seed", [3, 88, 172, 186])
def test_without_a_palette_black_is_drawn_as_the_model_draws_its_palette_given_back(seed):
    # Black among two colours: the palette RAM written holds black in unused entries too.
    indices, _ = given_case(seed)
    data = check_against_model(indices)
    tiles, nametable, _ = model.given(indices.tolist(), data.palette)
    again = import_screen(picture_of(indices), palette=data.palette)
    assert (again.tiles, again.nametable) == (len(tiles), nametable)
