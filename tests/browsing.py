"""The tests' browser: Debian's chromium driven by Playwright for Python, launched from the
system's own executable, so that no browser of Playwright's own is downloaded).

Where either is missing the browser tests are skipped, saying how to install them, and the
rest of the suite runs; in a venv that ``make browser`` set up (it leaves BROWSER_MARK in it)
they fail instead, so that a run that should have a browser never passes without one.
"""

import base64
import io
import shutil
import sys
from pathlib import Path

import numpy as np
import pytest

CHROMIUM_NAMES = ("chromium", "chromium-browser")
INSTALL = (
    "make browser installs them (Debian's chromium with apt-get, Playwright for Python with"
    " pip into the venv); by hand: apt-get install chromium && pip install playwright"
)
BROWSER_MARK = Path(sys.prefix, ".browser")
"""Left in the venv by make browser: its suite must have the browser."""


def chromium_path() -> str | None:
    for name in CHROMIUM_NAMES:
        found = shutil.which(name)
        if found is not None:
            return found
    return None


def missing() -> str | None:
    """What of the browser tests' needs is missing, in words, or None."""
    try:
        import playwright.sync_api  # noqa: F401
    except ImportError:
        return "Playwright for Python is not installed"
    if chromium_path() is None:
        return "Debian's chromium is not installed (no chromium on PATH)"
    return None


def require_browser() -> str:
    """The chromium executable, or the test skipped (failed under make browser's venv)."""
    lack = missing()
    if lack is not None:
        if BROWSER_MARK.exists():
            pytest.fail(f"{lack}, though make browser set this venv up: {INSTALL}")
        pytest.skip(f"{lack}: {INSTALL}")
    return chromium_path()


def canvas_pixels(page, element_id: str) -> np.ndarray:
    """The pixels of a canvas of the page, rows of red, green, blue, alpha, read back through
    a PNG of it (lossless)."""
    from PIL import Image

    url = page.evaluate(f"document.getElementById('{element_id}').toDataURL('image/png')")
    data = base64.b64decode(url.split(",", 1)[1])
    return np.asarray(Image.open(io.BytesIO(data)).convert("RGBA"))


def png_pixels(path) -> np.ndarray:
    from PIL import Image

    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA"))


def picture_pixels(picture: np.ndarray) -> np.ndarray:
    """0xAARRGGBB pixels as rows of red, green, blue, alpha."""
    return picture.astype("<u4").view(np.uint8).reshape(*picture.shape, 4)[..., [2, 1, 0, 3]]
