"""palimar.render_screen against the plain-Python model of the screen, the registers, greyscale
and emphasis, palimar.screen_events against the model's events, the argument checks, and
to_image."""

import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest
import screen_model
from exporters import ViewSpec, exporting
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import cases_scaled
from soaking import soaked

import palimar
from palimar import ScreenEvents, render_screen, screen_events, to_image

HEIGHT, WIDTH = 240, 256
SENTINEL = 0x12345678

rng = np.random.default_rng(13)


def random_bytes(size):
    return rng.integers(0, 256, size, dtype=np.uint8).tobytes()


def model_rows(*arguments, **keywords):
    keywords.pop("out", None)
    drawn = screen_model.render(*arguments, **keywords)
    return {row: np.array(line, dtype=np.uint32) for row, line in drawn.items()}


# The keywords that each register's bits set.
COVERED = {
    "ctrl": ("background_table", "sprite_table", "sprite_size"),
    "mask": (
        "greyscale",
        "show_left_background",
        "show_left_sprites",
        "show_background",
        "show_sprites",
        "emphasis",
    ),
}


def draw_settings(draw, bulk, keywords):
    """The layers, greyscale and emphasis added to keywords, and often a register in place of
    the keywords it covers; a master palette of 64, or of 512 in either shape, at times."""
    keywords.update(
        show_background=draw(st.sampled_from([True, True, False])),
        show_sprites=draw(st.sampled_from([True, True, False])),
        greyscale=draw(st.booleans()),
        emphasis=draw(st.integers(0, 7)),
    )
    for register, covered in COVERED.items():
        if draw(st.booleans()):
            for name in covered:
                keywords.pop(name, None)
            keywords[register] = draw(st.integers(0, 255))
    master = draw(st.sampled_from([None, 64, 512, (8, 64), "fortran"]))
    if master is not None:
        pixels = bulk.integers(0, 2**32, 64 if master == 64 else 512, dtype=np.uint32)
        if master == (8, 64):
            pixels = pixels.reshape(8, 64)
        elif master == "fortran":
            pixels = np.asfortranarray(pixels.reshape(8, 64))
        keywords["master_palette"] = pixels


def for_the_model(keywords):
    """The keywords as the model takes them: a master palette as a flat list."""
    master = keywords.get("master_palette")
    if master is None:
        return keywords
    return {**keywords, "master_palette": [int(pixel) for pixel in master.ravel()]}


def as_kind(data, kind):
    """The same bytes as each kind of byte argument the function takes."""
    return {
        "bytes": lambda: bytes(data),
        "bytearray": lambda: bytearray(data),
        "memoryview": lambda: memoryview(bytes(data)),
        "array": lambda: np.frombuffer(bytes(data), np.uint8),
        "strided": lambda: np.repeat(np.frombuffer(bytes(data), np.uint8), 2)[::2],
    }[kind]()


def strided_out(kind, lead=0):
    """A 240 x 256 picture of SENTINEL pixels with each kind of strides, and what owns it; a
    C-ordered one starts lead pixels past a 64-byte boundary."""
    if kind == "c":
        whole = np.full(HEIGHT * WIDTH + 32, SENTINEL, np.uint32)
        start = (-whole.ctypes.data % 64) // 4 + lead
        out = whole[start : start + HEIGHT * WIDTH].reshape(HEIGHT, WIDTH)
    elif kind == "rows apart":  # each row a pixel further from a cache line's start
        out = np.full((HEIGHT, WIDTH + 1), SENTINEL, np.uint32)[:, :WIDTH]
    elif kind == "fortran":
        out = np.full((WIDTH, HEIGHT), SENTINEL, np.uint32).T
    elif kind == "reversed":
        out = np.full((HEIGHT, WIDTH), SENTINEL, np.uint32)[::-1, ::-1]
    elif kind == "gaps":
        out = np.full((HEIGHT * 2 + 1, WIDTH * 3), SENTINEL, np.uint32)[1::2, ::3]
    else:  # pixels at odd addresses, inside packed records
        records = np.zeros((HEIGHT, WIDTH), np.dtype([("pad", "u1"), ("pixel", "<u4")]))
        records["pixel"] = SENTINEL
        out = records["pixel"]
    assert out.shape == (HEIGHT, WIDTH)
    return out


# --- the composition against the model ------------------------------------------------------


@st.composite
def scenes(draw):
    """Arguments of one call: everything random, sprites often near the rows drawn. The bulk
    bytes come from a generator seeded by the case, which keeps the cases small to draw."""
    bulk = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    first = draw(st.integers(0, HEIGHT - 1))
    stop = draw(st.integers(first, min(HEIGHT, first + 6)))
    palette_size = draw(st.sampled_from([16, 32, 32, 32]))
    sprites = palette_size == 32 and draw(st.booleans())
    sprite_size = draw(st.sampled_from([8, 16]))
    keywords = {
        "mirroring": draw(st.sampled_from(["horizontal", "vertical"])),
        "background_table": draw(st.integers(0, 1)),
        "sprite_table": draw(st.integers(0, 1)),
        "sprite_size": sprite_size,
        "sprite_limit": draw(st.one_of(st.none(), st.integers(0, 10))),
        "show_left_background": draw(st.booleans()),
        "show_left_sprites": draw(st.booleans()),
        "rows": (first, stop),
    }
    if draw(st.booleans()):
        keywords["scroll"] = draw(st.tuples(st.integers(-3000, 3000), st.integers(-3000, 3000)))
    else:
        dtype = draw(st.sampled_from([np.int16, np.int64, np.uint8, np.uint32]))
        info = np.iinfo(dtype)
        scroll = bulk.integers(info.min, info.max, (HEIGHT, 2), dtype=dtype, endpoint=True)
        keywords["scroll"] = scroll if draw(st.booleans()) else np.asfortranarray(scroll)
    draw_settings(draw, bulk, keywords)
    oam = None
    if sprites:
        # A drawn share of the sprites lies near the rows drawn, the others anywhere.
        near_share = draw(st.sampled_from([0.25, 0.5, 0.75, 1.0]))
        near = bulk.integers(max(0, first - sprite_size - 1), min(255, stop + 1), 64, endpoint=True)
        ys = np.where(bulk.random(64) < near_share, near, bulk.integers(0, 256, 64)).tolist()
        rest = bulk.integers(0, 256, 192, dtype=np.uint8).tobytes()
        oam = bytes(b for k in range(64) for b in (ys[k], *rest[3 * k : 3 * k + 3]))
    arguments = [
        bulk.integers(0, 256, size, dtype=np.uint8).tobytes()
        for size in (
            draw(st.sampled_from([4096, 8192])),
            draw(st.sampled_from([1024, 2048, 4096])),
            palette_size,
        )
    ]
    return arguments, oam, keywords


