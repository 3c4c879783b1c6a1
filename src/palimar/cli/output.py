"""Output files of the commands, written the way careful command-line tools write them.

A regular file is written to a temporary file in its own folder and renamed over the old one
when complete, so that readers never see half a picture and a failure leaves the old file as
it was. What a path names decides the rest: "-" is standard output, a folder gets the default
name inside it, a symbolic link is followed (its target replaced, the link kept), an existing
file keeps its permission bits, and a FIFO or a device is written directly.

An existing file is replaced only where the user could have written it in place, the check
that ``cp`` makes (so a read-only file is refused, even though renaming over it would work),
and never an iNES image by anything else: a ROM is rewritten through ``replace_file``.
"""

import contextlib
import errno
import os
import stat
import sys
from collections.abc import Iterator, Sequence

from palimar.cli import interrupts
from palimar.cli.command import STDOUT_NAME, CommandError, reason, silence_stdout
from palimar.formats.ines import INES_MAGIC

TYPE_CHECKING = False  # typing's, without its import: the commands start faster
if TYPE_CHECKING:
    from typing import BinaryIO

STDOUT = "-"
NAME_TRIES = 100
"""Random names tried for a temporary file before giving up, as tempfile does."""
NEW_FILE_FLAGS = os.O_RDWR | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0)
"""A temporary file is made new, never opened through a link someone else put there."""


def _umask() -> int:
    umask = os.umask(0)
    os.umask(umask)
    return umask


def output_path(target: str | None, default_name: str) -> str:
    """The path that ``target`` asks for: ``default_name`` in a folder or in the current one."""
    if target is None:
        return default_name
    if not target:
        raise CommandError("the output name is empty: give a file, a folder, or - for stdout")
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


def _check_writable(path: str, real: str) -> None:
    """Refuse an existing file that could not be opened for writing, as ``cp`` would open it."""
    try:
        os.close(os.open(real, os.O_WRONLY | os.O_NOCTTY))
    except FileNotFoundError:
        pass
    except OSError as error:
        raise CommandError(f"cannot write '{path}': {reason(error)}") from None


def _check_not_a_rom(path: str, real: str, rom_advice: str) -> None:
    """Refuse an existing iNES image: what the commands write with -o would destroy it."""
    try:
        with open(real, "rb") as file:
            start = file.read(len(INES_MAGIC))
    except FileNotFoundError:
        return
    except OSError as error:
        raise CommandError(f"cannot read '{path}' to see what it holds: {reason(error)}") from None
    if start == INES_MAGIC:
        raise CommandError(f"'{path}' is an iNES image, which -o would replace: {rom_advice}")


def _new_file(folder: str, base: str) -> tuple[int, str]:
    """A new file in ``folder`` named after ``base``, created for this process alone, as
    tempfile.mkstemp makes them (whose module takes longer to import than a conversion of a
    screen): its descriptor and its absolute name."""
    for _ in range(NAME_TRIES):
        name = os.path.abspath(os.path.join(folder, f".{base}.{os.urandom(6).hex()}.tmp"))
        try:
            return os.open(name, NEW_FILE_FLAGS, 0o600), name
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no unused name for a temporary file", folder)


def _temporary(path: str, real: str, rom_advice: str | None) -> tuple[int, str, int]:
    """Once the file at ``real`` (what ``path`` names) is found replaceable, a new temporary
    file beside it: its descriptor, its name, and the permission bits that the file there has
    (or a new one gets). With ``rom_advice``, an iNES image there is refused with that advice."""
    _check_writable(path, real)
    if rom_advice is not None:
        _check_not_a_rom(path, real, rom_advice)
    folder, base = os.path.split(real)
    try:
        mode = _permissions(real)
        descriptor, temporary = _new_file(folder, base)
    except OSError as error:
        raise CommandError(f"cannot write '{path}': {reason(error)}") from None
    return descriptor, temporary, mode


