"""A plain-Python account of `palimar.tilvex`, against which the module is compared.

Pictures are grids over flat byte buffers (`bytearray`s that stand for the caller's memory),
each with its own offset, extents and strides in bytes; every access is checked, the column
first, before a pixel is read or written. The three calls bind their arguments, convert
them in parameter order and fail with the same exception, message and traceback line as the
module. A call returns a `Done` or a `Failure`; the buffers it wrote are changed in place, so
that after a call every byte of them can be compared with the real memory.
"""

from dataclasses import dataclass, field

import format_model

# The master palette, 0x00RRGGBB by index.
PALETTE = (
    0x545454, 0x001E74, 0x081090, 0x300088, 0x440064, 0x5C0030, 0x540400, 0x3C1800,
    0x202A00, 0x083A00, 0x004000, 0x003C00, 0x00323C, 0x000000, 0x000000, 0x000000,
    0x989698, 0x084CC4, 0x3032EC, 0x5C1EE4, 0x8814B0, 0xA01464, 0x982220, 0x783C00,
    0x545A00, 0x287200, 0x087C00, 0x007628, 0x006678, 0x000000, 0x000000, 0x000000,
    0xECEEEC, 0x4C9AEC, 0x787CEC, 0xB062EC, 0xE454EC, 0xEC58B4, 0xEC6A64, 0xD48820,
    0xA0AA00, 0x74C400, 0x4CD020, 0x38CC6C, 0x38B4CC, 0x3C3C3C, 0x000000, 0x000000,
    0xECEEEC, 0xA8CCEC, 0xBCBCEC, 0xD4B2EC, 0xECAEEC, 0xECAED4, 0xECB4B0, 0xE4C490,
    0xCCD278, 0xB4DE78, 0xA8E290, 0x98E2B4, 0xA0D6E4, 0xA0A2A0, 0x000000, 0x000000,
)  # fmt: skip
OPAQUE = 0xFF000000

FUNCTIONS = {
    "get_color": ("index",),
    "blit": ("source", "destination", "coordinate"),
    "render_tile": ("rom", "address", "colors", "destination"),
}
BINDING_LINE = {"get_color": 73, "blit": 77, "render_tile": 105}


@dataclass(frozen=True)
class Failure:
    type: type
    message: str
    line: int | None  # of the module's traceback entry; None where it adds none


@dataclass(frozen=True)
class Done:
    result: object = None


class _Fail(Exception):
    def __init__(self, type_, message, line):
        super().__init__(message)
        self.failure = Failure(type_, message, line)


class OutOfBounds(Exception):
    def __init__(self, axis):
        super().__init__(axis)
        self.axis = axis


def out_of_bounds_message(axis):
    return f"Out of bounds on buffer access (axis {axis})"


# -- pixel grids ------------------------------------------------------------------------------


@dataclass
class Grid:
    memory: bytearray | None
    offset: int = 0
    height: int = 0
    width: int = 0
    row_stride: int = 0
    column_stride: int = 0

    def _check(self, row, column):
        # Extents compare as unsigned 64-bit numbers.
        if column >= self.width % 2**64:
            raise OutOfBounds(1)
        if row >= self.height % 2**64:
            raise OutOfBounds(0)
        place = self.offset + row * self.row_stride + column * self.column_stride
        assert 0 <= place <= len(self.memory) - 4, "a test grid reaches outside its buffer"
        return place

    def read(self, row, column):
        place = self._check(row, column)
        return int.from_bytes(self.memory[place : place + 4], "little")

    def write(self, row, column, pixel):
        place = self._check(row, column)
        self.memory[place : place + 4] = pixel.to_bytes(4, "little")


EMPTY = Grid(None)


@dataclass
class ArrayArgument:
    """A NumPy array as the module meets it: the view it exports and its own extents."""

    grid: Grid
    extents: tuple | None = None  # the array's own first two extents; None: fewer than two
    ndim: int = 2  # of the exported view
    format: bytes = b"I"
    itemsize: int = 4
    readonly: bool = False
    # What the exporter raises for a writable request on a read-only view.
    read_only_error: tuple = (ValueError, "buffer source array is read-only")
    refusal: tuple | None = None  # (type, message) the exporter raises instead of a view

    # Filled by the model: how many views were granted and released, and in which order.
    log: list = field(default_factory=list)


