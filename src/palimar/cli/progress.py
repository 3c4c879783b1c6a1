"""A one-line progress bar for long jobs, drawn on a terminal only."""

import sys

TYPE_CHECKING = False  # typing's, without its import: the commands start faster
if TYPE_CHECKING:
    from typing import TextIO

BAR_WIDTH = 30


class ProgressBar:
    """Draws "label done/total [#####.....] NN%" over itself on ``stream``.

    The bar is drawn only when ``stream`` is a terminal and ``total`` is above ``threshold``;
    otherwise every method does nothing, so that logs and pipes stay clean.
    """

    def __init__(
        self, total: int, label: str, threshold: int = 0, stream: "TextIO | None" = None
    ) -> None:
        self.stream = sys.stderr if stream is None else stream
        self.total = total
        self.label = label
        self.shown = total > threshold and self.stream.isatty()
        self._last_percent = -1

    def update(self, done: int) -> None:
        if not self.shown:
            return
        percent = 100 * done // self.total if self.total else 100
        if percent == self._last_percent:
            return
        self._last_percent = percent
        filled = BAR_WIDTH * done // self.total if self.total else BAR_WIDTH
        bar = "#" * filled + "." * (BAR_WIDTH - filled)
        digits = len(str(self.total))
        self.stream.write(f"\r{self.label} {done:>{digits}}/{self.total} [{bar}] {percent:3}%")
        self.stream.flush()

    def relabel(self, label: str) -> None:
        """Count again from 0 under a new label: the next stage of the same work."""
        self.label = label
        self._last_percent = -1

    def close(self) -> None:
        """End the bar's line, so that what follows starts on a line of its own."""
        if self.shown and self._last_percent >= 0:
            self.stream.write("\n")
            self.stream.flush()
        self.shown = False

    def __enter__(self) -> "ProgressBar":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()
