"""The compiled core: master-palette lookup, tile decoding and transparent blitting."""

from typing import Protocol, SupportsIndex, SupportsInt, type_check_only

import numpy as np
import numpy.typing as npt

# A picture: a two-dimensional array of 0xAARRGGBB pixels, 0 meaning transparent. Any strides
# are taken; a source may be read-only. The number of dimensions is checked at run time.
_Picture = npt.NDArray[np.uint32]

# Extra doctests; the module has none.
__test__: dict[str, str]

@type_check_only
class _Subscriptable(Protocol):
    def __getitem__(self, index: int, /) -> SupportsInt: ...

# Item 0 is the row offset, item 1 the column offset; each goes through __int__, so floats
# truncate toward zero. Lists, dicts keyed by 0 and 1 and tuples qualify; items after the
# second are never read.
_Coordinate = _Subscriptable | tuple[SupportsInt, SupportsInt, *tuple[object, ...]]

def get_color(index: SupportsIndex) -> int:
    """The opaque pixel 0xFFRRGGBB of master-palette entry ``index`` (0 to 63)."""

def render_tile(
    rom: bytes | bytearray,
    address: SupportsInt,
    colors: bytes | bytearray,
    destination: _Picture | None,
) -> None:
    """Decode the 16-byte tile at ``rom[address:]`` into the top-left 8 x 8 of ``destination``.

    Colour numbers 1 to 3 become the opaque pixels of master-palette entries ``colors[0:3]``;
    colour number 0 is written as 0, transparent. ``address`` is 0 to 65535.
    """

def blit(source: _Picture, destination: _Picture, coordinate: _Coordinate) -> None:
    """Copy the non-zero pixels of ``source`` onto ``destination``, clipped to both.

    Source pixel (i, j) lands on destination pixel (i + coordinate[0], j + coordinate[1]).
    """
