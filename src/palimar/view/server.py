"""The HTTP server of palimar view: the page, its pictures, and its edits, on the loopback
interface alone.

Every request is checked before it is answered, in this order, and refused with a 4xx status
and a line of text, after which the server goes on serving:

- its Host must be the loopback address and port that the server listens on (or
  ``localhost`` at that port), so that a page elsewhere that has its name resolve to 127.0.0.1
  (DNS rebinding) is not answered;
- its path must start with this run's random token, the page and its files too, so that
  nothing that does not know the printed address is answered;
- it must name one of the routes below, each a fixed name: no part of a request becomes a
  path of the file system, and files are named by the numbers that the server gave them;
- an Origin, where there is one, must be the page's own, and every POST must have it;
- a POST's body is JSON of at most MAX_BODY bytes, with its Content-Length given.

The standard library's ``http.server`` serves it, each connection in a thread of its own; one
lock over the workspace keeps the edits and the pictures drawn from them in step.
"""

import hmac
import json
import re
import secrets
import sys
import urllib.parse
from collections.abc import Callable
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from importlib import resources
from typing import Any

import numpy as np
import numpy.typing as npt

from palimar.banks import BANK_BYTES, TILE_BYTES
from palimar.cli.screen import GREY_PALETTE, HEIGHT, WIDTH
from palimar.formats.metasprite_files import read_json_tables
from palimar.sheet import LAYOUTS, parse_palette
from palimar.view import pictures
from palimar.view.documents import MASTER, METASPRITES, Document, SaveRefused, Workspace

HOST = "127.0.0.1"
NUMBER = re.compile(r"-?[0-9]{1,12}")
LOOPBACK_NAMES = (HOST, "localhost")
MAX_BODY = 64 * 1024
"""The largest body of a POST: a stroke sends its pixels a few at a time."""
MAX_COLUMNS = 64
TIMEOUT_SECONDS = 30
"""A connection that sends nothing for this long is closed."""
STATIC = {
    "": ("page.html", "text/html; charset=utf-8"),
    "page.js": ("page.js", "text/javascript; charset=utf-8"),
    "page.css": ("page.css", "text/css; charset=utf-8"),
}
"""The page's own files by the name in the address: what each is in the package."""
HEADERS = {
    "Content-Security-Policy": "default-src 'none'; script-src 'self'; style-src 'self';"
    " img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none';"
    " frame-ancestors 'none'",
    "X-Content-Type-Options": "nosniff",
    "X-Frame-Options": "DENY",
    "Referrer-Policy": "no-referrer",
    "Cache-Control": "no-store",
}
"""Sent with every answer: the page loads nothing from elsewhere, is framed by no one, and
its address (which holds the token) is not passed on."""


Headers = dict[str, str]
Answer = tuple[int, str, bytes, Headers | None]
"""What a route gives: the status, the type and the body of the answer, and headers."""


class Refused(Exception):
    """A request answered with ``status`` and the message."""

    def __init__(self, status: HTTPStatus, message: str) -> None:
        super().__init__(message)
        self.status = status


class Redirect(Exception):
    """A request answered by sending the browser to the address given."""


def _bad(message: str) -> Refused:
    return Refused(HTTPStatus.BAD_REQUEST, message)


class Query:
    """The parameters of a request, each read once and checked: 400 for one missing, repeated
    or out of range."""

    def __init__(self, values: dict[str, Any]) -> None:
        self.values = values

    def text(self, name: str) -> str:
        value = self.values.get(name)
        if not isinstance(value, list):
            return self._one(name, value)
        if len(value) != 1:
            raise _bad(f"give '{name}' once")
        return self._one(name, value[0])

    @staticmethod
    def _one(name: str, value: object) -> str:
        if value is None:
            raise _bad(f"'{name}' is missing")
        return str(value)

    def number(self, name: str, low: int, high: int) -> int:
        value = self.values.get(name)
        if type(value) is not int:  # a query's text, or JSON of another type
            text = self.text(name)
            if not NUMBER.fullmatch(text):
                raise _bad(f"'{name}' is a whole number, not '{text[:20]}'")
            value = int(text)
        if not low <= value <= high:
            raise _bad(f"'{name}' is from {low} to {high}, not {value}")
        return value

    def choice(self, name: str, choices: tuple[str, ...] | dict[str, int]) -> str:
        value = self.text(name)
        if value not in choices:
            raise _bad(f"'{name}' is one of {', '.join(map(str, choices))}, not '{value[:20]}'")
        return value

    def optional(self, name: str, high: int) -> int | None:
        """A file's number, or None for "none"."""
        return None if self.text(name) == "none" else self.number(name, 0, high)


class ViewServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, workspace: Workspace, port: int = 0, token: str | None = None) -> None:
        self.workspace = workspace
        self.token = token or secrets.token_urlsafe(24)
        self.static = {
            name: ((resources.files("palimar.view") / file).read_bytes(), kind)
            for name, (file, kind) in STATIC.items()
        }
        masters = [doc for doc in workspace.documents if doc.kind == MASTER]  # one at most
        self.master_data = masters[0].part("master") if masters else None
        super().__init__((HOST, port), Handler)
        self.port = self.server_address[1]
        self.hosts = {f"{name}:{self.port}" for name in LOOPBACK_NAMES}

    @property
    def address(self) -> str:
        return f"http://{HOST}:{self.port}/{self.token}/"

    def master(self, blocks: bool = False) -> npt.NDArray[np.uint32] | None:
        """The master palette given, its first block (or all with ``blocks``); None for the
        built-in one."""
        if self.master_data is None:
            return None
        from palimar.formats.pal import read_pal

        return read_pal(self.master_data, blocks)


class Handler(BaseHTTPRequestHandler):
    server: ViewServer
    protocol_version = "HTTP/1.1"
    default_request_version = "HTTP/1.0"  # so that a malformed request's answer has a status
    timeout = TIMEOUT_SECONDS
    # An answer is its headers and then its body, two writes: with Nagle's algorithm the
    # second waits for the client's delayed acknowledgement of the first, 40 ms.
    disable_nagle_algorithm = True
    server_version = "palimar-view"
    sys_version = ""

    def log_message(self, format: str, *arguments: object) -> None:
        pass  # the page's requests are many, and none is news to the user

    def __getattr__(self, name: str) -> Callable[[], None]:
        # Every method but GET and POST is refused with a status of the client's, not 501.
        if name.startswith("do_"):
            return self._not_allowed
        raise AttributeError(name)

    def send_error(self, code: int, message: str | None = None, explain: str | None = None) -> None:
        # Only what http.server finds wrong with a request's first lines comes here; an HTTP
        # version it does not speak is the client's fault as much as a malformed line.
        if code >= HTTPStatus.INTERNAL_SERVER_ERROR:
            code, message = HTTPStatus.BAD_REQUEST, message or "not a request this server takes"
        super().send_error(code, message, explain)

    def _not_allowed(self) -> None:
        self._answer_refusal(Refused(HTTPStatus.METHOD_NOT_ALLOWED, "only GET and POST"),
                             {"Allow": "GET, POST"})  # fmt: skip

    def do_GET(self) -> None:
        self._handle(GET_ROUTES, write=False)

    def do_POST(self) -> None:
        self._handle(POST_ROUTES, write=True)

    def _handle(self, routes: "Routes", write: bool) -> None:
        try:
            route, query = self._checked(routes, write)
            with self.server.workspace.lock:
                status, kind, body, headers = route(self.server, query)
                # What the answer was drawn from, so that the page can tell its pictures' age.
                headers = (headers or {}) | {"X-Version": str(self.server.workspace.version)}
                if write:  # small: answered before Ctrl-C, which waits for the lock, ends it all
                    self._answer(status, kind, body, headers)
                    return
        except OSError:  # the client went away
            self.close_connection = True
            return
        except Refused as refusal:
            self._answer_refusal(refusal)
            return
        except Redirect as redirect:
            self._answer(
                HTTPStatus.MOVED_PERMANENTLY, "text/plain", b"", {"Location": str(redirect)}
            )
            return
        except (LookupError, ValueError) as error:
            self._answer_refusal(_bad(str(error)))
            return
        except Exception as error:  # a fault of ours: said, and the server goes on
            print(f"palimar view: note: {type(error).__name__}: {error}", file=sys.stderr)
            self._answer(HTTPStatus.INTERNAL_SERVER_ERROR, "text/plain", b"internal error")
            return
        self._answer(status, kind, body, headers)

    def _checked(self, routes: "Routes", write: bool) -> tuple["Route", Query]:
        host = self.headers.get("Host", "")
        if host.lower() not in self.server.hosts:
            raise Refused(HTTPStatus.FORBIDDEN, "the Host is not this server's address")
        target = urllib.parse.urlsplit(self.path)
        first, slash, rest = target.path.removeprefix("/").partition("/")
        if not hmac.compare_digest(first.encode(), self.server.token.encode()):
            raise Refused(HTTPStatus.FORBIDDEN, "no token of this run in the address")
        if not slash:  # the page's own files are named relative to the folder of the token
            raise Redirect(f"/{first}/")
        origin = self.headers.get("Origin")
        if origin is not None and origin != f"http://{host}":
            raise Refused(HTTPStatus.FORBIDDEN, "a request from another page")
        if write and origin is None:
            raise Refused(HTTPStatus.FORBIDDEN, "a change needs the page's Origin")
        route = routes.get(rest)
        if route is None:
            other = (POST_ROUTES if routes is GET_ROUTES else GET_ROUTES).get(rest)
            if other is not None:
                raise Refused(HTTPStatus.METHOD_NOT_ALLOWED, "not with this method")
            raise Refused(HTTPStatus.NOT_FOUND, "no such page")
        if write:
            return route, Query(self._json_body())
        try:
            values = urllib.parse.parse_qs(target.query, strict_parsing=bool(target.query),
                                           max_num_fields=32)  # fmt: skip
        except ValueError:
            raise _bad("the query is not a list of name=value") from None
        return route, Query(values)

    def _json_body(self) -> dict[str, Any]:
        if "Transfer-Encoding" in self.headers:
            raise Refused(HTTPStatus.LENGTH_REQUIRED, "give the body's Content-Length")
        length = self.headers.get("Content-Length")
        if length is None:
            raise Refused(HTTPStatus.LENGTH_REQUIRED, "give the body's Content-Length")
        if not length.isdigit() or len(length) > 12:
            raise _bad("the Content-Length is not a number")
        if int(length) > MAX_BODY:
            raise Refused(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, f"a body is at most {MAX_BODY}")
        kind = self.headers.get("Content-Type", "").split(";")[0].strip()
        body = self.rfile.read(int(length))
        if kind != "application/json":
            raise Refused(HTTPStatus.UNSUPPORTED_MEDIA_TYPE, "the body is application/json")
        if len(body) < int(length):
            raise _bad("the body is shorter than its Content-Length")
        try:
            values = json.loads(body)
        except (ValueError, RecursionError):
            raise _bad("the body is not JSON") from None
        if not isinstance(values, dict):
            raise _bad("the body is a JSON object")
        return values

    def _answer_refusal(self, refusal: Refused, headers: Headers | None = None) -> None:
        # A refused request's body may be left unread: the connection ends with the answer,
        # so that no part of it is taken for the next request.
        self.close_connection = True
        headers = (headers or {}) | {"Connection": "close"}
        self._answer(refusal.status, "text/plain; charset=utf-8", str(refusal).encode(), headers)

    def _answer(self, status: int, kind: str, body: bytes, headers: Headers | None = None) -> None:
        self.send_response(status)
        for name, value in (HEADERS | {"Content-Type": kind} | (headers or {})).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