@cases_scaled(0.3)
@given(
    scenes(),
    st.sampled_from(["c", "rows apart", "fortran", "reversed", "gaps", "packed"]),
    st.integers(0, 15),
)
def test_rows_drawn_match_the_model_and_the_others_are_untouched(scene, out_kind, lead):
    arguments, oam, keywords = scene
    out = strided_out(out_kind, lead)
    assert render_screen(*arguments, oam, out=out, **keywords) is out
    expected = model_rows(*arguments, oam, **for_the_model(keywords))
    first, stop = keywords["rows"]
    for row in range(HEIGHT):
        if first <= row < stop:
            np.testing.assert_array_equal(out[row], expected[row], err_msg=f"row {row}")
        else:
            assert (out[row] == SENTINEL).all(), f"row {row} was written"
    # Nor anything of the buffer around the picture.
    owner = out.base
    if owner.dtype == np.uint32:
        out[...] = SENTINEL
        assert (owner == SENTINEL).all()


@pytest.mark.parametrize(
    "sizes, keywords",
    [
        ((8192, 2048, 32), {}),
        ((8192, 4096, 32), {"scroll": (300, 250), "sprite_size": 16, "sprite_limit": None}),
        (
            (4096, 1024, 32),
            {"mirroring": "vertical", "show_left_background": False, "show_left_sprites": False},
        ),
        ((8192, 2048, 32), {"mirroring": "vertical", "scroll": (511, 479), "background_table": 1}),
    ],
)
def test_whole_screens_match_the_model(sizes, keywords):
    arguments = [random_bytes(size) for size in sizes]
    oam = random_bytes(256)
    picture = render_screen(*arguments, oam, **keywords)
    assert picture.shape == (HEIGHT, WIDTH) and picture.dtype == np.uint32
    expected = model_rows(*arguments, oam, **keywords)
    np.testing.assert_array_equal(picture, np.stack([expected[row] for row in range(HEIGHT)]))


@pytest.mark.parametrize("background_table", [0, 1])
def test_screens_in_turn_draw_each_its_own_pattern_tables(background_table):
    # One byte of a tile changed between two screens, then changed back, and the other table
    # changed alone: each screen shows its own tables, whatever the one before it showed.
    tables = bytearray(random_bytes(8192))
    nametables, palette, oam = random_bytes(2048), random_bytes(32), random_bytes(256)
    shown = 4096 * background_table + 16 * nametables[0]
    other = 4096 * (1 - background_table)
    edits = [(shown, 0xFF), (shown, None), (other + 5, 0x81), (shown + 9, 0x3C)]
    original = bytes(tables)
    for place, value in [(None, None), *edits]:
        if place is not None:
            tables[place] = original[place] if value is None else value ^ original[place]
        arguments = (bytes(tables), nametables, palette, oam)
        picture = render_screen(*arguments, background_table=background_table)
        expected = model_rows(*arguments, background_table=background_table)
        np.testing.assert_array_equal(picture, np.stack([expected[row] for row in range(HEIGHT)]))


def test_a_scroll_array_draws_each_scanline_as_its_own_pair():
    arguments = [random_bytes(8192), random_bytes(4096), random_bytes(32)]
    scroll = rng.integers(-600, 600, (HEIGHT, 2))
    picture = render_screen(*arguments, scroll=scroll)
    for row in (0, 7, 8, 119, 239):
        alone = render_screen(*arguments, scroll=tuple(int(v) for v in scroll[row]))
        np.testing.assert_array_equal(picture[row], alone[row])


@pytest.mark.parametrize("kind", ["bytes", "bytearray", "memoryview", "array", "strided"])
def test_every_kind_of_byte_argument_gives_the_same_picture(kind):
    data = [random_bytes(8192), random_bytes(2048), random_bytes(32), random_bytes(256)]
    expected = render_screen(*data)
    np.testing.assert_array_equal(render_screen(*(as_kind(d, kind) for d in data)), expected)


