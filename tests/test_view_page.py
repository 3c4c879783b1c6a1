"""palimar view in a real browser: the page's pictures read back from its canvases and compared
with what palimar sheet and palimar screen draw, the pencil, undo, Save, and two pages at once.

Each test has a server of its own on a free port, so that the tests run side by side on
several workers.
"""

import os
import shutil

import numpy as np
import pytest
from browsing import canvas_pixels, picture_pixels, png_pixels, require_browser
from view_serving import sample_files, served

from palimar._screen import render_screen
from palimar.cli import main
from palimar.cli.screen import GREY_PALETTE
from palimar.formats.metasprite_files import read_json_tables
from palimar.sample_screen import SAMPLE_SCREEN
from palimar.view import pictures

VIEWPORT = {"width": 1400, "height": 1000}


@pytest.fixture(scope="module")
def browser():
    executable = require_browser()
    from playwright.sync_api import sync_playwright

    with sync_playwright() as playwright:
        launched = playwright.chromium.launch(executable_path=executable)
        yield launched
        launched.close()


@pytest.fixture
def files(tmp_path):
    """The sample's files, a raw CHR file, a nametable of two, a PPU dump and a master
    palette, in a folder of their own."""
    paths = sample_files(tmp_path)
    sample = SAMPLE_SCREEN
    shutil.copy(paths[0], tmp_path / "copy.nes")
    extra = {
        "tiles.chr": sample.pattern_tables,
        "wide.nam": sample.nametable + bytes(reversed(sample.nametable[:960])) + bytes(64),
        "frame.ppu": sample.pattern_tables.ljust(0x2000, b"\0")
        + (sample.nametable * 4)
        + bytes(0x3F00 - 0x3000)
        + sample.palette
        + bytes(0xE0),
        "emulator.pal": bytes((i * 37) % 256 for i in range(192)),
    }
    for name, data in extra.items():
        (tmp_path / name).write_bytes(data)
    return tmp_path


SET_VALUE = """(element, value) => {
  element.value = value;
  for (const kind of ["input", "change"]) element.dispatchEvent(new Event(kind));
}"""


class Page:
    """A page of the server, with what the tests do on it."""

    def __init__(self, context, address):
        self.page = context.new_page()
        self.errors = []
        self.page.on("pageerror", lambda error: self.errors.append(str(error)))
        self.page.goto(address)
        self.page.wait_for_selector("body[data-ready]")

    def choose(self, **choices):
        """Set the controls named by id (underscores for dashes) and wait for the pictures."""
        for name, value in choices.items():
            element = self.page.locator(f"#{name.replace('_', '-')}")
            kind = element.evaluate("e => e.type")
            if kind == "checkbox":
                element.set_checked(bool(value))
            elif kind in ("number", "range"):
                element.evaluate(SET_VALUE, str(value))
            else:
                element.select_option(str(value))
        self.settle()

    def settle(self):
        """Wait until the page's work is done and every picture shown is of the latest edits."""
        self.page.wait_for_function(
            """() => document.body.dataset.busy === "0" &&
              [...document.querySelectorAll("section:not([hidden]) canvas[id$=canvas]")]
                .every((c) => c.dataset.version === document.body.dataset.version)"""
        )

    def pixels(self, name):
        return canvas_pixels(self.page, f"{name}-canvas")

    def point(self, name, x, y):
        """Page coordinates of the middle of pixel (x, y) of a picture."""
        overlay = self.page.locator(f"#{name}-overlay")
        overlay.scroll_into_view_if_needed()
        box = overlay.bounding_box()
        zoom = int(self.page.locator(f"#{name}-zoom").input_value())
        return box["x"] + (x + 0.5) * zoom, box["y"] + (y + 0.5) * zoom

    def stroke(self, points, color):
        self.page.locator(f"#pencil [data-number='{color}']").click()
        self.page.mouse.move(*self.point("sheet", *points[0]))
        self.page.mouse.down()
        for point in points[1:]:
            self.page.mouse.move(*self.point("sheet", *point), steps=2)
        self.page.mouse.up()
        self.settle()

    def text(self, element_id):
        return self.page.locator(f"#{element_id}").inner_text()


@pytest.fixture
def view(browser, files):
    """The server on the test's files and a page of it; the page's script raised nothing."""
    names = ["game.nes", "level.nam", "level.pal", "level.oam", "tiles.chr", "wide.nam"]
    with served(*names, cwd=files) as running:
        context = browser.new_context(viewport=VIEWPORT)
        page = Page(context, running.address)
        page.running, page.context, page.folder = running, context, files
        yield page
        assert page.errors == []
        context.close()
    assert running.status == 130