@contextlib.contextmanager
def _replacing(path: str, rom_advice: str | None) -> Iterator["BinaryIO"]:
    """A temporary file beside ``path`` (a symlink's target) renamed over it on success;
    with ``rom_advice``, an iNES image at ``path`` is refused with that advice."""
    real = os.path.realpath(path)
    temporary = None
    try:
        # Held: a Ctrl-C between the file's making and its name's keeping would leave it
        # behind; raised once the block ends, it comes here with the name kept.
        with interrupts.held():
            descriptor, temporary, mode = _temporary(path, real, rom_advice)
        with os.fdopen(descriptor, "wb") as file:
            # The name the user gave, for messages; typeshed's raw stream has no settable name.
            file.raw.name = path  # type: ignore[attr-defined]
            yield file
            file.flush()
            os.fsync(file.fileno())
        os.chmod(temporary, mode)
        interrupts.moment("replacing")
        interrupts.finishing()
        os.replace(temporary, real)
    except BaseException as error:
        if temporary is not None:
            with interrupts.held(), contextlib.suppress(OSError):
                os.unlink(temporary)
        if isinstance(error, OSError):
            raise CommandError(f"cannot write '{path}': {reason(error)}") from None
        raise
    interrupts.moment("replaced")


@contextlib.contextmanager
def _direct(path: str) -> Iterator["BinaryIO"]:
    try:
        with open(path, "wb") as file:
            yield file
    except OSError as error:
        raise CommandError(f"cannot write '{path}': {reason(error)}") from None


class StandardOutput:
    """Standard output as a binary file whose every write is taken whole: a partial write is
    continued where it stopped, and a reader that went away raises BrokenPipeError."""

    name = STDOUT_NAME

    def __init__(self) -> None:
        sys.stdout.flush()
        self.descriptor = sys.stdout.fileno()

    def write(self, data: bytes) -> int:
        rest = memoryview(data).cast("B")
        while rest:
            rest = rest[os.write(self.descriptor, rest) :]
        return len(data)


@contextlib.contextmanager
def _stdout() -> Iterator["BinaryIO"]:
    if sys.stdout.isatty():
        raise CommandError("will not write binary data to a terminal: redirect it, or use -o FILE")
    try:
        # Writes whole, which is all that the commands ask of a BinaryIO.
        yield StandardOutput()  # type: ignore[misc]
    except BrokenPipeError:
        raise  # the command runner reports it with a status of its own
    except OSError as error:
        silence_stdout()
        raise CommandError(f"cannot write {STDOUT_NAME}: {reason(error)}") from None


def writing(
    target: str | None, default_name: str, rom_advice: str | None = "name another file"
) -> contextlib.AbstractContextManager["BinaryIO"]:
    """The output file of a command: ``target`` as the user gave it (None when not given).

    "-" is standard output, unless that is a terminal; None is ``default_name`` in the current
    folder; a path that ends in "/" or names a folder gets ``default_name`` inside it. The
    value has ``.name``, the path written or "<stdout>", for messages. Failures raise
    CommandError; so does an existing file that the user may not write, or an iNES image
    there, refused with ``rom_advice`` (None for a command that writes iNES images).
    """
    if target == STDOUT:
        return _stdout()
    path = output_path(target, default_name)
    if _is_stream(path):
        return _direct(path)
    return _replacing(path, rom_advice)


def replace_file(path: str, data: bytes) -> None:
    """Rewrite the existing file ``path`` with ``data`` (symlink followed, mode kept).

    A file of one link is replaced atomically. One with other hard links is rewritten in
    place, so that every name of it sees the new contents. On failure, CommandError, and an
    atomically replaced file is as it was.
    """
    if not os.path.isfile(path):
        raise CommandError(f"cannot rewrite '{path}': no such file")
    if os.stat(path).st_nlink == 1:
        with _replacing(path, None) as file:
            file.write(data)
        return
    try:
        file = open(path, "r+b")
    except OSError as error:
        raise CommandError(f"cannot write '{path}': {reason(error)}") from None
    with file:
        interrupts.moment("replacing")
        interrupts.finishing()
        try:
            file.write(data)
            file.truncate()
            file.flush()
            os.fsync(file.fileno())
        except OSError as error:
            raise CommandError(
                f"cannot write '{path}': {reason(error)}; it may be rewritten in part"
            ) from None
    interrupts.moment("replaced")