def test_threads_drawing_at_once_each_get_their_own_screen():
    # The drawing runs without the GIL: it must keep nothing of a call's in shared places.
    scenes = [
        ([random_bytes(8192), random_bytes(2048), random_bytes(32), random_bytes(256)], k)
        for k in range(4)
    ]
    expected = [render_screen(*parts, scroll=(37 * k, 11 * k)) for parts, k in scenes]
    wrong = []

    def draw(index):
        parts, k = scenes[index]
        out = np.zeros((HEIGHT, WIDTH), np.uint32)
        for _ in range(200):
            render_screen(*parts, scroll=(37 * k, 11 * k), out=out)
            if not np.array_equal(out, expected[index]):
                wrong.append(index)

    threads = [threading.Thread(target=draw, args=(index,)) for index in range(len(scenes))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []


@pytest.mark.alone  # a thread stack of the smallest size
def test_a_thread_with_the_smallest_stack_python_allows_draws_a_screen_and_its_events():
    # threading.stack_size accepts 32 KiB: a call must keep its large tables off the stack. A
    # child process, so that an overflow fails this test rather than the whole run.
    code = textwrap.dedent(
        """
        import threading
        import numpy as np
        from palimar import render_screen, screen_events

        rng = np.random.default_rng(5)
        parts = [rng.integers(0, 256, n, dtype=np.uint8).tobytes() for n in (8192, 2048, 32, 256)]
        keywords = {"sprite_size": 16, "sprite_limit": None, "mask": 0xFF}
        expected = render_screen(*parts, **keywords), screen_events(*parts, **keywords)
        threading.stack_size(32 * 1024)
        drawn = []
        thread = threading.Thread(
            target=lambda: drawn.extend(
                (render_screen(*parts, **keywords), screen_events(*parts, **keywords))
            )
        )
        thread.start()
        thread.join()
        print(np.array_equal(drawn[0], expected[0]) and drawn[1] == expected[1])
        """
    )
    child = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=120
    )
    assert (child.returncode, child.stdout.strip()) == (0, "True"), child.stderr


# --- the console's rules, drawn by hand -----------------------------------------------------

# Tile 1 all colour number 1, tile 2 all colour number 3, tile 3 only its left column, 1.
TILES = bytearray(4096)
TILES[16:24] = b"\xff" * 8
TILES[32:48] = b"\xff" * 16
TILES[48:56] = b"\x80" * 8
PALETTE = bytes(range(0x00, 0x20))  # entry k shows master colour k


def colour(entry):
    return palimar.get_color(PALETTE[entry])


def sprite(y, tile, attributes, x):
    return bytes([y, tile, attributes, x])


def oam_of(*sprites):
    return b"".join(sprites) + sprite(0xFF, 0, 0, 0) * (64 - len(sprites))


@pytest.mark.parametrize(
    "background_tile, attributes, expected",
    [
        (0, 0x00, 0x11),  # in front, over the backdrop
        (0, 0x20, 0x11),  # behind, but the background is colour number 0 there
        (1, 0x00, 0x11),  # in front of an opaque background
        (1, 0x20, 0x01),  # behind an opaque background
        (1, 0x21, 0x01),  # the same with sprite palette 1
    ],
)
def test_priority_of_one_sprite(background_tile, attributes, expected):
    nametable = bytearray(1024)
    nametable[:960] = bytes([background_tile]) * 960
    picture = render_screen(TILES, nametable, PALETTE, oam_of(sprite(9, 1, attributes, 16)))
    assert picture[10, 16] == colour(expected)


def test_a_sprite_behind_the_background_hides_the_sprites_after_it():
    nametable = bytearray(1024)
    nametable[:960] = b"\x01" * 960
    oam = oam_of(sprite(9, 1, 0x20, 16), sprite(9, 2, 0x00, 16))
    picture = render_screen(TILES, nametable, PALETTE, oam)
    assert picture[10, 16] == colour(0x01)  # the background, not sprite 1
    nametable[:960] = bytes(960)
    picture = render_screen(TILES, nametable, PALETTE, oam)
    assert picture[10, 16] == colour(0x11)  # sprite 0 shows over a transparent background


@pytest.mark.parametrize(
    "keywords, shown",
    [
        ({}, 8),  # the console's limit when none is given
        ({"sprite_limit": 8}, 8),
        ({"sprite_limit": 3}, 3),
        ({"sprite_limit": 0}, 0),
        ({"sprite_limit": None}, 10),
        ({"sprite_limit": 100}, 10),
        ({"sprite_limit": 2**63 - 1}, 10),
        ({"sprite_limit": 2**63}, 10),  # past every machine word: every sprite, as None
        ({"sprite_limit": 2**64 + 3}, 10),
        ({"sprite_limit": np.uint64(2**64 - 1)}, 10),
    ],
)
def test_sprite_limit_counts_the_sprites_on_the_scanline(keywords, shown):
    oam = oam_of(*(sprite(19, 2, 0, 8 * k + 8) for k in range(10)))
    picture = render_screen(TILES, bytes(1024), PALETTE, oam, **keywords)
    drawn = [picture[20, 8 * k + 8] == colour(0x13) for k in range(10)]
    assert drawn == [True] * shown + [False] * (10 - shown)


@pytest.mark.parametrize("flip, top, bottom", [(0x00, 0x11, 0x13), (0x80, 0x13, 0x11)])
def test_tall_sprites_take_two_tiles_of_the_table_that_bit_0_names(flip, top, bottom):
    tables = bytearray(8192)
    # Tile 0x03 names tiles 2 and 3 of table 1: colour numbers 1 and 3 all over.
    tables[4096 + 32 : 4096 + 40] = b"\xff" * 8
    tables[4096 + 48 : 4096 + 64] = b"\xff" * 16
    oam = oam_of(sprite(99, 0x03, flip, 40))
    picture = render_screen(tables, bytes(1024), PALETTE, oam, sprite_size=16)
    assert [picture[100, 40], picture[115, 40], picture[116, 40]] == [
        colour(top),
        colour(bottom),
        colour(0),
    ]


def test_sprites_clip_at_the_right_edge_and_do_not_wrap():
    oam = oam_of(sprite(9, 2, 0, 252), sprite(235, 2, 0, 0))
    picture = render_screen(TILES, bytes(1024), PALETTE, oam)
    assert (picture[10:18, 252:] == colour(0x13)).all()
    assert (picture[10:18, :4] == colour(0)).all()
    assert (picture[236:, :8] == colour(0x13)).all() and (picture[:4, :8] == colour(0)).all()


