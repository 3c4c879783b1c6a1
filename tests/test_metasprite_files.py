"""The JSON tables of palimar sprites read back: what json_tables writes, read_json_tables
gives again; anything else is refused in one line."""

import json
from types import SimpleNamespace

import numpy as np
import pytest

from palimar.formats.metasprite_files import TableError, json_tables, read_json_tables


def frames(seed, count, size):
    """Random frames of up to 64 sprites each, sharing a palette, as the import gives them."""
    rng = np.random.default_rng(seed)
    palette = bytes(int(v) for v in rng.integers(0, 64, 16))
    drawn = []
    for _ in range(count):
        sprites = tuple(
            (int(dx), int(dy), int(tile), int(attributes))
            for dx, dy, tile, attributes in zip(
                rng.integers(-127, 128, 64), rng.integers(-127, 128, 64),
                rng.integers(0, 256, 64), rng.integers(0, 256, 64), strict=True,
            )
        )[: int(rng.integers(0, 65))]  # fmt: skip
        drawn.append(SimpleNamespace(sprites=sprites, size=size, tiles=37, palette=palette))
    return drawn


@pytest.mark.parametrize(("seed", "count", "size"), [(1, 1, 8), (2, 5, 16), (3, 0, 8)])
def test_what_the_writer_writes_is_read_back(seed, count, size):
    written = frames(seed, count, size)
    tables = read_json_tables(json_tables(written, "hero.chr").encode())
    assert tables.size == size and tables.pattern_table == "hero.chr"
    assert tables.frames == [frame.sprites for frame in written]
    if written:
        assert (tables.tiles, tables.palette) == (37, written[0].palette)
    else:
        assert (tables.tiles, tables.palette) == (0, b"")


SPRITE = {"x": 1, "y": -2, "tile": 4, "attributes": 0x41}
TABLES = {"size": 8, "tiles": 1, "pattern_table": "a.chr", "palette": [15] * 16,
          "frames": [[SPRITE]]}  # fmt: skip


@pytest.mark.parametrize(
    ("change", "words"),
    [
        (b"{nope", "not JSON: "),
        (b"\xff", "not JSON: "),
        ([1], "not the JSON of metasprite tables"),
        ({"size": 12}, "the sprite size is 12"),
        ({"size": "8"}, "the tables: 'size' is a whole number"),
        ({"tiles": 257}, "the tables give 257 tiles"),
        ({"palette": [15] * 15}, "the palette is 16 master-palette indices"),
        ({"palette": [64] * 16}, "the palette is 16 master-palette indices"),
        ({"pattern_table": None}, "the tables: 'pattern_table' is a string"),
        ({"frames": {}}, "the tables: 'frames' is a list"),
        ({"frames": [[SPRITE] * 65]}, "frame 0 is not a list of at most 64 sprites"),
        ({"frames": [[SPRITE], [7]]}, "sprite 0 of frame 1 is not an object"),
        ({"frames": [[SPRITE | {"x": -128}]]}, "is at x=-128 y=-2: offsets are -127 to 127"),
        ({"frames": [[SPRITE | {"tile": 256}]]}, "has tile 256, attributes 65"),
        ({"frames": [[SPRITE | {"y": 1.5}]]}, "sprite 0 of frame 0: 'y' is a whole number"),
        ({"frames": [[SPRITE | {"palette": 2}]]}, "its palette 2 is not its attributes'"),
        ({"frames": [[SPRITE | {"flips": {"vertical": True}}]]}, "are not its attributes'"),
    ],
)
def test_anything_else_is_refused_in_one_line(change, words):
    if isinstance(change, bytes):
        data = change
    else:
        data = json.dumps(TABLES | change if isinstance(change, dict) else change).encode()
    with pytest.raises(TableError) as refusal:
        read_json_tables(data)
    assert words in str(refusal.value) and "\n" not in str(refusal.value)
    assert read_json_tables(json.dumps(TABLES).encode()).frames == [((1, -2, 4, 0x41),)]
