"""What every palimar command shares: its errors, its argument parser and the runner around it.

A command reports every failure in one line on standard error, "palimar NAME: error: ...",
and exits with a status that says what kind of failure it was; it never shows a traceback for
anything a user can cause, and that includes closing its output pipe or filling the disk.
"""

import argparse
import contextlib
import os
import sys
from collections.abc import Callable
from typing import NoReturn

USAGE = 2
"""Exit status for bad input, bad options and unwritable output."""
INTERRUPTED = 130
"""128 + SIGINT, as a shell reports a program stopped by Ctrl-C."""
BROKEN_PIPE = 141
"""128 + SIGPIPE, as a shell reports a program whose reader went away."""
STDOUT_NAME = "<stdout>"


class CommandError(Exception):
    """A failure of a command, printed as one line with exit status ``status``."""

    def __init__(self, message: str, status: int = USAGE) -> None:
        super().__init__(message)
        self.status = status


class ArgumentParser(argparse.ArgumentParser):
    """Reports a usage error as a single line on standard error, with exit status 2."""

    def error(self, message: str) -> NoReturn:
        self.exit(USAGE, f"{self.prog}: error: {message}\n")


def reason(error: OSError) -> str:
    """The words of an OSError without its errno and file name: "No such file or directory"."""
    return error.strerror or str(error)


def byte_count(size: int) -> str:
    """``size`` in MiB where it is a whole number of them, else in bytes."""
    mib = 1024 * 1024
    return f"{size // mib} MiB" if size % mib == 0 else f"{size:,} bytes"


def read_input(name: str, limit: int, too_large: str) -> bytes:
    """The bytes of the file ``name``, refused in one line where it cannot be read or holds
    more than ``limit`` bytes; ``too_large`` says what such a file cannot be."""
    try:
        with open(name, "rb") as file:
            data = file.read(limit + 1)
    except OSError as error:
        raise CommandError(f"cannot read '{name}': {reason(error)}") from None
    if len(data) > limit:
        raise CommandError(f"'{name}' is larger than {byte_count(limit)}: {too_large}")
    return data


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


def run_command(name: str, action: Callable[[], int | None]) -> int:
    """Run ``action`` as the command ``palimar NAME``: its exit status, failures in one line.

    ``action`` returns its exit status (None for 0) or raises CommandError. Standard output is
    flushed before the status is returned, so that a full disk behind it is reported too.
    """
    prog = f"palimar {name}"
    try:
        status = action()
        _flush_stdout()
    except CommandError as error:
        print(f"{prog}: error: {error}", file=sys.stderr)
        return error.status
    except KeyboardInterrupt:
        print(f"{prog}: interrupted", file=sys.stderr)
        return INTERRUPTED
    except BrokenPipeError:
        silence_stdout()
        print(f"{prog}: error: standard output was closed (broken pipe)", file=sys.stderr)
        return BROKEN_PIPE
    except OSError as error:
        # Commands name the files they read and write in their own errors, so one that gets
        # here without a file name came from a print to standard output.
        silence_stdout()
        where = f"cannot write {STDOUT_NAME}" if error.filename is None else f"'{error.filename}'"
        print(f"{prog}: error: {where}: {reason(error)}", file=sys.stderr)
        return USAGE
    return status or 0