def test_palette_bytes_are_taken_as_six_bits():
    nametable = bytearray(1024)
    nametable[:960] = b"\x02" * 960
    palette = bytes([0xC0 | 0x0F, 0, 0, 0x80 | 0x16] + [0] * 12)
    picture = render_screen(TILES, nametable, palette)
    assert (picture == palimar.get_color(0x16)).all()


def test_master_palette_replaces_the_built_in_pixels():
    nametable = bytearray(1024)
    nametable[:960] = b"\x02" * 960
    master = np.arange(64, dtype=np.uint32) * 3 + 1
    picture = render_screen(TILES, nametable, PALETTE, master_palette=master)
    assert (picture == master[PALETTE[3]]).all()


@pytest.mark.parametrize(
    "index, greyscale, emphasis, expected",
    [
        (0x16, False, 0, 0xFF982220),
        (0x16, False, 1, 0xFF981C1A),  # red: green and blue dimmed once
        (0x16, False, 3, 0xFF7C1C15),  # red and green: blue twice
        (0x16, False, 6, 0xFF651C1A),
        (0x16, False, 7, 0xFF651715),  # every channel twice
        (0x0F, False, 7, palimar.get_color(0x0F)),  # the blacks $xE and $xF stay
        (0x2E, False, 5, palimar.get_color(0x2E)),
        (0x2D, False, 7, 0xFF282828),  # $x D is no such black
        (0x16, True, 0, palimar.get_color(0x10)),
        (0x1F, True, 2, 0xFF7C967C),  # greyscale first makes $1F $10, which emphasis dims
    ],
)
def test_greyscale_and_emphasis_of_the_built_in_colours(index, greyscale, emphasis, expected):
    palette = bytes([index]) * 32  # the backdrop, and every other entry
    mask = 0x1E | greyscale | emphasis << 5
    for keywords in ({"greyscale": greyscale, "emphasis": emphasis}, {"mask": mask}):
        picture = render_screen(
            TILES, bytes(1024), palette, oam_of(sprite(9, 1, 0, 16)), **keywords
        )
        assert hex(picture[0, 0]) == hex(expected) and hex(picture[10, 16]) == hex(expected)


@pytest.mark.parametrize(
    "layout",
    [
        lambda pixels: pixels,
        lambda pixels: pixels.reshape(8, 64),
        lambda pixels: np.asfortranarray(pixels.reshape(8, 64)),
        lambda pixels: np.repeat(pixels.reshape(8, 64), 2, axis=0)[::2],
    ],
    ids=["flat", "rows", "fortran", "every other row"],
)
def test_a_master_palette_of_512_gives_each_emphasis_its_block(layout):
    pixels = np.arange(512, dtype=np.uint32) * 7 + 0xFF000000
    palette = bytes([0x2E, 0, 0, 0x16] * 8)
    nametable = bytearray(1024)
    nametable[:480] = b"\x02" * 480  # colour number 3, entry 3, over the top half
    for emphasis in range(8):
        picture = render_screen(
            TILES, nametable, palette, master_palette=layout(pixels), emphasis=emphasis,
            greyscale=emphasis == 5,
        )  # fmt: skip
        index = 0x10 if emphasis == 5 else 0x16
        # The block as it is, without the 0.816 rule, its black $2E too.
        assert picture[0, 0] == pixels[64 * emphasis + index]
        assert picture[239, 0] == pixels[64 * emphasis + (0x20 if emphasis == 5 else 0x2E)]


@pytest.mark.parametrize(
    "show_background, show_sprites, expected",
    [
        (True, True, (0x13, 0x01, 0x01)),
        (False, True, (0x13, 0x13, 0x00)),  # a sprite behind shows over the backdrop
        (True, False, (0x01, 0x01, 0x01)),
        (False, False, (0x00, 0x00, 0x00)),
    ],
)
def test_layers_not_shown(show_background, show_sprites, expected):
    nametable = bytearray(1024)
    nametable[:960] = b"\x01" * 960
    oam = oam_of(sprite(9, 2, 0x00, 16), sprite(9, 2, 0x20, 40))
    mask = 0x06 | show_background << 3 | show_sprites << 4
    for keywords in ({"show_background": show_background, "show_sprites": show_sprites},
                     {"mask": mask}):  # fmt: skip
        picture = render_screen(TILES, nametable, PALETTE, oam, **keywords)
        assert [picture[10, 16], picture[10, 40], picture[100, 100]] == [
            colour(entry) for entry in expected
        ]


@pytest.mark.parametrize(
    "register, keywords, added",
    [
        ({"ctrl": 0x01}, {}, (256, 0)),
        ({"ctrl": 0x02}, {}, (0, 240)),
        ({"ctrl": 0x03}, {}, (256, 240)),
        ({"ctrl": 0x08}, {"sprite_table": 1}, (0, 0)),
        ({"ctrl": 0x10}, {"background_table": 1}, (0, 0)),
        ({"ctrl": 0x20}, {"sprite_size": 16}, (0, 0)),
        ({"ctrl": 0xC4}, {}, (0, 0)),  # increment, master/slave and NMI draw nothing
        ({"ctrl": 0xFF}, {"sprite_table": 1, "background_table": 1, "sprite_size": 16}, (256, 240)),
        ({"mask": 0x1E}, {}, (0, 0)),
        ({"mask": 0x1F}, {"greyscale": True}, (0, 0)),
        ({"mask": 0x18}, {"show_left_background": False, "show_left_sprites": False}, (0, 0)),
        ({"mask": 0x16}, {"show_background": False}, (0, 0)),
        ({"mask": 0x0E}, {"show_sprites": False}, (0, 0)),
        ({"mask": 0x3E}, {"emphasis": 1}, (0, 0)),
        ({"mask": 0xDE}, {"emphasis": 6}, (0, 0)),
        (
            {"mask": 0x00},
            {
                "show_background": False,
                "show_sprites": False,
                "show_left_background": False,
                "show_left_sprites": False,
            },
            (0, 0),
        ),  # fmt: skip
        ({"mask": np.uint8(0x1E), "ctrl": None}, {}, (0, 0)),
    ],
)
def test_a_register_draws_as_the_keywords_its_bits_name(register, keywords, added):
    arguments = [random_bytes(8192), random_bytes(4096), random_bytes(32), random_bytes(256)]
    scroll = rng.integers(-600, 600, (HEIGHT, 2))
    for pair_or_rows in (scroll, tuple(int(v) for v in scroll[3])):
        expected = render_screen(*arguments, scroll=np.add(pair_or_rows, added), **keywords)
        drawn = render_screen(*arguments, scroll=pair_or_rows, **register)
        np.testing.assert_array_equal(drawn, expected)