def palimar(folder, *argv):
    """Run a palimar command in ``folder``; the PNG it wrote, read back."""
    previous = os.getcwd()
    os.chdir(folder)
    try:
        assert main([*argv, "-o", "out.png", "--scale", "1"]) == 0
        return png_pixels("out.png")
    finally:
        os.chdir(previous)


SHEETS = [
    # (choices on the page, palimar sheet's arguments)
    ({}, ["game.nes", "--bank", "0", "--palette", "21,0F,10,30"]),
    ({"sheet_bank": 1, "sheet_palette": "2:1"},
     ["game.nes", "--bank", "1", "--palette", "21,07,16,27"]),
    ({"sheet_layout": "8x16", "sheet_columns": 32, "sheet_palette": "2:6"},
     ["game.nes", "--bank", "1", "--layout", "8x16", "--columns", "32", "--palette",
      "21,0F,2A,30"]),
    ({"sheet_palette": "custom", "sheet_columns": 8, "sheet_layout": "8x8"},
     ["game.nes", "--bank", "1", "--columns", "8", "--palette", "0F,00,10,30"]),
    ({"sheet_file": 4, "sheet_bank": 0, "sheet_palette": "2:3", "sheet_columns": 16},
     ["tiles.chr", "--palette", "21,0C,1C,3C"]),
]  # fmt: skip


def test_sheets_are_palimar_sheets_pixel_for_pixel(view):
    for choices, argv in SHEETS:
        view.choose(**choices)
        assert np.array_equal(view.pixels("sheet"), palimar(view.folder, "sheet", *argv)), argv


def test_a_master_palette_given_draws_every_picture(browser, files):
    with served("game.nes", "level.nam", "level.pal", "emulator.pal", cwd=files) as running:
        context = browser.new_context(viewport=VIEWPORT)
        page = Page(context, running.address)
        page.choose(sheet_bank=1, screen_bank=1)
        sheet = ["sheet", "game.nes", "--bank", "1", "--palette", "21,0F,10,30"]
        assert np.array_equal(
            page.pixels("sheet"), palimar(files, *sheet, "--master-palette", "emulator.pal")
        )
        screen = ["screen", "--chr", "game.nes", "--chr-bank", "1", "--nametable", "level.nam"]
        screen += ["--palette-file", "level.pal", "--master-palette", "emulator.pal"]
        assert np.array_equal(page.pixels("screen"), palimar(files, *screen))
        context.close()


@pytest.mark.parametrize("zoom", [1, 3, 8])
def test_zoom_keeps_every_pixel_sharp(view, zoom):
    view.choose(sheet_bank=1, sheet_grid=False, sheet_columns=8, sheet_zoom=zoom)
    shot = view.page.locator("#sheet-canvas").screenshot()
    from io import BytesIO

    from PIL import Image

    seen = np.asarray(Image.open(BytesIO(shot)).convert("RGBA"))
    enlarged = view.pixels("sheet").repeat(zoom, axis=0).repeat(zoom, axis=1)
    assert np.array_equal(seen, enlarged)


def test_a_palette_picked_from_the_master_palette(view):
    view.choose(sheet_bank=1)
    view.page.locator("#palette-entries .swatch").nth(2).click()
    view.page.locator("#master [data-index='22']").click()  # 0x16, red
    view.settle()
    expected = palimar(view.folder, "sheet", "game.nes", "--bank", "1", "--palette", "21,0F,16,30")
    assert np.array_equal(view.pixels("sheet"), expected)


FILES = ["--chr", "game.nes", "--chr-bank", "1", "--nametable", "level.nam", "--palette-file",
         "level.pal"]  # fmt: skip
WIDE = ["--chr", "game.nes", "--chr-bank", "1", "--nametable", "wide.nam", "--palette-file",
        "level.pal"]  # fmt: skip
SCREENS = [
    # (choices on the page, palimar screen's arguments): each from the choices before it
    ({"screen_bank": 1}, [*FILES, "--oam", "level.oam"]),
    ({"screen_oam": "none", "screen_scroll_x": 37, "screen_scroll_y": 200},
     [*FILES, "--scroll", "37,200"]),
    ({"screen_nametables": 5, "screen_mirroring": "vertical", "screen_scroll_x": 300,
      "screen_scroll_y": 13, "screen_oam": 3, "screen_all_sprites": True, "screen_sprite_size": 16},
     [*WIDE, "--mirroring", "vertical", "--scroll", "300,13", "--oam", "level.oam", "--all-sprites",
      "--sprite-size", "16"]),
    ({"screen_mirroring": "horizontal", "screen_background_table": 1, "screen_sprite_table": 1,
      "screen_sprite_size": 8, "screen_all_sprites": False},
     [*WIDE, "--scroll", "300,13", "--background-table", "1", "--sprite-table", "1", "--oam",
      "level.oam"]),
    ({"screen_chr": 4, "screen_palette": "none"},
     ["--chr", "tiles.chr", "--nametable", "wide.nam", "--scroll", "300,13", "--background-table",
      "1", "--sprite-table", "1", "--oam", "level.oam"]),
]  # fmt: skip


