"""Pictures as the imports read them: NumPy arrays of pixels (0xAARRGGBB words, RGB or RGBA),
Pillow images and PNG files' pixels, of any memory layout and integer dtype, at a scale, with
their colours named as master-palette entries (or put on the nearest ones).

The screens' import (screen_fit.py) and the sprites' read pictures through here alike.
This module loads NumPy only when a picture needs it, so that a PNG file's pixels at scale 1
are read without it.
"""

from collections import namedtuple
from collections.abc import Buffer, Sequence

from palimar import _fit

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

    Keys = npt.NDArray[np.uint32]

RGB = 0xFFFFFF
OPAQUE = 0xFF
"""The alpha of an opaque pixel."""
TRANSPARENT = 1 << 24
"""The key of a clear pixel (alpha 0), as palimar.formats.sheet_image gives it."""
MASTER_COLORS = 64
EMPTY = MASTER_COLORS
"""The entry of a colour that is not in the master palette."""
CHANNELS = {3: "RGB", 4: "RGBA"}
"""The pictures of three dimensions read, by their last axis."""


class Pixels(namedtuple("Pixels", ["width", "height", "pixels"])):
    """A picture as a PNG file's pixels: its size and its uint32 pixels 0xAARRGGBB, row by
    row, as palimar.formats.png_pixels reads them."""

    __slots__ = ()


def check_scale(scale: object) -> int:
    if isinstance(scale, bool) or not isinstance(scale, int):
        raise TypeError(f"scale must be an int, not {type(scale).__name__}")
    if scale < 1:
        raise ValueError(f"scale must be 1 or more, not {scale}")
    return scale


def _sizes_text(sizes: Sequence[tuple[int, int]], scale: int) -> str:
    return " or ".join(f"{width * scale} x {height * scale}" for width, height in sizes)


def size_of(picture: object) -> tuple[int, int]:
    """The width and height of a picture in any of the forms read; TypeError for others."""
    if isinstance(picture, Pixels):
        return picture.width, picture.height
    numpy = _numpy_of(picture)
    if numpy is not None:
        shape = _array_shape(picture)
        return shape[1], shape[0]
    if _is_pillow(picture):
        width, height = picture.size  # type: ignore[attr-defined]
        return int(width), int(height)
    raise TypeError(
        "a picture is a NumPy array (rows, columns) of 0xAARRGGBB pixels, (rows, columns, 3)"
        f" of RGB or (rows, columns, 4) of RGBA, or a Pillow image, not {type(picture).__name__}"
    )


def scale_of(
    picture: object, sizes: Sequence[tuple[int, int]], scale: object = None
) -> tuple[int, int, int]:
    """The scale of a picture that is one of ``sizes`` (width, height) enlarged by it: the
    one given, or the one its size leaves; and that size's width and height at scale 1.
    ValueError, saying the size given and the sizes needed, for any other."""
    width, height = size_of(picture)
    if scale is not None:
        scale = check_scale(scale)
        for w, h in sizes:
            if (width, height) == (w * scale, h * scale):
                return scale, w, h
        raise ValueError(
            f"the picture is {width} x {height} pixels; at scale {scale} a screen is"
            f" {_sizes_text(sizes, scale)}"
        )
    for w, h in sizes:
        if width % w == 0 and width // w >= 1 and width // w * h == height:
            return width // w, w, h
    raise ValueError(
        f"the picture is {width} x {height} pixels; a screen is {_sizes_text(sizes, 1)},"
        " or N times that across and down at scale N"
    )


def _numpy_of(picture: object) -> object:
    import sys

    numpy = sys.modules.get("numpy")
    return numpy if numpy is not None and isinstance(picture, numpy.ndarray) else None


def _is_pillow(picture: object) -> bool:
    import sys

    pillow = sys.modules.get("PIL.Image")
    return pillow is not None and isinstance(picture, pillow.Image)


def _array_shape(array: object) -> tuple[int, ...]:
    """The shape of a picture array, once its dimensions and dtype are ones read."""
    shape: tuple[int, ...] = array.shape  # type: ignore[attr-defined]
    dtype = array.dtype  # type: ignore[attr-defined]
    if dtype.kind not in "ui":
        raise TypeError(f"a picture array holds integers, not {dtype}")
    if len(shape) == 2:
        if dtype.itemsize < 4:
            raise TypeError(
                f"a picture array of (rows, columns) holds 32-bit pixels 0xAARRGGBB, not {dtype}"
                " (an array of (rows, columns, 3) or (rows, columns, 4) holds RGB or RGBA)"
            )
        return shape
    if len(shape) == 3 and shape[2] in CHANNELS:
        return shape
    raise ValueError(
        f"a picture array has shape {shape}; it needs (rows, columns) of 0xAARRGGBB pixels,"
        " (rows, columns, 3) of RGB or (rows, columns, 4) of RGBA"
    )