# --- the status register's events ----------------------------------------------------------

# Where sprite 0 is put: at every edge of the screen and of the left columns, or anywhere.
SPRITE_ZERO_XS = [0, 1, 4, 7, 8, 9, 247, 248, 249, 250, 254, 255]
SPRITE_ZERO_YS = [0, 1, 7, 8, 15, 16, 222, 223, 230, 231, 238, 239, 240, 254, 255]


@st.composite
def event_scenes(draw):
    """A call of screen_events: sprite 0 near an edge, flipped, in front or behind, of 8 x 8 or
    8 x 16, over backgrounds with a drawn share of transparent pixels; a crowd of sprites about
    one scanline, so that lines of 8 and of 9 or more both come up."""
    bulk = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    sprite_size = draw(st.sampled_from([8, 16]))
    keywords = {
        "mirroring": draw(st.sampled_from(["horizontal", "vertical"])),
        "background_table": draw(st.integers(0, 1)),
        "sprite_table": draw(st.integers(0, 1)),
        "sprite_size": sprite_size,
        "sprite_limit": draw(st.sampled_from([None, 0, 1, 8, 8, 8])),
        "show_left_background": draw(st.sampled_from([True, True, False])),
        "show_left_sprites": draw(st.sampled_from([True, True, False])),
    }
    draw_settings(draw, bulk, keywords)
    if draw(st.sampled_from([True, True, False])):  # both layers shown, as hits need
        if "mask" in keywords:
            keywords["mask"] |= 0x18
        else:
            keywords.update(show_background=True, show_sprites=True)
    first = draw(st.sampled_from([0, 0, *(min(y + 1, HEIGHT) for y in SPRITE_ZERO_YS)]))
    stop = draw(st.one_of(st.just(HEIGHT), st.integers(first, HEIGHT)))
    keywords["rows"] = (first, stop)
    if draw(st.booleans()):
        keywords["scroll"] = draw(st.tuples(st.integers(-600, 600), st.integers(-600, 600)))
    else:
        keywords["scroll"] = bulk.integers(-600, 600, (HEIGHT, 2))
    clear = draw(st.sampled_from([0.0, 0.5, 0.9, 0.99]))
    tables = bulk.integers(0, 256, 8192, dtype=np.uint8)
    tables[bulk.random(8192) < clear] = 0
    y = draw(st.one_of(st.sampled_from(SPRITE_ZERO_YS), st.integers(0, 255)))
    x = draw(st.one_of(st.sampled_from(SPRITE_ZERO_XS), st.integers(0, 255)))
    tile = draw(st.integers(0, 255))
    attributes = draw(st.sampled_from([0x00, 0x20, 0x40, 0x80, 0xC0, 0xE0])) | draw(
        st.integers(0, 3)
    )
    crowd = draw(st.integers(0, 12))
    top = int(bulk.integers(0, 240))
    ys = bulk.integers(0, 256, 63)
    ys[:crowd] = np.clip(top + bulk.integers(-sprite_size + 1, 1, crowd), 0, 255)
    rest = bulk.integers(0, 256, 63 * 3, dtype=np.uint8).reshape(63, 3)
    oam = bytes([y, tile, attributes, x]) + np.column_stack([ys, rest]).astype(np.uint8).tobytes()
    arguments = [
        tables.tobytes()[: draw(st.sampled_from([4096, 8192]))],
        bulk.integers(0, 256, draw(st.sampled_from([1024, 2048, 4096])), np.uint8).tobytes(),
        bulk.integers(0, 256, 32, dtype=np.uint8).tobytes(),
    ]
    return arguments, oam, keywords


@cases_scaled(0.3)
@given(event_scenes())
def test_screen_events_match_the_model(scene):
    arguments, oam, keywords = scene
    found = screen_events(*arguments, oam, **keywords)
    assert type(found) is ScreenEvents
    expected = screen_model.events(*arguments, oam, **for_the_model(keywords))
    assert (found.sprite_zero_hit, found.overflow_row) == expected


def test_screen_events_give_none_for_a_screen_without_sprites():
    found = screen_events(random_bytes(8192), random_bytes(2048), random_bytes(32))
    assert found == (None, None) and found == ScreenEvents((None, None))
    assert repr(found) == "palimar.ScreenEvents(sprite_zero_hit=None, overflow_row=None)"


# Nametables of tile 1 (colour number 1) everywhere, of tile 0 (none), and of tile 3, whose
# left column alone has colour number 1.
OPAQUE_NAMES = b"\x01" * 960 + bytes(64)
CLEAR_NAMES = bytes(1024)
LEFT_COLUMN_NAMES = b"\x03" * 960 + bytes(64)
# Table 1's tiles 2 and 3: clear over opaque, the two halves of an 8 x 16 sprite.
TALL_TABLES = TILES + bytes(48) + b"\xff" * 16 + bytes(4096 - 64)


