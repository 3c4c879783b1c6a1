"""Ctrl-C in the commands: one line, and status 130 only while no output was replaced.

A command runs inside ``handled()``, which puts its own SIGINT handler in place of the
interpreter's for the run. The handler has three modes:

- held, from the start of the run until the modules are imported (``release()``): an import
  that a KeyboardInterrupt cuts short fails as an ImportError that blames the wrong thing, so
  the interrupt is only noted, and raised as soon as the imports are in; and over a ``held()``
  block, such as one that makes a temporary file and keeps its name for removal;
- raised at once, while the command works and nothing has been replaced; one KeyboardInterrupt
  a run, so that a second Ctrl-C cannot cut short the line that reports the first;
- ignored, from the moment a command starts to replace its output, or its outcome is otherwise
  settled: it then finishes and says so, since a status of 130 would tell that the old file was
  kept.

Where the run is the whole process's (``handled(process=True)``, as the program runs it),
Ctrl-C stays ignored from the end of the run to the process's exit: the interpreter's own
handler, or none while it shuts down, would turn a finished command into a traceback or a
death by SIGINT.

This module imports nothing but ``os`` and ``signal`` (and ``time`` for the tests' pauses), so
that a command puts its handler in place as soon as it starts.
"""

import os
import signal

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    from types import FrameType

INTERRUPTED = 130
"""128 + SIGINT, as a shell reports a program stopped by Ctrl-C."""
HOLD = "hold"
RAISE = "raise"
IGNORE = "ignore"
PAUSE_VARIABLE = "PALIMAR_PAUSE"
"""For the tests: "MOMENT:PATH" makes a command create PATH at the named moment and wait
there until a Ctrl-C comes or PATH is removed, so that a test can interrupt it exactly there,
or at any time after. The moments are "imports" (before the command's modules are imported),
"replacing" (the new output complete, the old one still in place) and "replaced" (just after
it was replaced)."""
PAUSE_POLL_SECONDS = 0.001
RESEND_SECONDS = 0.002
"""How soon a Ctrl-C that came during an import is sent again."""

_mode = RAISE
_received = 0
_noted = 0
"""The Ctrl-Cs received while held, raised as one once the hold ends."""
_ignoring_from = 0
"""How many Ctrl-C had come when ``finishing()`` made the mode IGNORE."""


def _on_interrupt(signum: int, frame: "FrameType | None") -> None:
    global _mode, _received, _noted
    _received += 1
    if _mode == HOLD:
        _noted += 1
    elif _mode == RAISE:
        if _importing(frame):
            # Raised there, KeyboardInterrupt may be swallowed by a callback of the import
            # system's locks ("Exception ignored in ...") or leave the interpreter bound to end
            # by SIGINT: it is sent again until it lands outside the import.
            import _thread

            _thread.start_new_thread(_send_again, ())
            return
        _mode = IGNORE
        raise KeyboardInterrupt


def _importing(frame: "FrameType | None") -> bool:
    while frame is not None:
        if frame.f_code.co_filename.startswith("<frozen importlib"):
            return True
        frame = frame.f_back
    return False


def _send_again() -> None:
    import time

    time.sleep(RESEND_SECONDS)
    if signal.getsignal(signal.SIGINT) is _on_interrupt:
        os.kill(os.getpid(), signal.SIGINT)


class handled:
    """Ctrl-C handled by mode over a block, held from its start; the handler before it is put
    back after it, or with ``process``, Ctrl-C ignored from there to the process's exit.

    Only the main thread receives signals: run in another, the block keeps the handler it has.
    """

    def __init__(self, process: bool = False) -> None:
        self.process = process

    def __enter__(self) -> None:
        global _mode, _received, _noted
        _mode, _received, _noted = HOLD, 0, 0
        try:
            self.previous = signal.signal(signal.SIGINT, _on_interrupt)
        except ValueError:  # raised in any thread but the main one
            self.previous = None

    def __exit__(self, *exception: object) -> None:
        global _mode
        _mode = IGNORE
        if self.previous is not None:
            signal.signal(signal.SIGINT, signal.SIG_IGN if self.process else self.previous)
        _mode = RAISE


def release() -> None:
    """End the hold that ``handled()`` begins: a Ctrl-C noted during it is raised now."""
    global _mode, _noted
    if _noted:
        _mode, _noted = IGNORE, 0
        raise KeyboardInterrupt
    _mode = RAISE


class held:
    """Ctrl-C noted over a block that must finish what it starts (a temporary file made and
    its name kept for removal), and raised as KeyboardInterrupt once the block is done, where
    it would have been raised at once. A block that fails keeps its own exception."""

    def __enter__(self) -> None:
        global _mode
        self.before = _mode
        if _mode == RAISE:
            _mode = HOLD

    def __exit__(self, kind: type[BaseException] | None, *exception: object) -> None:
        global _mode, _noted
        if self.before != RAISE:  # already held, or ignored
            return
        noted, _noted = _noted, 0
        if kind is None and noted:
            _mode = IGNORE
            raise KeyboardInterrupt
        _mode = RAISE


def finishing() -> None:
    """From here on the command finishes, whatever Ctrl-C says: its output is being replaced,
    or its outcome is settled."""
    global _mode, _ignoring_from
    _mode, _ignoring_from = IGNORE, _received


def resume() -> None:
    """Ctrl-C raised again once an output is replaced, for a command that goes on working
    after it (palimar view serves on after a save); one that came meanwhile is raised now, in
    the main thread, whichever thread replaced the output."""
    global _mode
    ignored, _mode = _mode == IGNORE and _received != _ignoring_from, RAISE
    if ignored:
        import _thread

        _thread.interrupt_main(signal.SIGINT)


def moment(name: str) -> None:
    """Where PALIMAR_PAUSE names this moment: create its file and wait for a Ctrl-C, or for the
    file to be removed."""
    wanted = os.environ.get(PAUSE_VARIABLE)
    if wanted is None or not wanted.startswith(name + ":"):
        return
    import time

    before = _received
    flag = wanted[len(name) + 1 :]
    os.close(os.open(flag, os.O_WRONLY | os.O_CREAT, 0o644))
    while _received == before and os.path.exists(flag):
        time.sleep(PAUSE_POLL_SECONDS)