def _acquire(argument, writable, line, name):
    if argument.refusal is not None:
        raise _Fail(*argument.refusal, line)
    if writable and argument.readonly:
        raise _Fail(*argument.read_only_error, line)
    argument.log.append(("grant", name))
    try:
        if argument.ndim != 2:
            raise _Fail(
                ValueError,
                f"Buffer has wrong number of dimensions (expected 2, got {argument.ndim})",
                line,
            )
        refused = format_model.judge(argument.format)
        if refused is not None:
            raise _Fail(ValueError, refused, line)
        if argument.itemsize != 4:
            size = argument.itemsize
            raise _Fail(
                ValueError,
                f"Item size of buffer ({size} byte{'s' if size > 1 else ''}) does not match "
                "size of 'uint32_t' (4 bytes)",
                line,
            )
        for axis, extent in enumerate((argument.grid.height, argument.grid.width)):
            if extent < 0:
                raise _Fail(
                    ValueError, f"Buffer has a negative extent on axis {axis} ({extent})", line
                )
    except _Fail:
        argument.log.append(("release", name))
        raise
    return argument.grid


def _release(argument, name):
    argument.log.append(("release", name))


# -- binding and scalar conversions -----------------------------------------------------------


def _count_error(function, given):
    count = len(FUNCTIONS[function])
    return _Fail(
        TypeError,
        f"{function}() takes exactly {count} positional argument{'' if count == 1 else 's'} "
        f"({given} given)",
        BINDING_LINE[function],
    )


def bind(function, positional, keywords):
    """The arguments by parameter, from a list of positional arguments and a list of
    (name, value) pairs in call order."""
    names = FUNCTIONS[function]
    line = BINDING_LINE[function]
    given = len(positional)
    if not keywords:
        if given != len(names):
            raise _count_error(function, given)
        return list(positional)
    if given > len(names):
        raise _count_error(function, given)
    slots = list(positional) + [_MISSING] * (len(names) - given)
    for name, value in keywords:
        if name in names[given:]:
            slots[names.index(name)] = value
        elif name in names[:given]:
            raise _Fail(
                TypeError, f"{function}() got multiple values for keyword argument '{name}'", line
            )
        else:
            raise _Fail(
                TypeError, f"{function}() got an unexpected keyword argument '{name}'", line
            )
    for k in range(given, len(names)):
        if slots[k] is _MISSING:
            raise _count_error(function, k)
    return slots


_MISSING = object()

C_LONG = (-(2**63), 2**63 - 1)


def _coerce(value, line):
    """The integer coercion: an int unchanged, anything else through its type's __int__."""
    if isinstance(value, int):
        return int(value)
    convert = getattr(type(value), "__int__", None)
    if convert is None:
        raise _Fail(TypeError, "an integer is required", line)
    try:
        result = convert(value)
    except Exception as error:
        raise _Fail(type(error), str(error), line) from None
    if not isinstance(result, int):
        raise _Fail(TypeError, f"__int__ returned non-int (type {type(result).__name__})", line)
    return int(result)


def convert_int32(value, line):
    number = _coerce(value, line)
    if not C_LONG[0] <= number <= C_LONG[1]:
        raise _Fail(OverflowError, "Python int too large to convert to C long", line)
    if not -(2**31) <= number < 2**31:
        raise _Fail(OverflowError, "value too large to convert to int", line)
    return number


def convert_uint16(value, line):
    number = _coerce(value, line)
    if number < 0:
        raise _Fail(OverflowError, "can't convert negative value to unsigned short", line)
    if number >= 2**64:
        raise _Fail(OverflowError, "Python int too large to convert to C unsigned long", line)
    if number > 0xFFFF:
        raise _Fail(OverflowError, "value too large to convert to unsigned short", line)
    return number


def convert_index(value, line):
    if type(value) is not int:
        index = getattr(type(value), "__index__", None)
        if index is None:
            raise _Fail(
                TypeError,
                f"'{type(value).__name__}' object cannot be interpreted as an integer",
                line,
            )
        value = index(value)
    if not C_LONG[0] <= value <= C_LONG[1]:
        raise _Fail(OverflowError, "Python int too large to convert to C ssize_t", line)
    return int(value)


def byte_string(value, line):
    """The bytes of a bytes or bytearray argument; the model's own buffers stand for both."""
    if isinstance(value, bytes | bytearray):
        return value
    raise _Fail(TypeError, f"expected bytes, {type(value).__name__} found", line)


def item(coordinate, index, line):
    try:
        return coordinate[index]
    except Exception as error:
        raise _Fail(type(error), str(error), line) from None