@pytest.mark.parametrize(
    "names, sprites, keywords, hit",
    [
        (OPAQUE_NAMES, [sprite(9, 1, 0, 16)], {}, (10, 16)),
        (CLEAR_NAMES, [sprite(9, 1, 0, 16)], {}, None),
        (OPAQUE_NAMES, [sprite(9, 0, 0, 16)], {}, None),  # sprite 0 has no colour
        (OPAQUE_NAMES, [sprite(9, 1, 0x20, 16)], {}, (10, 16)),  # behind the background
        (OPAQUE_NAMES, [sprite(9, 1, 0x20, 16), sprite(9, 2, 0, 16)], {}, (10, 16)),
        (OPAQUE_NAMES, [sprite(9, 0, 0, 16), sprite(9, 2, 0, 16)], {}, None),  # sprite 1's
        (OPAQUE_NAMES, [sprite(9, 3, 0, 16)], {}, (10, 16)),
        (OPAQUE_NAMES, [sprite(9, 3, 0x40, 16)], {}, (10, 23)),  # flipped left-right
        (LEFT_COLUMN_NAMES, [sprite(9, 1, 0, 17)], {}, (10, 24)),
        (LEFT_COLUMN_NAMES, [sprite(9, 1, 0, 17)], {"scroll": (1, 0)}, (10, 23)),
        (LEFT_COLUMN_NAMES, [sprite(9, 3, 0, 17)], {}, None),  # never over each other
        (OPAQUE_NAMES, [sprite(9, 1, 0, 0)], {}, (10, 0)),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 0)], {"show_left_background": False}, None),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 4)], {"show_left_sprites": False}, (10, 8)),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 4)], {"mask": 0x1C}, (10, 8)),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 255)], {}, None),  # column 255 never hits
        (OPAQUE_NAMES, [sprite(9, 1, 0, 250)], {}, (10, 250)),
        (OPAQUE_NAMES, [sprite(230, 1, 0, 16)], {}, (231, 16)),
        (OPAQUE_NAMES, [sprite(239, 1, 0, 16)], {}, None),  # below the screen
        (OPAQUE_NAMES, [sprite(255, 1, 0, 16)], {}, None),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 16)], {"rows": (0, 10)}, None),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 16)], {"rows": (0, 11)}, (10, 16)),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 16)], {"rows": (14, 240)}, (14, 16)),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 16)], {"rows": (18, 240)}, None),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 16)], {"show_sprites": False}, None),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 16)], {"show_background": False}, None),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 16)], {"mask": 0x0E}, None),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 16)], {"sprite_limit": 0}, None),
        (OPAQUE_NAMES, [sprite(9, 1, 0, 16)], {"sprite_limit": None}, (10, 16)),
        (OPAQUE_NAMES, [sprite(9, 3, 0, 16)], {"sprite_size": 16}, (18, 16)),  # tiles 2, 3
        (OPAQUE_NAMES, [sprite(9, 3, 0x80, 16)], {"sprite_size": 16}, (10, 16)),
        (OPAQUE_NAMES, [sprite(9, 3, 0x80, 16)], {"ctrl": 0x20}, (10, 16)),
        (CLEAR_NAMES + OPAQUE_NAMES, [sprite(9, 1, 0, 16)], {"mirroring": "vertical"}, None),
        (
            CLEAR_NAMES + OPAQUE_NAMES,
            [sprite(9, 1, 0, 16)],
            {"mirroring": "vertical", "ctrl": 0x01},
            (10, 16),
        ),
    ],
)
def test_sprite_zero_hit(names, sprites, keywords, hit):
    found = screen_events(TALL_TABLES, names, PALETTE, oam_of(*sprites), **keywords)
    assert found.sprite_zero_hit == hit


@pytest.mark.parametrize(
    "ys, keywords, row",
    [
        ([99] * 8, {}, None),
        ([99] * 9, {}, 100),
        ([99] * 9, {"sprite_limit": None}, 100),  # counted whatever is drawn
        ([99] * 9, {"sprite_limit": 2}, 100),
        ([99] * 8 + [90], {}, None),
        ([99] * 8 + [90], {"sprite_size": 16}, 100),  # 91 to 106 now reach row 100
        ([99] * 8 + [92], {}, 100),
        ([99] * 9, {"rows": (101, 240)}, 101),
        ([99] * 9, {"rows": (0, 100)}, None),
        ([99] * 9, {"rows": (108, 240)}, None),
        ([99] * 9, {"mask": 0x00}, None),  # nothing shown: the console evaluates no sprites
        ([99] * 9, {"mask": 0x08}, 100),
        ([99] * 9, {"show_background": False}, 100),
        ([239] * 9, {}, None),  # below the screen
        ([0] * 20, {}, 1),
        ([231] * 9, {}, 232),
    ],
)
def test_sprite_overflow(ys, keywords, row):
    oam = oam_of(*(sprite(y, 1, 0, 8 * k) for k, y in enumerate(ys)))
    found = screen_events(TILES, OPAQUE_NAMES, PALETTE, oam, **keywords)
    assert found.overflow_row == row


# --- bad arguments --------------------------------------------------------------------------


