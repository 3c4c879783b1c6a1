"""What every palimar command shares: its errors, its argument parser and the runner around it.

A command reports every failure in one line on standard error, "palimar NAME: error: ...",
and exits with a status that says what kind of failure it was; it never shows a traceback for
anything a user can cause, and that includes closing its output pipe or filling the disk.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
from collections.abc import Callable, Sequence

from palimar.cli import interrupts
from palimar.cli.interrupts import INTERRUPTED
from palimar.sheet import MAX_SCALE

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    from typing import NoReturn, Protocol

    import numpy as np
    import numpy.typing as npt

    class Imported(Protocol):
        """What an import gives of the colours it changed: a screen's data or a frame's."""

        @property
        def changed_pixels(self) -> int: ...
        @property
        def largest_difference(self) -> float: ...


DEFAULT_COLUMNS = 80
"""The width of help where no terminal says one."""
USAGE = 2
"""Exit status for bad input, bad options and unwritable output."""
BROKEN_PIPE = 141
"""128 + SIGPIPE, as a shell reports a program whose reader went away."""
STDOUT_NAME = "<stdout>"
STDIN = "-"
"""An input named so is read from standard input."""
STDIN_STEM = "stdin"
"""What default output names are made from for standard input."""
DEFAULT_SCALE = 2
"""How many times the commands that draw pictures enlarge them unless told otherwise."""

_prog = "palimar"


class CommandError(Exception):
    """A failure of a command, printed as one line with exit status ``status``."""

    def __init__(self, message: str, status: int = USAGE) -> None:
        super().__init__(message)
        self.status = status


def terminal_columns() -> int:
    """The terminal's width as shutil.get_terminal_size finds it: $COLUMNS, else standard
    output's terminal, else 80."""
    try:
        columns = int(os.environ.get("COLUMNS", "0"))
    except ValueError:
        columns = 0
    if columns <= 0:
        try:
            # sys.__stdout__ may be None: the AttributeError below is that case.
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns  # type: ignore[union-attr]
        except (AttributeError, ValueError, OSError):
            columns = 0
    return columns if columns > 0 else DEFAULT_COLUMNS


class HelpFormatter(argparse.HelpFormatter):
    """argparse's own, given the terminal's width: argparse would import shutil to find it,
    for every option added, which costs a conversion of a screen more than its own work."""

    def __init__(self, prog: str) -> None:
        super().__init__(prog, width=terminal_columns() - 2)


class ArgumentParser(argparse.ArgumentParser):
    """Reports a usage error as a single line on standard error, with exit status 2; help is
    as wide as the terminal."""

    def __init__(self, *arguments: object, **keywords: object) -> None:
        keywords.setdefault("formatter_class", HelpFormatter)
        # Passed on as argparse's own parser takes them, which checks each.
        super().__init__(*arguments, **keywords)  # type: ignore[arg-type]

    def error(self, message: str) -> NoReturn:
        self.exit(USAGE, f"{self.prog}: error: {message}\n")


def reason(error: OSError) -> str:
    """The words of an OSError without its errno and file name: "No such file or directory"."""
    return error.strerror or str(error)


def byte_count(size: int) -> str:
    """``size`` in MiB where it is a whole number of them, else in bytes."""
    mib = 1024 * 1024
    return f"{size // mib} MiB" if size % mib == 0 else f"{size:,} bytes"


def note(message: str) -> None:
    """A line on standard error about something the command did that the user should know."""
    print(f"{_prog}: note: {message}", file=sys.stderr)


def nearest_changes(imported: Sequence[Imported]) -> str:
    """The report's words for the pixels an import changed to the nearest master colours
    (each item with ``changed_pixels`` and ``largest_difference``), or nothing."""
    changed = sum(item.changed_pixels for item in imported)
    if not changed:
        return ""
    largest = max(item.largest_difference for item in imported)
    return (
        f"; {changed:,} pixel{'s' * (changed != 1)} changed to the nearest master colour,"
        f" the largest difference {largest:.2f} (CIEDE2000)"
    )


def stem(name: str) -> str:
    """NAME for an input NAME.EXT, what default output names are made from."""
    if name == STDIN:
        return STDIN_STEM
    # The last part of the path as pathlib reads it (without its import, which is slow):
    # empty parts and "." are no parts.
    parts = [part for part in name.split(os.sep) if part not in ("", ".")]
    last = parts[-1] if parts else ""
    dot = last.rfind(".")
    return last[:dot] if 0 < dot < len(last) - 1 else last


def read_input(name: str, limit: int, too_large: str, kind: str = "") -> bytes:
    """The bytes of the file ``name`` ("-" for standard input), refused in one line where it
    cannot be read or holds more than ``limit`` bytes; ``too_large`` says what such a file
    cannot be, and ``kind`` (as "master palette ") what the messages call the file."""
    if not name:
        raise CommandError("an input file name is empty: give a file, or - for standard input")
    size = None
    try:
        if name == STDIN:
            if sys.stdin is None:
                raise CommandError("cannot read standard input: it is closed")
            if sys.stdin.isatty():
                raise CommandError("will not read binary data from a terminal: redirect it")
            data = sys.stdin.buffer.read(limit + 1)
        else:
            with open(name, "rb") as file:
                data = file.read(limit + 1)
                size = os.fstat(file.fileno()).st_size
    except OSError as error:
        raise CommandError(f"cannot read {kind}'{name}': {reason(error)}") from None
    if len(data) > limit:
        larger = f"larger than {byte_count(limit)}"
        if size is not None and size > limit:  # a regular file says how large it is
            larger = f"{byte_count(size)}, {larger}"
        raise CommandError(f"{kind}'{name}' is {larger}: {too_large}")
    return data


