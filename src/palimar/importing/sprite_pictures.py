"""Pictures of sprites read into master-palette entries: NumPy arrays (of words, RGB or RGBA),
Pillow images and PNG files' pixels, at a scale, with clear pixels (alpha 0, or a key colour)
beside opaque ones.

The pictures are read, and their colours named, by pictures.py beside this, as the screens' import
reads them: the same master palette, the same entry for each colour, the same nearest
colours. A PNG file's pixels at scale 1 are read without NumPy, whose import takes longer
than the rest of palimar sprites' work on a character; NumPy reads the rest."""

from array import array

from palimar.importing import pictures as reading
from palimar.importing.pictures import RGB, TRANSPARENT, Master, Pixels

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

    Keys = npt.NDArray[np.uint32]

MAX_WIDTH, MAX_HEIGHT = 256, 240
CLEAR = 0xFF
"""The entry of a clear pixel in a picture of entries."""
OPAQUE_ALPHA = 0xFF
ALPHA_SHIFT = 24


class Entries:
    """A picture as master-palette entries, one byte a pixel row by row (CLEAR where no
    sprite draws), and how many pixels took the nearest master colour with the largest
    CIEDE2000 difference among them."""

    __slots__ = ("width", "height", "data", "changed", "largest")

    def __init__(self, width: int, height: int, data: bytes, changed: int, largest: float) -> None:
        self.width, self.height, self.data = width, height, data
        self.changed, self.largest = changed, largest


def _partial(x: int, y: int, alpha: int) -> ValueError:
    return ValueError(
        f"the pixel at x={x} y={y} has alpha {alpha}: a sprite's pixels are opaque (alpha 255)"
        " or clear (alpha 0)"
    )


def _refuse_partial(alpha: "npt.NDArray[np.integer]") -> None:
    import numpy as np

    partial = (alpha != 0) & (alpha != OPAQUE_ALPHA)
    if partial.any():
        y, x = np.unravel_index(int(np.argmax(partial)), partial.shape)
        raise _partial(int(x), int(y), int(alpha[y, x]))


def _argb_keys(words: "Keys") -> "Keys":
    """Keys of 0xAARRGGBB pixels: 0xRRGGBB, or TRANSPARENT where alpha is 0."""
    import numpy as np

    alpha = words >> np.uint32(ALPHA_SHIFT)
    _refuse_partial(alpha)
    keys = words & np.uint32(RGB)
    keys[alpha == 0] = TRANSPARENT
    return keys


def picture_keys(picture: object) -> "Keys":
    """One key a pixel of a (rows, columns) picture: 0xRRGGBB, or TRANSPARENT. An array's
    words and a PNG file's pixels have their alpha in the top byte; RGB is opaque."""
    import numpy as np

    if isinstance(picture, Pixels):
        words = np.frombuffer(picture.pixels, np.uint32).reshape(picture.height, picture.width)
    else:
        words, _ = reading.argb(picture)
    return _argb_keys(words)


def shrunk(keys: "Keys", scale: int) -> "Keys":
    """One key a block of ``scale`` x ``scale``, once every block is one colour."""
    from palimar.formats.sheet_image import one_key_a_block

    height, width = keys.shape
    if height % scale or width % scale:
        raise ValueError(
            f"a picture at scale {scale} has sides that are multiples of {scale}, not"
            f" {width} x {height}"
        )
    return one_key_a_block(keys, scale)


def _check_size(width: int, height: int) -> None:
    if width > MAX_WIDTH or height > MAX_HEIGHT:
        raise ValueError(
            f"a sprite picture is at most {MAX_WIDTH} x {MAX_HEIGHT} pixels, not {width} x {height}"
        )


def read_entries(
    picture: object, scale: object, transparent: int | None, master: Master, nearest: bool
) -> Entries:
    """The picture's entries; a ValueError for a picture of the wrong kind or size, a pixel
    neither opaque nor clear, or (unless ``nearest``) a colour the master palette lacks (an
    UnknownColors)."""
    scale = reading.check_scale(scale)
    if isinstance(picture, Pixels) and scale == 1:
        found = _png_entries(picture, transparent, master)
        if found is not None or not nearest:
            if found is None:
                raise _first_unknown(picture, transparent, master)
            return found
    return _array_entries(shrunk(picture_keys(picture), scale), transparent, master, nearest)


def _png_entries(picture: Pixels, transparent: int | None, master: Master) -> Entries | None:
    """The entries of a PNG file's pixels, without NumPy: each distinct pixel named once,
    then every pixel through that table (both in palimar._sprites); None where a colour is not
    the master palette's."""
    from palimar import _sprites

    _check_size(picture.width, picture.height)
    words = memoryview(picture.pixels).cast("B").cast("I")
    table: dict[int, int] = {}
    # The set of the words in the order of their first pixels, as set(words) would be made.
    for word in set(_sprites.distinct_words(words)):
        alpha = word >> ALPHA_SHIFT
        if alpha == 0 or (alpha == OPAQUE_ALPHA and word & RGB == transparent):
            table[word] = CLEAR
        elif alpha != OPAQUE_ALPHA:
            first = next(k for k, w in enumerate(words) if 0 < w >> ALPHA_SHIFT < OPAQUE_ALPHA)
            y, x = divmod(first, picture.width)
            raise _partial(x, y, words[first] >> ALPHA_SHIFT)
        elif word & RGB in master.entry:
            table[word] = master.entry[word & RGB]
        else:
            return None
    data = _sprites.words_through(words, array("I", table), bytes(table.values()))
    assert data is not None  # every word is in the table
    return Entries(picture.width, picture.height, data, 0, 0.0)


def _first_unknown(picture: Pixels, transparent: int | None, master: Master) -> "UnknownColors":
    words = memoryview(picture.pixels).cast("B").cast("I")
    unknown = [
        k
        for k, w in enumerate(words)
        if w >> ALPHA_SHIFT and w & RGB != transparent and w & RGB not in master.entry
    ]
    y, x = divmod(unknown[0], picture.width)
    count = len({words[k] & RGB for k in unknown})
    return UnknownColors(count, words[unknown[0]] & RGB, x, y)


def _array_entries(keys: "Keys", transparent: int | None, master: Master, nearest: bool) -> Entries:
    import numpy as np

    height, width = keys.shape
    _check_size(width, height)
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
        table[missing], differences = master.nearest(colors[missing])
        changed = int(unknown.sum())
        largest = float(differences.max())
    return Entries(width, height, table[inverse].tobytes(), changed, largest)


class UnknownColors(ValueError):
    """Colours that the master palette lacks: how many, the first in reading order and where."""

    def __init__(self, count: int, color: int, x: int, y: int) -> None:
        colours = "colour is" if count == 1 else "colours are"
        super().__init__(
            f"{count} {colours} not in the master palette; the first, {color:06X}, is at"
            f" x={x} y={y}"
        )