@pytest.mark.parametrize("dtype", ["<i2", ">i2", ">u2", "<i4", ">i4", ">i8", ">u8", "u1", "i1"])
def test_scroll_arrays_of_either_byte_order_give_the_same_screen(dtype):
    arguments = [random_bytes(8192), random_bytes(4096), random_bytes(32)]
    low, high = np.iinfo(dtype).min, min(np.iinfo(dtype).max, 1 << 40)
    scroll = rng.integers(max(low, -(1 << 40)), high, (HEIGHT, 2), endpoint=True)
    expected = render_screen(*arguments, scroll=scroll.astype(np.int64))
    np.testing.assert_array_equal(render_screen(*arguments, scroll=scroll.astype(dtype)), expected)
    np.testing.assert_array_equal(
        render_screen(*arguments, scroll=scroll[7].astype(dtype)),
        render_screen(*arguments, scroll=tuple(int(v) for v in scroll[7])),
    )


@pytest.mark.parametrize(
    "format, dtype",
    [(b"<h", "<i2"), (b">h", ">i2"), (b"!h", ">i2"), (b"!Q", ">u8"), (b"=i", "=i4")],
)
def test_a_scroll_buffer_reads_the_byte_order_its_format_names(format, dtype):
    arguments = [random_bytes(8192), random_bytes(4096), random_bytes(32)]
    scroll = rng.integers(0 if dtype[1] == "u" else -600, 600, (HEIGHT, 2))
    memory = scroll.astype(dtype)
    size = memory.itemsize
    array = exporting(memory, ViewSpec(memory, format=format, itemsize=size))
    picture = render_screen(*arguments, scroll=array)
    np.testing.assert_array_equal(picture, render_screen(*arguments, scroll=scroll))


GOOD = {"pattern_tables": bytes(8192), "nametables": bytes(2048), "palette": bytes(32)}


@pytest.mark.parametrize(
    "change, error, words",
    [
        ({"pattern_tables": bytes(100)}, ValueError, "'pattern_tables' must be"),
        ({"pattern_tables": [0] * 4096}, TypeError, "'pattern_tables'"),
        ({"pattern_tables": np.zeros(4096, np.int16)}, TypeError, "'pattern_tables'"),
        ({"pattern_tables": np.zeros((64, 64), np.uint8)}, TypeError, "2 dimension"),
        ({"nametables": bytes(3072)}, ValueError, "1024, 2048 or 4096 bytes, not 3072"),
        ({"palette": bytes(31)}, ValueError, "'palette'"),
        ({"oam": bytes(255)}, ValueError, "'oam'"),
        ({"oam": bytes(256), "palette": bytes(16)}, ValueError, "16-byte palette"),
        ({"scroll": (1, 2, 3)}, ValueError, "'scroll'"),
        ({"scroll": np.zeros((239, 2), int)}, ValueError, "shape (239, 2)"),
        ({"scroll": np.zeros((240, 2))}, TypeError, "format 'd'"),
        ({"scroll": (1.5, 0)}, TypeError, "'scroll'"),
        ({"scroll": 5}, TypeError, "'scroll'"),
        ({"mirroring": "diagonal"}, ValueError, "'horizontal' or 'vertical', not 'diagonal'"),
        ({"mirroring": 0}, TypeError, "'mirroring'"),
        ({"background_table": 2}, ValueError, "'background_table' must be 0 or 1, not 2"),
        ({"sprite_table": -1}, ValueError, "'sprite_table'"),
        ({"sprite_table": 1.0}, TypeError, "'sprite_table'"),
        ({"sprite_size": 9}, ValueError, "'sprite_size' must be 8 or 16, not 9"),
        ({"sprite_size": 1 << 80}, ValueError, "'sprite_size'"),
        (
            {"sprite_limit": -1},
            ValueError,
            "'sprite_limit' must be None or an int of at least 0, not -1",
        ),
        ({"sprite_limit": -(2**63) - 1}, ValueError, f"at least 0, not {-(2**63) - 1}"),
        ({"sprite_limit": -(2**100)}, ValueError, f"at least 0, not {-(2**100)}"),
        ({"sprite_limit": "8"}, TypeError, "'sprite_limit'"),
        ({"rows": (5, 3)}, ValueError, "'rows'"),
        ({"rows": (0, 241)}, ValueError, "'rows'"),
        ({"rows": 3}, TypeError, "'rows'"),
        ({"master_palette": np.zeros(63, np.uint32)}, ValueError, "'master_palette'"),
        ({"master_palette": np.zeros(511, np.uint32)}, ValueError, "not 511 pixels"),
        (
            {"master_palette": np.zeros((8, 63), np.uint32)},
            ValueError,
            "not an array of shape (8, 63)",
        ),
        ({"master_palette": np.zeros((1, 8, 64), np.uint32)}, TypeError, "3 dimension(s)"),
        (
            {"ctrl": 256},
            ValueError,
            "'ctrl' must be None or an int from 0 to 255, the PPUCTRL byte, not 256",
        ),
        ({"mask": -1}, ValueError, "'mask' must be None or an int from 0 to 255, the PPUMASK byte"),
        ({"mask": "1E"}, TypeError, "'mask'"),
        ({"emphasis": 8}, ValueError, "'emphasis' must be an int from 0 to 7"),
        ({"emphasis": 1.0}, TypeError, "'emphasis'"),
        ({"master_palette": np.zeros(64, np.int64)}, TypeError, "'master_palette'"),
        ({"out": np.zeros((240, 255), np.uint32)}, ValueError, "shape (240, 255)"),
        ({"out": np.zeros((240, 256), np.int32)}, TypeError, "'out'"),
        ({"out": [[0] * 256] * 240}, TypeError, "'out'"),
    ],
)
def test_bad_arguments_are_named_and_nothing_is_drawn(change, error, words):
    out = strided_out("c")
    arguments = {**GOOD, "out": out, **change}
    with pytest.raises(error, match=None) as caught:
        render_screen(**arguments)
    assert words in str(caught.value)
    assert (out == SENTINEL).all()