def load_master_palette(path: str, blocks: bool = False) -> npt.NDArray[np.uint32]:
    """The 64 pixels of the .pal file ``path`` (of a file of emphasis blocks, the first block,
    with a note; with ``blocks``, all of them, shape (8, 64)); CommandError for other sizes or
    no file."""
    from palimar.formats.pal import read_pal

    return read_pal(read_master_palette(path, blocks), blocks)


def read_master_palette(path: str, blocks: bool = False) -> bytes:
    """The bytes of the .pal file ``path``, of a size that .pal files have; with a note where
    it holds emphasis blocks and only the first is drawn (without ``blocks``)."""
    from palimar.formats.pal import (
        EMPHASIS_BLOCKS,
        EMPHASIS_FILE_BYTES,
        ENTRIES,
        PAL_SIZES,
        PalError,
        check_size,
    )

    data = read_input(path, EMPHASIS_FILE_BYTES, f"a .pal file is {PAL_SIZES}", "master palette ")
    try:
        check_size(data)
    except PalError as error:
        raise CommandError(f"master palette '{path}' is {error}") from None
    if len(data) == EMPHASIS_FILE_BYTES and not blocks:
        note(
            f"master palette '{path}' holds {EMPHASIS_BLOCKS} blocks of {ENTRIES} colours, one"
            " for each colour emphasis: drawing with the first, which has none"
        )
    return data


def one_standard_input(inputs: Sequence[tuple[str, str | None]]) -> None:
    """Refuse two of ``inputs`` (option, file name) that both read standard input."""
    readers = [option for option, name in inputs if name == STDIN]
    if len(readers) > 1:
        raise CommandError(
            f"{readers[0]} and {readers[1]} both read standard input, which holds one file"
        )


def pair_argument(what: str, meaning: str = "") -> Callable[[str], tuple[int, int]]:
    """An argparse type: two whole numbers X,Y, decimal or 0x hexadecimal; ``what`` names
    them in the refusal ("a scroll"), and ``meaning`` tells what they are, in parentheses."""
    told = f" ({meaning})" if meaning else ""

    def convert(text: str) -> tuple[int, int]:
        try:
            x, y = (int(part, 0) for part in text.split(","))
        except ValueError:
            raise argparse.ArgumentTypeError(
                f"{what} is two whole numbers X,Y{told}, not '{text}'"
            ) from None
        return x, y

    return convert


def bounded_int(low: int, high: int) -> Callable[[str], int]:
    """An argparse type: a whole number from ``low`` to ``high``, decimal or 0x hexadecimal."""

    def convert(text: str) -> int:
        try:
            value = int(text, 0)
        except ValueError:
            value = None
        if value is None or not low <= value <= high:
            raise argparse.ArgumentTypeError(
                f"must be a whole number from {low} to {high}, not '{text}'"
            )
        return value

    return convert


def add_scale_argument(parser: argparse.ArgumentParser) -> None:
    """--scale, as every command that writes a picture takes it."""
    parser.add_argument(
        "--scale",
        type=bounded_int(1, MAX_SCALE),
        default=DEFAULT_SCALE,
        metavar="N",
        help=f"enlarge every pixel to N x N, 1 to {MAX_SCALE} (default: {DEFAULT_SCALE})",
    )


def silence_stdout() -> None:
    """Point standard output at /dev/null, so the interpreter's last flush cannot fail again."""
    with contextlib.suppress(OSError, ValueError, AttributeError):
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)


def _flush_stdout() -> None:
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        raise
    except OSError as error:
        silence_stdout()
        raise CommandError(f"cannot write <stdout>: {reason(error)}") from None


def run_command(name: str, action: Callable[[], int | None], quiet_pipe: bool = False) -> int:
    """Run ``action`` as the command ``palimar NAME``: its exit status, failures in one line.

    ``action`` returns its exit status (None for 0) or raises CommandError. Standard output is
    flushed before the status is returned, so that a full disk behind it is reported too. With
    ``quiet_pipe``, a reader that stops reading early, as ``head`` does, ends the command
    without a word (still with status 141), as it ends the usual text filters.
    """
    global _prog
    _prog = prog = f"palimar {name}"
    try:
        status = action()
        _flush_stdout()
        interrupts.finishing()  # done: a Ctrl-C now would only hide the success
    except CommandError as error:
        return _report(f"{prog}: error: {error}", error.status)
    except KeyboardInterrupt:
        return _report(f"{prog}: interrupted", INTERRUPTED)
    except BrokenPipeError:
        silence_stdout()
        if quiet_pipe:
            return BROKEN_PIPE
        return _report(f"{prog}: error: standard output was closed (broken pipe)", BROKEN_PIPE)
    except OSError as error:
        # Commands name the files they read and write in their own errors, so one that gets
        # here without a file name came from a print to standard output.
        silence_stdout()
        where = f"cannot write {STDOUT_NAME}" if error.filename is None else f"'{error.filename}'"
        return _report(f"{prog}: error: {where}: {reason(error)}", USAGE)
    finally:
        _prog = "palimar"
    return status or 0


def _report(line: str, status: int) -> int:
    # The outcome is settled: a Ctrl-C now would only cut the line short.
    interrupts.finishing()
    print(line, file=sys.stderr)
    return status
