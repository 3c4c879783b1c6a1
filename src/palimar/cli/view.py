"""palimar view: a local page of the banks, palettes, screens and sprites of the files given,
whose tiles can be edited and saved back.

The server and the page are in palimar.view; this is the command around them: its options,
the files opened, the address printed, and the end at Ctrl-C.
"""

import argparse
import os
import sys

from palimar.cli.command import CommandError, bounded_int, reason

HELP = "show banks, palettes, screens and sprites on a local page, and edit their tiles"
DESCRIPTION = (
    "Serve a page on the loopback interface that shows the files given: iNES images and raw"
    " CHR data as tile sheets, nametables (.nam) with palette RAM (.pal) as screens, OAM (.oam)"
    " and the metasprites' JSON of palimar sprites (.json) as sprites, PPU dumps (.ppu) whole,"
    " and a 192-byte .pal as the master palette. A pencil edits the tiles; Save writes them"
    " back into the files they came from. The address printed holds a token that this run"
    " alone knows: only requests that carry it are answered."
)
EPILOG = (
    "From another machine, forward the port over SSH (ssh -L PORT:127.0.0.1:PORT host, with"
    " --port PORT) rather than serving beyond the loopback interface. Exit status: 130 at"
    " Ctrl-C, which ends it; 1 for a ROM with CHR RAM; 2 for bad input or a port that cannot"
    " be had."
)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "files",
        nargs="+",
        metavar="FILE",
        help="iNES images, raw CHR data, .nam, .pal, .oam, .json and .ppu files",
    )
    parser.add_argument(
        "--port",
        type=bounded_int(0, 65535),
        default=0,
        metavar="N",
        help="the port on 127.0.0.1 to serve on (default: 0, a free one)",
    )
    parser.add_argument(
        "--no-browser",
        action="store_true",
        help="only print the address; do not open it in a browser",
    )


def graphical() -> bool:
    """Whether a browser opened would have a screen: on Linux, only with X11 or Wayland.
    Without one, Python's webbrowser would run a text browser in this terminal, and wait for
    it: the address printed is enough, over SSH above all."""
    if not sys.platform.startswith("linux"):
        return True
    return any(os.environ.get(name) for name in ("DISPLAY", "WAYLAND_DISPLAY"))


def run(arguments: argparse.Namespace) -> int | None:
    from palimar.view.documents import Workspace, open_documents
    from palimar.view.server import HOST, ViewServer

    workspace = Workspace(open_documents(arguments.files))
    try:
        server = ViewServer(workspace, arguments.port)
    except OSError as error:
        raise CommandError(f"cannot serve on {HOST}:{arguments.port}: {reason(error)}") from None
    try:
        count = len(workspace.documents)
        files = "1 file" if count == 1 else f"{count} files"
        print(f"palimar view: {files} at {server.address} (Ctrl-C ends it)", flush=True)
        if not arguments.no_browser and graphical():
            import webbrowser

            webbrowser.open(server.address)
        server.serve_forever()
    finally:
        # A save under way is finished before the command ends: nothing is left half written.
        with workspace.lock:
            server.server_close()
    return None