# The routes: each takes the server and the request's checked parameters, and gives the
# status, the type and the body of the answer, with headers.


def _json(value: object, status: int = HTTPStatus.OK) -> Answer:
    return status, "application/json", json.dumps(value).encode(), None


def _picture(picture: npt.NDArray[np.uint32]) -> Answer:
    height, width = picture.shape
    headers = {"X-Width": str(width), "X-Height": str(height)}
    return HTTPStatus.OK, "application/octet-stream", pictures.rgba(picture), headers


def _static(name: str) -> "Route":
    def route(server: ViewServer, query: Query) -> Answer:
        body, kind = server.static[name]
        return HTTPStatus.OK, kind, body, None

    return route


def _files(server: ViewServer, query: Query) -> Answer:
    documents = server.workspace.documents
    files = []
    for document in documents:
        entry = {"number": document.number, "name": document.path, "kind": document.kind,
                 "parts": sorted(document.parts)}  # fmt: skip
        if "chr" in document.parts:
            entry["tiles"] = document.tile_count
            entry["banks"] = -(-document.parts["chr"][1] // BANK_BYTES)
        if "palette" in document.parts:
            entry["palette"] = list(document.part("palette"))
        if "nametables" in document.parts:
            entry["nametables"] = document.parts["nametables"][1]
        if "metasprites" in document.parts:
            tables = read_json_tables(document.part("metasprites"))
            entry["frames"], entry["size"] = len(tables.frames), tables.size
        files.append(entry)
    from palimar.master_palette import BUILT_IN

    master = server.master()
    colors = [f"{int(color) & 0xFFFFFF:06X}" for color in (BUILT_IN if master is None else master)]
    return _json({"files": files, "master": colors} | server.workspace.state())


def _state(server: ViewServer, query: Query) -> Answer:
    return _json(server.workspace.state())


def _sheet_choice(server: ViewServer, query: Query) -> tuple[Document, int, bytes, int, str]:
    """The document, its bank's tiles, the columns and the layout that a query asks for."""
    workspace = server.workspace
    document = workspace.document(query.number("file", 0, len(workspace.documents) - 1), "chr")
    bank = query.number("bank", 0, 1 << 20)
    tiles = pictures.bank_tiles(document.part("chr"), bank)
    columns = query.number("columns", 1, MAX_COLUMNS)
    return document, bank, tiles, columns, query.choice("layout", LAYOUTS)


def _sheet(server: ViewServer, query: Query) -> Answer:
    _, _, tiles, columns, layout = _sheet_choice(server, query)
    palette = parse_palette(query.text("palette"))
    return _picture(pictures.sheet(tiles, columns, layout, palette, server.master()))


def _sheet_at(server: ViewServer, query: Query) -> Answer:
    document, bank, tiles, columns, layout = _sheet_choice(server, query)
    x, y = query.number("x", 0, 1 << 16), query.number("y", 0, 1 << 16)
    place = pictures.sheet_place(x, y, len(tiles) // TILE_BYTES, columns, layout)
    if place is None:
        return _json(None)
    first = bank * BANK_BYTES // TILE_BYTES
    offset = pictures.tile_offset(document.parts["chr"][0], bank, place.tile)
    return _json({"tile": first + place.tile, "x": place.x, "y": place.y, "offset": offset})


def _tables(server: ViewServer, query: Query) -> bytes:
    workspace = server.workspace
    document = workspace.document(query.number("chr", 0, len(workspace.documents) - 1), "chr")
    return pictures.pattern_tables(document.part("chr"), query.number("bank", 0, 1 << 20))


def _part(server: ViewServer, query: Query, name: str, part: str) -> bytes | None:
    number = query.optional(name, len(server.workspace.documents) - 1)
    return None if number is None else server.workspace.document(number, part).part(part)


def _sprite_keywords(query: Query) -> dict[str, int]:
    return {
        "sprite_table": query.number("sprite_table", 0, 1),
        "sprite_size": int(query.choice("sprite_size", ("8", "16"))),
    }


def _scroll(query: Query) -> tuple[int, int]:
    return (query.number("scroll_x", 0, pictures.WORLD_WIDTH - 1),
            query.number("scroll_y", 0, pictures.WORLD_HEIGHT - 1))  # fmt: skip


def _nametables(server: ViewServer, query: Query) -> bytes:
    nametables = _part(server, query, "nametables", "nametables")
    if nametables is None:
        raise _bad("a screen needs nametables")
    return nametables


def _screen(server: ViewServer, query: Query) -> Answer:
    picture = pictures.screen(
        _tables(server, query),
        _nametables(server, query),
        _part(server, query, "palette", "palette"),
        _part(server, query, "oam", "oam"),
        server.master(blocks=True),
        scroll=_scroll(query),
        mirroring=query.choice("mirroring", pictures.MIRRORINGS),
        background_table=query.number("background_table", 0, 1),
        sprite_limit=None if query.number("all_sprites", 0, 1) else 8,
        **_sprite_keywords(query),
    )
    return _picture(picture)


def _screen_at(server: ViewServer, query: Query) -> Answer:
    x, y = query.number("x", 0, WIDTH - 1), query.number("y", 0, HEIGHT - 1)
    mirroring = query.choice("mirroring", pictures.MIRRORINGS)
    place = pictures.screen_place(_nametables(server, query), mirroring, _scroll(query), x, y)
    return _json(place._asdict())


SPRITE_PALETTE_START = 16
"""Palette RAM's sprite palettes start at $3F10."""


def _metasprite(server: ViewServer, query: Query, number: int) -> tuple[bytes, bytes, int]:
    """The OAM of a frame of metasprites' JSON, the palette RAM it draws with (the sprite
    palettes of the JSON over a grey backdrop, unless palette RAM is chosen), its sprite size."""
    tables = read_json_tables(server.workspace.document(number, "metasprites").part("metasprites"))
    if not tables.frames:
        raise _bad("the metasprites' JSON holds no frames")
    frame = query.number("frame", 0, len(tables.frames) - 1)
    palette = _part(server, query, "palette", "palette")
    if palette is None:
        palette = GREY_PALETTE[:SPRITE_PALETTE_START] + tables.palette
    return pictures.metasprite_oam(tables.frames, frame, tables.size), palette, tables.size


def _sprites(server: ViewServer, query: Query) -> Answer:
    number = query.optional("oam", len(server.workspace.documents) - 1)
    if number is None:
        raise _bad("sprites need an OAM file or metasprites' JSON")
    keywords = _sprite_keywords(query)
    palette: bytes | None
    if server.workspace.document(number).kind == METASPRITES:
        oam, palette, keywords["sprite_size"] = _metasprite(server, query, number)
    else:
        oam = server.workspace.document(number, "oam").part("oam")
        palette = _part(server, query, "palette", "palette")
    tables = _tables(server, query)
    master = server.master(blocks=True)
    return _picture(pictures.sprites(tables, palette, oam, master, **keywords))


def _paint(server: ViewServer, query: Query) -> Answer:
    document, bank, tiles, columns, layout = _sheet_choice(server, query)
    color = query.number("color", 0, 3)
    stroke = query.text("stroke")[:64]
    points = query.values.get("points")
    if not isinstance(points, list) or not all(
        isinstance(point, list) and len(point) == 2 and all(type(v) is int for v in point)
        for point in points
    ):
        raise _bad("'points' is a list of [x, y] pairs of whole numbers")
    by_tile: dict[int, list[tuple[int, int]]] = {}
    count = len(tiles) // TILE_BYTES
    for x, y in points:
        place = pictures.sheet_place(x, y, count, columns, layout)
        if place is not None:
            by_tile.setdefault(place.tile, []).append((place.x, place.y))
    first = bank * BANK_BYTES // TILE_BYTES
    for tile, pixels in by_tile.items():
        server.workspace.paint(document.number, first + tile, pixels, color, stroke)
    return _json(server.workspace.state())


def _undo(server: ViewServer, query: Query) -> Answer:
    server.workspace.undo()
    return _json(server.workspace.state())


def _redo(server: ViewServer, query: Query) -> Answer:
    server.workspace.redo()
    return _json(server.workspace.state())


def _save(server: ViewServer, query: Query) -> Answer:
    try:
        written = server.workspace.save()
    except SaveRefused as refusal:
        return _json({"error": str(refusal)} | server.workspace.state(), HTTPStatus.CONFLICT)
    return _json({"saved": written} | server.workspace.state())


Route = Callable[[ViewServer, Query], Answer]
Routes = dict[str, Route]

GET_ROUTES: Routes = {name: _static(name) for name in STATIC} | {
    "api/files": _files,
    "api/state": _state,
    "api/sheet": _sheet,
    "api/sheet/at": _sheet_at,
    "api/screen": _screen,
    "api/screen/at": _screen_at,
    "api/sprites": _sprites,
}
POST_ROUTES: Routes = {"api/paint": _paint, "api/undo": _undo, "api/redo": _redo, "api/save": _save}
