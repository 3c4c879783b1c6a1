"""The files that palimar view opened: what each holds, the edits of their tiles, and Save.

Every file is read whole when the command starts and is known to the page by its number only.
What a file holds is told by its header or its name, and its size: the CHR ROM of an iNES
image, raw CHR data, nametables (.nam), palette RAM or an emulator's master palette (.pal),
object attribute memory (.oam), the JSON tables of palimar sprites' metasprites (.json) or a
dump of the PPU's address space (.ppu). Its parts are
kept as the places in the file where they lie, so that an edit of a tile is an edit of the
file's own bytes and Save writes back those bytes and no others.

Edits are kept in memory until Save: a stroke of the pencil is one step of undo. Save refuses
a file that changed on disk since it was opened (or last saved), so that no one's work is
written over, and writes through the commands' own ``replace_file``: an atomic replacement,
the mode kept, a file of several hard links rewritten in place.
"""

import os
import threading
from collections import namedtuple

from palimar.banks import MAX_INPUT_BYTES, NOT_A_BANK, TILE_BYTES
from palimar.cli import interrupts
from palimar.cli.command import CommandError, read_input
from palimar.cli.screen import FILE_SIZES, PPU_PARTS
from palimar.formats.ines import INES_MAGIC, HeaderError, read_layout
from palimar.formats.pal import EMPHASIS_FILE_BYTES, PAL_FILE_BYTES

ROM = "iNES image"
CHR = "CHR data"
NAMETABLES = "nametables"
PALETTE = "palette RAM"
MASTER = "master palette"
OAM = "OAM"
METASPRITES = "metasprites"
PPU = "PPU dump"

EXTENSIONS = {".nam": NAMETABLES, ".pal": PALETTE, ".oam": OAM, ".json": METASPRITES, ".ppu": PPU}
"""What a file holds by its name; an iNES image is told by its header, and any other file is
raw CHR data, as palimar sheet takes it."""
SIZES = {
    NAMETABLES: FILE_SIZES["--nametable"],
    PALETTE: FILE_SIZES["--palette-file"],
    MASTER: {PAL_FILE_BYTES: "64 colours", EMPHASIS_FILE_BYTES: "64 colours for each emphasis"},
    OAM: FILE_SIZES["--oam"],
    PPU: FILE_SIZES["--ppu"],
}
"""The sizes each kind of file may have, and what they mean."""
PART_OF_KIND = {NAMETABLES: "nametables", PALETTE: "palette", MASTER: "master", OAM: "oam"}
"""The one part that a file of these kinds is, whole."""
UNDO_STEPS = 1000
"""Strokes kept for undo; older ones are let go."""
TILE_SIZE = 8
COLOR_NUMBERS = 4

Parts = dict[str, tuple[int, int]]
"""Where a file's parts lie: name to (offset, length) in the file."""


class SaveRefused(Exception):
    """Save would write over a change on disk, or cannot write; nothing was written."""


class Document:
    """A file opened: its number, the path as given, what it holds, and where its parts lie
    (``parts``: name to (offset, length) in the file: "chr", "nametables", "palette", "oam",
    "metasprites", "master"). ``data`` holds the edits; ``saved`` is the file as last read or
    written."""

    def __init__(self, number: int, path: str, kind: str, parts: Parts, data: bytes) -> None:
        self.number, self.path, self.kind, self.parts = number, path, kind, parts
        self.data = bytearray(data)
        self.saved = bytes(data)

    def part(self, name: str) -> bytes:
        offset, length = self.parts[name]
        return bytes(self.data[offset : offset + length])

    @property
    def modified(self) -> bool:
        return self.data != self.saved

    @property
    def tile_count(self) -> int:
        return self.parts["chr"][1] // TILE_BYTES if "chr" in self.parts else 0