def argb(picture: object) -> tuple["Keys", bool]:
    """The pixels of an array or a Pillow image as a C-contiguous (rows, columns) uint32
    array of 0xAARRGGBB, and whether its alpha is the picture's own: False for an array of
    words, whose top byte the screens ignore (True for RGB arrays, opaque). ValueError for
    samples of an RGB or RGBA array outside 0 to 255."""
    import numpy as np

    if _numpy_of(picture) is not None:
        array = picture
        assert isinstance(array, np.ndarray)
        shape = _array_shape(array)
        if len(shape) == 2:
            # Words of any width and order: the low 32 bits, as uint32, row by row.
            words = array.astype(np.uint64 if array.dtype.itemsize > 4 else np.uint32, copy=False)
            return np.ascontiguousarray(words & np.uint32(0xFFFFFFFF), np.uint32), False
        if array.dtype != np.uint8:
            low, high = int(array.min(initial=0)), int(array.max(initial=0))
            if low < 0 or high > 0xFF:
                bad = array < 0 if low < 0 else array > 0xFF
                y, x, channel = np.unravel_index(int(np.argmax(bad)), shape)
                raise ValueError(
                    f"sample {int(array[y, x, channel])} at x={x} y={y} of the picture's"
                    f" {CHANNELS[shape[2]]} is not 0 to 255"
                )
        samples = array.astype(np.uint32)
        words = samples[..., 0] << 16 | samples[..., 1] << 8 | samples[..., 2]
        alpha = samples[..., 3] if shape[2] == 4 else np.uint32(OPAQUE)
        return np.ascontiguousarray(words | alpha << 24, np.uint32), True
    if _is_pillow(picture):
        from palimar.formats.sheet_image import READ_MODES

        mode = picture.mode  # type: ignore[attr-defined]
        if mode not in READ_MODES:
            raise ValueError(
                f"the image's mode, {mode}, has no exact 8-bit colours: save it as RGB, RGBA,"
                " greyscale or indexed colour"
            )
        rgba = np.asarray(picture.convert("RGBA"))  # type: ignore[attr-defined]
        return argb(rgba)
    size_of(picture)  # the TypeError of what is not a picture
    raise AssertionError


def transparent(x: int, y: int, alpha: int, what: str = "a screen") -> ValueError:
    return ValueError(
        f"the pixel at x={x} y={y} has alpha {alpha}: {what} has no transparent pixels"
    )


def refuse_clear(words: "Keys") -> None:
    """A ValueError for the first pixel, row by row, whose alpha is below 255."""
    import numpy as np

    clear = words < np.uint32(0xFF000000)
    if clear.any():
        y, x = np.unravel_index(int(np.argmax(clear)), clear.shape)
        raise transparent(int(x), int(y), int(words[y, x] >> 24))


def opaque_keys(picture: object) -> "Keys":
    """The colours 0xRRGGBB of an opaque picture (an array or a Pillow image), refusing a
    pixel whose alpha is below 255 where the alpha is the picture's own."""
    import numpy as np

    words, own_alpha = argb(picture)
    if own_alpha:
        refuse_clear(words)
    return words & np.uint32(RGB)


def shrink(keys: "Keys", scale: int) -> "Keys":
    """One key a block of ``scale`` x ``scale``, once every block is one colour."""
    if scale == 1:
        return keys
    from palimar.formats.sheet_image import check_blocks

    return check_blocks(keys, scale, "8x8")


# --- colours ---------------------------------------------------------------------------------


class Master:
    """The master palette's colours and the entry the data uses for each: $0F for black,
    else the lowest entry of the colour, never $0D."""

    def __init__(self, master_palette: object) -> None:
        self.pixels = master_pixels(master_palette)
        self.rgb, self.entries = _fit.master_entries(self.pixels)
        self.entry = {
            color: entry
            for color, entry in zip(self.rgb, self.entries, strict=True)
            if entry != EMPTY
        }

    def of_entry(self, index: int) -> int:
        """The entry the data uses for the colour of entry ``index``; EMPTY if none."""
        return int(self.entries[index])

    def nearest(self, colors: "Keys") -> tuple["npt.NDArray[np.uint8]", "npt.NDArray[np.float64]"]:
        """The entry of the master colour nearest (CIEDE2000) to each colour 0xRRGGBB, and
        the difference."""
        import numpy as np

        from palimar.color_difference import ciede2000, lab_of_rgb

        known = np.array(sorted(self.entry), np.uint32)
        known_entries = np.array([self.entry[c] for c in known.tolist()], np.uint8)
        differences = ciede2000(lab_of_rgb(colors)[:, None], lab_of_rgb(known)[None])
        return known_entries[differences.argmin(axis=1)], differences.min(axis=1)


def master_pixels(master_palette: object) -> Buffer | None:
    from array import array

    if master_palette is None:
        return None
    if (
        isinstance(master_palette, array)
        and master_palette.typecode == "I"
        and len(master_palette) == MASTER_COLORS
    ):
        return master_palette
    import numpy as np

    pixels = np.asarray(master_palette)
    if pixels.dtype != np.uint32:
        raise TypeError(f"master_palette holds uint32 pixels, not {pixels.dtype}")
    if pixels.shape != (MASTER_COLORS,):
        raise ValueError(f"master_palette is 64 pixels, not of shape {pixels.shape}")
    return np.ascontiguousarray(pixels)
