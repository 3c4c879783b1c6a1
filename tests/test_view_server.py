"""palimar view without a browser: the files it opens, the edits and Save, what lies under a
point of its pictures, and the server's answers to hostile requests."""

import json
import os
import signal
import threading
import time
import urllib.request

import numpy as np
import pytest
import tiles_model
from hypothesis import given, settings
from hypothesis import strategies as st
from ines_images import header, nes2
from view_serving import exchange, sample_files, served

from palimar._screen import render_screen
from palimar.cli.command import CommandError
from palimar.sheet import draw_numbers
from palimar.tilvex import get_color
from palimar.view import pictures
from palimar.view.documents import SaveRefused, Workspace, open_documents
from palimar.view.server import MAX_BODY, ViewServer

WORLD = (240, 256)


def rom_of(chr_rom, trainer=False):
    body = bytes(range(256)) * 2 if trainer else b""
    return (
        nes2(prg=1, chr=len(chr_rom) // 8192, flags6=0x04 if trainer else 0)
        + body
        + (b"\xea" * 16384)
        + chr_rom
    )


def noise(size, seed=0):
    return np.random.default_rng(seed).integers(0, 256, size, np.uint8).tobytes()


# The files opened.


@pytest.mark.parametrize(
    ("name", "data", "message", "status"),
    [
        ("ram.nes", header(chr=0) + bytes(16384), "gives no CHR ROM (the cartridge uses CHR", 1),
        ("cut.nes", header(chr=2) + bytes(16484), "'cut.nes': the iNES header gives 16 KiB", 2),
        ("odd.chr", bytes(17), "'odd.chr' is 17 bytes: neither an iNES image nor raw CHR", 2),
        ("empty.bin", b"", "'empty.bin' is 0 bytes", 2),
        ("a.nam", bytes(1000), "nametables 'a.nam' is 1,000 bytes; expected 1,024 (one", 2),
        ("a.pal", bytes(20), "palette RAM 'a.pal' is 20 bytes; expected 16 (the background", 2),
        ("a.oam", bytes(255), "OAM 'a.oam' is 255 bytes; expected 256 (64 sprites)", 2),
        ("a.ppu", bytes(8192), "PPU dump 'a.ppu' is 8,192 bytes; expected 16,384", 2),
        ("frame.json", b"{}", "'frame.json': the tables: 'size' is a whole number", 2),
        ("cut.json", b'{"size": 8', "'cut.json': not JSON: ", 2),
        ("only.nam", bytes(1024), "no tiles to show: give CHR data, an iNES image with CHR", 2),
    ],
)
def test_files_that_hold_nothing_to_show_are_refused(
    tmp_path, monkeypatch, name, data, message, status
):
    monkeypatch.chdir(tmp_path)
    (tmp_path / name).write_bytes(data)
    with pytest.raises(CommandError) as refusal:
        open_documents([name])
    assert message in str(refusal.value)
    assert refusal.value.status == status


def test_each_file_is_told_apart_by_its_header_name_and_size(tmp_path):
    paths = sample_files(tmp_path)
    files = {
        "dump.ppu": bytes(16384),
        "emulator.pal": bytes(192),
        "background.pal": bytes(16),
        "named.chr": rom_of(bytes(8192)),  # the header wins over the name
        "old.nes": header(prg=2, chr=1) + bytes(32768 + 8192),  # iNES 1.0
    }
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    documents = open_documents([str(path) for path in paths] + [str(tmp_path / n) for n in files])
    kinds = [(document.kind, document.parts) for document in documents]
    assert kinds == [
        ("iNES image", {"chr": (16 + 512 + 16384, 16384)}),
        ("nametables", {"nametables": (0, 1024)}),
        ("palette RAM", {"palette": (0, 32)}),
        ("OAM", {"oam": (0, 256)}),
        ("PPU dump", {"chr": (0, 8192), "nametables": (8192, 4096), "palette": (0x3F00, 32)}),
        ("master palette", {"master": (0, 192)}),
        ("palette RAM", {"palette": (0, 16)}),
        ("iNES image", {"chr": (16 + 16384, 8192)}),
        ("iNES image", {"chr": (16 + 32768, 8192)}),
    ]


@pytest.mark.parametrize(
    ("second", "message"),
    [("b.chr", "'a.chr' and 'b.chr' are the same file"),
     ("b.pal", "'a.pal' and 'b.pal' are both master palettes: give one")],
)  # fmt: skip
def test_files_at_odds_are_refused(tmp_path, monkeypatch, second, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a.chr").write_bytes(bytes(16))
    os.link("a.chr", "b.chr")
    for name in ("a.pal", "b.pal"):
        (tmp_path / name).write_bytes(bytes(192))
    with pytest.raises(CommandError, match=message):
        open_documents(["a.chr", "a.pal", second])


# Edits, undo and Save.


PAINTED_TILES = (0, 3, 700)


@pytest.fixture
def rom_workspace(tmp_path):
    tiles = bytearray(noise(16384, 5))
    for tile in PAINTED_TILES:  # blank, so that every pixel painted changes
        tiles[16 * tile : 16 * tile + 16] = bytes(16)
    rom = rom_of(bytes(tiles), trainer=True)
    path = tmp_path / "game.nes"
    path.write_bytes(rom)
    return Workspace(open_documents([str(path)])), path, rom


def painted(data, chr_offset, tile, pixels, color):
    """The model: ``data`` with the pixels of one tile set, decoded and encoded bit by bit."""
    start = chr_offset + 16 * tile
    numbers = tiles_model.decode(data[start : start + 16])
    for x, y in pixels:
        numbers[0][y][x] = color
    return data[:start] + tiles_model.encode(numbers) + data[start + 16 :]


def test_strokes_undo_redo_and_save_change_only_the_tiles_drawn(rom_workspace):
    workspace, path, rom = rom_workspace
    chr_offset = 16 + 512 + 16384
    workspace.paint(0, 3, [(0, 0), (7, 7)], 2, "a")
    workspace.paint(0, 700, [(3, 4)], 1, "a")  # one stroke across two tiles, in bank 1
    workspace.paint(0, 3, [(1, 0)], 3, "b")
    one = painted(painted(rom, chr_offset, 3, [(0, 0), (7, 7)], 2), chr_offset, 700, [(3, 4)], 1)
    both = painted(one, chr_offset, 3, [(1, 0)], 3)
    assert bytes(workspace.documents[0].data) == both
    assert path.read_bytes() == rom  # nothing is written without Save
    assert workspace.undo() and bytes(workspace.documents[0].data) == one
    assert workspace.undo() and bytes(workspace.documents[0].data) == rom
    assert not workspace.undo()
    assert workspace.redo() and bytes(workspace.documents[0].data) == one
    assert workspace.state()["modified"] == [0]
    assert workspace.save() == [str(path)]
    assert path.read_bytes() == one
    assert workspace.state() == {"version": workspace.version, "modified": [], "undo": True,
                                 "redo": True}  # fmt: skip


def test_a_new_stroke_after_undo_drops_the_redo(rom_workspace):
    workspace, _, rom = rom_workspace
    workspace.paint(0, 0, [(0, 0)], 3, "a")
    workspace.undo()
    workspace.paint(0, 0, [(1, 1)], 3, "b")
    assert not workspace.redo()
    assert bytes(workspace.documents[0].data) == painted(rom, 16 + 512 + 16384, 0, [(1, 1)], 3)


@pytest.mark.parametrize(
    ("tile", "pixels", "color", "error"),
    [(1024, [(0, 0)], 1, LookupError), (0, [(8, 0)], 1, ValueError), (0, [(0, 0)], 4, ValueError)],
)
def test_paints_outside_the_tiles_are_refused(rom_workspace, tile, pixels, color, error):
    workspace, _, rom = rom_workspace
    with pytest.raises(error):
        workspace.paint(0, tile, pixels, color, "a")
    assert bytes(workspace.documents[0].data) == rom and workspace.version == 0


def test_save_keeps_the_mode_hard_links_and_symbolic_links(tmp_path):
    tiles = noise(4096, 1)
    (tmp_path / "linked.chr").write_bytes(tiles)
    os.link(tmp_path / "linked.chr", tmp_path / "other-name.chr")
    (tmp_path / "target.chr").write_bytes(tiles)
    os.chmod(tmp_path / "target.chr", 0o640)
    os.symlink("target.chr", tmp_path / "link.chr")
    inode = os.stat(tmp_path / "linked.chr").st_ino
    paths = [str(tmp_path / "linked.chr"), str(tmp_path / "link.chr")]
    workspace = Workspace(open_documents(paths))
    workspace.paint(0, 5, [(2, 2)], 1, "a")
    workspace.paint(1, 6, [(2, 2)], 1, "b")
    workspace.save()
    assert (tmp_path / "other-name.chr").read_bytes() == painted(tiles, 0, 5, [(2, 2)], 1)
    assert os.stat(tmp_path / "linked.chr").st_ino == inode
    assert os.path.islink(tmp_path / "link.chr")
    assert (tmp_path / "target.chr").read_bytes() == painted(tiles, 0, 6, [(2, 2)], 1)
    assert os.stat(tmp_path / "target.chr").st_mode & 0o777 == 0o640
    assert len(os.listdir(tmp_path)) == 4  # no scrap left beside them


def test_save_refuses_a_file_changed_on_disk_and_writes_nothing(tmp_path):
    (tmp_path / "a.chr").write_bytes(bytes(64))
    (tmp_path / "b.chr").write_bytes(bytes(64))
    workspace = Workspace(open_documents([str(tmp_path / "a.chr"), str(tmp_path / "b.chr")]))
    workspace.paint(0, 0, [(0, 0)], 1, "a")
    workspace.paint(1, 0, [(0, 0)], 1, "b")
    (tmp_path / "b.chr").write_bytes(b"\xff" * 64)  # someone else's change
    with pytest.raises(SaveRefused, match="b.chr' changed on disk since it was opened"):
        workspace.save()
    assert (tmp_path / "a.chr").read_bytes() == bytes(64)
    assert (tmp_path / "b.chr").read_bytes() == b"\xff" * 64
    assert workspace.state()["modified"] == [0, 1]


# What lies under a point: the tile whose pixel is drawn there.

DISTINCT = bytes(list({get_color(i): i for i in reversed(range(0x3D))}.values())[-16:])
"""16 master-palette indices of 16 different colours."""


@settings(max_examples=40, deadline=None)
@given(
    seed=st.integers(0, 2**32 - 1),
    tile_count=st.integers(1, 600),
    columns=st.integers(1, 40),
    layout=st.sampled_from(["8x8", "8x16"]),
)
def test_the_tile_under_a_point_of_a_sheet_is_the_one_drawn(seed, tile_count, columns, layout):
    tiles = noise(16 * tile_count, seed)
    numbers = draw_numbers(tiles, columns, layout)
    decoded = np.array(tiles_model.decode(tiles))
    for y, x in np.random.default_rng(seed).integers(0, numbers.shape, (50, 2)):
        place = pictures.sheet_place(int(x), int(y), tile_count, columns, layout)
        if place is None:
            assert numbers[y, x] == 0
        else:
            assert decoded[place.tile, place.y, place.x] == numbers[y, x]
    assert pictures.sheet_place(numbers.shape[1], 0, tile_count, columns, layout) is None


@settings(max_examples=40, deadline=None)
@given(
    seed=st.integers(0, 2**32 - 1),
    size=st.sampled_from([1024, 2048, 4096]),
    mirroring=st.sampled_from(["horizontal", "vertical"]),
    scroll=st.tuples(st.integers(0, 511), st.integers(0, 479)),
)
def test_the_tile_and_palette_under_a_point_of_a_screen_are_the_ones_drawn(
    seed, size, mirroring, scroll
):
    # Every tile a different colour number in each of its 64 pixels' places is too much to ask
    # of 256 tiles; a tile's pixel and its palette are told apart by the colours instead.
    rng = np.random.default_rng(seed)
    tables = rng.integers(0, 256, 4096, np.uint8).tobytes()
    nametables = rng.integers(0, 256, size, np.uint8).tobytes()
    palette = DISTINCT  # the backdrop and four palettes of three
    picture = render_screen(tables, nametables, palette, scroll=scroll, mirroring=mirroring)
    master = {int(render_screen(tables, bytes(1024), bytes([i] * 16))[0, 0]): i for i in palette}
    decoded = np.array(tiles_model.decode(tables))
    for y, x in rng.integers(0, (240, 256), (60, 2)):
        place = pictures.screen_place(nametables, mirroring, scroll, int(x), int(y))
        wx, wy = (scroll[0] + x) % 8, (scroll[1] + y) % 8
        number = decoded[place.tile, wy, wx]
        index = master[int(picture[y, x])]
        expected = palette[0] if number == 0 else palette[4 * place.palette + number]
        assert index == expected


# Metasprites' JSON: each frame drawn as it was drawn in its picture.


def drawn_frames(seed, count):
    """Pictures of a character, 24 x 24 pixels, in three colours of one sprite palette (none
    of them the backdrop's black), clear elsewhere: as Pillow images and as ARGB words."""
    Image = pytest.importorskip("PIL.Image")
    rng = np.random.default_rng(seed)
    colours = np.array([get_color(i) for i in (0x16, 0x2A, 0x30)], np.uint32)
    words = []
    for _ in range(count):
        frame = np.zeros((24, 24), np.uint32)
        opaque = rng.random((24, 24)) < 0.4
        frame[opaque] = colours[rng.integers(0, 3, int(opaque.sum()))]
        words.append(frame)
    images = []
    for frame in words:
        channels = frame[..., None] >> np.array([16, 8, 0, 24], np.uint32) & 0xFF
        images.append(Image.fromarray(channels.astype(np.uint8), "RGBA"))
    return images, words


@pytest.mark.parametrize("size", [8, 16])
def test_each_frame_of_metasprites_json_is_drawn_as_its_picture(tmp_path, size):
    from test_sheet import run

    images, words = drawn_frames(size, 3)
    names = []
    for number, image in enumerate(images):
        names.append(str(tmp_path / f"walk{number}.png"))
        image.save(names[-1])
    hero = str(tmp_path / "hero")
    status, _, stderr = run("sprites", *names, "--size", size, "--format", "json", "-o", hero)
    assert status == 0, stderr
    with served("hero.chr", "hero.json", cwd=tmp_path) as running:
        _, listing = http(running, "GET", f"/{running.token}/api/files")
        entry = json.loads(listing)["files"][1]
        assert (entry["kind"], entry["parts"]) == ("metasprites", ["metasprites"])
        assert (entry["frames"], entry["size"]) == (3, size)
        shown = []
        for frame in range(3):
            query = (f"oam=1&chr=0&bank=0&palette=none&sprite_table=0&sprite_size=8"
                     f"&frame={frame}")  # fmt: skip
            status, body = http(running, "GET", f"/{running.token}/api/sprites?{query}")
            assert status == 200
            shown.append(np.frombuffer(body, np.uint8).reshape(*WORLD, 4))
        status, _ = http(running, "GET", f"/{running.token}/api/sprites?{query[:-1]}3")
        assert status == 400  # no frame 3
    backdrop = shown[0][0, 0]
    # One place for every frame, so that the character does not jump between them.
    places = set()
    for picture, frame in zip(shown, words, strict=True):
        drawn = (picture != backdrop).any(axis=2)
        ys, xs = np.nonzero(frame)
        top, left = np.argwhere(drawn).min(axis=0) - (ys.min(), xs.min())
        places.add((int(top), int(left)))
        moved = np.zeros(WORLD, bool)
        moved[ys + top, xs + left] = True
        assert np.array_equal(drawn, moved)
        red, green, blue = (frame[ys, xs] >> shift & 0xFF for shift in (16, 8, 0))
        assert np.array_equal(picture[ys + top, xs + left, :3], np.stack([red, green, blue], 1))
    assert len(places) == 1


# The server: every hostile request refused with a 4xx, and the server serving on.


def http(served_, method, path, headers=None, body=b"", host=None):
    host = f"127.0.0.1:{served_.port}" if host is None else host
    lines = [f"{method} {path} HTTP/1.1", f"Host: {host}", "Connection: close"]
    lines += [f"{name}: {value}" for name, value in (headers or {}).items()]
    return exchange(served_.port, ("\r\n".join(lines) + "\r\n\r\n").encode() + body)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    folder = tmp_path_factory.mktemp("hostile")
    with served(*sample_files(folder)) as running:
        yield running
    assert running.status == 130, running.stderr


def json_post(running, body, **headers):
    origin = {"Origin": f"http://127.0.0.1:{running.port}", "Content-Type": "application/json"}
    data = body if isinstance(body, bytes) else json.dumps(body).encode()
    headers = origin | {"Content-Length": str(len(data))} | headers
    return headers, data


SHEET = "api/sheet?file=0&bank=1&columns=16&layout=8x8&palette=0F,16,2A,30"


def hostile_requests(running):
    """(what, method, path, headers, body, host, status): requests a page elsewhere, a program
    that guessed the port, or a broken client could send."""
    token, port = running.token, running.port
    wrong = token[:-1] + ("y" if token.endswith("x") else "x")  # one letter off, never the token
    sheet = f"/{token}/{SHEET}"
    headers, body = json_post(running, {})

    def get(what, path, status, extra=None, host=None):
        return what, "GET", path, extra or {}, b"", host, status

    def post(what, route, status, extra=headers, data=body):
        return what, "POST", f"/{token}/api/{route}", extra, data, None, status

    def without(name):
        return {key: value for key, value in headers.items() if key != name}

    def paint(**changes):
        fields = {"file": 0, "bank": 0, "columns": 16, "layout": "8x8", "stroke": "s"}
        return json_post(running, fields | {"color": 1, "points": [[1, 1]]} | changes)

    files = f"/{token}/api/files"
    return [
        get("another Host: DNS rebinding", files, 403, host=f"evil.example:{port}"),
        get("another port in Host", files, 403, host=f"127.0.0.1:{port + 1}"),
        get("no Host", files, 403, host=""),
        get("no token", "/api/files", 403),
        get("the page without the token", "/", 403),
        get("a wrong token", f"/{wrong}/api/files", 403),
        get("the token and more", f"/{token}x/api/files", 403),
        get("a path up and out", f"/{token}/../../etc/passwd", 404),
        get("a quoted path up", f"/{token}/%2e%2e/%2e%2e/etc/passwd", 404),
        get("a file's name", f"/{token}/documents.py", 404),
        get("a file of no number", sheet.replace("file=0", "file=9"), 400),
        get("a part that the file lacks", sheet.replace("file=0", "file=1"), 400),
        get("a bank past the end", sheet.replace("bank=1", "bank=2"), 400),
        get("a number that is not one", sheet.replace("bank=1", "bank=1e9"), 400),
        get("a parameter twice", f"{sheet}&file=0", 400),
        get("a bad palette", f"{sheet[:-3]}99", 400),
        get("a query that is not one", f"/{token}/api/sheet?&&==", 400),
        get("a read from another page", files, 403, {"Origin": "http://evil.example"}),
        get("a write by GET", f"/{token}/api/save", 405),
        post("a write with no Origin", "save", 403, without("Origin")),
        post("a write from another page", "save", 403, headers | {"Origin": "http://evil.example"}),
        post(
            "a write as a form",
            "undo",
            415,
            headers | {"Content-Type": "application/x-www-form-urlencoded"},
        ),  # fmt: skip
        post("a write with no length", "undo", 411, without("Content-Length"), b""),
        post(
            "a body too large",
            "paint",
            413,
            headers | {"Content-Length": str(MAX_BODY + 1)},
            b"x" * 1000,
        ),  # fmt: skip
        post("a chunked body", "undo", 411, headers | {"Transfer-Encoding": "chunked"}, b"0\r\n"),
        post("a body that is not JSON", "undo", 400, *json_post(running, b"{nope")),
        post("JSON that is not an object", "undo", 400, *json_post(running, [1])),
        post("points that are not points", "paint", 400, *paint(points=[[1, "x"]])),
        post("a colour number past 3", "paint", 400, *paint(color=4)),
        ("PUT", "PUT", f"/{token}/api/save", headers, body, None, 405),
        ("DELETE", "DELETE", f"/{token}/", {}, b"", None, 405),
        ("a method of no one's", "BREW", f"/{token}/", {}, b"", None, 405),
    ]


def test_hostile_requests_get_a_4xx_and_the_server_serves_on(server):
    answers = []
    for what, method, path, headers, body, host, _ in hostile_requests(server):
        answers.append((what, http(server, method, path, headers, body, host)[0]))
    assert answers == [(case[0], case[-1]) for case in hostile_requests(server)]
    raw = [
        b"GARBAGE\r\n\r\n",
        b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\n\r\n",
        b"GET / HTTP/1.1\r\n" + b"X: y\r\n" * 200 + b"\r\n",
        b"GET / HTTP/9.9\r\n\r\n",
    ]
    assert all(400 <= exchange(server.port, request)[0] < 500 for request in raw)
    assert http(server, "GET", f"/{server.token}")[0] == 301  # to the page, under its token
    status, body = http(server, "GET", f"/{server.token}/{SHEET}")
    assert status == 200 and len(body) == 128 * 256 * 4
    assert server.process.poll() is None


def test_a_slow_client_does_not_hold_up_the_others(server):
    import socket

    with socket.create_connection(("127.0.0.1", server.port)) as idle:
        idle.sendall(b"GET /")  # and nothing more
        assert http(server, "GET", f"/{server.token}/api/state")[0] == 200


def test_the_server_answers_on_the_loopback_interface_alone(tmp_path):
    (tmp_path / "a.chr").write_bytes(bytes(16))
    server = ViewServer(Workspace(open_documents([str(tmp_path / "a.chr")])))
    try:
        assert server.socket.getsockname()[0] == "127.0.0.1"
        assert server.address.startswith(f"http://127.0.0.1:{server.port}/{server.token}/")
        assert len(server.token) >= 32
    finally:
        server.server_close()


# The command: its address, its end at Ctrl-C, a save under way finished first.


def test_ctrl_c_ends_the_command_in_one_line_with_status_130(tmp_path):
    paths = sample_files(tmp_path)
    with served(*paths) as running:
        assert running.address.startswith("http://127.0.0.1:")
        other = urllib.request.urlopen(running.address).read()
        assert b"palimar view" in other
    assert running.status == 130
    assert running.stderr == "palimar view: interrupted\n"


def test_a_port_in_use_is_refused_in_one_line(tmp_path):
    import socket
    import subprocess
    import sys

    (tmp_path / "a.chr").write_bytes(bytes(16))
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        done = subprocess.run(
            [sys.executable, "-m", "palimar", "view", "--no-browser", "--port", str(port),
             str(tmp_path / "a.chr")], capture_output=True, text=True, timeout=60,
        )  # fmt: skip
    assert done.returncode == 2
    assert done.stderr == (
        f"palimar view: error: cannot serve on 127.0.0.1:{port}: Address already in use\n"
    )


def test_ctrl_c_during_a_save_lets_the_save_finish_first(tmp_path):
    path = tmp_path / "tiles.chr"
    tiles = noise(8192, 3)
    path.write_bytes(tiles)
    pause = tmp_path / "pause"
    with served(path, environment={"PALIMAR_PAUSE": f"replacing:{pause}"}) as running:
        paint = {"file": 0, "bank": 0, "columns": 16, "layout": "8x8", "color": 3, "stroke": "s",
                 "points": [[9, 0], [10, 1]]}  # fmt: skip
        route = f"/{running.token}/api/"
        assert http(running, "POST", route + "paint", *json_post(running, paint))[0] == 200
        answers = []
        saving = threading.Thread(
            target=lambda: answers.append(
                http(running, "POST", route + "save", *json_post(running, {}))
            )
        )
        saving.start()
        for _ in range(1000):
            if pause.exists():
                break
            time.sleep(0.01)
        assert path.read_bytes() == tiles  # paused with the new file complete, not yet in place
        running.process.send_signal(signal.SIGINT)
        running.process.wait(30)
        saving.join(30)
    assert running.status == 130
    assert path.read_bytes() == painted(tiles, 0, 1, [(1, 0), (2, 1)], 3)
    status, body = answers[0]  # the page is told that its save was done
    assert status == 200 and json.loads(body)["saved"] == [str(path)]
    assert sorted(os.listdir(tmp_path)) == ["pause", "tiles.chr"]


def test_a_refused_write_on_a_kept_connection_leaves_no_request_behind(server):
    import socket

    smuggled = f"GET /{server.token}/api/state HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n\r\n"
    headers, body = json_post(server, smuggled.encode())
    lines = [f"POST /{server.token}/api/nowhere HTTP/1.1", f"Host: 127.0.0.1:{server.port}"]
    lines += [f"{name}: {value}" for name, value in headers.items()]
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as connection:
        connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        answer = b""
        while chunk := connection.recv(65536):  # the server ends the connection
            answer += chunk
    assert answer.startswith(b"HTTP/1.1 404 ") and answer.count(b"HTTP/1.") == 1