def check_array_type(value, parameter):
    if not isinstance(value, ArrayArgument):
        raise _Fail(
            TypeError,
            f"Argument '{parameter}' has incorrect type "
            f"(expected numpy.ndarray, got {type(value).__name__})",
            None,
        )


# -- the three calls --------------------------------------------------------------------------


def _call(body, function, positional, keywords):
    try:
        return Done(body(*bind(function, positional, keywords)))
    except _Fail as failed:
        return failed.failure


def get_color(*positional, keywords=()):
    def body(index):
        value = convert_index(index, 74)
        if not 0 <= value < 64:
            raise _Fail(IndexError, f"master-palette index {value} is out of range 0 to 63", 74)
        return OPAQUE | PALETTE[value]

    return _call(body, "get_color", positional, keywords)


def clip(source_extents, destination_extents, y, x):
    """The source rows and columns whose targets lie inside the destination."""
    (source_height, source_width), (destination_height, destination_width) = (
        source_extents,
        destination_extents,
    )
    rows = range(max(-y, 0), max(min(source_height, destination_height - y), 0))
    columns = range(max(-x, 0), max(min(source_width, destination_width - x), 0))
    return rows, columns


def blit(*positional, keywords=()):
    def body(source, destination, coordinate):
        check_array_type(source, "source")
        check_array_type(destination, "destination")
        source_grid = _acquire(source, False, 77, "source")
        try:
            destination_grid = _acquire(destination, True, 77, "destination")
            try:
                source_extents = source.extents or (source_grid.height, source_grid.width)
                destination_extents = destination.extents or (
                    destination_grid.height,
                    destination_grid.width,
                )
                y = convert_int32(item(coordinate, 0, 87), 87)
                x = convert_int32(item(coordinate, 1, 88), 88)
                rows, columns = clip(source_extents, destination_extents, y, x)
                for i in rows:
                    for j in columns:
                        try:
                            value = source_grid.read(i, j)
                        except OutOfBounds as fault:
                            raise _Fail(IndexError, out_of_bounds_message(fault.axis), 99) from None
                        if value == 0:
                            continue
                        try:
                            destination_grid.write(i + y, j + x, value)
                        except OutOfBounds as fault:
                            raise _Fail(
                                IndexError, out_of_bounds_message(fault.axis), 102
                            ) from None
            finally:
                _release(destination, "destination")
        finally:
            _release(source, "source")

    return _call(body, "blit", positional, keywords)


def render_tile(*positional, keywords=()):
    def body(rom, address, colors, destination):
        rom = byte_string(rom, 105)
        address = convert_uint16(address, 105)
        colors = byte_string(colors, 105)
        if destination is None:
            draw_tile(rom, address, colors, EMPTY)
            return None
        check_array_type(destination, "destination")
        grid = _acquire(destination, True, 105, "destination")
        try:
            draw_tile(rom, address, colors, grid)
        finally:
            _release(destination, "destination")

    return _call(body, "render_tile", positional, keywords)


def draw_tile(rom, address, colors, grid):
    if len(rom) < address + 16:
        raise _Fail(
            IndexError,
            f"rom of {len(rom)} byte{'' if len(rom) == 1 else 's'} holds no tile at address "
            f"{address} (the tile needs bytes {address} to {address + 15})",
            105,
        )
    for y in range(8):
        lower_value = rom[address + y]
        higher_value = rom[address + y + 8]
        for x in range(8):
            lower_bit = (lower_value >> (7 - x)) & 1
            higher_bit = (higher_value >> (7 - x)) & 1
            color_index = higher_bit * 2 + lower_bit
            pixel = 0
            if color_index:
                if color_index > len(colors):
                    raise _Fail(
                        IndexError,
                        f"colour number {color_index} needs colors[{color_index - 1}], "
                        f"but colors holds {len(colors)} byte{'' if len(colors) == 1 else 's'}",
                        120,
                    )
                color = colors[color_index - 1]
                if color >= 64:
                    raise _Fail(
                        IndexError,
                        f"master-palette index {color} in colors[{color_index - 1}] is out "
                        "of range 0 to 63",
                        120,
                    )
                pixel = OPAQUE | PALETTE[color]
            try:
                grid.write(y, x, pixel)
            except OutOfBounds as fault:
                raise _Fail(
                    IndexError, out_of_bounds_message(fault.axis), 120 if color_index else 117
                ) from None
