"""Figures of palimar view's server: the time of each kind of request the page makes, on one
kept-alive connection over the loopback interface, the server in a thread of this process on
the sample screen's files. Prints a table; asserts nothing.

Run with the package installed: ``make bench-view``.
"""

import http.client
import json
import statistics
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

from palimar.sample_screen import SAMPLE_SCREEN
from palimar.view.documents import Workspace, open_documents
from palimar.view.server import ViewServer

WARM_UP, ROUNDS = 20, 500
SHEET = "file=0&bank=0&columns=16&layout=8x8"
SCREEN = "nametables=1&chr=0&bank=0&palette=2&oam=3&scroll_x=5&scroll_y=3&mirroring=horizontal"
SCREEN += "&background_table=0&sprite_table=0&sprite_size=8&all_sprites=0"
PAINT = {"file": 0, "bank": 0, "columns": 16, "layout": "8x8", "color": 1, "stroke": "s",
         "points": [[1, 1], [2, 1], [3, 1], [9, 1]]}  # fmt: skip
# (what the row shows, method, route, body)
ROWS = [
    ("sheet of 512 tiles, 128 x 256 pixels", "GET", f"api/sheet?{SHEET}&palette=0F,16,2A,30", None),
    ("screen with its 64 sprites", "GET", f"api/screen?{SCREEN}", None),
    (
        "sprites over the backdrop",
        "GET",
        "api/sprites?oam=3&chr=0&bank=0&palette=2&sprite_table=0&sprite_size=8",
        None,
    ),  # fmt: skip
    ("the tile under the pointer", "GET", f"api/screen/at?{SCREEN}&x=100&y=100", None),
    ("a stroke's 4 pixels over 2 tiles", "POST", "api/paint", PAINT),
    ("the state that pages poll", "GET", "api/state", None),
]


def main() -> None:
    folder = Path(tempfile.mkdtemp())
    sample = SAMPLE_SCREEN
    parts = {"tiles.chr": sample.pattern_tables.ljust(8192, b"\0"), "level.nam": sample.nametable,
             "level.pal": sample.palette, "level.oam": sample.oam}  # fmt: skip
    for name, data in parts.items():
        (folder / name).write_bytes(data)
    server = ViewServer(Workspace(open_documents([str(folder / name) for name in parts])))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    address = urllib.parse.urlsplit(server.address)
    connection = http.client.HTTPConnection("127.0.0.1", server.port)
    origin = {"Origin": f"http://127.0.0.1:{server.port}", "Content-Type": "application/json"}
    print(f"{'request':40} {'median':>9} {'best':>9} {'bytes':>9}")
    for what, method, route, body in ROWS:
        data = None if body is None else json.dumps(body).encode()
        times, size = [], 0
        for round_ in range(WARM_UP + ROUNDS):
            start = time.perf_counter()
            connection.request(method, address.path + route, data, origin if data else {})
            answer = connection.getresponse()
            size = len(answer.read())
            if round_ >= WARM_UP:
                times.append(time.perf_counter() - start)
            assert answer.status == 200, (what, answer.status)
        median, best = statistics.median(times) * 1e3, min(times) * 1e3
        print(f"{what:40} {median:7.2f} ms {best:7.2f} ms {size:9,}")
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
