"""Pictures of sprites read into master-palette entries: NumPy arrays, Pillow images and PNG
files' pixels, at a scale, with clear pixels (alpha 0, or a key colour) beside opaque ones.

The colours are named as the screens' import names them (palimar.screen_fit): the same
master palette, the same entry for each colour, the same nearest colours."""

import numpy as np
import numpy.typing as npt

from palimar.formats.sheet_image import TRANSPARENT, check_mode, one_key_a_block, rgba_keys
from palimar.screen_fit import RGB, Pixels, _check_scale, _Master

MAX_WIDTH, MAX_HEIGHT = 256, 240
CLEAR = 0xFF
"""The entry of a clear pixel in a picture of entries."""
OPAQUE_ALPHA = 0xFF

Keys = npt.NDArray[np.uint32]


class Entries:
    """A picture as master-palette entries, CLEAR where no sprite draws, and how many pixels
    took the nearest master colour with the largest CIEDE2000 difference among them."""

    __slots__ = ("entries", "changed", "largest")

    def __init__(self, entries: npt.NDArray[np.uint8], changed: int, largest: float) -> None:
        self.entries, self.changed, self.largest = entries, changed, largest


def _refuse_partial(alpha: npt.NDArray[np.integer]) -> None:
    partial = (alpha != 0) & (alpha != OPAQUE_ALPHA)
    if partial.any():
        y, x = np.unravel_index(int(np.argmax(partial)), partial.shape)
        raise ValueError(
            f"the pixel at x={x} y={y} has alpha {int(alpha[y, x])}: a sprite's pixels are"
            " opaque (alpha 255) or clear (alpha 0)"
        )


def _argb_keys(argb: npt.NDArray[np.integer]) -> Keys:
    """Keys of 0xAARRGGBB pixels: 0xRRGGBB, or TRANSPARENT where alpha is 0."""
    words = argb.astype(np.uint64, copy=False) if argb.dtype.kind == "i" else argb
    alpha = (words >> 24) & 0xFF
    _refuse_partial(alpha)
    keys = (words & RGB).astype(np.uint32)
    keys[alpha == 0] = TRANSPARENT
    return keys


def _pillow_keys(image: object) -> Keys:
    from PIL import Image

    assert isinstance(image, Image.Image)
    check_mode(image)
    rgba = np.asarray(image.convert("RGBA"))
    _refuse_partial(rgba[..., 3])
    return rgba_keys(rgba)


def picture_keys(picture: object) -> Keys:
    """One key a pixel of a (rows, columns) picture: 0xRRGGBB, or TRANSPARENT."""
    if isinstance(picture, Pixels):
        words = np.frombuffer(picture.pixels, np.uint32)
        return _argb_keys(words.reshape(picture.height, picture.width))
    if isinstance(picture, np.ndarray):
        if picture.dtype.kind not in "ui" or picture.dtype == np.uint8:
            raise TypeError(
                f"a sprite picture array holds integer pixels 0xAARRGGBB, not {picture.dtype}"
            )
        if picture.ndim != 2:
            raise ValueError(
                f"a sprite picture array is 2-dimensional, not of shape {picture.shape}"
            )
        return _argb_keys(picture)
    try:
        from PIL import Image
    except ImportError:
        Image = None  # noqa: N806
    if Image is not None and isinstance(picture, Image.Image):
        return _pillow_keys(picture)
    raise TypeError(f"a picture is a NumPy array or a Pillow image, not {type(picture).__name__}")


def shrunk(keys: Keys, scale: int) -> Keys:
    """One key a block of ``scale`` x ``scale``, once every block is one colour."""
    height, width = keys.shape
    if height % scale or width % scale:
        raise ValueError(
            f"a picture at scale {scale} has sides that are multiples of {scale}, not"
            f" {width} x {height}"
        )
    return one_key_a_block(keys, scale)


def read_entries(
    picture: object, scale: object, transparent: int | None, master: _Master, nearest: bool
) -> Entries:
    """The picture's entries; a ValueError for a picture of the wrong kind or size, a pixel
    neither opaque nor clear, or (unless ``nearest``) a colour the master palette lacks,
    whose refusal is ``unknown(count, colour, x, y)``'s."""
    keys = shrunk(picture_keys(picture), _check_scale(scale))
    height, width = keys.shape
    if width > MAX_WIDTH or height > MAX_HEIGHT:
        raise ValueError(
            f"a sprite picture is at most {MAX_WIDTH} x {MAX_HEIGHT} pixels, not {width} x {height}"
        )
    if transparent is not None:
        keys = np.where(keys == transparent, np.uint32(TRANSPARENT), keys)
    colors, inverse = np.unique(keys, return_inverse=True)
    inverse = inverse.reshape(keys.shape)
    table = np.full(len(colors), CLEAR, np.uint8)
    missing = []
    for k, color in enumerate(colors.tolist()):
        if color == TRANSPARENT:
            continue
        entry = master.entry.get(color)
        if entry is None:
            missing.append(k)
        else:
            table[k] = entry
    changed, largest = 0, 0.0
    if missing:
        unknown = np.isin(inverse, missing)
        if not nearest:
            y, x = np.unravel_index(int(np.argmax(unknown)), unknown.shape)
            raise UnknownColors(len(missing), int(keys[y, x]), int(x), int(y))
        from palimar.color_difference import ciede2000, lab_of_rgb

        known = np.array(sorted(master.entry), np.uint32)
        known_entries = np.array([master.entry[c] for c in known.tolist()], np.uint8)
        differences = ciede2000(lab_of_rgb(colors[missing])[:, None], lab_of_rgb(known)[None])
        table[missing] = known_entries[differences.argmin(axis=1)]
        changed = int(unknown.sum())
        largest = float(differences.min(axis=1).max())
    return Entries(table[inverse], changed, largest)


class UnknownColors(ValueError):
    """Colours that the master palette lacks: how many, the first in reading order and where."""

    def __init__(self, count: int, color: int, x: int, y: int) -> None:
        colours = "colour is" if count == 1 else "colours are"
        super().__init__(
            f"{count} {colours} not in the master palette; the first, {color:06X}, is at"
            f" x={x} y={y}"
        )
