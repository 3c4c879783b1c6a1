"""Ctrl-C in the commands: one line, and status 130 only while no output was replaced.

A command runs inside ``handled()``, which puts its own SIGINT handler in place of the
interpreter's for the run. The handler has three modes:

- held, while modules are imported: an import that a KeyboardInterrupt cuts short fails as an
  ImportError that blames the wrong thing, so the interrupt is only noted, and raised as soon
  as the imports are in;
- raised at once, while the command works and nothing has been replaced;
- ignored, from the moment a command starts to replace its output: it then finishes and says
  so, since a status of 130 would tell that the old file was kept.

This module imports nothing but ``signal`` (and ``time`` for the tests' pauses), so that a
command puts its handler in place as soon as it starts.
"""

import os
import signal

INTERRUPTED = 130
"""128 + SIGINT, as a shell reports a program stopped by Ctrl-C."""
HOLD = "hold"
RAISE = "raise"
IGNORE = "ignore"
PAUSE_VARIABLE = "PALIMAR_PAUSE"
"""For the tests: "MOMENT:PATH" makes a command create PATH at the named moment and wait
there for a Ctrl-C, so that a test can interrupt it exactly there. The moments are
"imports" (before the command's modules are imported), "replacing" (the new output complete,
the old one still in place) and "replaced" (just after it was replaced)."""
PAUSE_POLL_SECONDS = 0.01

_mode = RAISE
_received = 0
_ignoring_from = 0
"""How many Ctrl-C had come when the mode became IGNORE."""


def _on_interrupt(signum: int, frame: object) -> None:
    global _received
    _received += 1
    if _mode == RAISE:
        raise KeyboardInterrupt


class handled:
    """Ctrl-C handled by mode over a block; the handler before it is put back after it.

    Only the main thread receives signals: run in another, the block keeps the handler it has.
    """

    def __enter__(self) -> None:
        global _mode, _received
        _mode, _received = RAISE, 0
        try:
            self.previous = signal.signal(signal.SIGINT, _on_interrupt)
        except ValueError:  # raised in any thread but the main one
            self.previous = None

    def __exit__(self, *exception: object) -> None:
        global _mode
        if self.previous is not None:
            signal.signal(signal.SIGINT, self.previous)
        _mode = RAISE


class held:
    """Ctrl-C noted over a block and raised as KeyboardInterrupt once it is done."""

    def __enter__(self) -> None:
        global _mode
        self.before = _received
        _mode = HOLD

    def __exit__(self, kind: type[BaseException] | None, *exception: object) -> None:
        global _mode
        _mode = RAISE
        if kind is None and _received != self.before:
            raise KeyboardInterrupt


def finishing() -> None:
    """From here on the command finishes, whatever Ctrl-C says: its output is being replaced."""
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
    """Where PALIMAR_PAUSE names this moment: create its file and wait for a Ctrl-C."""
    wanted = os.environ.get(PAUSE_VARIABLE)
    if wanted is None or not wanted.startswith(name + ":"):
        return
    import time

    before = _received
    os.close(os.open(wanted[len(name) + 1 :], os.O_WRONLY | os.O_CREAT, 0o644))
    while _received == before:
        time.sleep(PAUSE_POLL_SECONDS)
