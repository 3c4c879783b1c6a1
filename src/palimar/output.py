"""Output files of the commands, written the way careful command-line tools write them.

A regular file is written to a temporary file in its own folder and renamed over the old one
when complete, so that readers never see half a picture and a failure leaves the old file as
it was. What a path names decides the rest: "-" is standard output, a folder gets the default
name inside it, a symbolic link is followed (its target replaced, the link kept), an existing
file keeps its permission bits, and a FIFO or a device is written directly.
"""

import contextlib
import os
import stat
import sys
import tempfile
from collections.abc import Iterator
from typing import BinaryIO, cast

from palimar.command import STDOUT_NAME, CommandError, reason, silence_stdout

STDOUT = "-"


def _umask() -> int:
    umask = os.umask(0)
    os.umask(umask)
    return umask


def output_path(target: str | None, default_name: str) -> str:
    """The path that ``target`` asks for: ``default_name`` in a folder or in the current one."""
    if target is None:
        return default_name
    if target.endswith("/") or os.path.isdir(target):
        if not os.path.isdir(target):
            problem = "not a folder" if os.path.exists(target.rstrip("/")) else "no such folder"
            raise CommandError(f"cannot write into '{target}': {problem}")
        return os.path.join(target, default_name)
    return target


def _is_stream(path: str) -> bool:
    """A FIFO or a device: written in place, since renaming over it would replace it."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return stat.S_ISFIFO(mode) or stat.S_ISCHR(mode) or stat.S_ISBLK(mode)


def _permissions(path: str) -> int:
    """The permission bits of the file at ``path``, or those of a new file."""
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        return 0o666 & ~_umask()


@contextlib.contextmanager
def _replacing(path: str) -> Iterator[BinaryIO]:
    """A temporary file beside ``path`` (a symlink's target) renamed over it on success."""
    real = os.path.realpath(path)
    folder, base = os.path.split(real)
    try:
        mode = _permissions(real)
        descriptor, temporary = tempfile.mkstemp(prefix=f".{base}.", suffix=".tmp", dir=folder)
    except OSError as error:
        raise CommandError(f"cannot write '{path}': {reason(error)}") from None
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.raw.name = path  # type: ignore[attr-defined]
            yield cast(BinaryIO, file)
            file.flush()
            os.fsync(file.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, real)
    except BaseException as error:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        if isinstance(error, OSError):
            raise CommandError(f"cannot write '{path}': {reason(error)}") from None
        raise


@contextlib.contextmanager
def _direct(path: str) -> Iterator[BinaryIO]:
    try:
        with open(path, "wb") as file:
            yield file
    except OSError as error:
        raise CommandError(f"cannot write '{path}': {reason(error)}") from None


@contextlib.contextmanager
def _stdout() -> Iterator[BinaryIO]:
    if sys.stdout.isatty():
        raise CommandError("will not write binary data to a terminal: redirect it, or use -o FILE")
    stream = sys.stdout.buffer
    try:
        yield stream
        stream.flush()
    except BrokenPipeError:
        raise  # the command runner reports it with a status of its own
    except OSError as error:
        silence_stdout()
        raise CommandError(f"cannot write {STDOUT_NAME}: {reason(error)}") from None


def writing(target: str | None, default_name: str) -> contextlib.AbstractContextManager[BinaryIO]:
    """The output file of a command: ``target`` as the user gave it (None when not given).

    "-" is standard output, unless that is a terminal; None is ``default_name`` in the current
    folder; a path that ends in "/" or names a folder gets ``default_name`` inside it. The
    value has ``.name``, the path written or "<stdout>", for messages. Failures raise
    CommandError.
    """
    if target == STDOUT:
        return _stdout()
    path = output_path(target, default_name)
    if _is_stream(path):
        return _direct(path)
    return _replacing(path)


def replace_file(path: str, data: bytes) -> None:
    """Rewrite the existing file ``path`` with ``data`` atomically (symlink followed, mode kept).

    On failure, CommandError, and the file is as it was.
    """
    if not os.path.isfile(path):
        raise CommandError(f"cannot rewrite '{path}': no such file")
    with _replacing(path) as file:
        file.write(data)