def _kind(path: str, data: bytes) -> str:
    if data.startswith(INES_MAGIC):
        return ROM
    kind = EXTENSIONS.get(os.path.splitext(path)[1].lower(), CHR)
    if kind == PALETTE and len(data) in SIZES[MASTER]:
        return MASTER  # an emulator's 64 colours rather than a game's palette RAM
    return kind


def _parts(path: str, kind: str, data: bytes) -> Parts:
    """Where the parts of a file of ``kind`` lie; CommandError where its size or header says
    it is not one."""
    if kind == ROM:
        try:
            layout = read_layout(data)
        except HeaderError as error:
            raise CommandError(f"'{path}': {error}") from None
        if layout.chr_size == 0:
            raise CommandError(
                f"'{path}': the {layout.format} header gives no CHR ROM (the cartridge uses CHR"
                " RAM): no tiles to show",
                status=1,
            )
        return {"chr": (layout.chr_offset, layout.chr_size)}
    if kind == METASPRITES:
        from palimar.formats.metasprite_files import TableError, read_json_tables

        try:
            read_json_tables(data)  # refused here, so that the page is given no file it cannot draw
        except TableError as error:
            raise CommandError(f"'{path}': {error}") from None
        return {"metasprites": (0, len(data))}
    if kind == CHR:
        if not data or len(data) % TILE_BYTES:
            raise CommandError(
                f"'{path}' is {len(data):,} bytes: neither an iNES image nor raw CHR data (a"
                f" multiple of {TILE_BYTES} bytes), nor named as one of {', '.join(EXTENSIONS)}"
            )
        return {"chr": (0, len(data))}
    sizes = SIZES[kind]
    if len(data) not in sizes:
        allowed = ", ".join(f"{size:,} ({meaning})" for size, meaning in sizes.items())
        raise CommandError(f"{kind} '{path}' is {len(data):,} bytes; expected {allowed}")
    if kind == PPU:
        parts = {"chr": PPU_PARTS["pattern_tables"], "nametables": PPU_PARTS["nametables"]}
        return parts | {"palette": PPU_PARTS["palette"]}
    return {PART_OF_KIND[kind]: (0, len(data))}


def open_documents(paths: list[str]) -> list[Document]:
    """Every file of ``paths``, read and told apart; CommandError for one that cannot be read,
    holds nothing the page shows, or is named twice."""
    documents: list[Document] = []
    seen: dict[tuple[int, int], str] = {}
    for number, path in enumerate(paths):
        if path == "-":
            raise CommandError("view needs files: standard input cannot be saved back")
        data = read_input(path, MAX_INPUT_BYTES, NOT_A_BANK)
        identity = os.stat(path)
        key = (identity.st_dev, identity.st_ino)
        if key in seen:
            raise CommandError(f"'{seen[key]}' and '{path}' are the same file: name it once")
        seen[key] = path
        kind = _kind(path, data)
        documents.append(Document(number, path, kind, _parts(path, kind, data), data))
    if not any("chr" in document.parts for document in documents):
        raise CommandError(
            "no tiles to show: give CHR data, an iNES image with CHR ROM or a PPU dump beside"
            " the other files"
        )
    masters = [document.path for document in documents if document.kind == MASTER]
    if len(masters) > 1:
        raise CommandError(f"'{masters[0]}' and '{masters[1]}' are both master palettes: give one")
    return documents


Edit = namedtuple("Edit", ["number", "stroke", "tiles"])
"""A step of undo: the document's number, the stroke it came from, and for each tile changed,
its offset in the file and its bytes before the stroke and after it."""