def test_screens_are_palimar_screens_pixel_for_pixel(view):
    for choices, argv in SCREENS:
        view.choose(**choices)
        argv = ["screen", *argv]
        assert np.array_equal(view.pixels("screen"), palimar(view.folder, *argv)), argv


def test_a_ppu_dump_is_its_own_screen(browser, files):
    with served("frame.ppu", cwd=files) as running:
        context = browser.new_context(viewport=VIEWPORT)
        page = Page(context, running.address)
        page.settle()
        assert np.array_equal(page.pixels("screen"), palimar(files, "screen", "--ppu", "frame.ppu"))
        sheet = palimar(files, "sheet", "frame.ppu", "--bank", "0", "--palette", "21,0F,10,30")
        assert np.array_equal(page.pixels("sheet"), sheet)
        context.close()


def test_sprites_are_drawn_over_the_backdrop(view):
    view.choose(sprites_bank=1, sprites_sprite_size=16)
    sample = SAMPLE_SCREEN
    expected = render_screen(
        sample.pattern_tables.ljust(8192, b"\0"), bytes(1024), sample.palette, sample.oam,
        sprite_size=16,
        show_background=False, sprite_limit=None,
    )  # fmt: skip
    assert np.array_equal(view.pixels("sprites"), picture_pixels(expected))


def test_a_frame_of_metasprites_json_is_drawn_over_the_backdrop(browser, files):
    from test_view_server import drawn_frames

    images, _ = drawn_frames(5, 3)
    for number, image in enumerate(images):
        image.save(files / f"walk{number}.png")
    walk = [f"walk{number}.png" for number in range(3)]
    previous = os.getcwd()
    os.chdir(files)
    try:
        assert main(["sprites", *walk, "--size", "16", "--format", "json", "-o", "hero"]) == 0
    finally:
        os.chdir(previous)
    with served("hero.chr", "level.oam", "hero.json", cwd=files) as running:
        context = browser.new_context(viewport=VIEWPORT)
        page = Page(context, running.address)
        page.choose(sprites_oam=2)
        page.choose(sprites_frame=1)
        assert page.page.locator("#sprites-frame option").count() == 3
        assert page.page.locator("#sprites-sprite-size").input_value() == "16"
        tables = read_json_tables((files / "hero.json").read_bytes())
        expected = render_screen(
            (files / "hero.chr").read_bytes(), bytes(1024),
            GREY_PALETTE[:16] + tables.palette, pictures.metasprite_oam(tables.frames, 1, 16),
            sprite_size=16, show_background=False, sprite_limit=None,
        )  # fmt: skip
        assert np.array_equal(page.pixels("sprites"), picture_pixels(expected))
        page.choose(sprites_oam=1)  # an OAM again: no frames to choose
        assert page.page.locator("#sprites-frame-label").is_hidden()
        assert page.errors == []
        context.close()


def test_the_pointer_names_the_tile_and_where_it_lies(view):
    view.choose(sheet_bank=1, sheet_layout="8x16")
    view.page.mouse.move(*view.point("sheet", 8 * 3 + 2, 8 + 5))  # cell 3, the lower tile
    view.page.wait_for_function(
        "() => document.getElementById('sheet-status').innerText.length > 5"
    )
    tile = 512 + 3 * 2 + 1
    offset = 16 + 512 + 16384 + 16 * tile
    assert view.text("sheet-status") == (
        f"tile ${tile:03X} ({tile}), pixel 2,5, at byte ${offset:06X} ({offset}) of game.nes"
    )
    view.choose(screen_scroll_x=21, screen_scroll_y=7)
    view.page.mouse.move(*view.point("screen", 100, 180))
    view.page.wait_for_function(
        "() => document.getElementById('screen-status').innerText.length > 5"
    )
    place = pictures.screen_place(SAMPLE_SCREEN.nametable, "horizontal", (21, 7), 100, 180)
    address = 0x2000 + 32 * place.row + place.column
    assert view.text("screen-status") == (
        f"${address:04X}: tile ${place.tile:02X} at column {place.column}, row {place.row} of"
        f" nametable 0; attribute area {place.area[0]},{place.area[1]}, palette {place.palette}"
    )


def bank_one(folder, name="game.nes"):
    data = (folder / name).read_bytes()
    start = 16 + 512 + 16384 + 8192
    return data, start


