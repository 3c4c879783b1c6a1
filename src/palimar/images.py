"""Pictures as Pillow images, so that a notebook shows a screen or a tile by returning it."""

from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from palimar.png import to_rgb

if TYPE_CHECKING:
    from PIL import Image


def to_image(picture: npt.NDArray[np.uint32]) -> "Image.Image":
    """A Pillow RGB image of a picture of 0xAARRGGBB pixels (any strides); alpha is dropped."""
    if not isinstance(picture, np.ndarray) or picture.dtype != np.uint32 or picture.ndim != 2:
        got = (
            f"an array of {picture.ndim} dimension(s) of {picture.dtype}"
            if isinstance(picture, np.ndarray)
            else type(picture).__name__
        )
        raise TypeError(f"to_image() takes a two-dimensional uint32 array, not {got}")
    from PIL import Image

    return Image.fromarray(to_rgb(picture))