def _prepared(path: str, data: bytes, rom_advice: str) -> tuple[str, str]:
    """The real path of ``path`` and a complete temporary file of ``data`` beside it, with the
    permission bits that the file there has (or a new file gets)."""
    real = os.path.realpath(path)
    if _is_stream(real):
        raise CommandError(
            f"'{path}' is a FIFO or a device, which cannot be written whole or not at all"
            " beside the other files: name regular files"
        )
    descriptor, temporary, mode = _temporary(path, real, rom_advice)
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.chmod(temporary, mode)
    except OSError as error:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise CommandError(f"cannot write '{path}': {reason(error)}") from None
    return real, temporary


def _kept(real: str) -> str | None:
    """A second name, beside it, for the file at ``real``, so that it can be put back; None
    where there is no file."""
    if not os.path.lexists(real):
        return None
    folder, base = os.path.split(real)
    while True:
        kept = os.path.join(folder, f".{base}.{os.urandom(4).hex()}.old")
        try:
            os.link(real, kept)
            return kept
        except FileExistsError:
            continue
        except OSError:
            break
    # A file system without hard links: a copy of the old file puts it back as well.
    try:
        with open(real, "rb") as old, open(kept, "xb") as copy:
            copy.write(old.read())
    except OSError:
        with contextlib.suppress(OSError):
            os.unlink(kept)
        raise
    return kept


def write_all(files: Sequence[tuple[str, bytes]], rom_advice: str = "name another file") -> None:
    """Write every file of ``files`` (path, data), or none of them.

    Every file is written to a temporary beside it first, and only once all are complete are
    they renamed over the old ones. Should a rename fail part of the way, the files already
    replaced get their old contents back (kept under a second name until the end), so that on
    any failure every file is as it was. Symbolic links are followed, modes kept, and the same
    files refused as by ``writing``.
    """
    prepared: list[tuple[str, str, str]] = []  # path, real path, temporary
    kept: list[str | None] = []
    try:
        for path, data in files:
            with interrupts.held():  # each temporary file kept for removal as it is made
                prepared.append((path, *_prepared(path, data, rom_advice)))
        reals = [real for _, real, _ in prepared]
        if len(set(reals)) < len(reals):
            twice = next(path for path, real, _ in prepared if reals.count(real) > 1)
            raise CommandError(f"'{twice}' is named twice among the files to write")
        for path, real, _ in prepared:
            try:
                with interrupts.held():
                    kept.append(_kept(real))
            except OSError as error:
                raise CommandError(f"cannot write '{path}': {reason(error)}") from None
        interrupts.moment("replacing")
        interrupts.finishing()
        for done, (path, real, temporary) in enumerate(prepared):
            try:
                os.replace(temporary, real)
            except OSError as error:
                _put_back(prepared[:done], kept)
                raise CommandError(
                    f"cannot write '{path}': {reason(error)}; no file was changed"
                ) from None
    finally:
        with interrupts.held():
            for name in [temporary for _, _, temporary in prepared] + kept:
                if name is not None:
                    with contextlib.suppress(OSError):
                        os.unlink(name)
    interrupts.moment("replaced")


def _put_back(replaced: Sequence[tuple[str, str, str]], kept: Sequence[str | None]) -> None:
    """The old files where ``replaced`` put new ones; a file that was not there is removed."""
    for (path, real, _), old in zip(replaced, kept, strict=False):
        try:
            if old is None:
                os.unlink(real)
            else:
                os.replace(old, real)
        except OSError as error:
            raise CommandError(
                f"cannot put back the old '{path}' after a failed write: {reason(error)}; it"
                " holds the new data"
            ) from None
