"""The files of palimar sprites' metasprite tables: the frames' tables as metasprite_table
packs them (for each frame, its sprites in OAM order as four bytes, x offset and y offset as
signed bytes, tile, attribute, then the byte 128 that ends the frame), as raw binary, a C
header of ``const unsigned char`` arrays and ca65 ``.byte`` lines, one array or label a frame;
and JSON with every field named, which read_json_tables reads back.

Since 128 ends a frame where an x offset would be, a sprite whose x offset is -128 cannot be
written in these tables, and is refused."""

import json
import re
from collections import namedtuple
from collections.abc import Sequence
from typing import Any

from palimar.formats.metasprite_table import FRAME_END, pack_frames

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    from palimar.importing.sprite_fit import Fitted as Metasprite

END = FRAME_END
PALETTE_BITS = 0x03
FLIPS = {"horizontal": 0x40, "vertical": 0x80}
"""The attribute bits of the flips, by name."""
WORDS_A_LINE = 4


class TableError(ValueError):
    """A metasprite that these tables cannot hold."""


def identifier(name: str) -> str:
    """``name`` as a C and assembler identifier: other characters as underscores, a digit
    first led by one."""
    word = re.sub(r"[^0-9A-Za-z_]", "_", name) or "metasprite"
    return f"_{word}" if word[0].isdigit() else word


def frame_bytes(frames: Sequence["Metasprite"]) -> list[bytes]:
    """Each frame's table, its end byte included."""
    for number, frame in enumerate(frames):
        for k, (dx, *_) in enumerate(frame.sprites):
            if dx == -END:
                raise TableError(
                    f"frame {number}, sprite {k}: an x offset of -128 cannot be written in"
                    " metasprite tables, where 128 ends a frame; put the origin at least one"
                    " pixel further left"
                )
    return [pack_frames([frame.sprites]) for frame in frames]


def binary(frames: Sequence["Metasprite"]) -> bytes:
    return b"".join(frame_bytes(frames))


def _lines(data: bytes, prefix: str, hex_byte: str, end: str) -> list[str]:
    """The frame's bytes four to a line (a sprite), then its end byte alone."""
    lines = []
    for start in range(0, len(data) - 1, WORDS_A_LINE):
        lines.append(prefix + ", ".join(hex_byte.format(b) for b in data[start : start + 4]))
    lines.append(prefix + end)
    return lines


def c_header(frames: Sequence["Metasprite"], name: str) -> str:
    word = identifier(name)
    guard = f"{word.upper()}_METASPRITES_H"
    out = [
        f"/* Metasprites of {name}: per sprite its x offset, y offset (signed), tile and",
        " * attribute, in OAM order; 128 ends a frame. */",
        f"#ifndef {guard}",
        f"#define {guard}",
        "",
    ]
    for number, data in enumerate(frame_bytes(frames)):
        body = _lines(data, "    ", "0x{:02X}", str(END))
        out.append(f"const unsigned char {word}_{number}[] = {{")
        out.extend(line + "," for line in body[:-1])
        out.append(body[-1])
        out.append("};")
        out.append("")
    pointers = ", ".join(f"{word}_{n}" for n in range(len(frames)))
    out.append(f"const unsigned char* const {word}_frames[] = {{{pointers}}};")
    out.append("")
    out.append(f"#endif /* {guard} */")
    return "\n".join(out) + "\n"


def assembler(frames: Sequence["Metasprite"], name: str) -> str:
    word = identifier(name)
    labels = [f"{word}_{n}" for n in range(len(frames))]
    out = [
        f"; Metasprites of {name}: per sprite its x offset, y offset (signed), tile and",
        "; attribute, in OAM order; 128 ends a frame.",
        f".export {', '.join([*labels, f'{word}_frames'])}",
        "",
    ]
    for label, data in zip(labels, frame_bytes(frames), strict=True):
        out.append(f"{label}:")
        out.extend(_lines(data, "    .byte ", "${:02X}", str(END)))
        out.append("")
    out.append(f"{word}_frames:")
    out.append(f"    .word {', '.join(labels)}" if labels else "")
    return "\n".join(out) + "\n"


def _sprite(dx: int, dy: int, tile: int, attributes: int) -> dict[str, object]:
    return {
        "x": dx,
        "y": dy,
        "tile": tile,
        "attributes": attributes,
        "palette": attributes & PALETTE_BITS,
        "flips": {name: bool(attributes & bit) for name, bit in FLIPS.items()},
    }


def json_tables(frames: Sequence["Metasprite"], chr_name: str) -> str:
    first = frames[0] if frames else None
    frame_bytes(frames)  # the same refusals as the other formats
    document = {
        "size": first.size if first else 8,
        "tiles": first.tiles if first else 0,
        "pattern_table": chr_name,
        "palette": list(first.palette) if first else [],
        "frames": [[_sprite(*sprite) for sprite in frame.sprites] for frame in frames],
    }
    return json.dumps(document, indent=2) + "\n"