def test_the_pencil_undo_redo_and_save_write_the_tiles_drawn_and_no_other_byte(view):
    folder = view.folder
    original, start = bank_one(folder)
    view.choose(sheet_bank=1, sheet_palette="2:1", sheet_zoom=4, screen_bank=1)
    before_sheet, before_screen = view.pixels("sheet"), view.pixels("screen")
    # A row of six pixels across tiles 100 and 101 of bank 1, the bricks and blocks of the
    # screen (x 36 to 41, y 51), colour 2.
    view.stroke([(36, 51), (41, 51)], 2)
    assert (folder / "game.nes").read_bytes() == original  # nothing written without Save
    drawn = view.pixels("sheet")
    assert not np.array_equal(drawn, before_sheet)
    view.page.locator("#undo").click()
    view.settle()
    assert np.array_equal(view.pixels("sheet"), before_sheet)
    assert np.array_equal(view.pixels("screen"), before_screen)
    view.page.keyboard.press("Control+Shift+Z")
    view.settle()
    assert np.array_equal(view.pixels("sheet"), drawn)
    view.page.locator("#save").click()
    view.page.wait_for_function("() => document.body.dataset.modified === ''")
    assert view.text("message") == "saved game.nes"

    import tiles_model

    expected = bytearray(original)
    for tile, xs in ((100, range(4, 8)), (101, range(0, 2))):
        at = start + 16 * tile
        numbers = tiles_model.decode(original[at : at + 16])
        for x in xs:
            numbers[0][3][x] = 2
        expected[at : at + 16] = tiles_model.encode(numbers)
    assert (folder / "game.nes").read_bytes() == bytes(expected)
    # The edit is seen wherever the tile is shown: the screen draws from the saved file.
    screen = ["screen", "--chr", "game.nes", "--chr-bank", "1", "--nametable", "level.nam"]
    screen += ["--palette-file", "level.pal", "--oam", "level.oam"]
    assert np.array_equal(view.pixels("screen"), palimar(folder, *screen))
    assert not np.array_equal(view.pixels("screen"), before_screen)


def test_save_refuses_a_file_changed_on_disk(view):
    folder = view.folder
    view.choose(sheet_bank=1, sheet_zoom=3)
    view.stroke([(0, 0), (3, 0)], 3)
    changed = bytearray((folder / "game.nes").read_bytes())
    changed[-1] ^= 0xFF  # another program's change
    (folder / "game.nes").write_bytes(changed)
    view.page.locator("#save").click()
    view.page.wait_for_function(
        "() => document.getElementById('message').innerText.includes('disk')"
    )
    assert view.text("message") == (
        "'game.nes' changed on disk since it was opened: nothing was saved, so that the change"
        " is not lost (open it again to edit what it holds now)"
    )
    assert (folder / "game.nes").read_bytes() == bytes(changed)


def test_two_pages_at_once_stay_consistent(view):
    other = Page(view.context, view.running.address)
    for page in (view, other):
        page.choose(sheet_bank=1, sheet_zoom=2)
    before = other.pixels("sheet")
    view.stroke([(40, 40), (44, 44)], 1)
    stroked = view.page.evaluate("document.body.dataset.version")  # after the stroke's last paint
    other.page.wait_for_function(f"() => document.body.dataset.version === '{stroked}'")
    other.settle()
    assert np.array_equal(other.pixels("sheet"), view.pixels("sheet"))
    assert not np.array_equal(other.pixels("sheet"), before)
    other.page.locator("#undo").click()
    other.settle()
    undone = other.page.evaluate("document.body.dataset.version")
    view.page.wait_for_function(f"() => document.body.dataset.version === '{undone}'")
    view.settle()
    assert np.array_equal(view.pixels("sheet"), before)
    assert other.errors == []


def test_the_screenshot_of_the_page(browser, tmp_path):
    """The picture of the page that the README shows; PALIMAR_VIEW_SCREENSHOT names where to
    keep it (make view-screenshot: docs/view.png)."""
    paths = sample_files(tmp_path, rom=False)
    names = [path.name for path in paths]
    with served(*names, cwd=tmp_path) as running:
        context = browser.new_context(viewport={"width": 1280, "height": 800})
        page = Page(context, running.address)
        page.choose(sheet_palette="1:1", sheet_zoom=2, screen_zoom=2)
        page.page.mouse.move(*page.point("screen", 60, 212))
        page.page.wait_for_function(
            "() => document.getElementById('screen-status').innerText.length > 5"
        )
        target = os.environ.get("PALIMAR_VIEW_SCREENSHOT", str(tmp_path / "view.png"))
        page.page.screenshot(path=target)
        assert png_pixels(target).shape == (800, 1280, 4)
        context.close()
