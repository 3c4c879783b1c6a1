"""ROMs run in cynes, an emulator written apart from palimar, and the pictures that
render_screen draws of the same data with the emulator's own colours.

The emulator's master palette is read off the emulator itself: a ROM of sixteen screens, each
four stripes of four colours, stepped through with A."""

import numpy as np
import pytest

from palimar import render_screen
from palimar.rom import RomSprites, build_rom

cynes = pytest.importorskip("cynes")

SETTLE = 8
"""Frames after power-on by which the first screen shows: the two waits for the PPU, the
upload, then the first frame of rendering."""
HIDDEN = 0xFF


def emulator(image, folder):
    path = folder / "emulated.nes"
    path.write_bytes(image)
    return cynes.NES(str(path))


def stripes_rom():
    """Sixteen screens of tiles 0 to 3 in four stripes: screen k shows colours 4k to 4k + 3."""
    pattern_table = bytearray(4096)
    for tile in (1, 2, 3):
        for row in range(8):
            pattern_table[16 * tile + row] = 0xFF * (tile & 1)
            pattern_table[16 * tile + 8 + row] = 0xFF * (tile >> 1)
    nametable = bytes((i % 32) // 8 for i in range(960)) + bytes(64)
    screens = [(nametable, bytes(range(4 * k, 4 * k + 4)) + bytes(12)) for k in range(16)]
    return build_rom(bytes(pattern_table), screens).image


def master_palette_of(folder):
    """The emulator's 64 colours as 0xFFRRGGBB pixels, as render_screen takes them."""
    nes = emulator(stripes_rom(), folder)
    colors = []
    frame = nes.step(SETTLE)
    for screen in range(16):
        if screen:
            frame = press(nes, cynes.NES_INPUT_A, SETTLE)
        colors += [frame[100, 64 * stripe + 8].copy() for stripe in range(4)]
    rgb = np.array(colors, np.uint32)
    return 0xFF000000 | rgb[:, 0] << 16 | rgb[:, 1] << 8 | rgb[:, 2]


def press(nes, buttons, frames):
    """Hold ``buttons`` for a frame, let go, then run ``frames`` frames: the last of them."""
    nes.controller = buttons
    nes.step(1)
    nes.controller = 0
    return nes.step(frames).copy()


def frames_of(nes, count):
    """The next ``count`` frames. Each step returns the emulator's own frame buffer, which
    the next step draws over: each is copied."""
    return [nes.step(1).copy() for _ in range(count)]


def rgb(picture):
    """A picture of 0xAARRGGBB pixels as the emulator's frames are: (240, 256, 3) bytes."""
    return np.stack([picture >> 16 & 0xFF, picture >> 8 & 0xFF, picture & 0xFF], -1).astype(
        np.uint8
    )


def oam_of(sprites: RomSprites, frame: int, at) -> bytes:
    """OAM as the viewer fills it for a metasprite frame: each sprite at the origin plus its
    offsets (one line higher in OAM, as the PPU draws a sprite a line below its y), the rest
    hidden."""
    oam = bytearray([HIDDEN]) * 256
    for index, (dx, dy, tile, attributes) in enumerate(sprites.frames[frame]):
        oam[4 * index : 4 * index + 4] = [(at[1] + dy - 1) & 0xFF, tile, attributes, at[0] + dx]
    return bytes(oam)


def expected(pattern_table, screen, master, sprites=None, frame=0, at=(128, 120)):
    """What the console shows of a screen (nametable, palette) and a metasprite frame."""
    nametable, palette = screen
    if sprites is None:
        picture = render_screen(pattern_table, nametable, palette, master_palette=master)
    else:
        picture = render_screen(
            bytes(pattern_table) + bytes(sprites.pattern_table),
            nametable,
            bytes(palette) + bytes(sprites.palette),
            oam_of(sprites, frame, at),
            sprite_table=1,
            sprite_size=sprites.size,
            master_palette=master,
        )
    return rgb(picture)


def shown(frames, pictures):
    """Which of ``pictures`` each emulator frame is, None for a frame of one colour; fails on
    any other frame (torn, half loaded)."""
    found = []
    for number, frame in enumerate(frames):
        match = [key for key, picture in pictures.items() if np.array_equal(frame, picture)]
        if match:
            found.append(match[0])
            continue
        assert len(np.unique(frame.reshape(-1, 3), axis=0)) == 1, f"frame {number}"
        found.append(None)
    return found


def runs(sequence):
    """(value, length) of each run of equal values in ``sequence``."""
    result = []
    for value in sequence:
        if result and result[-1][0] == value:
            result[-1][1] += 1
        else:
            result.append([value, 1])
    return [tuple(run) for run in result]
