"""Pictures as Pillow images, so that a notebook shows a screen or a tile by returning it."""

from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from PIL import Image

PILLOW_HINT = "pip install pillow"
"""How to get Pillow, which works from a checkout as well as for an installed package."""


def to_image(picture: npt.NDArray[np.uint32]) -> "Image.Image":
    """A Pillow RGB image of a picture of 0xAARRGGBB pixels (any strides); alpha is dropped."""
    if not isinstance(picture, np.ndarray) or picture.dtype != np.uint32 or picture.ndim != 2:
        got = (
            f"an array of {picture.ndim} dimension(s) of {picture.dtype}"
            if isinstance(picture, np.ndarray)
            else type(picture).__name__
        )
        raise TypeError(f"to_image() takes a two-dimensional uint32 array, not {got}")
    try:
        from PIL import Image
    except ImportError:
        raise ImportError(f"to_image() needs Pillow: {PILLOW_HINT}") from None
    # Stored little-endian, a pixel 0xAARRGGBB is the bytes B, G, R, A, which Pillow's raw
    # decoder turns into RGB in one pass over the picture's own buffer.
    pixels = np.ascontiguousarray(picture, "<u4")
    height, width = pixels.shape
    return Image.frombuffer("RGB", (width, height), pixels, "raw", "BGRX", 0, 1)