FORMATS = {"c": ".h", "asm": ".s", "bin": ".bin", "json": ".json"}
"""Each format of the tables, and its file's ending."""


def tables(frames: Sequence["Metasprite"], kind: str, name: str, chr_name: str) -> bytes:
    """The tables of ``frames`` in the format ``kind``; ``name`` names their arrays and
    labels, ``chr_name`` the pattern table's file for JSON."""
    if kind == "bin":
        return binary(frames)
    if kind == "json":
        return json_tables(frames, chr_name).encode()
    write = c_header if kind == "c" else assembler
    return write(frames, name).encode()


MAX_SPRITES = 64
"""The sprites an OAM holds, and so a frame."""
SIZES = (8, 16)
MAX_TILES = 256
MASTER_COLOURS = 64
SPRITE_PALETTE_BYTES = 16
OFFSETS = range(-127, 128)
BYTES = range(256)


class JsonTables(namedtuple("JsonTables", ["size", "tiles", "pattern_table", "palette", "frames"])):
    """The JSON tables read back: the sprite size, the tiles in use, the pattern table's file
    name, the 16 bytes of sprite palette RAM, and each frame's (dx, dy, tile, attributes)."""

    __slots__ = ()


_KIND_WORDS = {int: "a whole number", str: "a string", list: "a list", dict: "an object"}


def _field(document: dict[str, Any], name: str, kind: type, where: str) -> Any:
    value = document.get(name)
    if type(value) is not kind:
        raise TableError(f"{where}: '{name}' is {_KIND_WORDS[kind]}")
    return value


def _read_sprite(entry: object, where: str) -> tuple[int, int, int, int]:
    if not isinstance(entry, dict):
        raise TableError(f"{where} is not an object of x, y, tile and attributes")
    dx, dy = (_field(entry, name, int, where) for name in ("x", "y"))
    tile, attributes = (_field(entry, name, int, where) for name in ("tile", "attributes"))
    if dx not in OFFSETS or dy not in OFFSETS:
        raise TableError(f"{where} is at x={dx} y={dy}: offsets are -127 to 127")
    if tile not in BYTES or attributes not in BYTES:
        raise TableError(f"{where} has tile {tile}, attributes {attributes}: bytes are 0 to 255")
    # The named fields say again what the attributes hold; they must not say otherwise.
    if "palette" in entry and entry["palette"] != attributes & PALETTE_BITS:
        raise TableError(f"{where}: its palette {entry['palette']!r} is not its attributes'")
    flips = entry.get("flips", {})
    if not isinstance(flips, dict) or any(
        flips.get(name, bool(attributes & bit)) is not bool(attributes & bit)
        for name, bit in FLIPS.items()
    ):
        raise TableError(f"{where}: its flips {flips!r} are not its attributes'")
    return dx, dy, tile, attributes


def read_json_tables(data: bytes) -> JsonTables:
    """The tables of the JSON that json_tables writes; TableError, in a line, for anything
    else."""
    try:
        document = json.loads(data)
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise TableError(f"not JSON: {error}") from None
    if not isinstance(document, dict):
        raise TableError("not the JSON of metasprite tables: an object of size, palette, frames")
    size = _field(document, "size", int, "the tables")
    if size not in SIZES:
        raise TableError(f"the sprite size is {size}: sprites are 8 or 16 pixels tall")
    tiles = _field(document, "tiles", int, "the tables")
    if not 0 <= tiles <= MAX_TILES:
        raise TableError(f"the tables give {tiles} tiles: a pattern table holds 0 to {MAX_TILES}")
    palette = _field(document, "palette", list, "the tables")
    frame_list = _field(document, "frames", list, "the tables")
    empty = not palette and not frame_list  # as json_tables writes no frames
    if (
        not empty
        and len(palette) != SPRITE_PALETTE_BYTES
        or not all(type(entry) is int and 0 <= entry < MASTER_COLOURS for entry in palette)
    ):
        raise TableError(
            f"the palette is {SPRITE_PALETTE_BYTES} master-palette indices, 0 to"
            f" {MASTER_COLOURS - 1}, as sprite palette RAM holds them"
        )
    frames = []
    for number, frame in enumerate(frame_list):
        if not isinstance(frame, list) or len(frame) > MAX_SPRITES:
            raise TableError(f"frame {number} is not a list of at most {MAX_SPRITES} sprites")
        frames.append(
            tuple(
                _read_sprite(entry, f"sprite {k} of frame {number}")
                for k, entry in enumerate(frame)
            )
        )
    return JsonTables(
        size, tiles, _field(document, "pattern_table", str, "the tables"), bytes(palette), frames
    )