@pytest.mark.parametrize("function", [render_screen, screen_events])
@pytest.mark.parametrize(
    "register, keyword",
    [(register, keyword) for register, covered in COVERED.items() for keyword in covered],
)
def test_a_register_and_a_keyword_it_covers_are_refused_together(function, register, keyword):
    value = 8 if keyword == "sprite_size" else 0  # the keyword's own value is a good one
    with pytest.raises(
        TypeError, match=f"^{function.__name__}\\(\\) got both '{register}' and '{keyword}'"
    ):
        function(**GOOD, **{register: 0x1E, keyword: value})
    function(**GOOD, **{register: None, keyword: value})  # None is no register


@pytest.mark.parametrize(
    "change, error, words",
    [
        ({"out": None}, TypeError, "screen_events() got an unexpected keyword argument 'out'"),
        ({"oam": bytes(255)}, ValueError, "screen_events() argument 'oam'"),
        ({"ctrl": 1.5}, TypeError, "screen_events() argument 'ctrl'"),
        ({"rows": (9, 3)}, ValueError, "screen_events() argument 'rows'"),
        ({"master_palette": np.zeros(65, np.uint32)}, ValueError, "screen_events() argument"),
    ],
)
def test_screen_events_names_itself_in_its_errors(change, error, words):
    with pytest.raises(error) as caught:
        screen_events(**{**GOOD, **change})
    assert words in str(caught.value)


def test_read_only_out_and_rows_without_out_are_refused():
    out = strided_out("c")
    out.flags.writeable = False
    with pytest.raises(ValueError, match="'out' must be .* not a read-only buffer"):
        render_screen(**GOOD, out=out)
    with pytest.raises(ValueError, match="'rows' needs 'out'"):
        render_screen(**GOOD, rows=(0, 10))


@pytest.mark.parametrize(
    "call, words",
    [
        (lambda: render_screen(bytes(8192), bytes(2048)), "missing required argument 'palette'"),
        (lambda: render_screen(*GOOD.values(), None, (0, 0)), "from 3 to 4 positional"),
        (lambda: render_screen(*GOOD.values(), palette=bytes(32)), "multiple values"),
        (lambda: render_screen(**GOOD, scrol=(0, 0)), "unexpected keyword argument 'scrol'"),
    ],
)
def test_binding_errors(call, words):
    with pytest.raises(TypeError, match=words):
        call()


def test_keywords_made_at_run_time_bind_like_written_ones():
    arguments = [random_bytes(8192), random_bytes(2048), random_bytes(32), random_bytes(256)]
    names = ["".join(["sc", "roll"]), "".join(["sprite_", "size"])]
    built = dict(zip(names, [(3, 5), 16], strict=True))
    np.testing.assert_array_equal(
        render_screen(*arguments, **built), render_screen(*arguments, scroll=(3, 5), sprite_size=16)
    )


HIT_OAM = oam_of(*(sprite(9, 1, 0, 16) for _ in range(9)))
MEMORY_CASES = {
    "events with a hit and an overflow": (screen_events, {"oam": HIT_OAM}, None),
    "events of a register": (screen_events, {"oam": HIT_OAM, "mask": np.uint8(0x18)}, None),
    "events of nothing": (screen_events, {}, None),
    "a register and its keyword": (screen_events, {"ctrl": 300, "sprite_table": 1}, TypeError),
    "a register out of range": (render_screen, {"mask": 2**70}, ValueError),
    "emphasis from 512 colours": (
        render_screen,
        {"mask": 0xFF, "master_palette": np.zeros((8, 64), np.uint32), "out": strided_out("c")},
        None,
    ),
    "out given to screen_events": (screen_events, {"out": strided_out("c")}, TypeError),
}


@pytest.mark.alone  # traces the memory of the whole process
@pytest.mark.parametrize("function, keywords, error", MEMORY_CASES.values(), ids=MEMORY_CASES)
def test_calls_keep_no_reference_and_no_memory(function, keywords, error):
    arguments = {"pattern_tables": TILES, "nametables": OPAQUE_NAMES, "palette": PALETTE}
    arguments.update(keywords)
    watched = [*arguments.values(), *arguments]

    def calls(count):
        for _ in range(count):
            try:
                function(**arguments)
            except Exception as raised:
                assert error is not None and isinstance(raised, error)

    before, after, grown = soaked(calls, watched)
    assert after == before, "references gained or lost"
    assert grown < 1024


# --- to_image -------------------------------------------------------------------------------


def test_to_image_gives_the_rgb_of_any_picture():
    picture = render_screen(random_bytes(8192), random_bytes(2048), random_bytes(32))[::-2, ::3]
    image = to_image(picture)
    assert (image.mode, image.size) == ("RGB", (picture.shape[1], picture.shape[0]))
    pixels = np.asarray(image).astype(np.uint32)
    rgb = (pixels[..., 0] << 16) | (pixels[..., 1] << 8) | pixels[..., 2]
    np.testing.assert_array_equal(rgb, picture & 0xFFFFFF)


def test_to_image_of_a_picture_with_nothing_in_it():
    image = to_image(np.zeros((0, 5), np.uint32))
    assert (image.mode, image.size) == ("RGB", (5, 0))


def test_to_image_without_pillow_says_how_to_get_it(monkeypatch):
    monkeypatch.setitem(sys.modules, "PIL", None)  # an import of it now fails
    with pytest.raises(ImportError, match=r"^to_image\(\) needs Pillow: pip install pillow$"):
        to_image(np.zeros((2, 2), np.uint32))


@pytest.mark.parametrize("picture", [np.zeros((2, 2), np.int32), np.zeros(4, np.uint32), [[0]]])
def test_to_image_refuses_what_is_no_picture(picture):
    with pytest.raises(TypeError, match="two-dimensional uint32"):
        to_image(picture)