class Workspace:
    """The documents and their edits, shared by every request: one lock over all of it, and a
    version that grows with every change, so that pages tell when to draw again."""

    def __init__(self, documents: list[Document]) -> None:
        self.documents = documents
        self.lock = threading.RLock()
        self.version = 0
        self._undo: list[Edit] = []
        self._redo: list[Edit] = []

    def document(self, number: int, part: str | None = None) -> Document:
        """The document of ``number``, which must hold ``part``; LookupError otherwise."""
        if not 0 <= number < len(self.documents):
            raise LookupError(f"no file {number}: there are {len(self.documents)}")
        document = self.documents[number]
        if part is not None and part not in document.parts:
            raise LookupError(f"file {number}, '{document.path}', holds no {part}")
        return document

    def paint(
        self, number: int, tile: int, pixels: list[tuple[int, int]], color: int, stroke: str
    ) -> None:
        """Colour number ``color`` at each (x, y) of ``pixels`` in tile ``tile`` of document
        ``number``'s CHR; the strokes of one ``stroke`` are one step of undo."""
        from palimar.tiles import decode_tiles, encode_tiles

        document = self.document(number, "chr")
        if not 0 <= tile < document.tile_count:
            raise LookupError(f"no tile {tile}: '{document.path}' has {document.tile_count}")
        if not 0 <= color < COLOR_NUMBERS:
            raise ValueError(f"a colour number is 0 to 3, not {color}")
        if not all(0 <= x < TILE_SIZE and 0 <= y < TILE_SIZE for x, y in pixels):
            raise ValueError("a pixel of a tile is at x and y from 0 to 7")
        offset = document.parts["chr"][0] + tile * TILE_BYTES
        before = bytes(document.data[offset : offset + TILE_BYTES])
        numbers = decode_tiles(before)
        for x, y in pixels:
            numbers[0, y, x] = color
        after = encode_tiles(numbers)
        if after == before:
            return
        document.data[offset : offset + TILE_BYTES] = after
        last = self._undo[-1] if self._undo else None
        if last is not None and (last.number, last.stroke) == (number, stroke):
            last.tiles[offset] = (last.tiles.get(offset, (before,))[0], after)
        else:
            self._undo.append(Edit(number, stroke, {offset: (before, after)}))
            del self._undo[:-UNDO_STEPS]
        self._redo.clear()
        self.version += 1

    def _step(self, taken: list[Edit], given: list[Edit], side: int) -> bool:
        if not taken:
            return False
        edit = taken.pop()
        data = self.documents[edit.number].data
        for offset, pair in edit.tiles.items():
            data[offset : offset + TILE_BYTES] = pair[side]
        given.append(edit)
        self.version += 1
        return True

    def undo(self) -> bool:
        """The last stroke taken back; False when there is none."""
        return self._step(self._undo, self._redo, 0)

    def redo(self) -> bool:
        """The last stroke taken back done again; False when there is none."""
        return self._step(self._redo, self._undo, 1)

    def save(self) -> list[str]:
        """Every modified document written back; the paths written. SaveRefused, with nothing
        written, when one of them changed on disk since it was read or saved."""
        from palimar.cli.output import replace_file

        modified = [document for document in self.documents if document.modified]
        for document in modified:
            try:
                with open(document.path, "rb") as file:
                    on_disk = file.read(MAX_INPUT_BYTES + 1)
            except OSError as error:
                raise SaveRefused(f"cannot read '{document.path}': {error.strerror}") from None
            if on_disk != document.saved:
                raise SaveRefused(
                    f"'{document.path}' changed on disk since it was opened: nothing was saved,"
                    " so that the change is not lost (open it again to edit what it holds now)"
                )
        written: list[str] = []
        for document in modified:
            data = bytes(document.data)
            try:
                replace_file(document.path, data)
            except CommandError as error:
                done = f"; saved before it: {', '.join(written)}" if written else ""
                raise SaveRefused(f"{error}{done}") from None
            finally:
                interrupts.resume()
            document.saved = data
            written.append(document.path)
        if written:
            self.version += 1
        return written

    def state(self) -> dict[str, object]:
        return {
            "version": self.version,
            "modified": [document.number for document in self.documents if document.modified],
            "undo": bool(self._undo),
            "redo": bool(self._redo),
        }
