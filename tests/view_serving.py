"""palimar view run for the tests: a server of its own for each test, on a free port, in a
process of its own, ended with Ctrl-C; the files it opens made by the tests."""

import os
import re
import signal
import socket
import subprocess
import sys
import urllib.parse
from contextlib import contextmanager
from dataclasses import dataclass

import numpy as np
from ines_images import nes2

from palimar.sample_screen import SAMPLE_SCREEN

START_SECONDS = 30


@dataclass
class Served:
    process: subprocess.Popen
    address: str
    stderr: str = ""
    status: int | None = None

    @property
    def port(self) -> int:
        return urllib.parse.urlsplit(self.address).port

    @property
    def token(self) -> str:
        return urllib.parse.urlsplit(self.address).path.strip("/")


@contextmanager
def served(*paths, cwd=None, environment=None):
    """``palimar view --no-browser PATHS`` running; on leaving, Ctrl-C, and its status and
    standard error kept on the value given."""
    process = subprocess.Popen(
        [sys.executable, "-m", "palimar", "view", "--no-browser", *map(str, paths)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        cwd=cwd,
        env=os.environ | (environment or {}),
    )
    running = None
    try:
        line = process.stdout.readline()
        found = re.search(r"http://\S+", line)
        if found is None:
            _, error = process.communicate(timeout=START_SECONDS)
            raise AssertionError(f"no address printed: {line!r} {error!r}")
        running = Served(process, found[0])
        yield running
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
        try:
            _, error = process.communicate(timeout=START_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            raise
    if running is not None:
        running.stderr, running.status = error, process.returncode


def exchange(port: int, request: bytes) -> tuple[int, bytes]:
    """The status and body of the answer to raw ``request`` on a connection of its own."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(request)
        connection.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), body


def sample_files(folder, rom=True):
    """The sample screen's parts as the files a game's tools would write: an iNES image (NES
    2.0, with a trainer) whose CHR ROM holds the sample's tiles in bank 1 after a bank of
    noise, and the nametable, palette RAM and OAM beside it."""
    sample = SAMPLE_SCREEN
    noise = np.random.default_rng(32).integers(0, 256, 8192, np.uint8).tobytes()
    tiles = sample.pattern_tables.ljust(8192, b"\0")
    files = {
        "game.nes": nes2(prg=1, chr=2, flags6=0x04)
        + bytes(range(256)) * 2
        + bytes(16384)
        + noise
        + tiles,
        "level.nam": sample.nametable,
        "level.pal": sample.palette,
        "level.oam": sample.oam,
    }
    if not rom:
        files["tiles.chr"] = tiles
        del files["game.nes"]
    paths = []
    for name, data in files.items():
        (folder / name).write_bytes(data)
        paths.append(folder / name)
    return paths
